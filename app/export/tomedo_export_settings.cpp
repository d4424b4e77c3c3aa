#include "export/tomedo_export_settings.h"

#include "export/format_settings.h"

#include <algorithm>
#include <cmath>

namespace nuvra {
namespace {

int clampedDelay(const json::Object& object, QStringView key, int fallback, int low, int high)
{
    const json::Value* value = format_settings::lookup(object, key);
    if (value == nullptr) return fallback;
    const auto number = json::asNumber(*value);
    if (!number) return fallback;
    // Clamp before truncating so that a huge number cannot overflow the conversion.
    return int(std::trunc(std::clamp(*number, double(low), double(high))));
}

}  // namespace

TomedoNativeTiming TomedoNativeTiming::fromJson(const json::Value& value)
{
    TomedoNativeTiming timing;
    const json::Object* object = json::asObject(value);
    if (object == nullptr) return timing;
    timing.keyPauseMs = clampedDelay(*object, u"keyPauseMs", 25, 5, 100);
    timing.lookupWaitMs = clampedDelay(*object, u"lookupWaitMs", 450, 100, 2000);
    timing.afterCodeWaitMs = clampedDelay(*object, u"afterCodeWaitMs", 900, 0, 3000);
    return timing;
}

json::Object TomedoNativeTiming::toJson() const
{
    return json::Object{{"keyPauseMs", keyPauseMs}, {"lookupWaitMs", lookupWaitMs}, {"afterCodeWaitMs", afterCodeWaitMs}};
}

QString TomedoNativeTiming::toString() const
{
    return QStringLiteral("TomedoNativeTiming(keyPauseMs: %1, lookupWaitMs: %2, afterCodeWaitMs: %3)")
        .arg(keyPauseMs)
        .arg(lookupWaitMs)
        .arg(afterCodeWaitMs);
}

std::expected<TomedoCategoryRecord, AppError> TomedoCategoryRecord::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr)
        return std::unexpected(AppError::exception(QStringLiteral("Setting \"categoryRecords\" must hold objects")));
    TomedoCategoryRecord record;
    if (const json::Value* sources = format_settings::lookup(*object, u"sources");
        sources != nullptr && json::asArray(*sources) != nullptr) {
        for (const json::Value& source : *json::asArray(*sources)) record.sources << json::textOf(source);
    } else if (const json::Value* source = format_settings::lookup(*object, u"source");
               source != nullptr && json::asString(*source) != nullptr) {
        record.sources << *json::asString(*source);
    }
    if (const json::Value* kuerzel = format_settings::lookup(*object, u"kuerzel")) record.kuerzel = json::textOf(*kuerzel);
    auto enabled = format_settings::flag(*object, u"enabled", true);
    if (!enabled) return std::unexpected(enabled.error());
    record.enabled = *enabled;
    return record;
}

json::Object TomedoCategoryRecord::toJson() const
{
    json::Array list;
    for (const QString& source : sources) list.emplace_back(source);
    return json::Object{{"sources", std::move(list)}, {"kuerzel", kuerzel}, {"enabled", enabled}};
}

QString TomedoCategoryRecord::toString() const
{
    return QStringLiteral("TomedoCategoryRecord(sources: [%1], kuerzel: %2, enabled: %3)")
        .arg(sources.join(QStringLiteral(", ")), kuerzel, enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

QList<TomedoCategoryRecord> TomedoExportSettings::defaultCategoryRecords()
{
    // Built once: every export without stored categories asks for them, and a copy only shares them.
    static const QList<TomedoCategoryRecord> records{
        {{"history"}, "ANA", true},        {{"findings"}, "BEF", true},   {{"diagnosis", "icd"}, "DIA", true},
        {{"recommendation"}, "THE", true}, {{"therapy"}, "", false},      {{"ebmleistung"}, "", false},
        {{"privatleistung"}, "", false},   {{"procedures"}, "", false},   {{"rezept"}, "", false},
    };
    return records;
}

QList<TomedoCategoryRecord> TomedoExportSettings::ensureRecommendationCategory(QList<TomedoCategoryRecord> records)
{
    const bool present = std::any_of(records.begin(), records.end(), [](const TomedoCategoryRecord& r) {
        return r.sources.contains(QStringLiteral("recommendation"));
    });
    if (!present) records.append(TomedoCategoryRecord{{"recommendation"}, "THE", true});
    return records;
}

std::expected<TomedoExportSettings, AppError> TomedoExportSettings::fromJson(const json::Object& settings)
{
    TomedoExportSettings result;
    const auto trimmedId = [&](QStringView key, const QString& fallback) {
        const json::Value* value = format_settings::lookup(settings, key);
        const QString text = value == nullptr ? QString() : json::textOf(*value).trimmed();
        return text.isEmpty() ? fallback : text;
    };
    result.receiverGdtId = trimmedId(u"receiverGdtId", result.receiverGdtId);
    result.senderGdtId = trimmedId(u"senderGdtId", result.senderGdtId);

    const json::Value* format = format_settings::lookup(settings, u"codeLineFormat");
    const QString formatText = format != nullptr && json::asString(*format) != nullptr ? *json::asString(*format) : QString();
    if (formatText == u"code_only") {
        result.codeLineFormat = TomedoCodeLineFormat::codeOnly;
    } else if (formatText == u"text_only") {
        result.codeLineFormat = TomedoCodeLineFormat::textOnly;
    }

    if (const json::Value* records = format_settings::lookup(settings, u"categoryRecords");
        records != nullptr && json::asArray(*records) != nullptr) {
        QList<TomedoCategoryRecord> list;
        for (const json::Value& element : *json::asArray(*records)) {
            auto record = TomedoCategoryRecord::fromJson(element);
            if (!record) return std::unexpected(record.error());
            list.append(*record);
        }
        result.categoryRecords = ensureRecommendationCategory(std::move(list));
    }

    auto nativeBilling = format_settings::flag(settings, u"nativeBilling", true);
    if (!nativeBilling) return std::unexpected(nativeBilling.error());
    result.nativeBilling = *nativeBilling;
    if (const json::Value* timing = format_settings::lookup(settings, u"nativeTiming"))
        result.nativeTiming = TomedoNativeTiming::fromJson(*timing);
    return result;
}

json::Object TomedoExportSettings::toJson() const
{
    json::Array records;
    for (const TomedoCategoryRecord& record : categoryRecords) records.emplace_back(record.toJson());
    return json::Object{
        {"receiverGdtId", receiverGdtId},        {"senderGdtId", senderGdtId},
        {"codeLineFormat", storedName(codeLineFormat)}, {"categoryRecords", std::move(records)},
        {"nativeBilling", nativeBilling},        {"nativeTiming", nativeTiming.toJson()},
    };
}

QString TomedoExportSettings::toString() const
{
    QStringList records;
    for (const auto& record : categoryRecords) records << record.toString();
    return QStringLiteral("TomedoExportSettings(receiverGdtId: %1, senderGdtId: %2, codeLineFormat: %3, "
                          "categoryRecords: [%4], nativeBilling: %5, nativeTiming: %6)")
        .arg(receiverGdtId, senderGdtId, storedName(codeLineFormat), records.join(QStringLiteral(", ")),
             nativeBilling ? QStringLiteral("true") : QStringLiteral("false"), nativeTiming.toString());
}

QString storedName(TomedoCodeLineFormat format)
{
    return format_settings::snakeCase(enumName(format));
}

}  // namespace nuvra
