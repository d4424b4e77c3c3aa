// The public update manifest from arbitrary bytes. An update is offered only for a version newer than
// the running build, with a download address, a digest and a signature; the version reader never fails.
#include "settings/update_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    parseAppVersion(text);
    const int order = compareWithInstalledVersion(text);
    check(order >= -1 && order <= 1);
    check(compareWithInstalledVersion(QString::fromLatin1(UpdateService::kInstalledVersion)) == 0);

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return 0;
    const std::optional<UpdateInfo> info = UpdateInfo::fromManifest(document.object());
    if (!info)
        return 0;
    check(!info->downloadUrl.isEmpty());
    const QJsonObject entry = document.object().value(QLatin1String("linux")).toObject();
    check(compareWithInstalledVersion(entry.value(QLatin1String("version")).toString()) == 1);
    // An offered update always carries what its archive is checked against.
    check(info->sha256.size() == 32);
    check(info->signature.size() == 64);
    info->toString();
    return 0;
}
