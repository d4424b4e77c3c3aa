// Table answers from arbitrary bytes. A failure status gives the database's error; a success gives
// rows or a protocol error. Each row read as a patient's documentation record keeps every text it
// held across the record's own JSON form.
#include "platform/supabase/supabase_types.h"
#include "record/patient_form_data.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void row(const QJsonObject& object)
{
    const PatientFormData record = PatientFormData::fromDatabaseRow(object);
    const PatientFormData again = PatientFormData::fromJson(record.toJson());
    check(again.toJson() == record.toJson());
    record.toString();
    PatientFormData::fromJson(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int status : {200, 201, 206, 404, 500}) {
        const auto rows = tableRowsFromResponse(status, body);
        if (status >= 300) {
            check(!rows.has_value() && rows.error().kind == AppErrorKind::database);
            continue;
        }
        if (!rows) {
            check(rows.error().kind == AppErrorKind::httpProtocol);
            continue;
        }
        for (const QJsonValue& value : *rows)
            row(value.toObject());
    }
    return 0;
}
