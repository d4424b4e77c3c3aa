#pragma once

#include "export/tomedo_code_line_format.h"
#include "platform/app_error.h"
#include "platform/json_writer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>

namespace nuvra {

// The delays of the command-bar booking, in milliseconds.
struct TomedoNativeTiming {
    int keyPauseMs = 25;
    int lookupWaitMs = 450;
    int afterCodeWaitMs = 900;

    // Numbers are truncated to whole numbers and clamped; other types, or a non-object, keep the
    // defaults. Never fails.
    static TomedoNativeTiming fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const TomedoNativeTiming&) const = default;
};

// One tomedo category: which sections go into it and the Kürzel written on 8402.
struct TomedoCategoryRecord {
    QStringList sources;
    QString kuerzel;  // as stored; the writer trims it at use
    bool enabled = true;

    // Fails for a value that is not an object, or an "enabled" that is not true or false.
    static std::expected<TomedoCategoryRecord, AppError> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const TomedoCategoryRecord&) const = default;
};

struct TomedoExportSettings {
    QString receiverGdtId = QStringLiteral("_TOMEDO_");
    QString senderGdtId = QStringLiteral("NUVRA007");
    TomedoCodeLineFormat codeLineFormat = TomedoCodeLineFormat::codeAndText;
    QList<TomedoCategoryRecord> categoryRecords = defaultCategoryRecords();
    bool nativeBilling = true;
    TomedoNativeTiming nativeTiming;

    static QList<TomedoCategoryRecord> defaultCategoryRecords();
    // A copy of the list with the recommendation record appended when no record takes that section.
    static QList<TomedoCategoryRecord> ensureRecommendationCategory(QList<TomedoCategoryRecord> records);

    // Reads the whole format settings of a tomedo configuration; absent keys take their defaults.
    static std::expected<TomedoExportSettings, AppError> fromJson(const json::Object& formatSettings);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const TomedoExportSettings&) const = default;
};

QString storedName(TomedoCodeLineFormat format);

}  // namespace nuvra
