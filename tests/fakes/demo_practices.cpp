#include "fakes/demo_practices.h"

#include "fakes/demo_word_letter.h"
#include "fakes/fake_supabase.h"

#include <QRandomGenerator>

namespace nuvra::fakes {
namespace {

const QString kSpecialty = QStringLiteral("hno_praxis");

struct Section {
    const char* key;
    const char* name;
    bool isJson;
};

const Section kSections[] = {
    {"history", "Anamnese", false},         {"findings", "Befund", false},
    {"procedures", "Maßnahmen", false},     {"diagnosis", "Diagnose", false},
    {"icd", "ICD-10", true},                {"recommendation", "Empfehlung", false},
    {"ebmleistung", "EBM-Leistungen", true}, {"privatleistung", "GOÄ-Leistungen", true},
};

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
    if (!rowStrict) {
        rows.append(row("J30.4G", "Heuschnupfen|Allergische Rhinopathie"));
        rows.append(row("G47.31G", "Obstruktive Schlafapnoe"));
    }
    return rows;
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw) {
        c = char(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(raw.toHex());
}

}  // namespace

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

QStringList userColumns()
{
    return {QStringLiteral("user_id"),         QStringLiteral("username"),     QStringLiteral("specialty"),
            QStringLiteral("api_key"),         QStringLiteral("created_patients"),
            QStringLiteral("studienzentrum"), QStringLiteral("icd_row_strict"), QStringLiteral("pvs"),
            QStringLiteral("output_mode"),     QStringLiteral("output_mode_recommendation")};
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

QJsonObject demoUserRow(const QString& userId, const DemoPractice& practice)
{
    return QJsonObject{{QStringLiteral("user_id"), userId},
                       {QStringLiteral("username"), practice.username},
                       {QStringLiteral("specialty"), practice.specialty},
                       {QStringLiteral("api_key"), randomHex(24)},
                       {QStringLiteral("created_patients"), 0},
                       {QStringLiteral("studienzentrum"), false},
                       {QStringLiteral("icd_row_strict"), practice.icdRegister == DemoPractice::Register::rowStrict},
                       // No practice system chosen yet (the app reads an empty one as none); `--seed-pvs`
                       // names one.
                       {QStringLiteral("pvs"), QString()},
                       {QStringLiteral("output_mode"), QStringLiteral("short")},
                       {QStringLiteral("output_mode_recommendation"), QStringLiteral("short")}};
}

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
        rows.append(QJsonObject{{QStringLiteral("id"), order + 1},
                                {QStringLiteral("specialty"), kSpecialty},
                                {QStringLiteral("category_key"), QString::fromLatin1(section.key)},
                                {QStringLiteral("display_name"), QString::fromUtf8(section.name)},
                                {QStringLiteral("display_order"), order++},
                                {QStringLiteral("is_json"), section.isJson}});
    }
    return rows;
}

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

}  // namespace nuvra::fakes
