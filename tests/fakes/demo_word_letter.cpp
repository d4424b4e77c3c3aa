/*
 * Builds the document map of one Word letter and adds it, as a quick template, to the
 * user_schnellvorlagen rows of the hosted fake.
 */
#include "fakes/demo_word_letter.h"

#include "fakes/fake_supabase.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nuvra::fakes {

// The four section keys have to agree in sections, section_bodies and gaps, and each original_text
// repeats the bracketed mark from section_bodies; recommendation also carries the closing line
// after it. The text is a raw string, so \n reaches the JSON parser as its own escape. A typing
// error in the JSON gives an empty map and no message.
QJsonObject demoWordDocMap()
{
    return QJsonDocument::fromJson(R"({"doc_map_version": 1, "source_template_fingerprint": "nuvra-demo-hno-1",
        "sections": {"history": "Anamnese", "findings": "Befund", "diagnosis": "Diagnose", "recommendation": "Empfehlung"},
        "section_bodies": {"history": "[Anamnese]", "findings": "[Befund]", "diagnosis": "[Diagnose]",
                           "recommendation": "[Empfehlung]\nMit freundlichen kollegialen Grüßen"},
        "autorecognition": {"fragments": ["HNO-Praxis Dr. Demo"], "headings": ["Befund", "Diagnose"]},
        "gaps": [
          {"category": "history", "gap_ordinal": 1, "word_ordinal": 12, "original_text": "[Anamnese]", "kind": "text"},
          {"category": "findings", "gap_ordinal": 2, "word_ordinal": 14, "original_text": "[Befund]", "kind": "text"},
          {"category": "diagnosis", "gap_ordinal": 3, "word_ordinal": 16, "original_text": "[Diagnose]", "kind": "text"},
          {"category": "recommendation", "gap_ordinal": 4, "word_ordinal": 18, "original_text": "[Empfehlung]", "kind": "text"}
        ]})")
        .object();
}

// Appends to the rows already there; the id is fixed, so a second call leaves two rows named
// demo-word-hno.
void seedDemoWordTemplate(FakeSupabase& hosted, const QString& userId)
{
    QJsonArray rows = hosted.rows(QStringLiteral("user_schnellvorlagen"));
    rows.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("demo-word-hno")},
                            {QStringLiteral("user_id"), userId},
                            {QStringLiteral("name"), QStringLiteral("HNO-Arztbrief (Word)")},
                            {QStringLiteral("data"), QJsonObject{{QStringLiteral("findings"), QString()}}},
                            {QStringLiteral("doc_map"), demoWordDocMap()},
                            {QStringLiteral("created_at"), QStringLiteral("2024-04-01T08:00:00Z")}});
    hosted.setRows(QStringLiteral("user_schnellvorlagen"), rows);
}

}  // namespace nuvra::fakes
