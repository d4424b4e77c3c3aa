#include "recorder/audio_file_encoder.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace nuvra {
namespace {

constexpr auto kModuleFileName = "libnuvra_encoder.so";

struct ModuleState {
    bool tried = false;
    const AudioEncoderModule* module = nullptr;
    std::optional<QString> error;
    std::optional<QString> pathOverride;
    // Destroying a QLibrary leaves the library mapped, which open files need.
    std::unique_ptr<QLibrary> library;
};

ModuleState& state()
{
    static ModuleState loaded;
    return loaded;
}

std::expected<const AudioEncoderModule*, QString> loadFrom(QLibrary& library)
{
    if (!library.load()) {
        return std::unexpected(library.errorString());
    }
    const auto version =
        reinterpret_cast<AudioEncoderModuleVersionFunction>(library.resolve(kAudioEncoderModuleVersionSymbol));
    const auto entry = reinterpret_cast<AudioEncoderModuleFunction>(library.resolve(kAudioEncoderModuleSymbol));
    if (version == nullptr || entry == nullptr) {
        return std::unexpected(QStringLiteral("%1 is not an encoder module").arg(library.fileName()));
    }
    if (const int found = version(); found != kAudioEncoderModuleVersion) {
        return std::unexpected(QStringLiteral("%1 is version %2, this program needs version %3")
                                   .arg(library.fileName())
                                   .arg(found)
                                   .arg(kAudioEncoderModuleVersion));
    }
    const AudioEncoderModule* module = entry();
    if (module == nullptr) {
        return std::unexpected(QStringLiteral("%1 offers no encoder").arg(library.fileName()));
    }
    return module;
}

const AudioEncoderModule* module()
{
    ModuleState& s = state();
    if (s.tried) {
        return s.module;
    }
    s.tried = true;
    const QStringList candidates = AudioFileEncoder::moduleCandidates();
    QString error = QStringLiteral("no encoder module found");
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) {
            error = QStringLiteral("%1 is missing").arg(path);
            continue;
        }
        auto library = std::make_unique<QLibrary>(path);
        auto loaded = loadFrom(*library);
        if (loaded) {
            s.module = *loaded;
            s.library = std::move(library);
            s.error.reset();
            return s.module;
        }
        library->unload();
        error = loaded.error();
        break;
    }
    s.error = error;
    log(QStringLiteral("audiotap_macos: the encoder module could not be loaded: ") + error);
    return nullptr;
}

}  // namespace

QStringList AudioFileEncoder::moduleCandidates()
{
    if (state().pathOverride) {
        return {*state().pathOverride};
    }
    QStringList candidates;
    if (QCoreApplication::instance() != nullptr) {
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../lib/") + QLatin1String(kModuleFileName));
    }
#ifdef NUVRA_ENCODER_MODULE_DIR
    candidates << QDir(QStringLiteral(NUVRA_ENCODER_MODULE_DIR)).filePath(QLatin1String(kModuleFileName));
#endif
    candidates.removeDuplicates();
    return candidates;
}

void AudioFileEncoder::setModulePathForTesting(std::optional<QString> path)
{
    ModuleState& s = state();
    s.pathOverride = std::move(path);
    // A loaded module stays mapped (files may be open); the next use looks again.
    s.tried = false;
    s.module = nullptr;
    s.error.reset();
    s.library.reset();
}

std::optional<QString> AudioFileEncoder::moduleError()
{
    return state().error;
}

bool AudioFileEncoder::canEncode(const QString& encoder)
{
    const AudioEncoderModule* loaded = module();
    return loaded != nullptr && loaded->canEncode(encoder);
}

QList<int> AudioFileEncoder::sampleRates(const QString& encoder)
{
    const AudioEncoderModule* loaded = module();
    return loaded != nullptr ? loaded->sampleRates(encoder) : QList<int>{};
}

std::expected<std::unique_ptr<AudioFileEncoder>, RecorderError> AudioFileEncoder::open(const Settings& settings,
                                                                                      const QString& path)
{
    const AudioEncoderModule* loaded = module();
    if (loaded == nullptr) {
        return std::unexpected(RecorderError::startFailed(settings.encoder + QStringLiteral(" not available on this system.")));
    }
    auto file = loaded->open(settings, path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::unique_ptr<AudioFileEncoder>(new AudioFileEncoder(std::move(*file)));
}

}  // namespace nuvra
