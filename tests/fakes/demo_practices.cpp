/*
 * Fills a FakeSupabase with accounts, report sections, a documented patient and practice-system
 * presets. Tables are handled whole: a seeder reads the rows as an array, changes the array and
 * sets it back, so rows that were there before are kept. kSections feeds both the practices' own
 * category rows and the shared templates. seedDemoPractices has to run before seedDemoPatient,
 * which looks up the account and takes the API key from its users row. seedIntegrationDemo
 * registers the procedure that resolves the proposals seedConfigProposal adds.
 */
#include "fakes/demo_practices.h"

#include "fakes/demo_word_letter.h"
#include "fakes/fake_supabase.h"
#include "platform/crypto.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <qcoro/qcorotask.h>

#include <QRandomGenerator>

namespace nuvra::fakes {
namespace {

const QString kSpecialty = QStringLiteral("hno_praxis");

// key is plain ASCII and goes through fromLatin1; name carries umlauts and needs fromUtf8. isJson
// marks sections whose content is a JSON list of codes, as the icd and ebmleistung texts in
// seedDemoPatient show.
struct Section {
    const char* key;
    const char* name;
    bool isJson;
};

// The position in this array becomes display_order, counted from 0, and in the templates also the
// id, counted from 1: icd is the fifth entry, so it gets display_order 4 and template id 5. An
// entry inserted in the middle shifts the numbers of those after it.
const Section kSections[] = {
    {"history", "Anamnese", false},         {"findings", "Befund", false},
    {"procedures", "Maßnahmen", false},     {"diagnosis", "Diagnose", false},
    {"icd", "ICD-10", true},                {"recommendation", "Empfehlung", false},
    {"ebmleistung", "EBM-Leistungen", true}, {"privatleistung", "GOÄ-Leistungen", true},
    {"rezept", "Rezept", false},            {"therapy", "Therapie", false},
    {"ultrasound", "Ultraschall", false},   {"opIndikation", "OP-Indikation", false},
    {"roentgen", "Röntgen", false},         {"allergies", "Allergien", false},
    {"vorderabschnitt", "Vorderer Augenabschnitt", false}, {"augenhintergrund", "Augenhintergrund", false},
};

// Both variants share the first nine rows, where H91.2G stands twice, told apart by +R and +L for
// the right and left side. A description may hold two wordings parted by a bar, as in
// Tinnitus|Ohrgeräusch.
QJsonArray demoRegister(bool rowStrict)
{
    const auto row = [](const char* code, const char* description) {
        return QJsonObject{{QStringLiteral("code"), QString::fromUtf8(code)},
                           {QStringLiteral("description"), QString::fromUtf8(description)}};
    };
    QJsonArray rows{
        row("H91.2G+R", "Hörsturz rechts|Idiopathischer Hörsturz rechts"),
        row("H91.2G+L", "Hörsturz links|Idiopathischer Hörsturz links"),
        row("H93.1G", "Tinnitus|Ohrgeräusch"),
        row("H66.9G", "Mittelohrentzündung|Otitis media"),
        row("H61.2G", "Ohrenschmalzpfropf|Zeruminalpfropf"),
        row("J32.9G", "Chronische Nasennebenhöhlenentzündung|Chronische Sinusitis"),
        row("J34.2G", "Nasenscheidewandverkrümmung|Septumdeviation"),
        row("J35.0G", "Chronische Mandelentzündung|Chronische Tonsillitis"),
        row("R04.0G", "Nasenbluten|Epistaxis"),
    };
    // Eleven rows against nine: J30.4G and G47.31G are known to the loose register and not to the
    // strict one.
    if (!rowStrict) {
        rows.append(row("J30.4G", "Heuschnupfen|Allergische Rhinopathie"));
        rows.append(row("G47.31G", "Obstruktive Schlafapnoe"));
    }
    return rows;
}

// Gives two hex digits per byte, so 24 bytes become 48 characters. The buffer starts
// uninitialised, so the loop has to write every byte; bounded(256) yields 0 to 255.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw) {
        c = char(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(raw.toHex());
}

}  // namespace

// One practice for each Register value. The order counts: seedDemoPractices gives the Word
// template to the first entry of the list it receives.
QList<DemoPractice> demoPractices()
{
    return {
        {QStringLiteral("praxis@devstack.local"), QStringLiteral("Dr. Anna Praxis"), kSpecialty,
         DemoPractice::Register::none, QStringLiteral("ENT practice, catalogue only")},
        {QStringLiteral("hno-register@devstack.local"), QStringLiteral("Dr. Jonas Register"), kSpecialty,
         DemoPractice::Register::loose, QStringLiteral("loose register")},
        {QStringLiteral("hno-streng@devstack.local"), QStringLiteral("Dr. Lea Streng"), kSpecialty,
         DemoPractice::Register::rowStrict, QStringLiteral("row-strict register")},
    };
}

// demoUserRow writes exactly these twelve keys. A column added here needs a value there too,
// because seedDemoPractices marks users as complete.
QStringList userColumns()
{
    return {QStringLiteral("user_id"),         QStringLiteral("username"),     QStringLiteral("specialty"),
            QStringLiteral("api_key"),         QStringLiteral("created_patients"),
            QStringLiteral("studienzentrum"), QStringLiteral("icd_row_strict"), QStringLiteral("pvs"),
            QStringLiteral("output_mode"),    QStringLiteral("output_mode_recommendation"),
            QStringLiteral("use_normalbefund_textbausteine"), QStringLiteral("use_schnellvorlagen_textbausteine")};
}

QStringList categoryColumns()
{
    return {QStringLiteral("id"),            QStringLiteral("category_key"), QStringLiteral("display_name"),
            QStringLiteral("enabled"),       QStringLiteral("display_order"), QStringLiteral("is_json")};
}

QStringList completeTables()
{
    return {QStringLiteral("users"), QStringLiteral("user_report_categories"),
            QStringLiteral("report_category_templates")};
}

// The API key differs on every call, so an identity that seedDemoPatient encrypted belongs to this
// one users row. icd_row_strict is false for the loose register as well as for none; those two
// differ in their category rows, not here.
QJsonObject demoUserRow(const QString& userId, const DemoPractice& practice)
{
    return QJsonObject{{QStringLiteral("user_id"), userId},
                       {QStringLiteral("username"), practice.username},
                       {QStringLiteral("specialty"), practice.specialty},
                       {QStringLiteral("api_key"), randomHex(24)},
                       {QStringLiteral("created_patients"), 0},
                       {QStringLiteral("studienzentrum"), false},
                       {QStringLiteral("icd_row_strict"), practice.icdRegister == DemoPractice::Register::rowStrict},
                       {QStringLiteral("output_mode"), QStringLiteral("short")},
                       {QStringLiteral("output_mode_recommendation"), QStringLiteral("short")},
                       {QStringLiteral("use_normalbefund_textbausteine"), true},
                       {QStringLiteral("use_schnellvorlagen_textbausteine"), true},
                       // No practice system chosen yet (the app reads an empty one as none); `--seed-pvs`
                       // names one.
                       {QStringLiteral("pvs"), QString()}};
}

// Makes one row per section, with display_order starting at 0 for every practice while the ids run
// on for the life of the process. In a fresh process the default practices give hno-register@ the
// ids 1 to 16 and hno-streng@ 17 to 32; a second seeding goes on at 33, so nothing should count on
// fixed ids.
QJsonArray demoCategoryRows(const QString& userId, const DemoPractice& practice)
{
    // Row ids as the table's sequence gives them: unique across every practice seeded here.
    static int nextId = 1;
    QJsonArray rows;
    int order = 0;
    for (const Section& section : kSections) {
        QJsonObject row{{QStringLiteral("id"), nextId++},
                        {QStringLiteral("user_id"), userId},
                        {QStringLiteral("category_key"), QString::fromLatin1(section.key)},
                        {QStringLiteral("display_name"), QString::fromUtf8(section.name)},
                        {QStringLiteral("enabled"), true},
                        {QStringLiteral("display_order"), order++},
                        {QStringLiteral("is_json"), section.isJson}};
        if (QLatin1String(section.key) == QLatin1String("icd") && practice.icdRegister != DemoPractice::Register::none) {
            const bool rowStrict = practice.icdRegister == DemoPractice::Register::rowStrict;
            // $code_catalog stays in the prompt as literal text; the register itself goes into the
            // code_catalog field as a JSON array. The closing sentence follows the same
            // icdRegister value as icd_row_strict in demoUserRow, so prompt and flag agree.
            row.insert(QStringLiteral("system_prompt"),
                       QStringLiteral("Kodiere die Diagnosen nach dem Register der Praxis:\n$code_catalog\n")
                           + (rowStrict ? QStringLiteral("Verwende nur Codes aus diesem Register.")
                                        : QStringLiteral("Fehlt ein Code, nimm ICD-10-GM.")));
            row.insert(QStringLiteral("code_catalog"), demoRegister(rowStrict));
        }
        rows.append(row);
    }
    return rows;
}

QJsonArray demoCategoryTemplates()
{
    QJsonArray rows;
    int order = 0;
    for (const Section& section : kSections) {
        // id reads order before display_order increments it, because a braced list is evaluated
        // from left to right: history gets id 1 with display_order 0. With the two entries swapped
        // the ids would start at 2.
        rows.append(QJsonObject{{QStringLiteral("id"), order + 1},
                                {QStringLiteral("specialty"), kSpecialty},
                                {QStringLiteral("category_key"), QString::fromLatin1(section.key)},
                                {QStringLiteral("display_name"), QString::fromUtf8(section.name)},
                                {QStringLiteral("display_order"), order++},
                                {QStringLiteral("is_json"), section.isJson}});
    }
    return rows;
}

// Each account is created first, since the id from addUser ties its users row, its category rows
// and the returned hash together. An empty practices list adds no account and no Word template,
// but still fills an empty template table and marks the tables.
QHash<QString, QString> seedDemoPractices(FakeSupabase& hosted, const QString& password,
                                          const QList<DemoPractice>& practices)
{
    QHash<QString, QString> ids;
    QJsonArray users = hosted.rows(QStringLiteral("users"));
    QJsonArray categories = hosted.rows(QStringLiteral("user_report_categories"));
    for (const DemoPractice& practice : practices) {
        const QString id = hosted.addUser(practice.email, password);
        ids.insert(practice.email, id);
        users.append(demoUserRow(id, practice));
        // Only the register practices keep categories of their own; the others use the templates.
        if (practice.icdRegister != DemoPractice::Register::none) {
            for (const QJsonValue& row : demoCategoryRows(id, practice)) {
                categories.append(row);
            }
        }
    }
    hosted.setRows(QStringLiteral("users"), users);
    hosted.setRows(QStringLiteral("user_report_categories"), categories);
    // The templates serve all accounts, so they go in only while the table is empty; otherwise a
    // second seeding would repeat ids 1 to 16.
    if (hosted.rows(QStringLiteral("report_category_templates")).isEmpty()) {
        hosted.setRows(QStringLiteral("report_category_templates"), demoCategoryTemplates());
    }
    // The demo Word letter's template belongs to the first practice.
    if (!practices.isEmpty()) {
        seedDemoWordTemplate(hosted, ids.value(practices.first().email));
    }
    for (const QString& table : completeTables()) {
        hosted.markComplete(table);
    }
    return ids;
}

// Empty parts are kept, so the position tells the parts apart. The demo patient gives "Mustermann
// | Erika | 12.08.1964 | 1000".
QString DemoPatient::identifier() const
{
    return QStringList{lastName, firstName, dateOfBirth, patientNumber}.join(QStringLiteral(" | "));
}

DemoPatient demoPatient()
{
    return DemoPatient{QStringLiteral("Mustermann"), QStringLiteral("Erika"), QStringLiteral("12.08.1964"),
                       QStringLiteral("1000")};
}

// Everything that can fail comes first, and the patients table is touched only once the encrypted
// identity exists, so an empty result means that no row was added. The password must be the one
// the account was seeded with, because its hash goes into the encryption.
QString seedDemoPatient(FakeSupabase& hosted, const QString& email, const QString& password)
{
    const std::optional<FakeUser> user = hosted.userByEmail(email);
    if (!user)
        return {};
    QString apiKey;
    for (const QJsonValue& row : hosted.rows(QStringLiteral("users"))) {
        if (row.toObject().value(QStringLiteral("user_id")).toString() == user->id)
            apiKey = row.toObject().value(QStringLiteral("api_key")).toString();
    }
    if (apiKey.isEmpty())
        return {};
    // The derivation asks for the API key through a coroutine callback; this one completes at once
    // with the key read above. The cipher gets keys by pointer, so keys must live until waitFor
    // returns.
    PatientKeyDerivation keys(PatientKeyDerivationOptions{
        .fetchApiKey = [apiKey]() -> QCoro::Task<QString> { co_return apiKey; }});
    // The cipher is given the SHA-256 of the UTF-8 password as 64 hex digits, not the password
    // itself.
    const QString hash = QString::fromLatin1(crypto::sha256(password.toUtf8()).toHex());
    auto encryption = PatientNameCipher(&keys).encrypt(demoPatient().identifier(), hash);
    const QString stored = QCoro::waitFor(encryption);
    if (stored.isEmpty())
        return {};
    QJsonArray patients = hosted.rows(QStringLiteral("patients"));
    // Ends one above the highest id in the table: with rows 3 and 7 it goes 1, 4, 8. An empty
    // table gives 1.
    qint64 id = 1;
    for (const QJsonValue& row : patients)
        id = std::max(id, row.toObject().value(QStringLiteral("id")).toInteger() + 1);
    // patientnumber holds the whole encrypted identifier, not just the number. The icd and
    // ebmleistung values are JSON arrays written as text.
    patients.append(QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("user_id"), user->id},
        {QStringLiteral("patientnumber"), stored},
        {QStringLiteral("created_at"), QStringLiteral("2026-01-05T09:00:00Z")},
        {QStringLiteral("transcript"),
         QStringLiteral("Doc: Was führt Sie zu mir? Pat: Seit drei Tagen Halsschmerzen, Schlucken tut weh.")},
        {QStringLiteral("history"), QStringLiteral("Seit drei Tagen Halsschmerzen und Schluckbeschwerden, kein Fieber.")},
        {QStringLiteral("findings"), QStringLiteral("Rachenring gerötet, Tonsillen beidseits vergrößert, keine Beläge.")},
        {QStringLiteral("diagnosis"), QStringLiteral("Akute Tonsillitis")},
        {QStringLiteral("icd"),
         QStringLiteral(R"([{"code":"J03.9","description":"Akute Tonsillitis, nicht näher bezeichnet"}])")},
        {QStringLiteral("ebmleistung"),
         QStringLiteral(R"([{"code":"09220","description":"Zuschlag für die HNO-ärztliche Grundversorgung"}])")},
        {QStringLiteral("dauer"), 312},
        {QStringLiteral("patient_gender"), QStringLiteral("f")},
    });
    hosted.setRows(QStringLiteral("patients"), patients);
    return QString::number(id);
}

namespace {

// type and mode are separate values: the file presets use file_transfer for both, Duria pairs
// api_integration with api. The document's inner object has to fit the type, fileTransferConfig
// for the one and apiIntegrationConfig for the other.
QJsonObject presetRow(int id, const char* pvs, const char* name, const char* description, const char* type,
                      const char* mode, const QJsonObject& document, int order)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("pvs"), QLatin1String(pvs)},
                       {QStringLiteral("display_name"), QString::fromUtf8(name)},
                       {QStringLiteral("description"), QString::fromUtf8(description)},
                       {QStringLiteral("config_type"), QLatin1String(type)},
                       {QStringLiteral("config_json"), document},
                       {QStringLiteral("automation_mode"), QLatin1String(mode)},
                       {QStringLiteral("sort_order"), order},
                       {QStringLiteral("is_active"), true}};
}

QJsonObject fileTransferDocument(const char* format)
{
    return QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")},
                       {QStringLiteral("lastModified"), QStringLiteral("2026-01-01T09:00:00.000")},
                       {QStringLiteral("fileTransferConfig"),
                        QJsonObject{{QStringLiteral("format"), QLatin1String(format)},
                                    {QStringLiteral("importFolder"), QStringLiteral("/tmp/nuvra-demo/import")},
                                    {QStringLiteral("exportFolder"), QStringLiteral("/tmp/nuvra-demo/export")}}}};
}

}  // namespace

// The presets go only into an empty table, so repeated calls do not double them; the procedure is
// registered on every call.
void seedIntegrationDemo(FakeSupabase& hosted)
{
    if (hosted.rows(QStringLiteral("pvs_automation_presets")).isEmpty()) {
        const QJsonObject api{{QStringLiteral("version"), QStringLiteral("2.0")},
                              {QStringLiteral("lastModified"), QStringLiteral("2026-01-01T09:00:00.000")},
                              {QStringLiteral("apiIntegrationConfig"),
                               QJsonObject{{QStringLiteral("activeProvider"), QStringLiteral("duria")}}}};
        hosted.setRows(QStringLiteral("pvs_automation_presets"),
                       QJsonArray{presetRow(1, "pegamed", "PegaMed", "GDT-Austausch über Ordner", "file_transfer",
                                            "file_transfer", fileTransferDocument("pegamed"), 1),
                                  presetRow(2, "s3", "S3", "Dateiaustausch für S3", "file_transfer", "file_transfer",
                                            fileTransferDocument("s3"), 2),
                                  presetRow(3, "duria", "Duria", "REST-Schnittstelle", "api_integration", "api", api, 3)});
    }
    // The handler reads the table afresh each time it runs, so it also sees proposals seeded after
    // this point. It answers 204 whether or not a row matched.
    hosted.addProcedure(QStringLiteral("resolve_config_proposal"), [&hosted](const QJsonObject& params, const QString& userId) {
        QJsonArray rows = hosted.rows(QStringLiteral("automation_config_proposals"));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QJsonObject row = rows[i].toObject();
            // The stored id goes through QVariant so that a number matches too: a JSON 7 becomes
            // "7", where QJsonValue::toString() would give an empty string. The user has to match
            // as well, which leaves other accounts' proposals unchanged.
            if (row.value(QStringLiteral("id")).toVariant().toString() == params.value(QStringLiteral("p_id")).toString()
                && row.value(QStringLiteral("user_id")).toString() == userId) {
                row.insert(QStringLiteral("status"), params.value(QStringLiteral("p_status")));
                row.insert(QStringLiteral("resolved_by_device"), params.value(QStringLiteral("p_device_id")));
                rows[i] = row;
            }
        }
        hosted.setRows(QStringLiteral("automation_config_proposals"), rows);
        return FakeRpcAnswer{204, QJsonValue()};
    });
}

// The fixed id is what a caller passes as p_id to resolve_config_proposal, which then replaces
// pending with the answer and notes the device that gave it.
void seedConfigProposal(FakeSupabase& hosted, const QString& userId)
{
    QJsonArray rows = hosted.rows(QStringLiteral("automation_config_proposals"));
    rows.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("demo-proposal-1")},
                            {QStringLiteral("user_id"), userId},
                            {QStringLiteral("device_id"), QJsonValue()},
                            {QStringLiteral("status"), QStringLiteral("pending")},
                            {QStringLiteral("config_type"), QStringLiteral("file_transfer")},
                            {QStringLiteral("config_json"), fileTransferDocument("pegamed")},
                            {QStringLiteral("note"), QStringLiteral("Ihr Support schlägt den Dateiaustausch mit PegaMed vor.")},
                            {QStringLiteral("created_at"), QStringLiteral("2026-01-01T09:00:00Z")},
                            {QStringLiteral("automation_mode"), QStringLiteral("file_transfer")}});
    hosted.setRows(QStringLiteral("automation_config_proposals"), rows);
}

}  // namespace nuvra::fakes
