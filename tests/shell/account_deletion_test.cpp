/*
 * Runs account deletion against a fake server and a key store, and checks what is left in the
 * store and in the log. The tests on the hosted fixture sign in, store secrets and call
 * deleteAccountWithLocalData, which returns an error when the server refuses. The last test calls
 * removeAccountSecrets directly on a store of its own, because it needs to make that store fail.
 */
#include "shell/settings_account_actions.h"

#include "platform/log.h"
#include "platform/secure_store.h"
#include "settings/account_local_data.h"

#include "accounts/hosted_fixture.h"

#include <gtest/gtest.h>

using nuvra::test::await;

namespace {

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");

// What a practice leaves in the key store after using the PVS interfaces and dictation.
const QStringList kPracticeSecrets{
    QStringLiteral("duria_username"),   QStringLiteral("duria_password"), QStringLiteral("duria_access_token"),
    QStringLiteral("duria_refresh_token"), QStringLiteral("fhir_api_key"),  QStringLiteral("fhir_trusted_host"),
    QStringLiteral("linux_stc_rd_restore_token"),
};

class AccountDeletionTest : public nuvra::test::HostedFixture {};

TEST_F(AccountDeletionTest, TheAccountsLoginsTokensAndKeysGoWithIt)
{
    fake.addUser(kEmail, kPassword);
    ASSERT_TRUE(await(nuvra::AuthService().signIn(kEmail, kPassword)).has_value());
    for (const QString& key : kPracticeSecrets)
        ASSERT_TRUE(await(store->write(key, QStringLiteral("geheim-4711"))).has_value());

    // Capturing starts after the secrets are written, so the lines checked below come from the
    // deletion itself. The key names must appear in them and the stored value must not.
    nuvra::LogCapture logs;
    const auto deleted = await(nuvra::deleteAccountWithLocalData());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().toStdString();
    EXPECT_TRUE(deleted->isEmpty()) << deleted->join(',').toStdString();
    for (const QString& key : kPracticeSecrets) {
        EXPECT_EQ(store->entries().count(key), 0u) << key.toStdString();
        EXPECT_TRUE(logs.contains(QStringLiteral("[AccountDeletion] removed the secret ") + key)) << key.toStdString();
    }
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("geheim-4711")));
}

TEST_F(AccountDeletionTest, AFailedDeletionAtTheServerKeepsTheSecrets)
{
    fake.addUser(kEmail, kPassword);
    ASSERT_TRUE(await(nuvra::AuthService().signIn(kEmail, kPassword)).has_value());
    ASSERT_TRUE(await(store->write(QStringLiteral("duria_password"), QStringLiteral("geheim"))).has_value());
    // The fault is added after the sign-in and matches just the deletion call, so the session is
    // good and the server's refusal is the one thing that goes wrong.
    nuvra::fakes::SupabaseFault down;
    down.pathPrefix = QStringLiteral("/rest/v1/rpc/delete_current_user");
    down.status = 500;
    down.body = R"({"code":"XX000","message":"internal"})";
    fake.addFault(down);

    EXPECT_FALSE(await(nuvra::deleteAccountWithLocalData()).has_value());
    // The secret is still there because local data may go only once the server has confirmed the
    // deletion.
    EXPECT_EQ(store->entries().count(QStringLiteral("duria_password")), 1u);
}

TEST(AccountSecretsTest, WhatTheKeyStoreRefusesIsNamedAndTheRestStillGoes)
{
    nuvra::InMemorySecureStore store;
    ASSERT_TRUE(await(store.write(QStringLiteral("fhir_api_key"), QStringLiteral("k"))).has_value());
    ASSERT_TRUE(await(store.write(QStringLiteral("other"), QStringLiteral("o"))).has_value());
    // A key without an entry counts as removed, so "absent" is not reported back. "other" is not
    // in the list and has to survive.
    EXPECT_TRUE(await(nuvra::removeAccountSecrets(store, {QStringLiteral("fhir_api_key"), QStringLiteral("absent")}))
                    .isEmpty());
    EXPECT_EQ(store.entries().count(QStringLiteral("fhir_api_key")), 0u);
    EXPECT_EQ(store.entries().count(QStringLiteral("other")), 1u);

    store.setFailure(nuvra::SecureStoreError{nuvra::SecureStoreError::Kind::accessDenied,
                                             QStringLiteral("errors.secureStoreAccessDenied"), {}});
    // With access denied, both requested names come back in the order given, even
    // "duria_password", which this test did not store.
    EXPECT_EQ(await(nuvra::removeAccountSecrets(store, {QStringLiteral("other"), QStringLiteral("duria_password")})),
              (QStringList{QStringLiteral("other"), QStringLiteral("duria_password")}));
}

}  // namespace
