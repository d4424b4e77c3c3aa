#include "conversation/no_audio_warning.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <exception>

namespace nuvra {
namespace {

const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::noAudioWarning, [](GlobalProviderContainer&) {
        auto holder = std::make_unique<NoAudioWarning>();
        holder->load();
        return holder;
    });
    return true;
}();

}  // namespace

NoAudioWarning* NoAudioWarning::of(GlobalProviderContainer& container)
{
    return container.read<NoAudioWarning>(providers::noAudioWarning);
}

void NoAudioWarning::setEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    emit changed();
}

void NoAudioWarning::load(Preferences* preferences)
{
    try {
        Preferences* store = preferences ? preferences : (Preferences::hasInstance() ? &Preferences::instance() : nullptr);
        if (!store) {
            log(QStringLiteral("[NoAudioWarning] load failed: no preferences store"));
            return;
        }
        setEnabled(store->getBool(QStringLiteral("no_audio_warning_enabled")).value_or(true));
    } catch (const std::exception& error) {
        log(QStringLiteral("[NoAudioWarning] load failed: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace nuvra
