#include "platform/handled_error_reporter.h"

#include "fakes/fake_error_service.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "support/test_support.h"
#include "accounts/secure_value_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

TEST(HandledErrorReporterTest, ReportsEachAreaAndMessageOnceInThirtyMinutes)
{
    std::vector<HandledErrorReport> sent;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    HandledErrorReporter reporter([&](const HandledErrorReport& r) { sent.push_back(r); },
                                  [&] { return now; });

    reporter.report(QStringLiteral("patient_crypto"), QStringLiteral("failed"),
                    {{QStringLiteral("x"), QStringLiteral("1")}});
    reporter.report(QStringLiteral("patient_crypto"), QStringLiteral("failed"));
    reporter.report(QStringLiteral("duria"), QStringLiteral("failed"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message, QStringLiteral("failed"));
    EXPECT_EQ(sent[0].tags,
              (QMap<QString, QString>{{QStringLiteral("handled_area"), QStringLiteral("patient_crypto")},
                                      {QStringLiteral("x"), QStringLiteral("1")}}));
    EXPECT_EQ(sent[0].fingerprint, (QStringList{QStringLiteral("handled"), QStringLiteral("patient_crypto"),
                                                QStringLiteral("failed")}));

    now += 30min - 1us;
    reporter.report(QStringLiteral("patient_crypto"), QStringLiteral("failed"));
    EXPECT_EQ(sent.size(), 2u);
    now += 1us;
    reporter.report(QStringLiteral("patient_crypto"), QStringLiteral("failed"));
    EXPECT_EQ(sent.size(), 3u);
}

TEST(HandledErrorReporterTest, AFailingSinkNeverReachesTheCaller)
{
    int calls = 0;
    HandledErrorReporter reporter([&](const HandledErrorReport&) {
        ++calls;
        throw std::runtime_error("service down");
    });
    EXPECT_NO_THROW(reporter.report(QStringLiteral("a"), QStringLiteral("m")));
    EXPECT_EQ(calls, 1);
}

class SecureValueStoreTest : public ::testing::Test {
protected:
    SecureValueStoreTest() { SecureStore::setInstance(store); }
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
};

TEST_F(SecureValueStoreTest, RemovingTellsTheKeysListenersAndErrorsPassThrough)
{
    std::vector<std::pair<QString, std::optional<QString>>> heard;
    const int id = SecureValueStore::addListener(
        kUserApiKeyKey,
        [&](const QString& key, const std::optional<QString>& value) { heard.emplace_back(key, value); });
    ASSERT_TRUE(test::await(storeUserApiKey(QStringLiteral("k"))).has_value());
    ASSERT_TRUE(test::await(deleteUserPassword()).has_value());  // another key: not heard
    ASSERT_TRUE(test::await(deleteUserApiKey()).has_value());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].second, std::optional<QString>(QStringLiteral("k")));
    EXPECT_EQ(heard[1].second, std::nullopt);
    EXPECT_FALSE(test::await(readUserApiKey()).value().has_value());

    store->setFailure(SecureStoreError::accessDenied(QStringLiteral("locked")));
    const auto failed = test::await(deleteUserApiKey());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), SecureStoreError::accessDenied(QStringLiteral("locked")));
    EXPECT_EQ(heard.size(), 2u) << "a failed removal tells nobody";
    SecureValueStore::removeListener(id);
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST(HandledErrorReportIntegrationTest, DecryptionFailuresReachTheErrorServiceGroupedOnce)
{
    fakes::FakeErrorService service;
    ASSERT_TRUE(service.listen());
    ErrorReporter reporter(ErrorReporterOptions{.dsn = service.dsn(), .release = QStringLiteral("test")});
    ErrorReporter::setInstance(&reporter);
    HandledErrorReporter::setInstance(nullptr);  // the default: the process-wide reporter

    reportPatientDecryptionFailure(true);
    reportPatientDecryptionFailure(true);
    ASSERT_TRUE(test::waitUntil([&] { return service.acceptedEvents().size() >= 1; }));
    test::spinFor(50ms);
    ErrorReporter::setInstance(nullptr);

    ASSERT_EQ(service.acceptedEvents().size(), 1);
    const QJsonObject event = service.acceptedEvents().front();
    EXPECT_EQ(event.value(QStringLiteral("fingerprint")).toArray(),
              (QJsonArray{QStringLiteral("handled"), QStringLiteral("patient_crypto"),
                          QStringLiteral("Patient name decryption failed after rebuilding the key")}));
    EXPECT_TRUE(QJsonDocument(event).toJson().contains("\"handled_area\""));
    EXPECT_FALSE(event.contains(QStringLiteral("exception"))) << "a message event, not an exception";
}

}  // namespace
}  // namespace nuvra
