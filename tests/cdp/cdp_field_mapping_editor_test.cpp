/*
 * Checks how scanned form fields are turned into readable text and how a user maps them, from the
 * pure helpers up to the widgets that show them. Static functions get hand-built JSON objects and
 * their strings are compared. The picker dialog is driven through select and confirm, and its
 * choice comes back through a callback. The last test loads a whole configuration page from
 * in-memory preferences, then adds and removes name slots. That load has to be awaited before the
 * rows are looked up.
 */
#include "cdp/cdp_configuration_page.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_field_mapping_editor.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "record/patient_form_data.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Builds one scanned field from key and value pairs, setting them in the order given. Keys a case
// leaves out are absent rather than empty, which is what the fallback cases depend on.
json::Object field(std::initializer_list<std::pair<QString, json::Value>> members)
{
    json::Object object;
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

TEST(CdpFieldMappingEditorTest, SummariesAndPreview)
{
    // The summary shortens a long label to 20 characters plus three dots: the 24-character label
    // ends as "Ein sehr langes Etik...". Without a label the name is used, and the input type
    // follows the type after a colon unless it merely repeats it, as for the text area. A SAVED
    // field is summed up by its selector: the id part if there is one, otherwise the first 30
    // characters and dots.
    const struct {
        json::Object field;
        QStringList summary;
    } cases[] = {
        {field({{"label", "Ein sehr langes Etikett!"}, {"placeholder", "P"}, {"currentText", "T"}}), {"Ein sehr langes Etik...", "P"}},
        {field({{"name", "n"}, {"type", "INPUT"}, {"inputType", "text"}}), {"n", "INPUT:text"}},
        {field({{"type", "TEXTAREA"}, {"inputType", "textarea"}}), {"TEXTAREA"}},
        {field({{"type", "SAVED"}, {"selector", "html > body > div#main-form > input"}}), {"#main-form"}},
        {field({{"type", "SAVED"}, {"selector", ".tab-pane.active [ng-model=\"model.diagnosis\"]"}}), {QString(".tab-pane.active [ng-model=\"model.diagnosis\"]").left(30) + "..."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CdpFieldMappingEditor::fieldSummary(c.field), c.summary) << c.summary.join(",").toStdString();
    }
    // The first field carries a positional selector and a stable one; the preview below finds it
    // by the stable one. The second holds the literal text "undefined", the third has a
    // placeholder and no text.
    const QList<json::Object> fields = {
        field({{"selector", "html > span:nth-child(1)"}, {"stableSelector", "[editable-text=\"patient.family_name\"]"}, {"currentText", "Beispiel"}}),
        field({{"selector", "#first"}, {"currentText", "undefined"}}),
        field({{"selector", "#empty"}, {"placeholder", "Vorname"}}),
    };
    // A selector that matches no field still takes its place in the preview as "[Field]", so the
    // separator stays between two parts.
    EXPECT_EQ(CdpFieldMappingEditor::patientNamePreview(fields, {QString("[editable-text=\"patient.family_name\"]"), QString("#gone")}, ", "),
              QStringLiteral("Beispiel, [Field]"));
    // The text "undefined" does not count as content, and this field has no placeholder to fall
    // back on.
    EXPECT_EQ(CdpFieldMappingEditor::patientNamePreview(fields, {QString("#first")}, " "), QStringLiteral("No preview available"));
    EXPECT_EQ(CdpFieldMappingEditor::patientNamePreview(fields, {QString("#empty")}, " "), QStringLiteral("Vorname"));
    // Slots that are unset or blank give an empty string, not the "No preview available" text used
    // for a chosen field without content.
    EXPECT_EQ(CdpFieldMappingEditor::patientNamePreview(fields, {std::nullopt, QString()}, " "), QString());
    // A selector no field carries is its own summary, so a saved mapping stays readable when the
    // scan does not contain it.
    EXPECT_EQ(CdpFieldMappingEditor::selectedFieldSummary(fields, "#nothing-known"), QStringList{"#nothing-known"});
}

TEST(CdpFieldMappingEditorTest, DisplayNames)
{
    // Stands in for the configured categories: two keys share one name, and other keys answer
    // nullopt so that the built-in name applies.
    const auto category = [](const QString& key) -> std::optional<QString> {
        return key == QLatin1String("reason") || key == QLatin1String("history") ? std::optional<QString>("Anliegen") : std::nullopt;
    };
    EXPECT_EQ(PatientFormData::displayNameForKey("transcript", category), QStringLiteral("Transcript"));
    EXPECT_EQ(PatientFormData::displayNameForKey("temporaryTranscript"), QStringLiteral("Temporary Transcript"));
    EXPECT_EQ(PatientFormData::displayNameForKey("reason", category), QStringLiteral("Anliegen"));
    EXPECT_EQ(PatientFormData::displayNameForKey("history", category), QStringLiteral("Anliegen"));
    // Without the lookup the same key falls back to its built-in name; a configured category goes
    // before it, as the case above shows.
    EXPECT_EQ(PatientFormData::displayNameForKey("history"), QStringLiteral("History (Anamnese)"));
    EXPECT_EQ(PatientFormData::displayNameForKey("opIndikation"), QStringLiteral("OP Indication"));
    // A key with neither a category nor a built-in name is returned unchanged.
    EXPECT_EQ(PatientFormData::displayNameForKey("procedures"), QStringLiteral("procedures"));
}

TEST(CdpFieldPickerDialogUiTest, SearchesSelectsAndConfirms)
{
    const QList<json::Object> fields = {
        field({{"selector", "#a"}, {"ngModel", "model.reason"}, {"currentText", "nur im Text"}}),
        field({{"selector", "#b"}, {"stableSelector", "[ng-model=\"model.b\"]"}, {"label", "Befund"}}),
    };
    // The search ignores case and covers the model name: "REASON" finds "model.reason". The
    // current text is left out of the search, so "nur im" finds nothing.
    EXPECT_EQ(CdpFieldPickerDialog::filteredFields(fields, "REASON").size(), 1);
    EXPECT_EQ(CdpFieldPickerDialog::filteredFields(fields, "nur im").size(), 0);
    // The outer optional tells whether the callback ran, the inner one whether a field was chosen
    // or the mapping cleared.
    std::optional<std::optional<json::Object>> chosen;
    // The current mapping is given as a stable selector, so the second field must start out
    // selected and confirm without a click.
    CdpFieldPickerDialog picker("Befund", fields, QString("[ng-model=\"model.b\"]"),
                                [&chosen](std::optional<json::Object> field) { chosen = field; });
    EXPECT_EQ(picker.confirmLabel(), QStringLiteral("Select Field"));
    picker.confirm();
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ(json::textOf(*(*chosen)->find("selector")), QStringLiteral("#b"));
    picker.select(std::nullopt);
    EXPECT_EQ(picker.confirmLabel(), QStringLiteral("Clear Mapping"));
    // A second confirm overwrites the earlier choice. Had the callback not run, field #b would
    // still be stored and the next check would fail.
    picker.confirm();
    EXPECT_FALSE(chosen->has_value());
    EXPECT_FALSE(picker.grab().isNull());
}

TEST(CdpFieldPickerDialogUiTest, TextsFromThePracticePageShowAsTheyStand)
{
    // QLabel guesses its format by default and would render such a string as rich text, hiding the
    // tags and laying out the image.
    const QString label = QStringLiteral("<b>Befund</b><img src=\"x\" onerror=\"alert(1)\">");
    const QList<json::Object> fields = {
        field({{"selector", "#b"}, {"label", label}, {"nearbyLabel", label}, {"placeholder", "<i>Hinweis</i>"},
               {"currentText", "<u>Alt</u>"}}),
    };
    CdpFieldPickerDialog picker(QStringLiteral("Befund"), fields, QString("#b"), [](std::optional<json::Object>) {});
    picker.show();
    test::spinFor(std::chrono::milliseconds(10));
    int tagged = 0;
    // Labels without an angle bracket are passed over, since their format makes no visible
    // difference here. The count afterwards keeps the test from passing when no label showed the
    // texts at all.
    for (QLabel* shown : picker.findChildren<QLabel*>()) {
        if (!shown->text().contains(QLatin1Char('<')))
            continue;
        ++tagged;
        EXPECT_EQ(shown->textFormat(), Qt::PlainText) << shown->text().toStdString();
    }
    EXPECT_GT(tagged, 0);
    EXPECT_FALSE(picker.grab().isNull());
}

TEST(CdpFieldMappingEditorUiTest, RowsShowSavedSelectorsAndNameSlots)
{
    // Preferences and service are declared before the page because its options hold plain pointers
    // to them; they are then destroyed after it.
    InMemoryPreferences preferences;
    CdpConfigurationService service;
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings), QStringLiteral(R"({"history":"#saved-field"})")));
    CdpConfigurationPageOptions options;
    options.preferences = &preferences;
    options.service = &service;
    // Both category sources answer with an empty list, so the row label below has to come from the
    // built-in names.
    options.cachedCategories = [] { return std::optional<QList<CategoryConfiguration>>(QList<CategoryConfiguration>{}); };
    options.loadCategories = []() -> QCoro::Task<QList<CategoryConfiguration>> { co_return QList<CategoryConfiguration>{}; };
    CdpConfigurationPage page(options);
    test::await(page.loadCdpConfigPage());
    QWidget* row = page.findChild<QWidget*>(QStringLiteral("mapping_history"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->findChild<QPushButton*>(QStringLiteral("choice"))->text().startsWith(QStringLiteral("#saved-field")));
    EXPECT_NE(row->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(row->findChild<QLabel*>()->text(), QStringLiteral("History (Anamnese)"));
    // Counts with isVisibleTo because the page itself is never shown; isVisible would be false for
    // each button.
    const auto visibleButtons = [&page](const QString& name) {
        int count = 0;
        for (QPushButton* button : page.findChildren<QPushButton*>(name)) {
            count += button->isVisibleTo(&page) ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(visibleButtons("addNameField"), 1);
    EXPECT_EQ(visibleButtons("removeNameField"), 0);
    // With two slots there is still one add button, and one remove button appears; a single slot
    // offers none.
    page.addNameSlot();
    // Lets the event loop run so that the rebuilt rows have settled before the buttons are counted
    // again.
    test::spinFor(std::chrono::milliseconds(1));
    EXPECT_EQ(visibleButtons("addNameField"), 1);
    EXPECT_EQ(visibleButtons("removeNameField"), 1);
    page.removeNameSlot(0);
    EXPECT_EQ(page.patientNameSelectors().size(), 1);
    page.setPatientNameSeparator(", ");
    EXPECT_EQ(page.patientNameSeparator(), QStringLiteral(", "));
    test::endPendingWork();
}

}  // namespace
}  // namespace nuvra
