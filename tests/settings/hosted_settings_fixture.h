#pragma once

#include "accounts/hosted_fixture.h"
#include "platform/preferences.h"
#include "support/recording_opener.h"

#include <memory>

namespace nuvra::test {

// The hosted client of the account tests, with preferences in memory and the links a page opens
// recorded instead of opened.
class HostedSettingsFixture : public HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        Preferences::setInstance(preferences);
        UrlOpener::setInstance(opener);
    }
    void TearDown() override
    {
        UrlOpener::setInstance(nullptr);
        Preferences::setInstance(nullptr);
        HostedFixture::TearDown();
    }
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

}  // namespace nuvra::test
