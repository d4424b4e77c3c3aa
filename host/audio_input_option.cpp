/*
 * Turns the command line into a factory for audio inputs, or into an error text when the option
 * has no path. No input is created here; each call of the factory makes a new one.
 */
#include "audio_input_option.h"

#include "recorder/qt_audio_input.h"
#include "recorder/wav_file_audio_input.h"

#include <QFileInfo>

namespace nuvra::host {

std::expected<AudioInputFactory, QString> audioInputFactoryFromArguments(const QStringList& arguments)
{
    static const QString option = QStringLiteral("--audio-input-file");
    std::optional<QString> path;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == option) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()) {
                return std::unexpected(QStringLiteral("--audio-input-file needs the path of a WAV file."));
            }
            // Skips the path so it is not read as an option. If the option is repeated, the last
            // path wins.
            path = arguments.at(++i);
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            // The other spelling: "--audio-input-file=a.wav" gives "a.wav".
            path = argument.mid(option.size() + 1);
            if (path->isEmpty()) {
                return std::unexpected(QStringLiteral("--audio-input-file needs the path of a WAV file."));
            }
        }
    }
    if (!path) {
        return AudioInputFactory([] { return std::make_unique<QtAudioInput>(); });
    }
    // Resolved now, so a later change of the working directory does not matter.
    const QString absolute = QFileInfo(*path).absoluteFilePath();
    return AudioInputFactory([absolute] {
        return std::make_unique<WavFileAudioInput>(absolute, WavFileAudioInput::Options{});
    });
}

}  // namespace nuvra::host
