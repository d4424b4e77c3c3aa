#include "export/file_transfer_page_store.h"

#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/owner_only_files.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>

namespace nuvra {

namespace {

const QString kLog = QStringLiteral("📤 [FILE_TRANSFER] ");

// The stored value in a text form, whatever its type.
QString storedText(Preferences& preferences, const QString& key)
{
    if (auto text = preferences.getString(key)) {
        return *text;
    }
    if (auto list = preferences.getStringList(key)) {
        return list->join(QLatin1Char('\n'));
    }
    if (auto number = preferences.getInt(key)) {
        return QString::number(*number);
    }
    if (auto number = preferences.getDouble(key)) {
        return QString::number(*number);
    }
    if (auto flag = preferences.getBool(key)) {
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    }
    return QString();
}

}  // namespace

StoredFileTransferSettings readStoredFileTransferSettings(Preferences& preferences)
{
    StoredFileTransferSettings stored;
    const QString key = QLatin1String(FileTransferConfiguration::kPreferenceKey);
    if (preferences.contains(key)) {
        const std::optional<QString> text = preferences.getString(key);
        auto object = text ? json::parseObject(text->toUtf8()) : std::expected<json::Object, json::ParseError>(
                                                                     std::unexpected(json::ParseError{0, QStringLiteral("not a text")}));
        auto configuration = object ? FileTransferConfiguration::fromJson(*object)
                                    : std::expected<FileTransferConfiguration, AppError>(
                                          std::unexpected(AppError::exception(object.error().message)));
        if (configuration) {
            stored.kind = StoredFileTransferSettings::Kind::configuration;
            stored.configuration = std::move(*configuration);
        } else {
            log(kLog + QStringLiteral("The stored configuration cannot be read: ") + configuration.error().message);
            stored.kind = StoredFileTransferSettings::Kind::unreadable;
            stored.unreadableText = storedText(preferences, key);
        }
        return stored;
    }
    const QString legacyKey = QLatin1String(FileTransferConfiguration::kLegacyPreferenceKey);
    if (const auto text = preferences.getString(legacyKey)) {
        if (auto object = json::parseObject(text->toUtf8())) {
            if (auto legacy = GDTConfiguration::fromJson(*object)) {
                stored.kind = StoredFileTransferSettings::Kind::legacy;
                stored.legacy = std::move(*legacy);
            }
        }
    }
    return stored;
}

std::expected<QString, QString> backUpUnreadableFileTransferText(const QString& text, const QString& folder,
                                                                const QDateTime& now)
{
    if (auto made = makeOwnerOnlyFolder(folder); !made) {
        return std::unexpected(made.error());
    }
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QDir dir(folder);
    for (int n = 0; n < 100; ++n) {
        const QString name = QStringLiteral("file_transfer_configuration.unreadable-") + stamp
                             + (n == 0 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".json");
        const QString path = dir.filePath(name);
        QFile file(path);
        // NewOnly: an earlier copy is never replaced.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) {
                continue;
            }
            return std::unexpected(file.errorString());
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = text.toUtf8();
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            file.remove();
            return std::unexpected(error);
        }
        file.close();
        return path;
    }
    return std::unexpected(QStringLiteral("too many copies of the unreadable configuration"));
}

QCoro::Task<std::expected<std::optional<QString>, QString>> saveFileTransferSettings(
    FileTransferConfiguration configuration, Preferences& preferences, StoredFileTransferSettings stored,
    QString folder, QDateTime now)
{
    std::optional<QString> copy;
    if (stored.kind == StoredFileTransferSettings::Kind::unreadable) {
        auto made = backUpUnreadableFileTransferText(stored.unreadableText, folder, now);
        if (!made) {
            log(kLog + QStringLiteral("No copy of the unreadable configuration, nothing saved: ") + made.error());
            co_return std::unexpected(made.error());
        }
        copy = *made;
    }
    auto saved = co_await FileTransferConfiguration::save(std::move(configuration), preferences);
    if (!saved) {
        co_return std::unexpected(saved.error().message);
    }
    co_return copy;
}

}  // namespace nuvra
