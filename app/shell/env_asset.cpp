#include "shell/env_asset.h"

#include <QFile>

namespace nuvra {
namespace {

struct Holder {
    bool loaded = false;
    std::map<QString, QString> values;
};

Holder& holder()
{
    static Holder h;
    return h;
}

}  // namespace

std::map<QString, QString> EnvAsset::parse(const QByteArray& text)
{
    QByteArray bytes = text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    bytes.replace('\r', QByteArray());
    std::map<QString, QString> values;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        values[line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
    }
    return values;
}

std::expected<std::map<QString, QString>, QString> EnvAsset::load(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.exists()) {
        return std::unexpected(QStringLiteral("AssetNotFoundError"));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(QStringLiteral("FileSystemException"));
    }
    const QByteArray text = file.readAll();
    if (text.trimmed().isEmpty()) {
        return std::unexpected(QStringLiteral("EmptyEnvFileError"));
    }
    return parse(text);
}

bool EnvAsset::isLoaded()
{
    return holder().loaded;
}

void EnvAsset::setLoaded(std::map<QString, QString> values)
{
    holder().values = std::move(values);
    holder().loaded = true;
}

std::optional<QString> EnvAsset::value(const QString& key)
{
    auto it = holder().values.find(key);
    if (it == holder().values.end() || it->second.isEmpty()) {
        return std::nullopt;
    }
    return it->second;
}

void EnvAsset::resetForTesting()
{
    holder() = {};
}

}  // namespace nuvra
