#pragma once

#include "platform/app_config.h"
#include "platform/app_temp_directory.h"
#include "platform/config_paths.h"
#include "platform/global_provider_container.h"
#include "shell/env_asset.h"
#include "shell/nuvra_deep_link_service.h"

#include <optional>

namespace nuvra::test {

// The process-wide state a start of the app reads: set back before a test starts the app.
inline void resetBeforeAppStart()
{
    NuvraDeepLinkService::resetForTesting();
    EnvAsset::resetForTesting();
    AppConfig::resetForTesting();
    ConfigPaths::setInstance(nullptr);
}

// And what the start left behind, so that the next test starts from nothing.
inline void resetAfterAppStart()
{
    resetBeforeAppStart();
    AppConfig::setEndpoints({});
    setProcessTempDirectory(std::nullopt);
    takeGlobalProviderContainer();
}

}  // namespace nuvra::test
