/*
 * Builds the texts, the stop frame and the address that a live session needs, and reads the ICD
 * provenance value of a result. The message builders fill a json::Object and hand it to compact(),
 * so serialising and its fallback sit in one place. Addresses go through withSegments(), which
 * settles the path before sessionUrl() adds a query. Nothing here keeps state between calls, so
 * the functions can be called in any order.
 */
#include "record/session_protocol.h"

#include "platform/json_writer.h"

namespace nuvra {

namespace {

QString compact(const json::Object& object)
{
    // Control messages hold only texts and integers, which always have a JSON form.
    const auto written = json::write(object);
    // If writing fails, the text is still valid JSON, but an object without a "type".
    return written ? QString::fromUtf8(*written) : QStringLiteral("{}");
}

QUrl withSegments(const QString& webSocketBase, const QString& patientId)
{
    QUrl url(webSocketBase);
    QStringList segments;
    // The path is split in its encoded form, so a "%2F" inside a base segment does not count as a
    // separator.
    for (const QString& segment : url.path(QUrl::FullyEncoded).split(QLatin1Char('/'))) {
        // Leading, trailing and doubled slashes give empty parts. Dropping them turns the base
        // path "/api//v1/" and the id "a/b" into "/api/v1/stream-ambient/a%2Fb".
        if (!segment.isEmpty()) {
            segments.append(segment);
        }
    }
    segments.append(QStringLiteral("stream-ambient"));
    // Everything outside the unreserved characters is encoded, so "/", "?" and "#" stay inside the
    // one segment.
    segments.append(QString::fromLatin1(QUrl::toPercentEncoding(patientId)));
    // The segments are already encoded. Tolerant mode keeps their escapes, where decoded mode
    // would encode each "%" again as "%25".
    url.setPath(QLatin1Char('/') + segments.join(QLatin1Char('/')), QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

}  // namespace

QString IcdProvenanceEntry::toString() const
{
    return QStringLiteral("IcdProvenanceEntry(source: %1, rule: %2)").arg(source, rule);
}

// An object whose entries are all skipped gives an empty map, which is not the same as the nullopt
// for a malformed value.
std::optional<IcdProvenanceMap> parseIcdProvenance(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    // Declared outside the branch because object points into it during the loop below.
    json::Value decoded;
    if (!object) {
        const QString* text = json::asString(value);
        if (!text || text->trimmed().isEmpty()) {
            return std::nullopt;
        }
        auto parsed = json::parse(text->trimmed().toUtf8());
        if (!parsed) {
            return std::nullopt;
        }
        decoded = std::move(*parsed);
        object = json::asObject(decoded);
        // Text is unpacked once only: an array, a number or a further quoted text inside it is
        // rejected.
        if (!object) {
            return std::nullopt;
        }
    }
    IcdProvenanceMap entries;
    for (const auto& [rawCode, entryValue] : object->fields()) {
        // Trimming can make two members meet: "I10" and " I10 " share one entry.
        const QString code = rawCode.trimmed();
        const json::Object* entry = json::asObject(entryValue);
        if (code.isEmpty() || !entry) {
            continue;
        }
        const json::Value* rule = entry->find(QStringLiteral("rule"));
        const QString* ruleText = rule ? json::asString(*rule) : nullptr;
        if (!ruleText || ruleText->isEmpty()) {
            continue;
        }
        // The source is optional. When it is missing, empty or not a text, the entry is kept with
        // "validator".
        const json::Value* source = entry->find(QStringLiteral("source"));
        const QString* sourceText = source ? json::asString(*source) : nullptr;
        // A repeated code: the later member wins, as it would in any JSON object.
        entries[code] = IcdProvenanceEntry{sourceText && !sourceText->isEmpty() ? *sourceText : QStringLiteral("validator"),
                                           *ruleText};
    }
    return entries;
}

namespace session_protocol {

QUrl sessionUrl(const QString& webSocketBase, const QString& patientId, const SessionQuery& query)
{
    QUrl url = withSegments(webSocketBase, patientId);
    QStringList items;
    // Only the exact text "prosaic" is passed on and any other value becomes "short", so the
    // result needs no escaping in the query.
    const auto mode = [](const QString& value) {
        return value == QLatin1StringView("prosaic") ? QStringLiteral("prosaic") : QStringLiteral("short");
    };
    if (query.outputMode) {
        items.append(QStringLiteral("output_mode=") + mode(*query.outputMode));
    }
    if (query.outputModeRecommendation) {
        items.append(QStringLiteral("output_mode_recommendation=") + mode(*query.outputModeRecommendation));
    }
    // This is free text, so it is encoded: an "&" becomes "%26" and cannot start another query
    // item.
    if (query.translate) {
        items.append(QStringLiteral("translate=") + QString::fromLatin1(QUrl::toPercentEncoding(*query.translate)));
    }
    // Without items the query stays absent, as withSegments() left it.
    if (!items.isEmpty()) {
        url.setQuery(items.join(QLatin1Char('&')), QUrl::TolerantMode);
    }
    return url;
}

QUrl testAudioSessionUrl(const QString& webSocketBase, const QString& patientId, const std::optional<QString>& translate)
{
    return sessionUrl(webSocketBase, patientId, {std::nullopt, std::nullopt, translate});
}

// "measured" is false because these are constants, not a reading of the stream. This form carries
// "bit_rate", while measuredAudioConfig() carries "bits_per_sample".
QString defaultAudioConfig()
{
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("audio_config")},
                                {QStringLiteral("sample_rate"), kDefaultSampleRate},
                                {QStringLiteral("channels"), kDefaultChannels},
                                {QStringLiteral("encoding"), QStringLiteral("pcm16")},
                                {QStringLiteral("bit_rate"), kDefaultBitRate},
                                {QStringLiteral("measured"), false}});
}

QString measuredAudioConfig(int sampleRate, std::optional<int> channels, std::optional<int> bitsPerSample)
{
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("audio_config")},
                                {QStringLiteral("sample_rate"), sampleRate},
                                {QStringLiteral("channels"), channels.value_or(1)},
                                {QStringLiteral("encoding"), QStringLiteral("pcm16")},
                                {QStringLiteral("bits_per_sample"), bitsPerSample.value_or(16)},
                                {QStringLiteral("measured"), true}});
}

QString recordingStoppedText()
{
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("recording_stopped")}});
}

// Derived from recordingStoppedText(), so the text and binary forms cannot drift apart.
QByteArray recordingStoppedFrame()
{
    return recordingStoppedText().toUtf8();
}

QString templateApplied(const QString& templateId, const QString& name,
                        const QList<std::pair<QString, QString>>& data)
{
    // The fields form an object of their own under "data", so a field called "type" or "name"
    // cannot collide with the message's members.
    json::Object fields;
    for (const auto& [key, text] : data) {
        fields.set(key, text);
    }
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("template_applied")},
                                {QStringLiteral("template_id"), templateId},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("data"), std::move(fields)}});
}

QString templateCleared()
{
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("template_cleared")}});
}

// An empty text is still sent as "content", so emptying a field is an update like any other.
QString templateFieldUpdated(const QString& key, const QString& text)
{
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("template_field_updated")},
                                {QStringLiteral("field"), key},
                                {QStringLiteral("content"), text}});
}

QString fieldEdited(const QString& key)
{
    return compact(json::Object{{QStringLiteral("type"), QStringLiteral("field_edited")}, {QStringLiteral("field"), key}});
}

QString fieldUnlocked(const QString& key)
{
    return compact(
        json::Object{{QStringLiteral("type"), QStringLiteral("field_unlocked")}, {QStringLiteral("field"), key}});
}

}  // namespace session_protocol

}  // namespace nuvra
