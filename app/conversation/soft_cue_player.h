#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>

namespace nuvra {

// Plays the soft no-audio cue. The resource is copied once per process into a folder only this
// user can enter, as a file created afresh (never one that was there before, so a planted link is
// never written through), and played with the sound server's player.
class SoftCuePlayer {
public:
    static constexpr const char* kAssetPath = "assets/sounds/no_audio_cue.wav";

    // The player program and its arguments before the file; the folder for the copy (a private
    // folder of this process when empty).
    static void setProgram(QString program, QStringList leadingArguments = {});
    static void setFolder(std::function<std::expected<QString, QString>()> folder);
    static void resetForTesting();

    // Never fails: a failure is logged.
    static QCoro::Task<void> play();
    // The file the resource was copied to, once it has been.
    static std::expected<QString, QString> cueFile();
};

}  // namespace nuvra
