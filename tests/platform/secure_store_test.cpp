#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/secure_store.h"
#include "private_session_bus.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDirIterator>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using nuvra::InMemorySecureStore;
using nuvra::KeychainSecureStore;
using nuvra::KeychainSecureStoreOptions;
using nuvra::LogCapture;
using nuvra::PendingWork;
using nuvra::SecureStore;
using nuvra::SecureStoreError;
using nuvra::test::await;
using nuvra::test::GnomeKeyring;
using nuvra::test::IsolatedHome;
using nuvra::test::PrivateSessionBus;
using nuvra::test::ScopedSessionBusAddress;
using nuvra::test::sharedSessionBus;

namespace {

constexpr auto kTestTimeout = std::chrono::seconds(10);

// The value read, failing the test on an error.
std::optional<QString> readOk(SecureStore& store, const QString& key)
{
    auto read = await(store.read(key));
    if (!read) {
        ADD_FAILURE() << "read of " << key.toStdString()
                      << " failed: " << read.error().toString().toStdString();
        return std::nullopt;
    }
    return *read;
}

// ---------------------------------------------------------------------------------------------
// The behaviours every SecureStore shares.

struct InMemoryBackend {
    std::shared_ptr<SecureStore> open() { return std::make_shared<InMemorySecureStore>(); }
    std::optional<QString> unavailableReason() const { return std::nullopt; }
};

// A real gnome-keyring with a fresh home, per test, on the process's private bus.
struct KeychainBackend {
    IsolatedHome home;
    QString problem;
    const PrivateSessionBus* bus = sharedSessionBus(&problem);
    std::optional<ScopedSessionBusAddress> address;
    std::optional<GnomeKeyring> keyring;

    KeychainBackend()
    {
        if (bus != nullptr) {
            address.emplace(bus->address());
            keyring.emplace(*bus);
            if (!keyring->isRunning()) {
                problem = keyring->error();
            }
        }
    }
    std::shared_ptr<SecureStore> open()
    {
        return std::make_shared<KeychainSecureStore>(KeychainSecureStoreOptions{.timeout = kTestTimeout});
    }
    std::optional<QString> unavailableReason() const
    {
        return problem.isEmpty() ? std::nullopt : std::optional<QString>(problem);
    }
};

template <typename Backend> class SecureStoreContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend_ = std::make_unique<Backend>();
        if (auto reason = backend_->unavailableReason()) {
            GTEST_FAIL() << "test keyring not available: " << reason->toStdString();
        }
        store_ = backend_->open();
    }
    void TearDown() override
    {
        store_.reset();
        backend_.reset();
    }

    std::unique_ptr<Backend> backend_;
    std::shared_ptr<SecureStore> store_;
};

struct BackendNames {
    template <typename T> static std::string GetName(int)
    {
        if constexpr (std::is_same_v<T, InMemoryBackend>) {
            return "InMemory";
        } else {
            return "KeychainIntegrationTest";  // labelled integration: it runs real daemons
        }
    }
};

using Backends = ::testing::Types<InMemoryBackend, KeychainBackend>;
TYPED_TEST_SUITE(SecureStoreContract, Backends, BackendNames);

TYPED_TEST(SecureStoreContract, absentKeyReadsAsNulloptAndRemovingItSucceeds)
{
    const auto read = await(this->store_->read(QStringLiteral("never_written")));
    ASSERT_TRUE(read.has_value()) << read.error().toString().toStdString();
    EXPECT_EQ(*read, std::nullopt);

    const auto removed = await(this->store_->remove(QStringLiteral("never_written")));
    EXPECT_TRUE(removed.has_value()) << removed.error().toString().toStdString();
}

TYPED_TEST(SecureStoreContract, writtenValuesReadBackExactly)
{
    struct Case {
        const char* key;
        QString value;
    };
    const Case cases[] = {
        {"user_password", QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")},
        {"user_api_key", QStringLiteral("sk-live-0123456789")},
        {"duria_password", QString::fromUtf8("Pässwörd mit Leerzeichen und \"Anführung\" ✓")},
        {"report_email_meta_6f1c2a",
         QStringLiteral("{\"password\":\"x\\ny\",\"email\":\"a@b.de\",\"sent_at\":null}")},
        {"fhir_trusted_host", QStringLiteral(" 10.0.0.5:8443 \n")},  // kept as given, blanks included
        {"long_value", QString(4096, QLatin1Char('k'))},
        {"empty_value", QString()},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        const auto written = await(this->store_->write(key, c.value));
        ASSERT_TRUE(written.has_value()) << c.key << ": " << written.error().toString().toStdString();
    }
    for (const Case& c : cases) {
        const auto read = await(this->store_->read(QString::fromLatin1(c.key)));
        ASSERT_TRUE(read.has_value()) << c.key << ": " << read.error().toString().toStdString();
        EXPECT_EQ(*read, std::optional<QString>(c.value)) << c.key;
    }
}

TYPED_TEST(SecureStoreContract, overwriteReplacesAndRemoveTouchesOnlyItsKey)
{
    ASSERT_TRUE(await(this->store_->write(QStringLiteral("duria_access_token"), QStringLiteral("first"))));
    ASSERT_TRUE(await(this->store_->write(QStringLiteral("duria_refresh_token"), QStringLiteral("kept"))));
    ASSERT_TRUE(await(this->store_->write(QStringLiteral("duria_access_token"), QStringLiteral("second"))));
    EXPECT_EQ(readOk(*this->store_, QStringLiteral("duria_access_token")),
              std::optional<QString>(QStringLiteral("second")));

    ASSERT_TRUE(await(this->store_->remove(QStringLiteral("duria_access_token"))));
    EXPECT_EQ(readOk(*this->store_, QStringLiteral("duria_access_token")), std::optional<QString>());
    EXPECT_EQ(readOk(*this->store_, QStringLiteral("duria_refresh_token")),
              std::optional<QString>(QStringLiteral("kept")));
}

TYPED_TEST(SecureStoreContract, valuesNeverReachTheLog)
{
    const QString secret = QStringLiteral("never-log-this-") + QUuid::createUuid().toString(QUuid::Id128);
    LogCapture capture;
    ASSERT_TRUE(await(this->store_->write(QStringLiteral("user_api_key"), secret)));
    ASSERT_EQ(readOk(*this->store_, QStringLiteral("user_api_key")), std::optional<QString>(secret));
    ASSERT_TRUE(await(this->store_->remove(QStringLiteral("user_api_key"))));
    EXPECT_EQ(capture.count(secret), 0);
}

// ---------------------------------------------------------------------------------------------
// The in-memory store's injected failure, which callers use to test their error paths.

TEST(InMemorySecureStoreTest, injectedFailureFailsEveryOperationAndChangesNothing)
{
    InMemorySecureStore store;
    ASSERT_TRUE(await(store.write(QStringLiteral("user_password"), QStringLiteral("hash"))));
    const SecureStoreError failure = SecureStoreError::accessDenied(QStringLiteral("locked"));
    store.setFailure(failure);

    EXPECT_EQ(await(store.read(QStringLiteral("user_password"))).error(), failure);
    EXPECT_EQ(await(store.write(QStringLiteral("user_password"), QStringLiteral("other"))).error(), failure);
    EXPECT_EQ(await(store.remove(QStringLiteral("user_password"))).error(), failure);

    store.setFailure(std::nullopt);
    EXPECT_EQ(readOk(store, QStringLiteral("user_password")), std::optional<QString>(QStringLiteral("hash")));
}

TEST(SecureStoreErrorTest, eachKindCarriesItsTranslationKey)
{
    EXPECT_EQ(SecureStoreError::unavailable({}).messageKey, QStringLiteral("errors.secureStoreUnavailable"));
    EXPECT_EQ(SecureStoreError::accessDenied({}).messageKey,
              QStringLiteral("errors.secureStoreAccessDenied"));
    EXPECT_EQ(SecureStoreError::other({}).messageKey, QStringLiteral("errors.secureStoreFailed"));
    EXPECT_EQ(SecureStoreError::unavailable({}).kind, SecureStoreError::Kind::unavailable);
    EXPECT_EQ(SecureStoreError::accessDenied({}).kind, SecureStoreError::Kind::accessDenied);
    EXPECT_EQ(SecureStoreError::other({}).kind, SecureStoreError::Kind::other);
}

// ---------------------------------------------------------------------------------------------
// The keychain against real daemons, on the process's private bus.

class KeychainSecureStoreIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString problem;
        bus_ = sharedSessionBus(&problem);
        ASSERT_NE(bus_, nullptr) << problem.toStdString();
        address_.emplace(bus_->address());
    }

    // Every file under the folder whose bytes contain the text.
    static QStringList filesContaining(const QString& root, const QByteArray& text)
    {
        QStringList hits;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                hits.append(file.fileName());
            }
        }
        return hits;
    }

    IsolatedHome home_;
    const PrivateSessionBus* bus_ = nullptr;
    std::optional<ScopedSessionBusAddress> address_;
};

TEST_F(KeychainSecureStoreIntegrationTest, entriesLiveInTheKeyringUnderServiceQuorvelAndNeverInPlainText)
{
    GnomeKeyring keyring(*bus_);
    ASSERT_TRUE(keyring.isRunning()) << keyring.error().toStdString();
    const QString secret =
        QStringLiteral("plain-text-must-not-appear-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        KeychainSecureStore store(KeychainSecureStoreOptions{.timeout = kTestTimeout});
        ASSERT_TRUE(await(store.write(QStringLiteral("user_api_key"), secret)));
    }

    // Another store object finds it: it is in the keyring, not in the object.
    KeychainSecureStore again(KeychainSecureStoreOptions{.timeout = kTestTimeout});
    EXPECT_EQ(readOk(again, QStringLiteral("user_api_key")), std::optional<QString>(secret));

    // The keyring daemon itself answers for it, under the service name "Quorvel".
    const auto lookup =
        keyring.run(QStringLiteral("secret-tool"),
                    {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quorvel"),
                     QStringLiteral("user"), QStringLiteral("user_api_key")});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(lookup.out), secret);

    // No plain-text fallback file anywhere (the keyring's own file is encrypted).
    EXPECT_EQ(filesContaining(home_.path(), secret.toUtf8()), QStringList());
    EXPECT_EQ(filesContaining(keyring.home(), secret.toUtf8()), QStringList());
}

TEST_F(KeychainSecureStoreIntegrationTest, theServiceNameSeparatesEntries)
{
    GnomeKeyring keyring(*bus_);
    ASSERT_TRUE(keyring.isRunning()) << keyring.error().toStdString();
    KeychainSecureStore quorvel(KeychainSecureStoreOptions{.timeout = kTestTimeout});
    KeychainSecureStore otherApp(
        KeychainSecureStoreOptions{.service = QStringLiteral("SomeOtherApp"), .timeout = kTestTimeout});
    ASSERT_TRUE(await(otherApp.write(QStringLiteral("user_password"), QStringLiteral("theirs"))));
    EXPECT_EQ(readOk(quorvel, QStringLiteral("user_password")), std::optional<QString>());
    ASSERT_TRUE(await(quorvel.remove(QStringLiteral("user_password"))));
    EXPECT_EQ(readOk(otherApp, QStringLiteral("user_password")),
              std::optional<QString>(QStringLiteral("theirs")));
}

// Without a keyring every operation fails promptly as "unavailable" with the user's message key,
// and the log names the key but never the value.
void expectAllUnavailable(KeychainSecureStore& store)
{
    const QString value = QStringLiteral("value-for-nobody");
    LogCapture capture;
    const auto read = await(store.read(QStringLiteral("user_password")));
    const auto written = await(store.write(QStringLiteral("user_password"), value));
    const auto removed = await(store.remove(QStringLiteral("user_password")));
    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(removed.has_value());
    for (const SecureStoreError& error : {read.error(), written.error(), removed.error()}) {
        EXPECT_EQ(error.kind, SecureStoreError::Kind::unavailable) << error.toString().toStdString();
        EXPECT_EQ(error.messageKey, QStringLiteral("errors.secureStoreUnavailable"));
        EXPECT_FALSE(error.detail.contains(QStringLiteral("no answer"))) << error.detail.toStdString();
    }
    EXPECT_EQ(capture.count(QStringLiteral("SecureStore: Could not write \"user_password\"")), 1);
    EXPECT_EQ(capture.count(value), 0);
}

TEST_F(KeychainSecureStoreIntegrationTest,
       busWithoutSecretServiceFailsAsUnavailableWithoutWaitingForTheTimeout)
{
    // A long limit: the failure must come from the missing service, not from the time-out.
    KeychainSecureStore store(KeychainSecureStoreOptions{.timeout = std::chrono::seconds(60)});
    expectAllUnavailable(store);
}

TEST_F(KeychainSecureStoreIntegrationTest, aKeyringThatStopsIsReportedAndOneThatComesBackIsUsedAgain)
{
    KeychainSecureStore store(KeychainSecureStoreOptions{.timeout = kTestTimeout});
    {
        GnomeKeyring keyring(*bus_);
        ASSERT_TRUE(keyring.isRunning()) << keyring.error().toStdString();
        ASSERT_TRUE(await(store.write(QStringLiteral("duria_username"), QStringLiteral("praxis"))));
    }
    expectAllUnavailable(store);
    GnomeKeyring restarted(*bus_);
    ASSERT_TRUE(restarted.isRunning()) << restarted.error().toStdString();
    EXPECT_EQ(readOk(store, QStringLiteral("duria_username")), std::optional<QString>()) << "a fresh keyring";
}

// GIO keeps its first session bus for the whole process, so a bus address that leads nowhere is
// tried in a fresh process of this program (gtest's re-executing death-test style).
TEST(KeychainUnreachableBusIntegrationTest, deadBusAddressFailsAsUnavailable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            IsolatedHome home;
            ScopedSessionBusAddress dead(QStringLiteral("unix:path=") + home.path() +
                                         QStringLiteral("/no-bus-here"));
            KeychainSecureStore store(KeychainSecureStoreOptions{.timeout = std::chrono::seconds(60)});
            expectAllUnavailable(store);
            const bool passed = !::testing::Test::HasFailure();
            std::fputs(passed ? "all operations unavailable\n" : "expectations failed\n", stderr);
            std::fflush(stderr);
            std::_Exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "all operations unavailable");
}

// A Secret Service that takes every call and never answers, like a keyring stuck on a prompt.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true;  // handled, never answered
    }
    int calls = 0;
};

TEST_F(KeychainSecureStoreIntegrationTest, keyringThatNeverAnswersTimesOutAsUnavailable)
{
    const QString connectionName = QStringLiteral("silent-secret-service");
    SilentSecretService service;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus_->address(), connectionName);
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(
            connection.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    }

    KeychainSecureStore store(KeychainSecureStoreOptions{.timeout = std::chrono::milliseconds(300)});
    const auto read = await(store.read(QStringLiteral("user_password")));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, SecureStoreError::Kind::unavailable);
    EXPECT_EQ(read.error().messageKey, QStringLiteral("errors.secureStoreUnavailable"));
    EXPECT_TRUE(read.error().detail.contains(QStringLiteral("no answer")))
        << read.error().detail.toStdString();
    EXPECT_GT(service.calls, 0);

    // Once the stuck service is gone the store answers again, instead of queueing behind it for ever.
    QDBusConnection::disconnectFromBus(connectionName);
    KeychainSecureStore later(KeychainSecureStoreOptions{.timeout = kTestTimeout});
    const auto next = await(later.read(QStringLiteral("user_password")));
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().kind, SecureStoreError::Kind::unavailable);
    EXPECT_FALSE(next.error().detail.contains(QStringLiteral("no answer")))
        << next.error().detail.toStdString();
}

TEST_F(KeychainSecureStoreIntegrationTest, anEndingAppStopsWaitingForASilentKeyringAndNothingReadsAsStored)
{
    const QString connectionName = QStringLiteral("silent-secret-service-2");
    SilentSecretService service;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus_->address(), connectionName);
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(
            connection.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    KeychainSecureStore store(KeychainSecureStoreOptions{.timeout = std::chrono::seconds(60)});
    std::optional<SecureStore::ReadResult> read;
    std::optional<SecureStore::Result> written;
    // Parameters, not captures: a coroutine lambda's captures end with the lambda.
    auto reading = [](KeychainSecureStore& keyring, std::optional<SecureStore::ReadResult>& out) -> QCoro::Task<void> {
        out = co_await keyring.read(QStringLiteral("user_password"));
    }(store, read);
    auto writing = [](KeychainSecureStore& keyring, std::optional<SecureStore::Result>& out) -> QCoro::Task<void> {
        out = co_await keyring.write(QStringLiteral("user_password"), QStringLiteral("geheim"));
    }(store, written);
    ASSERT_TRUE(nuvra::test::waitUntil([&] { return service.calls > 0; }));
    EXPECT_FALSE(read.has_value());
    PendingWork::cancelAll();
    ASSERT_TRUE(nuvra::test::waitUntil([&] { return read.has_value() && written.has_value(); }));
    ASSERT_FALSE(read->has_value()) << "a cancelled read is no empty entry";
    EXPECT_EQ(read->error().kind, SecureStoreError::Kind::unavailable);
    EXPECT_TRUE(read->error().detail.contains(QStringLiteral("cancelled"))) << read->error().detail.toStdString();
    EXPECT_FALSE(written->has_value()) << "a cancelled write is no stored value";
    QDBusConnection::disconnectFromBus(connectionName);
}

}  // namespace
