#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <map>
#include <optional>

namespace nuvra {

// The environment asset built into the app: KEY=VALUE lines.
class EnvAsset {
public:
    // Strips a BOM and carriage returns, skips blank and "#" lines, splits at the first "=".
    static std::map<QString, QString> parse(const QByteArray& text);
    // The error is the name of the failure's type, for the abort message.
    static std::expected<std::map<QString, QString>, QString> load(const QString& resourcePath);

    // The process-wide holder: loaded flag and the pairs.
    static bool isLoaded();
    static void setLoaded(std::map<QString, QString> values);
    // An empty value counts as missing.
    static std::optional<QString> value(const QString& key);
    static void resetForTesting();
};

}  // namespace nuvra
