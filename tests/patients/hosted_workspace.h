#pragma once

#include "fakes/fake_supabase.h"
#include "platform/auth_session.h"
#include "platform/http_client.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "patients/patient_tables.h"

#include <QJsonObject>

#include <memory>

namespace nuvra::test {

// The hosted service on loopback with one signed-in user, wired up as start-up wires the real one:
// process-wide client, auth session source, patient tables and an in-memory secure store.
class HostedWorkspace {
public:
    HostedWorkspace();
    ~HostedWorkspace();

    // Signs in (a new user when the e-mail is new); gives the user id.
    QString signIn(const QString& email = QStringLiteral("doc@praxis.example"),
                   const QString& password = QStringLiteral("Sicher-2024!"));
    void seedApiKey(const QString& userId, const QString& apiKey);
    // Signs in as after a real sign-in that reaches the patients: an API key, the stored password hash,
    // a key derivation quick enough for tests and an empty patient cache. Gives the user id.
    QString signInForPatients(const QString& passwordHash);
    // Adds a row of the user's patients whose name is stored encrypted under the password hash, with
    // further columns; ids count up from firstId. Gives the id; `stored` gets the encrypted name.
    QString addPatientRow(const QString& name, const QString& passwordHash, qint64 firstId,
                          QJsonObject columns = {}, QString* stored = nullptr);
    QJsonObject patientRow(const QString& id) const;

    fakes::FakeSupabase fake;
    HttpClient http;
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<SupabaseClient> client;
    QString userId;
};

}  // namespace nuvra::test
