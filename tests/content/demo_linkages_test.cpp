// The devstack's demo content is what a new user first reads: its codes must say what the bundled
// catalogues say, and its billing linkages must join codes that belong together.

#include "fakes/demo_content.h"
#include "fakes/demo_practices.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_billing_linkages.h"
#include "fakes/fake_supabase.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

QJsonObject readAsset(const char* name)
{
    QFile file(QStringLiteral(NUVRA_SOURCE_DIR "/assets/data/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Code to name, for the EBM positions and the ICD-10-GM classes.
struct Catalogues {
    QHash<QString, QString> ebm;
    QHash<QString, QString> icd;
};

Catalogues bundledCatalogues()
{
    Catalogues catalogues;
    const QJsonObject ebm = readAsset("ebm_hno_rules.json").value(QLatin1String("codes")).toObject();
    for (auto it = ebm.begin(); it != ebm.end(); ++it) {
        catalogues.ebm.insert(it.key(), it.value().toObject().value(QLatin1String("name")).toString());
    }
    for (const QJsonValue& entry : readAsset("icd10gm_2026_hno.json").value(QLatin1String("codes")).toArray()) {
        catalogues.icd.insert(entry.toObject().value(QLatin1String("code")).toString(),
                              entry.toObject().value(QLatin1String("klassentitel")).toString());
    }
    return catalogues;
}

// Everything wrong with one trigger's rules, one line per fault.
QStringList faultsOf(const Catalogues& catalogues, const QString& trigger, const QJsonArray& rules)
{
    QStringList faults;
    if (!catalogues.ebm.contains(trigger)) {
        return {trigger + QStringLiteral(" is no EBM position of the catalogue")};
    }
    const QString name = catalogues.ebm.value(trigger);
    // Audiometry and otoacoustic emissions are hearing tests: they are justified by an ear diagnosis
    // (ICD-10-GM chapter H60-H95).
    const bool hearingTest = name.contains(QLatin1String("audiometr"), Qt::CaseInsensitive)
                             || name.contains(QLatin1String("otoakustisch"), Qt::CaseInsensitive);
    const auto earCode = [](const QString& code) {
        return code.size() >= 2 && code[0] == QLatin1Char('H') && code[1] >= QLatin1Char('6') && code[1] <= QLatin1Char('9');
    };
    for (const QJsonValue& value : rules) {
        const QJsonObject rule = value.toObject();
        const QString icd = rule.value(QLatin1String("default_icd")).toString();
        const QString description = rule.value(QLatin1String("default_description")).toString();
        const QJsonArray prefixes = rule.value(QLatin1String("satisfying_prefixes")).toArray();
        if (!rule.value(QLatin1String("enabled")).toBool(true) && icd.isEmpty()) {
            continue;  // switched off by the practice
        }
        if (!catalogues.icd.contains(icd)) {
            faults << QStringLiteral("%1 adds %2, which the catalogue lacks").arg(trigger, icd);
        } else if (catalogues.icd.value(icd) != description) {
            faults << QStringLiteral("%1 names %2 \"%3\" for \"%4\"").arg(trigger, icd, description, catalogues.icd.value(icd));
        }
        bool covered = prefixes.isEmpty();
        for (const QJsonValue& prefix : prefixes) {
            covered = covered || icd.startsWith(prefix.toString());
            if (!catalogues.icd.contains(prefix.toString())) {
                faults << QStringLiteral("%1 is satisfied by %2, no class of the catalogue").arg(trigger, prefix.toString());
            }
            if (hearingTest && !earCode(prefix.toString())) {
                faults << QStringLiteral("hearing test %1 is satisfied by %2").arg(trigger, prefix.toString());
            }
        }
        if (!covered) {
            faults << QStringLiteral("%1 adds %2, which its own prefixes do not cover").arg(trigger, icd);
        }
        if (hearingTest && !earCode(icd)) {
            faults << QStringLiteral("hearing test %1 adds %2 (%3)").arg(trigger, icd, catalogues.icd.value(icd));
        }
    }
    return faults;
}

TEST(DemoContentTest, LinkagesAndTemplateCodesAgreeWithTheBundledCatalogues)
{
    const Catalogues catalogues = bundledCatalogues();
    ASSERT_FALSE(catalogues.ebm.isEmpty());
    ASSERT_FALSE(catalogues.icd.isEmpty());
    fakes::FakeBackend backend;
    fakes::FakeBillingLinkages billing(backend);
    fakes::FakeSupabase hosted;
    const QString password = QStringLiteral("Demo-Praxis-2026");
    const fakes::DemoPractice practice = fakes::demoPractices().first();
    const QString user = fakes::seedDemoPractices(hosted, password).value(practice.email);
    ASSERT_FALSE(user.isEmpty());
    fakes::seedDemoContent(hosted, billing, user);
    ASSERT_FALSE(fakes::seedDemoPatient(hosted, practice.email, password).isEmpty());

    QStringList faults;
    ASSERT_FALSE(billing.globalRules().isEmpty());
    for (auto it = billing.globalRules().begin(); it != billing.globalRules().end(); ++it) {
        faults << faultsOf(catalogues, it.key(), it.value());
    }
    const QMap<QString, QJsonArray> own = billing.userRulesOf(user);
    ASSERT_FALSE(own.isEmpty());
    for (auto it = own.begin(); it != own.end(); ++it) {
        faults << faultsOf(catalogues, it.key(), it.value());
    }
    // The codes of the templates and of the documented demo patient.
    int codes = 0;
    const auto checkCodes = [&](const QString& where, const QJsonValue& stored, const QHash<QString, QString>& catalogue) {
        for (const QJsonValue& entry : QJsonDocument::fromJson(stored.toString().toUtf8()).array()) {
            ++codes;
            const QString code = entry.toObject().value(QLatin1String("code")).toString();
            const QString description = entry.toObject().value(QLatin1String("description")).toString();
            if (catalogue.value(code) != description) {
                faults << QStringLiteral("%1: %2 \"%3\" is \"%4\" in the catalogue")
                              .arg(where, code, description, catalogue.value(code));
            }
        }
    };
    for (const QJsonValue& row : hosted.rows(QStringLiteral("user_schnellvorlagen"))) {
        checkCodes(row.toObject().value(QLatin1String("name")).toString(),
                   row.toObject().value(QLatin1String("data")).toObject().value(QLatin1String("icd")), catalogues.icd);
    }
    for (const QJsonValue& row : hosted.rows(QStringLiteral("patients"))) {
        checkCodes(QStringLiteral("demo patient"), row.toObject().value(QLatin1String("icd")), catalogues.icd);
        checkCodes(QStringLiteral("demo patient"), row.toObject().value(QLatin1String("ebmleistung")), catalogues.ebm);
    }
    // The practice's Word template is seeded with the account: the demo templates come beside it.
    EXPECT_GE(hosted.rows(QStringLiteral("user_schnellvorlagen")).size(), 7);
    EXPECT_GE(codes, 4) << "the templates and the patient carry codes";
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace nuvra
