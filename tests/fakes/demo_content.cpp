/*
 * Fills the fake backend and the fake billing rules with demo data for one account.
 * seedDemoContent first looks for templates it made on an earlier start and adds templates and
 * text modules only if there are none, while the billing rules are set on each call. Rows are
 * added by reading a whole table, appending to it and setting it again, so what other accounts
 * have in it is kept.
 */
#include "fakes/demo_content.h"

#include "fakes/fake_billing_linkages.h"
#include "fakes/fake_supabase.h"

#include <QJsonArray>
#include <QJsonObject>

namespace nuvra::fakes {

namespace {

// The context pattern is null in each rule made here. A rule is enabled unless the caller says
// otherwise.
QJsonObject rule(const QJsonArray& prefixes, const QString& icd, const QString& description, bool enabled = true)
{
    return QJsonObject{{"satisfying_prefixes", prefixes}, {"default_icd", icd}, {"default_description", description},
                       {"context_pattern", QJsonValue()}, {"enabled", enabled}};
}

// The ids of the demo templates of an account.
QString demoRowPrefix(const QString& userId)
{
    // Takes the first eight characters of the user id, so "12345678-abcd" gives "demo-12345678-".
    // New ids are built with it and old rows are recognised by it; if it changes, rows stored
    // earlier no longer count as seeded.
    return QStringLiteral("demo-%1-").arg(userId.left(8));
}

}  // namespace

static void seedRows(FakeSupabase& hosted, const QString& userId);
static void seedLinkages(FakeBillingLinkages& billing, const QString& userId);

void seedDemoContent(FakeSupabase& hosted, FakeBillingLinkages& billing, const QString& userId)
{
    QJsonArray templates = hosted.rows(QStringLiteral("user_schnellvorlagen"));
    // Rows kept from an earlier start stay as the doctor left them; the linkages live in memory only.
    // Only the demo rows count: the account's Word template is seeded with the account itself.
    const QString demoPrefix = demoRowPrefix(userId);
    // One demo template is enough to count as kept, so a template the doctor has deleted does not
    // return while another remains. The user id is compared as well, because two ids can share
    // their first eight characters.
    const bool kept = std::any_of(templates.begin(), templates.end(), [&](const QJsonValue& row) {
        return row.toObject().value("user_id").toString() == userId
               && row.toObject().value("id").toString().startsWith(demoPrefix);
    });
    if (!kept)
        seedRows(hosted, userId);
    seedLinkages(billing, userId);
}

static void seedRows(FakeSupabase& hosted, const QString& userId)
{
    // icd is a string that holds a JSON list as text, or is empty; it is not a nested array.
    const auto data = [](const QString& history, const QString& findings, const QString& icd) {
        return QJsonObject{{"history", history}, {"findings", findings}, {"icd", icd}, {"custom_fields", QJsonObject{}}};
    };
    QJsonArray templates = hosted.rows(QStringLiteral("user_schnellvorlagen"));
    // The creation times fall by a day from entry to entry, so the list stands newest first.
    // Sorted by name it would come out differently, and the names mix upper case, lower case and
    // umlauts.
    const QList<std::tuple<QString, QString, QJsonObject>> seeded = {
        {"nnh-op", "2026-01-06T09:00:00Z",
         data("Z. n. FESS beidseits.", "Nasenhaupthöhle frei, Krusten entfernt.",
              R"([{"code":"J32.9","description":"Chronische Sinusitis, nicht näher bezeichnet"}])")},
        {"PANENDOSKOPIE", "2026-01-05T09:00:00Z", data("Dysphagie seit Wochen.", "Larynx und Hypopharynx einsehbar.", "")},
        {"Allgemein", "2026-01-04T09:00:00Z", data("Vorstellung zur Kontrolle.", "HNO-Status unauffällig.", "")},
        {"tympanoplastik", "2026-01-03T09:00:00Z", data("Chronische Otitis media.", "Trommelfell zentral perforiert.", "")},
        {"Hörsturz", "2026-01-02T09:00:00Z", data("Plötzliche Hörminderung rechts.", "Otoskopie beidseits reizlos.",
                                                  R"([{"code":"H91.2","description":"Idiopathischer Hörsturz"}])")},
        {"Arztbrief Kontrolle", "2026-01-01T09:00:00Z", data("[[Anlass]]", "[[Befund]]", "")},
    };
    int n = 0;
    for (const auto& [name, created, content] : seeded) {
        // The counter is raised before use, so the ids end in 1 to 6.
        QJsonObject row{{"id", demoRowPrefix(userId) + QString::number(++n)},
                        {"user_id", userId},
                        {"name", name},
                        {"created_at", created},
                        {"data", content},
                        {"doc_map", QJsonValue()}};
        // The one template with a document map; the others keep the null set above. Its single gap
        // points at the "Anlass" placeholder in the history text.
        if (name == QLatin1String("Arztbrief Kontrolle")) {
            row["doc_map"] = QJsonObject{
                {"doc_map_version", 1},
                {"source_template_fingerprint", "demo-kontrolle"},
                {"gaps", QJsonArray{QJsonObject{{"category", "history"}, {"gap_ordinal", 1}, {"word_ordinal", 12},
                                                {"original_text", "Anlass"}, {"kind", "paragraph"}}}}};
        }
        templates.append(row);
    }
    // Replaces the whole table, which is why the new rows were appended to the ones read before.
    hosted.setRows(QStringLiteral("user_schnellvorlagen"), templates);

    QJsonArray modules = hosted.rows(QStringLiteral("user_snippets"));
    const QList<std::pair<QString, QString>> texts = {
        {"Normalbefund Audiometrie", "Tonaudiogramm: Normakusis beidseits.\nKeine Schallleitungskomponente."},
        {"Normalbefund Ohr", "Gehörgänge frei, Trommelfelle beidseits reizlos und intakt."},
        {"Normalbefund Nase", "Septum mittelständig, Muscheln schlank, kein Sekret."},
        {"Aufklärung NNH-OP", "Über Risiken wie Blutung, Infektion und Verletzung der Orbita aufgeklärt."},
        {"Nasenspülung", "Nasenspülung mit isotoner Kochsalzlösung zweimal täglich."},
        {"Wiedervorstellung", "Wiedervorstellung in vier Wochen oder bei Beschwerden."},
    };
    // Counts on from the rows already there: an empty table gives 9001 as the first id, one with
    // four rows 9005. Unlike the templates, these ids are numbers.
    qint64 id = 9000 + modules.size();
    for (const auto& [name, body] : texts) {
        // One module is switched off, so that both states occur in the demo data.
        modules.append(QJsonObject{{"id", ++id}, {"user_id", userId}, {"name", name}, {"synonyms", QJsonArray{}},
                                   {"body", body}, {"enabled", name != QLatin1String("Wiedervorstellung")}});
    }
    hosted.setRows(QStringLiteral("user_snippets"), modules);
}

static void seedLinkages(FakeBillingLinkages& billing, const QString& userId)
{
    // Hearing tests ask for an ear diagnosis; names as the bundled catalogues give them.
    const QJsonArray hearingLoss{"H90", "H91", "H93"};
    // The default code falls under one of the rule's own prefixes, here H91.9 under H91. The same
    // holds for H90.5 and H65.3 below; keep it so when changing either side.
    billing.setGlobalRules("09320", QJsonArray{rule(hearingLoss, "H91.9", "Hörverlust, nicht näher bezeichnet")});
    billing.setGlobalRules("09324", QJsonArray{rule(hearingLoss, "H91.9", "Hörverlust, nicht näher bezeichnet")});
    billing.setGlobalRules("09322", QJsonArray{rule({"H65", "H90", "H91"}, "H90.5",
                                                    "Hörverlust durch Schallempfindungsstörung, nicht näher bezeichnet")});
    billing.setGlobalRules("09335", QJsonArray{rule({"H65", "H90", "H91"}, "H90.5",
                                                    "Hörverlust durch Schallempfindungsstörung, nicht näher bezeichnet")});
    // The practice's own choices: children with a glue ear, and one rule switched off.
    billing.setUserRules(userId, "09335", QJsonArray{rule({"H65"}, "H65.3", "Chronische muköse Otitis media")});
    // This number also has a global rule, so the account's switched-off entry exists beside an
    // enabled one. It carries no prefixes and no default code.
    billing.setUserRules(userId, "09322", QJsonArray{rule({}, QString(), QString(), false)});
}

}  // namespace nuvra::fakes
