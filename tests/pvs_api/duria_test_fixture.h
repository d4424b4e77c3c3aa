/*
 * Gives each test its own fake server and stores, and installs the stores as process-wide
 * instances that the code under test finds by itself. SetUp() must finish before a section or
 * client is built, and a derived SetUp() has to call it first.
 */
#pragma once

#include "fakes/fake_duria.h"
#include "pvs_api/duria_client.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/test_support.h"
#include "platform/handled_error_reporter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace nuvra::test {

// A fake Duria on loopback, in-memory stores and a captured error reporter.
class DuriaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        secure = std::make_shared<InMemorySecureStore>();
        SecureStore::setInstance(secure);
        preferences = std::make_shared<InMemoryPreferences>();
        Preferences::setInstance(preferences);
        // The reporter's callback captures the fixture, so it must not stay installed after the
        // fixture is gone.
        HandledErrorReporter::setInstance(std::make_shared<HandledErrorReporter>(
            [this](const HandledErrorReport& report) { reports.push_back(report); }));
        ASSERT_TRUE(duria.listen());
    }

    void TearDown() override
    {
        // Clears the global instances so that no state leaks into the next test.
        HandledErrorReporter::setInstance(nullptr);
        Preferences::setInstance(nullptr);
        SecureStore::setInstance(nullptr);
    }

    // Valid after listen(), as the base URL contains the server's port.
    DuriaClientOptions options() const
    {
        DuriaClientOptions o;
        o.baseUrl = duria.baseUrl().toString();
        o.applicationId = QStringLiteral("NUVRA-TEST-APP");
        o.praxis = QStringLiteral("PRAX1");
        o.requestTimeout = std::chrono::seconds(5);
        return o;
    }

    void storeCredentials(const QString& user = QStringLiteral("praxis"), const QString& password = QStringLiteral("geheim"))
    {
        secure->entries();  // keeps the store alive in this scope
        await(secure->write(QStringLiteral("duria_username"), user));
        await(secure->write(QStringLiteral("duria_password"), password));
    }

    // Returns nullopt for a missing key, which keeps it distinct from a stored empty value.
    std::optional<QString> stored(const char* key) const
    {
        const auto it = secure->entries().find(QLatin1String(key));
        return it == secure->entries().end() ? std::nullopt : std::optional<QString>(it->second);
    }

    std::shared_ptr<InMemorySecureStore> secure;
    std::shared_ptr<InMemoryPreferences> preferences;
    std::vector<HandledErrorReport> reports;
    fakes::FakeDuria duria;
    LogCapture logs;
};

}  // namespace nuvra::test
