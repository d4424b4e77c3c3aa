#pragma once

#include "platform/config_paths.h"
#include "platform/ordered_json.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class AppTranslator;
class AutomationConfigLoader;

// The whole automation_config.json document of a set-up, keys in stored order.
struct AutomationConfigDocument {
    // `now` becomes "lastModified" (local time with milliseconds).
    static json::Object toJson(const SetupData& data, const QDateTime& now);
    // The same document, taking the sequence over instead of copying it.
    static json::Object toJson(SetupData&& data, const QDateTime& now);
};

struct NativeConfigSaveOptions {
    // Null: the process-wide instances.
    ConfigPaths* paths = nullptr;
    AutomationConfigLoader* loader = nullptr;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

struct NativeConfigSaved {
    // Where a file that could not be read (or was written by a newer version) was kept before it
    // was replaced; callers tell the user.
    std::optional<QString> setAsidePath;
};

// Writes the document owner-only and atomically, then drops every cache of the file's content and
// schedules the "native" backup. A failure (English, for the log and the caller's message) leaves the
// old file and the caches as they were.
QCoro::Task<std::expected<NativeConfigSaved, QString>> saveNativeAutomationConfig(SetupData data,
                                                                                  NativeConfigSaveOptions options = {});

// The caller's texts for the two outcomes worth telling the user.
QString nativeConfigSaveFailedText(const AppTranslator& translator, const QString& error);
QString nativeConfigSetAsideText(const AppTranslator& translator, const QString& path);

}  // namespace nuvra
