// The live session's own parsing from arbitrary bytes. The ICD provenance of a frame is a map of
// trimmed, non-empty codes to entries with a rule; the session address keeps any patient id inside one
// path segment that decodes back to it; template data written as a control message reads back whole.
#include "platform/ordered_json.h"
#include "record/session_protocol.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void provenance(const QByteArray& bytes)
{
    // As a JSON value of the frame, and as the text a frame may hold instead.
    const auto parsed = json::parse(bytes);
    for (const json::Value& value : {parsed ? *parsed : json::Value(), json::Value(QString::fromUtf8(bytes))}) {
        const std::optional<IcdProvenanceMap> entries = parseIcdProvenance(value);
        if (!entries)
            continue;
        for (const auto& [code, entry] : *entries) {
            check(!code.isEmpty() && code == code.trimmed());
            check(!entry.rule.isEmpty() && !entry.source.isEmpty());
        }
    }
}

void address(const QString& patientId)
{
    const QUrl url = session_protocol::sessionUrl(QStringLiteral("wss://api.example.test/v1"), patientId,
                                                  {QStringLiteral("prosaic"), std::nullopt, patientId});
    const QString path = url.path(QUrl::FullyEncoded);
    check(path.startsWith(QStringLiteral("/v1/stream-ambient/")));
    const QString segment = path.mid(QStringLiteral("/v1/stream-ambient/").size());
    check(!segment.contains(QLatin1Char('/')));
    // Compared as bytes: QUrl::fromPercentEncoding reads them with QString::fromUtf8, which drops a
    // leading byte order mark, so an id that starts with U+FEFF would not come back as text.
    check(QByteArray::fromPercentEncoding(segment.toLatin1()) == patientId.toUtf8());
    check(url.host() == QStringLiteral("api.example.test"));
}

void templateData(const QString& text)
{
    const QString message = session_protocol::templateApplied(text, text, {{QStringLiteral("history"), text}});
    const auto parsed = json::parse(message.toUtf8());
    check(parsed.has_value());
    const json::Object* object = json::asObject(*parsed);
    check(object != nullptr && object->fields().size() == 4);
    const json::Value* data = object->find(QStringLiteral("data"));
    check(data != nullptr);
    const json::Value* history = json::asObject(*data) ? json::asObject(*data)->find(QStringLiteral("history")) : nullptr;
    check(history != nullptr && json::asString(*history) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    provenance(bytes);
    const QString text = QString::fromUtf8(bytes);
    address(text);
    templateData(text);
    return 0;
}
