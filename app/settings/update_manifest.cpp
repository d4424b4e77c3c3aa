// The update manifest's reading, apart from the download and install, so that it can be tried on its own.
#include "settings/update_service.h"

#include "platform/crypto.h"

#include <QRegularExpression>
#include <QStringList>

namespace nuvra {
namespace {

// A missing or non-numeric piece counts as 0, so "1-beta" gives 0, not 1.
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

// The build number stands last in the result: "1.4.2+37" becomes {1, 4, 2, 37} and "1.4.37"
// becomes {1, 4, 0, 37}. A lone "7" gives four zeros, while "7+3" gives {7, 0, 0, 3}.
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

// The first differing number from the left decides, so {1, 5, 0, 1} is newer than {1, 4, 9, 90}.
// Gives 1 for newer than installed, -1 for older and 0 for equal.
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

// Nothing comes back both for a faulty entry and for a version that is not newer;
// fetchPublicManifest compares the version again to tell the two apart for its log.
std::optional<UpdateInfo> UpdateInfo::fromManifest(const QJsonObject& manifest)
{
    const QJsonValue linux = manifest.value(QLatin1String("linux"));
    if (!linux.isObject()) {
        return std::nullopt;
    }
    const QJsonObject entry = linux.toObject();
    const QJsonValue version = entry.value(QLatin1String("version"));
    const QJsonValue download = entry.value(QLatin1String("download_url"));
    const QJsonValue digest = entry.value(QLatin1String("sha256"));
    const QJsonValue signature = entry.value(QLatin1String("signature"));
    if (!version.isString() || !download.isString() || download.toString().isEmpty() || !digest.isString() ||
        !signature.isString()) {
        return std::nullopt;
    }
    // Optional members must have their type when present.
    for (const char* key : {"version_name", "release_notes", "commit"}) {
        const QJsonValue value = entry.value(QLatin1String(key));
        // An explicit null counts as absent; a number or an object refuses the whole entry.
        if (!value.isUndefined() && !value.isNull() && !value.isString()) {
            return std::nullopt;
        }
    }
    // QByteArray::fromHex skips characters that are not hex digits, so the digest's form has to be
    // checked before it is decoded below.
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex64.match(digest.toString()).hasMatch()) {
        return std::nullopt;
    }
    // Without the abort option, stray characters would be skipped and a damaged signature could
    // still decode.
    const auto decoded = QByteArray::fromBase64Encoding(signature.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto::ed25519SignatureSize) {
        return std::nullopt;
    }
    // Equal counts as not newer, so the running version is not offered to itself.
    if (compareWithInstalledVersion(version.toString()) <= 0) {
        return std::nullopt;
    }
    UpdateInfo info{download.toString(), std::nullopt, std::nullopt,
                    QByteArray::fromHex(digest.toString().toLatin1()), decoded.decoded};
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
    // The single arg call fills all places at once, so a "%1" inside the release notes is not
    // taken for a placeholder.
    return QStringLiteral("UpdateInfo(downloadUrl: %1, versionName: %2, releaseNotes: %3, sha256: %4, signature: %5)")
        .arg(downloadUrl, versionName.value_or(QStringLiteral("null")), releaseNotes.value_or(QStringLiteral("null")),
             QString::fromLatin1(sha256.toHex()), QString::fromLatin1(signature.toBase64()));
}

}  // namespace nuvra
