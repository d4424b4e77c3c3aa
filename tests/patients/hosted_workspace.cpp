/*
 * Builds a fake hosted service with a client and installs both behind the process-wide accessors
 * that the patient code uses. The constructor does the wiring and the destructor takes it down, so
 * one workspace should exist at a time. signIn() comes before the helpers that write patient rows,
 * because they use the user id it stores. Tables are changed by reading all rows, appending and
 * writing the whole list back.
 */
#include "hosted_workspace.h"

#include "record/patient_form_data.h"

#include "support/test_support.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QJsonArray>

using namespace std::chrono_literals;

namespace nuvra::test {

HostedWorkspace::HostedWorkspace()
{
    // The fake has to listen before its address is copied into the options.
    fake.listen();
    SecureStore::setInstance(store);
    SupabaseOptions options;
    options.url = fake.baseUrl();
    options.anonKey = fake.anonKey();
    // Keeps timer-driven token refreshes out of the requests a test counts.
    options.autoRefresh = false;
    options.requestTimeout = 3s;
    client = std::make_unique<SupabaseClient>(http, *store, options);
    SupabaseClient::setInstance(client.get());
    // Not owned: the client outlives every use in a test.
    AuthSessionSource::setInstance(
        std::shared_ptr<AuthSessionSource>(std::shared_ptr<void>(), &client->auth()));
    PatientTables::setInstance(std::make_shared<SupabasePatientTables>(client.get()));
}

HostedWorkspace::~HostedWorkspace()
{
    // Removed in reverse order of installation, before the members are destroyed, so no accessor
    // is left pointing at a dead client.
    PatientTables::setInstance(nullptr);
    AuthSessionSource::setInstance(nullptr);
    SupabaseClient::setInstance(nullptr);
}

// The user id is stored before the sign-in is tried: a failure returns an empty string while
// userId keeps its value.
QString HostedWorkspace::signIn(const QString& email, const QString& password)
{
    if (const auto existing = fake.userByEmail(email))
        userId = existing->id;
    else
        userId = fake.addUser(email, password);
    const auto response = await(client->auth().signInWithPassword(email, password));
    if (!response)
        return {};
    spinFor(20ms);
    return userId;
}

void HostedWorkspace::seedApiKey(const QString& forUser, const QString& apiKey)
{
    QJsonArray users = fake.rows(QStringLiteral("users"));
    users.append(QJsonObject{{QStringLiteral("user_id"), forUser}, {QStringLiteral("api_key"), apiKey}});
    fake.setRows(QStringLiteral("users"), users);
}

QString HostedWorkspace::signInForPatients(const QString& passwordHash)
{
    const QString id = signIn();
    seedApiKey(id, QStringLiteral("api-key"));
    // Fifty iterations in slices of 25 make two slices with no pause.
    PatientKeyDerivation::setInstance(std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
        .parameters = {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 25, .pause = {}}}));
    await(store->write(QStringLiteral("user_password"), passwordHash));
    // The cache is shared by the process and could still hold patients from an earlier test.
    PatientCache::instance().clear();
    // A card for every section, as a practice that documents all of them has.
    QJsonArray categories = fake.rows(QStringLiteral("user_report_categories"));
    int order = 0;
    for (const QString& key : PatientFormData::sectionKeys()) {
        categories.append(QJsonObject{{QStringLiteral("user_id"), id},
                                      {QStringLiteral("category_key"), key},
                                      {QStringLiteral("display_name"), key},
                                      {QStringLiteral("enabled"), true},
                                      {QStringLiteral("display_order"), order++},
                                      {QStringLiteral("is_json"), PatientFormData::isCodeSection(key)}});
    }
    fake.setRows(QStringLiteral("user_report_categories"), categories);
    return id;
}

QString HostedWorkspace::addPatientRow(const QString& name, const QString& passwordHash, qint64 firstId,
                                       QJsonObject columns, QString* stored)
{
    const QString encrypted = await(PatientNameCipher().encrypt(name, passwordHash));
    QJsonArray rows = fake.rows(QStringLiteral("patients"));
    // Counts every row in the table, whoever owns it: with firstId 100 and two rows present, the
    // new id is 102.
    const qint64 id = firstId + rows.size();
    // Inserted after the caller's columns, so these three values win over entries of the same
    // name.
    columns.insert(QStringLiteral("id"), id);
    columns.insert(QStringLiteral("user_id"), userId);
    columns.insert(QStringLiteral("patientnumber"), encrypted);
    rows.append(columns);
    fake.setRows(QStringLiteral("patients"), rows);
    if (stored)
        *stored = encrypted;
    return QString::number(id);
}

// Compares ids as text and returns an empty object when no row matches.
QJsonObject HostedWorkspace::patientRow(const QString& id) const
{
    for (const QJsonValue& value : fake.rows(QStringLiteral("patients")))
        if (QString::number(value.toObject().value(QStringLiteral("id")).toInteger()) == id)
            return value.toObject();
    return {};
}

}  // namespace nuvra::test
