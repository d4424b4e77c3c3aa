/*
 * Copies a sound resource to a real file and hands that file to an external player program. play()
 * gets the path from copyAsset(), which reuses an earlier copy or writes a new one into the folder
 * from folderForCopies(). Program, folder and known copies sit in one static CueState shared by
 * all callers, so the setters act on the whole process. Errors travel as the unexpected value up
 * to play(), which logs them.
 */
#include "conversation/soft_cue_player.h"

#include "platform/log.h"
#include "platform/system_command.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <memory>

namespace nuvra {
namespace {

struct CueState {
    QString program = QStringLiteral("paplay");
    QStringList leadingArguments;
    std::function<std::expected<QString, QString>()> folder;
    // Asset path to the file it was copied to.
    QMap<QString, QString> files;
    // Destroying this object removes the folder with the copies in it; for the static state that
    // happens at the end of the process.
    std::unique_ptr<QTemporaryDir> ownFolder;
};

CueState& cue()
{
    static CueState state;
    return state;
}

std::expected<QString, QString> folderForCopies()
{
    CueState& state = cue();
    if (state.folder)
        return state.folder();
    if (!state.ownFolder) {
        // mkdtemp: a new folder of mode 0700 under an unguessable name.
        state.ownFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nuvra-sounds-XXXXXX"));
        if (!state.ownFolder->isValid()) {
            const QString error = state.ownFolder->errorString();
            // Dropped so that the next call tries to create a folder again.
            state.ownFolder.reset();
            return std::unexpected(QStringLiteral("no private folder: ") + error);
        }
    }
    return state.ownFolder->path();
}

std::expected<QString, QString> copyAsset(const QString& asset)
{
    CueState& state = cue();
    // A copy that was deleted in the meantime is made again.
    if (const auto known = state.files.constFind(asset); known != state.files.constEnd() && QFile::exists(*known))
        return *known;
    QFile resource(QStringLiteral(":/") + asset);
    if (!resource.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("resource not readable: ") + resource.errorString());
    const QByteArray bytes = resource.readAll();
    const auto folder = folderForCopies();
    if (!folder)
        return std::unexpected(folder.error());
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(asset.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // QTemporaryFile opens with O_CREAT | O_EXCL and mode 0600: an existing name, link or not, is
    // never opened, a fresh one is taken instead.
    QTemporaryFile file(*folder + QStringLiteral("/nuvra_cue_") + hash + QStringLiteral("_XXXXXX.wav"));
    // The object ends with this function, but the file has to outlive it to be played.
    file.setAutoRemove(false);
    if (!file.open())
        return std::unexpected(QStringLiteral("could not create the copy: ") + file.errorString());
    // write() may only fill a buffer, so a full disk can first show in flush(). A partial file is
    // removed and not remembered.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.remove();
        return std::unexpected(QStringLiteral("could not write the copy: ") + error);
    }
    file.close();
    state.files.insert(asset, file.fileName());
    return file.fileName();
}

}  // namespace

void SoftCuePlayer::setProgram(QString program, QStringList leadingArguments)
{
    cue().program = std::move(program);
    cue().leadingArguments = std::move(leadingArguments);
}

void SoftCuePlayer::setFolder(std::function<std::expected<QString, QString>()> folder)
{
    cue().folder = std::move(folder);
    // Copies in the previous folder must not be reused once another one is set.
    cue().files.clear();
}

void SoftCuePlayer::resetForTesting()
{
    CueState& state = cue();
    state.program = QStringLiteral("paplay");
    state.leadingArguments.clear();
    state.folder = {};
    state.files.clear();
    state.ownFolder.reset();
}

std::expected<QString, QString> SoftCuePlayer::cueFile()
{
    return copyAsset(QString::fromLatin1(kAssetPath));
}

QCoro::Task<void> SoftCuePlayer::play()
{
    const QString asset = QString::fromLatin1(kAssetPath);
    const auto file = copyAsset(asset);
    if (!file) {
        log(QStringLiteral("[SoftCuePlayer] failed to play ") + asset + QStringLiteral(": ") + file.error());
        co_return;
    }
    // Copied before the wait, since setProgram() may change the shared state while the player
    // runs.
    const QString program = cue().program;
    const QStringList arguments = cue().leadingArguments + QStringList{*file};
    const SystemCommandResult result = co_await SystemCommand::run(program, arguments);
    if (!result.succeeded() && result.failure != SystemCommandResult::Failure::cancelled) {
        log(QStringLiteral("[SoftCuePlayer] failed to play ") + asset + QStringLiteral(": ") +
            (result.failure == SystemCommandResult::Failure::none
                 ? QStringLiteral("exit code %1").arg(result.exitCode)
                 : QStringLiteral("%1 did not run").arg(program)));
    }
}

}  // namespace nuvra
