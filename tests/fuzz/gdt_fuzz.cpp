// Reads arbitrary bytes as a GDT file in every charset the import knows (and an unknown name, which
// reads as UTF-8). Whatever parses must be a non-empty record of four-character ids whose contents
// hold no bracket and no CR LF; whatever fails must say why. Nothing may crash or hang.
#include "export/gdt_parser.h"

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* charset : {"utf-8", "iso-8859-1", "ibm850", "cp1252", "x-unknown"}) {
        const auto record = GdtParser::parseBytes(bytes, QString::fromLatin1(charset));
        if (!record) {
            check(!record.error().message.isEmpty());
            check(!GdtParser::withoutContent(record.error().message).isEmpty());
            continue;
        }
        check(!record->fields.isEmpty());
        for (const GDTField& field : record->fields) {
            check(field.fieldId.size() == 4);
            check(!field.content.contains(QLatin1Char('[')) && !field.content.contains(QLatin1Char(']')));
            check(!field.content.contains(QStringLiteral("\r\n")));
            GDTDateFormatter::format(field.content);
        }
        check(record->valueOf(record->fields.front().fieldId) == record->fields.front().content);
    }
    return 0;
}
