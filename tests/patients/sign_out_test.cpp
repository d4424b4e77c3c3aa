/*
 * Checks what a sign-out removes and in which order: stored secrets, cached names, derived keys,
 * the T2med context and the documentation still being edited. The first fixture runs only the
 * local clearing, on a store that logs removals; the other two sign out of a hosted workspace, the
 * last one with a live form holder. Much of this state sits in process-wide instances, so the
 * fixtures put it back afterwards to keep one test from showing in the next. Two orders matter:
 * secrets go before the memory state, and the last save goes out before the logout request.
 */
#include "accounts/auth_service.h"
#include "hosted_workspace.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "pvs_api/t2med_context_store.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "record/voice_mode_control.h"
#include "support/test_support.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"
#include "accounts/secure_value_store.h"
#include "workspace_fakes.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Logs every removal, so the order of all steps shows in one log.
class RecordingStore final : public SecureStore {
public:
    // Holds the actual values; tests look in here to see which entries are left.
    InMemorySecureStore inner;
    // Key whose removal is refused. While it is empty it equals no key, so removals go through.
    std::optional<QString> failRemovalOf;
    QCoro::Task<ReadResult> read(QString key) override { return inner.read(key); }
    QCoro::Task<Result> write(QString key, QString value) override { return inner.write(key, value); }
    QCoro::Task<Result> remove(QString key) override { return removeLogged(key); }

private:
    // The key is taken by value, so the coroutine owns its copy for as long as it is suspended.
    QCoro::Task<Result> removeLogged(QString key)
    {
        // Logged before the refusal is decided, so an attempt that fails shows in the step order
        // too.
        log(QStringLiteral("test: remove ") + key);
        if (failRemovalOf == key)
            co_return std::unexpected(SecureStoreError::accessDenied(QStringLiteral("keyring locked")));
        co_return co_await inner.remove(key);
    }
};

class LocalDataTest : public ::testing::Test {
protected:
    LocalDataTest()
    {
        // Puts something into each place that clearing has to empty: two secrets, one cached name
        // and one stored context. Without them the later checks for emptiness would pass on their
        // own.
        SecureStore::setInstance(store);
        test::await(store->write(QStringLiteral("user_password"), QStringLiteral("hash")));
        test::await(store->write(QStringLiteral("user_api_key"), QStringLiteral("api")));
        PatientCache::instance().add(QStringLiteral("1"), QStringLiteral("enc"),
                                     QStringLiteral("Müller, Hans"));
        T2medContextStore::instance().store(QStringLiteral("1"),
                                            QJsonObject{{QStringLiteral("encounter"), 5}});
    }
    // The cache is shared by the whole process, so a name left in it would be seen by the next
    // test.
    ~LocalDataTest() override { PatientCache::instance().clear(); }

    // Keeps only the log lines that mark a clearing step, in the order they were logged, so
    // unrelated messages cannot upset the comparison. The error line is matched by its beginning
    // because the reason follows it.
    QStringList stepLines(const LogCapture& logs) const
    {
        QStringList steps;
        for (const QString& line : logs.lines()) {
            if (line.startsWith(QStringLiteral("test: remove")) ||
                line == QStringLiteral("[PATIENT_CACHE] Clearing entire patient cache") ||
                line.startsWith(QStringLiteral("Error clearing local data")) ||
                line == QStringLiteral("Local data cleared."))
                steps << line;
        }
        return steps;
    }

    // Shared with the SecureStore instance, so the tests can set a refusal and inspect entries in
    // the same store that the code under test uses.
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
};

TEST_F(LocalDataTest, ClearingDeletesTheSecretsThenEverythingInMemory)
{
    // The counter is process-wide and earlier tests may have moved it, so only the step of one can
    // be checked, not a fixed number.
    const int generation = PatientKeyDerivation::instance().generation();
    LogCapture logs;
    EXPECT_TRUE(test::await(AuthService().clearLocalData()));
    EXPECT_EQ(stepLines(logs), (QStringList{QStringLiteral("test: remove user_password"),
                                            QStringLiteral("test: remove user_api_key"),
                                            QStringLiteral("[PATIENT_CACHE] Clearing entire patient cache"),
                                            QStringLiteral("Local data cleared.")}));
    EXPECT_TRUE(store->inner.entries().empty());
    EXPECT_EQ(PatientCache::instance().size(), 0);
    EXPECT_EQ(PatientKeyDerivation::instance().generation(), generation + 1);
    EXPECT_EQ(T2medContextStore::instance().size(), 0);
    EXPECT_EQ(T2medContextStore::instance().lastStored(), std::nullopt);
}

TEST_F(LocalDataTest, AFailingFirstStepLeavesNothingElseBehind)
{
    // Refusing the very first removal shows that the later steps do not depend on it. The password
    // removal is tried and its error logged, then the API key is removed and the cache cleared.
    // The call returns false, and the closing "Local data cleared." line must be absent, which
    // leaves four steps.
    store->failRemovalOf = QStringLiteral("user_password");
    const int generation = PatientKeyDerivation::instance().generation();
    LogCapture logs;
    EXPECT_FALSE(test::await(AuthService().clearLocalData()));
    const QStringList steps = stepLines(logs);
    // Must stop the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0], QStringLiteral("test: remove user_password"));
    EXPECT_TRUE(steps[1].startsWith(QStringLiteral("Error clearing local data: ")));
    EXPECT_EQ(steps[2], QStringLiteral("test: remove user_api_key"));
    EXPECT_EQ(steps[3], QStringLiteral("[PATIENT_CACHE] Clearing entire patient cache"));
    // The refused removal did not reach the inner store, so the check is on the second key, which
    // had to go all the same.
    EXPECT_FALSE(store->inner.entries().contains(QStringLiteral("user_api_key")));
    EXPECT_EQ(PatientCache::instance().size(), 0);
    EXPECT_EQ(PatientKeyDerivation::instance().generation(), generation + 1);
    EXPECT_EQ(T2medContextStore::instance().size(), 0);
}

class SignOutIntegrationTest : public ::testing::Test {
protected:
    ~SignOutIntegrationTest() override
    {
        // The test installs its own derivation with a low iteration count; it must not serve the
        // tests that follow.
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
    }
    test::HostedWorkspace hosted;
};

TEST_F(SignOutIntegrationTest, TheNextUserNeverWorksWithThePreviousUsersKey)
{
    // Both users chose the same password: only the API key tells their keys apart.
    const QString password = QStringLiteral("Gemeinsam-2024!");
    const QString hash = QString::fromLatin1(crypto::sha256(password.toUtf8()).toHex());
    // A low iteration count keeps the test quick: 100 iterations in slices of 50 are two slices.
    // withKey below has to repeat the iterations and output length, since other values give
    // another key and even the right API key could not open the text.
    PatientKeyDerivation::setInstance(std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
        .parameters = {.iterations = 100, .outputBytes = 32, .iterationsPerSlice = 50, .pause = {}}}));
    const QString userA = hosted.signIn(QStringLiteral("a@praxis.example"), password);
    hosted.seedApiKey(userA, QStringLiteral("api-a"));
    ASSERT_TRUE(test::await(storeUserPasswordHash(password)).has_value());
    PatientNameCipher cipher;
    const QString storedByA = test::await(cipher.encrypt(QStringLiteral("Schulz, Eva 02.02.1960"), hash));
    ASSERT_FALSE(storedByA.isEmpty());
    // Gives the sign-out a cached name to remove; the size check after it would otherwise prove
    // nothing.
    PatientCache::instance().add(QStringLiteral("11"), storedByA, QStringLiteral("Schulz, Eva 02.02.1960"));

    ASSERT_TRUE(test::await(AuthService(hosted.client.get()).signOut()).has_value());
    EXPECT_TRUE(AuthService::takeUserInitiatedSignOut());
    EXPECT_FALSE(hosted.store->entries().contains(QStringLiteral("user_password")));
    EXPECT_FALSE(hosted.store->entries().contains(QStringLiteral("user_api_key")));
    EXPECT_EQ(PatientCache::instance().size(), 0);

    const QString userB = hosted.signIn(QStringLiteral("b@praxis.example"), password);
    hosted.seedApiKey(userB, QStringLiteral("api-b"));
    // The sign-out deleted the stored hash and API key, so both are set up again before anything
    // is encrypted for B.
    ASSERT_TRUE(test::await(storeUserPasswordHash(password)).has_value());
    // A's text needs A's API key, while the password hash is the same for both. Success here would
    // mean that A's key had outlived the sign-out, even through a rebuild. Failure comes back as
    // the kDecryptFailed marker.
    EXPECT_EQ(test::await(cipher.decryptWithKeyRebuild(storedByA, hash)), kDecryptFailed);
    const QString storedByB = test::await(cipher.encrypt(QStringLiteral("Braun, Max"), hash));
    // Readable with B's key material and nothing else.
    auto withKey = [&](const char* apiKey) {
        // A derivation of its own with a fixed API key, independent of the process-wide one and of
        // who is signed in. The cipher gets only a raw pointer, so this owner must stay alive
        // until the await is done.
        auto derivation = std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
            .parameters = {.iterations = 100, .outputBytes = 32, .iterationsPerSlice = 50, .pause = {}},
            .fetchApiKey = [key = QString::fromLatin1(apiKey)] { return test::readyText(key); }});
        return test::await(PatientNameCipher(derivation.get()).decrypt(storedByB, hash));
    };
    EXPECT_EQ(withKey("api-b"), QStringLiteral("Braun, Max"));
    // Shows that B's text was not encrypted with a key left over from A.
    EXPECT_EQ(withKey("api-a"), kDecryptFailed);
}

// The holder as start-up makes it: in the process-wide container, saving to the hosted table; only
// its sign-out limit is shorter.
class SignOutRecordIntegrationTest : public ::testing::Test {
protected:
    SignOutRecordIntegrationTest()
    {
        auto container = std::make_unique<GlobalProviderContainer>();
        // The factory reads the holder's dependencies from the same container. The 300 ms limit
        // bounds how long a sign-out waits for a save that keeps failing.
        container->registerFactory(providers::patientForm, [](GlobalProviderContainer& c) {
            return std::make_unique<PatientFormNotifier>(
                c.read<FieldProtection>(providers::fieldProtection), c.read<IcdProvenanceNotifier>(providers::icdProvenance),
                c.read<VoiceModeControl>(providers::voiceMode),
                PatientFormNotifierOptions{.updateRow = {}, .signOutSaveLimit = std::chrono::milliseconds(300)});
        });
        // The tests hand AuthService only a client, so the holder has to be reachable process-wide
        // before a sign-out can save and empty it.
        setGlobalProviderContainer(std::move(container));
        hosted.signInForPatients(hash);
        holder = PatientFormNotifier::of(*globalProviderContainer());
    }
    ~SignOutRecordIntegrationTest() override
    {
        // Runs before the members are destroyed, so the holder is disposed of while the hosted
        // workspace it saves to still exists.
        if (auto container = takeGlobalProviderContainer())
            container->dispose();
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
    }
    // Position of the first recorded request with this method whose path starts with the given
    // text, or -1 when there is none. Callers comparing two positions must rule out -1 themselves.
    int indexOf(const QByteArray& method, const QString& path) const
    {
        const auto all = hosted.fake.requests();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].method == method && all[i].path.startsWith(path))
                return int(i);
        return -1;
    }

    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    test::HostedWorkspace hosted;
    // Not owned: the container keeps the notifier, so this pointer is valid only until the
    // container is disposed of.
    PatientFormNotifier* holder = nullptr;
};

TEST_F(SignOutRecordIntegrationTest, TheLastEditIsWrittenWhileSignedInAndThenLeavesMemory)
{
    struct Case {
        const char* name;
        bool tableRefuses;
        const char* rowAfter;
    };
    // Both cases use the same holder, so the second also shows that it can be used again after a
    // sign-out.
    for (const Case& c : {Case{"saved", false, "alt und zuletzt"}, Case{"refused", true, "alt"}}) {
        // The first round still has the constructor's sign-in; its sign-out ends that session, so
        // the second round needs a new one.
        if (!hosted.client->auth().session())
            hosted.signIn();
        const QString id = hosted.addPatientRow(QStringLiteral("Ende, Eva"), hash, 700,
                                                {{QStringLiteral("findings"), QStringLiteral("alt")}});
        holder->setPatientId(id);
        holder->loadStoredRow(hosted.patientRow(id));
        // Typed a moment ago: the 2-second save has not run.
        holder->setSection(QStringLiteral("findings"), QStringLiteral("alt und zuletzt"),
                           FieldUpdateSource::doctorTyping);
        // Without a waiting save the sign-out would have nothing to write, and the row check for
        // the refused case would pass for the wrong reason.
        ASSERT_TRUE(holder->hasPendingSave());
        // Otherwise indexOf would find the PATCH and logout of the previous round instead of this
        // one's.
        hosted.fake.clearRequests();
        hosted.fake.clearFaults();
        if (c.tableRefuses) {
            // Only the PATCH is refused, and repeatedly, so a retry fails as well while the logout
            // request can still succeed.
            hosted.fake.addFault({.method = "PATCH", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                                  .status = 500, .body = R"({"message":"unavailable"})"});
        }
        LogCapture logs;
        // The sign-out has to succeed in both cases: a save the table refuses must not keep the
        // user signed in.
        ASSERT_TRUE(test::await(AuthService(hosted.client.get()).signOut()).has_value()) << c.name;
        EXPECT_EQ(hosted.patientRow(id).value(QStringLiteral("findings")).toString(),
                  QString::fromUtf8(c.rowAfter))
            << c.name;
        // Needed before the order check, since a missing PATCH gives -1, which is below any
        // position and would pass it.
        EXPECT_GE(indexOf("PATCH", QStringLiteral("/rest/v1/patients")), 0) << c.name;
        EXPECT_LT(indexOf("PATCH", QStringLiteral("/rest/v1/patients")),
                  indexOf("POST", QStringLiteral("/auth/v1/logout")))
            << c.name << ": the save goes out while the user is still signed in";
        EXPECT_EQ(holder->state(), PatientFormData()) << c.name;
        EXPECT_TRUE(holder->patientId().isEmpty()) << c.name;
        EXPECT_EQ(holder->unsavedRecordCount(), 0) << c.name;
        // Comparing with the flag checks both directions: the warning must appear when the save
        // was refused and must be absent when it worked.
        EXPECT_EQ(logs.contains(QStringLiteral(
                      "[PATIENT_SAVE] Sign-out drops 1 documentation records that could not be saved")),
                  c.tableRefuses)
            << c.name;
        // "zuletzt" occurs only in the typed text, so finding it in a log line would mean that
        // documentation had reached the log.
        for (const QString& line : logs.lines())
            EXPECT_FALSE(line.contains(QStringLiteral("zuletzt"))) << line.toStdString();
    }
}

}  // namespace
}  // namespace nuvra
