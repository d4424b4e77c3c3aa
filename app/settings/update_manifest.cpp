#include "settings/update_service.h"

#include <QStringList>

// The update manifest's reading: kept apart from the service's fetch so that it builds on its own.
namespace nuvra {
namespace {

int piece(const QStringList& pieces, qsizetype index)
{
    if (index >= pieces.size()) {
        return 0;
    }
    bool ok = false;
    const int value = pieces[index].toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

std::array<int, 4> parseAppVersion(const QString& version)
{
    if (version.contains(QLatin1Char('+'))) {
        const QStringList halves = version.split(QLatin1Char('+'));
        const QStringList numbers = halves.first().split(QLatin1Char('.'));
        return {piece(numbers, 0), piece(numbers, 1), piece(numbers, 2), piece(halves, 1)};
    }
    const QStringList numbers = version.split(QLatin1Char('.'));
    if (numbers.size() < 2) {
        return {0, 0, 0, 0};
    }
    // Without "+", the third number is the build number.
    return {piece(numbers, 0), piece(numbers, 1), 0, piece(numbers, 2)};
}

int compareWithInstalledVersion(const QString& version)
{
    const auto candidate = parseAppVersion(version);
    const auto installed = parseAppVersion(QString::fromLatin1(UpdateService::kInstalledVersion));
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if (candidate[i] != installed[i]) {
            return candidate[i] > installed[i] ? 1 : -1;
        }
    }
    return 0;
}

std::optional<UpdateInfo> UpdateInfo::fromManifest(const QJsonObject& manifest)
{
    const QJsonValue macos = manifest.value(QLatin1String("macos"));
    if (!macos.isObject()) {
        return std::nullopt;
    }
    const QJsonObject entry = macos.toObject();
    const QJsonValue version = entry.value(QLatin1String("version"));
    const QJsonValue download = entry.value(QLatin1String("download_url"));
    if (!version.isString() || !download.isString() || download.toString().isEmpty()) {
        return std::nullopt;
    }
    // Optional members must have their type when present.
    for (const char* key : {"version_name", "release_notes", "commit"}) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull() && !value.isString()) {
            return std::nullopt;
        }
    }
    if (compareWithInstalledVersion(version.toString()) <= 0) {
        return std::nullopt;
    }
    UpdateInfo info{download.toString(), std::nullopt, std::nullopt};
    if (entry.value(QLatin1String("version_name")).isString()) {
        info.versionName = entry.value(QLatin1String("version_name")).toString();
    }
    if (entry.value(QLatin1String("release_notes")).isString()) {
        info.releaseNotes = entry.value(QLatin1String("release_notes")).toString();
    }
    return info;
}

QString UpdateInfo::toString() const
{
    return QStringLiteral("UpdateInfo(downloadUrl: %1, versionName: %2, releaseNotes: %3)")
        .arg(downloadUrl, versionName.value_or(QStringLiteral("null")), releaseNotes.value_or(QStringLiteral("null")));
}

}  // namespace nuvra
