#pragma once

// The demo practices that the devstack serves and the tests sign in with: one place, so that the
// accounts `scripts/run` offers and the rows the tests read cannot drift apart.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace nuvra::fakes {

class FakeSupabase;

struct DemoPractice {
    QString email;
    QString username;  // the greeting's name
    QString specialty;
    // The practice's ICD register: none, consulted before the catalogue, or the only source.
    enum class Register { none, loose, rowStrict } icdRegister = Register::none;
    QString summary;  // one line for the console
};

// praxis@devstack.local (no register), hno-register@ (loose), hno-streng@ (row-strict).
QList<DemoPractice> demoPractices();

// Every column of a `users` row that the app reads, by any query.
QStringList userColumns();
// Every column of a report-category row that the app reads.
QStringList categoryColumns();

// The tables whose seeded rows hold every column the app reads; the fake records a read that finds
// one missing (FakeSupabase::missingColumns).
QStringList completeTables();

// The complete `users` row of an account; the API key is fresh random for every seeding.
QJsonObject demoUserRow(const QString& userId, const DemoPractice& practice);
// The practice's own report categories: the standard sections, and the ICD section with its register.
QJsonArray demoCategoryRows(const QString& userId, const DemoPractice& practice);
// The specialty's templates, for accounts without categories of their own.
QJsonArray demoCategoryTemplates();

// Adds the accounts with their rows (appending to rows already there) and marks the complete tables.
// Gives the user id of every seeded address.
QHash<QString, QString> seedDemoPractices(FakeSupabase& hosted, const QString& password,
                                          const QList<DemoPractice>& practices = demoPractices());

// The seeded patient as the practice system knows her.
struct DemoPatient {
    QString lastName;
    QString firstName;
    QString dateOfBirth;  // DD.MM.YYYY
    QString patientNumber;
    // What the app stores of a patient taken over from the practice system, so that she can be sent
    // back by exchange file: surname | given name | birth date | patient number.
    QString identifier() const;
};
DemoPatient demoPatient();

// A patient of the account, with her identity encrypted as the app stores it (under the account's
// password and API key) and a consultation already documented, codes included. Gives the row id, empty
// when the account is unknown or the identity could not be encrypted.
QString seedDemoPatient(FakeSupabase& hosted, const QString& email, const QString& password);
// Three PVS presets (shared by every account) and the procedure that answers a configuration proposal
// by recording its status on the row.
void seedIntegrationDemo(FakeSupabase& hosted);
// A pending proposal for all devices of the account: an exchange-file configuration for PegaMed.
void seedConfigProposal(FakeSupabase& hosted, const QString& userId);

}  // namespace nuvra::fakes
