/*
 * Exercises the bar of template chips above a patient form, from the pure width calculation to
 * whole flows. Templates are seeded as rows on the fake server, loaded by the bar and offered as
 * chips or search results. Choosing one runs the apply hook, which here merges the template's
 * history into a real form notifier. The dialog goes the other way and turns the form's content
 * into a stored template. Restoring and clearing act on the same form, so several tests check
 * which patient and which fields they touch. The last test needs no server and fixes which of two
 * overlapping reloads wins.
 */
#include "content/quick_template_bar.h"
#include "content/quick_template_dialog.h"

#include "accounts/hosted_fixture.h"
#include "content/code_entry_list_editor.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "ui/app_translator.h"
#include "platform/pending_work.h"
#include "ui/snack_bar_messenger.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

QCoro::Task<QList<CategoryConfiguration>> categories(QList<CategoryConfiguration> list)
{
    co_return list;
}

CategoryConfiguration category(const QString& key, const QString& label, int order)
{
    CategoryConfiguration c;
    c.key = key;
    c.displayName = label;
    c.order = order;
    return c;
}

TEST(QuickTemplateBarTest, ChipsFitBeforeTheSumPassesTheWidthAndLeaveRoomForTheSearch)
{
    const QList<int> four{100, 100, 100, 100};  // 100 + 3 × 108 = 424 for all four
    struct Case {
        const char* name;
        QList<int> widths;
        int width;
        bool restIsEmpty;
        ChipLayout expected;
    };
    // All chips show without the search when their sum plus 2 fits, so 424 needs 426. Otherwise 2
    // + 198 come off the width first. At 425 that leaves 225: two chips take 208, three would take
    // 316, so two show. The flag for an empty rest matters too: templates without a chip call for
    // the search even at width 2000.
    const QList<Case> cases = {
        {"all fit exactly", four, 426, true, {4, false}},
        {"one pixel short: reserve for the search", four, 425, true, {2, true}},
        {"two beside the search", four, 2 + 198 + 208, true, {2, true}},
        {"one beside the search", four, 2 + 198 + 207, true, {1, true}},
        {"rest alone calls for the search", four, 2000, false, {4, true}},
        {"nothing fits", four, 150, true, {0, true}},
        {"no chips", {}, 500, true, {0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitChips(c.widths, c.width, c.restIsEmpty), c.expected);
    }
    // Widths from the chip font: a long name counts as 200.
    EXPECT_EQ(quickTemplateChipWidth(QString(200, QLatin1Char('W'))), 200);
    // A short name is checked against a range because its exact width depends on the font of the
    // machine; the long name above hits the cap and can be exact.
    const int shortWidth = quickTemplateChipWidth(QStringLiteral("OP"));
    EXPECT_GT(shortWidth, 30);
    EXPECT_LT(shortWidth, 80);
}

// Gives each test a signed-in user, patient 42 in the form and a host wide enough for several
// chips. A test seeds its templates first and then calls open(), because the bar loads the list at
// that point.
class QuickTemplateBarUiTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(QStringLiteral("hno@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userId);
        form.setPatientId(QStringLiteral("42"));
        host.resize(900, 120);
    }
    void TearDown() override
    {
        // The bar is a child of the host, and deleting it here takes it out of the host's
        // children, so it is not deleted twice. It goes while the form and the client still exist.
        // In a test that never opened one the pointer is null and the delete does nothing.
        delete bar;
        test::endPendingWork();
        HostedFixture::TearDown();
    }

    // Creates one row per name, paired with whether it carries a document map. The minute counts
    // down from 59, so the first name is the newest; this holds for up to 60 names. The ids run
    // t-1, t-2 and so on, and the history becomes "Text " plus the name, which lets a test see
    // which template was applied.
    void seed(const QList<std::pair<QString, bool>>& names)
    {
        QJsonArray rows;
        int minute = 59;
        for (const auto& [name, withMap] : names) {
            QJsonObject row{{"id", QStringLiteral("t-%1").arg(rows.size() + 1)},
                            {"user_id", userId},
                            {"name", name},
                            {"created_at", QStringLiteral("2026-01-01T10:%1:00Z").arg(minute--, 2, 10, QLatin1Char('0'))},
                            {"data", QJsonObject{{"history", QStringLiteral("Text ") + name}}}};
            if (withMap)
                row["doc_map"] = QJsonObject{{"doc_map_version", 1}, {"source_template_fingerprint", "f"}, {"gaps", QJsonArray{}}};
            rows.append(row);
        }
        fake.setRows(QStringLiteral("user_schnellvorlagen"), rows);
    }

    // Builds the bar in the host and returns once its first load is over. Call it once per test:
    // the host takes one layout, and a second call would overwrite the pointer that TearDown
    // deletes.
    QuickTemplatesList* open()
    {
        QuickTemplateBarHooks hooks;
        hooks.form = [this] { return &form; };
        // Stands in for the page's way of applying. It records the name and merges the history
        // alone, leaving the form's other fields as they were.
        hooks.apply = [this](QuickTemplate chosen) -> QCoro::Task<bool> {
            applied.append(chosen.name);
            form.mergeServerFields(QJsonObject{{"history", chosen.data.history}});
            co_return true;
        };
        hooks.clearBinding = [this] { ++cleared; };
        hooks.dialog.loadCategories = [] {
            return categories({category("history", "Anamnese", 2), category("icd", "ICD", 3),
                               category("zusatz", "Zusatz", 1), category("transcript", "Transkript", 0)});
        };
        // Short enough that a long press does not slow the test down.
        hooks.longPress = 50ms;
        bar = new QuickTemplatesList({}, hooks, &host);
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(bar);
        host.show();
        EXPECT_TRUE(waitUntil([&] { return !bar->isLoading(); }));
        return bar;
    }

    // Gives an empty string both when the host has no messenger and when no message is up, so
    // callers can poll it without a null check.
    QString lastMessage()
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(&host);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }

    // Waits for a visible widget of type T, either a top-level window itself or a child inside
    // one. Dialogs open asynchronously, so a single look would often come too early. An empty name
    // matches any. On a timeout the result is null, which is why callers assert it before use.
    template <typename T>
    T* waitForChild(const QString& name = {})
    {
        T* found = nullptr;
        waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* child = qobject_cast<T*>(top); child && (name.isEmpty() || top->objectName() == name) && top->isVisible())
                    found = child;
                else if (auto* inner = top->findChild<T*>(name); inner && inner->isVisible())
                    found = inner;
            }
            return found != nullptr;
        });
        return found;
    }

    QString userId;
    QWidget host;
    // The form receives the addresses of this and the next two members. Members are built in order
    // of declaration and destroyed in reverse, so they must stay above it.
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // With delays of hours no timed save falls due while a test runs, so edits to the form cause
    // no requests of their own.
    PatientFormNotifier form{&protection, &icd, &voice,
                             PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}}};
    QuickTemplatesList* bar = nullptr;
    QStringList applied;
    int cleared = 0;
};

TEST_F(QuickTemplateBarUiTest, WithoutTemplatesOnlyTheLabelledCreateButton)
{
    open();
    EXPECT_TRUE(bar->visibleChips().isEmpty());
    EXPECT_TRUE(bar->searchField()->isHidden());
    EXPECT_EQ(bar->createButton()->text(), tr("schnellvorlagen.addChipLabel"));
    EXPECT_TRUE(bar->recategorizeButton()->isHidden());  // the page gave no action
    // Rendering into a pixmap runs the paint code as well, which the checks on properties would
    // not reach.
    EXPECT_FALSE(bar->grab().isNull());
}

TEST_F(QuickTemplateBarUiTest, ChipsFollowTheWidthAndTheSearchFindsEveryTemplate)
{
    // Ages run from newest to oldest in this order. "NNH-OP" is older than " allgemein " and still
    // comes before it, so the pinned chips follow a fixed order and not their age. The blanks
    // around " allgemein " do not stop it from being recognised, and they stay in the shown name.
    seed({{"Brief Müller", true}, {"neu eins", false}, {" allgemein ", false}, {"NNH-OP", false}, {"alt", false}});
    open();
    const QStringList chipNames = [&] {
        QStringList names;
        for (QuickTemplateChip* chip : bar->visibleChips())
            names << chip->quickTemplate().name;
        return names;
    }();
    // Pinned first, then the newest without a map; the Word letter has no chip.
    EXPECT_EQ(chipNames, (QStringList{"NNH-OP", " allgemein ", "neu eins", "alt"}));
    EXPECT_FALSE(bar->searchField()->isHidden());  // for the Word letter
    EXPECT_TRUE(bar->createButton()->text().isEmpty());

    // Narrower: the chips that fit beside the search field.
    host.resize(420, 120);
    // The new size reaches the bar through layout events, which have to be handled before the
    // chips are counted.
    QApplication::processEvents();
    QList<int> widths;
    for (const QString& name : chipNames)
        widths << quickTemplateChipWidth(name);
    // Measured on the widget that holds the search field, since layout margins make it narrower
    // than the 420 of the host. The rest is not empty because "Brief Müller" has no chip.
    const ChipLayout expected = fitChips(widths, bar->findChild<QuickTemplateSearchField*>()->parentWidget()->width(), false);
    EXPECT_EQ(bar->visibleChips().size(), expected.count);
    // Guards the comparison above: were all four chips still to fit, it would say nothing about
    // narrowing.
    EXPECT_LT(expected.count, 4);

    QuickTemplateSearchField* search = bar->searchField();
    search->setFocus();
    // Blanks count as no query, so they must not list every template.
    QTest::keyClicks(search, "   ");
    EXPECT_TRUE(search->options().isEmpty());
    search->clear();
    // Upper case finds the mixed-case name, and the template without a chip can be reached this
    // way.
    QTest::keyClicks(search, "BRIEF");
    ASSERT_EQ(search->options().size(), 1);
    EXPECT_EQ(search->options()[0].name, "Brief Müller");
    EXPECT_TRUE(search->optionList()->isVisible());
    EXPECT_TRUE(search->hasFocus());  // the list never takes it
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_EQ(search->highlighted(), 0);
    EXPECT_TRUE(search->optionList()->item(0)->font().bold());
    // Return takes the highlighted option. Applying is asynchronous, hence the wait; afterwards
    // the field is empty and has given up the focus, ready for the next search.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return applied == QStringList{"Brief Müller"}; }));
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(search->hasFocus());
}

TEST_F(QuickTemplateBarUiTest, TheMenuEditsAndDeletesThroughTheStore)
{
    seed({{"Kontrolle", false}});
    open();
    ASSERT_EQ(bar->visibleChips().size(), 1);
    QuickTemplateChip* chip = bar->visibleChips()[0];
    // A long press opens the menu and applies nothing.
    QTest::mousePress(chip, Qt::LeftButton);
    // The button stays pressed until the menu is there. The release that follows must not count as
    // a click, or the long press would apply the template as well.
    ASSERT_TRUE(waitUntil([&] { return bar->openMenu() != nullptr; }));
    QTest::mouseRelease(chip, Qt::LeftButton);
    EXPECT_TRUE(applied.isEmpty());
    QMenu* menu = bar->openMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), tr("common.edit"));
    menu->actions()[1]->trigger();
    // Triggering an action from code does not close its menu, as a real click would, so the test
    // closes it itself.
    menu->close();

    QDialog* confirm = waitForChild<QDialog>(QStringLiteral("deleteTemplate"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    // The list empties once the deletion has gone through the store, and the request count then
    // shows that a single DELETE was sent.
    ASSERT_TRUE(waitUntil([&] { return bar->templates().isEmpty(); }));
    EXPECT_EQ(fake.requests("DELETE", QStringLiteral("/rest/v1/user_schnellvorlagen")).size(), 1);
    EXPECT_TRUE(waitUntil([&] {
        return lastMessage() == AppTranslator::of().translateWith("schnellvorlagen.templateDeleted",
                                                                  {{QStringLiteral("templateName"), QStringLiteral("Kontrolle")}});
    }));

    // A tap applies.
    seed({{"Kontrolle", false}});
    await(bar->reload());
    QTest::mouseClick(bar->visibleChips()[0], Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return applied == QStringList{"Kontrolle"}; }));
}

TEST_F(QuickTemplateBarUiTest, TheDialogStoresTheDocumentationAndStaysOpenOnAFailure)
{
    open();
    // Three kinds of field are mixed here: history has a category, while therapy and ebmleistung
    // have none. The stored template at the end shows what becomes of each.
    form.mergeServerFields(QJsonObject{{"history", "Schwindel"},
                                       {"therapy", "nicht in den Kategorien"},
                                       {"ebmleistung", "[{\"code\":\"09220\",\"description\":\"Grundpauschale\"}]"}});
    bar->createButton()->click();
    QuickTemplateDialog* dialog = waitForChild<QuickTemplateDialog>();
    ASSERT_NE(dialog, nullptr);
    // The dialog is visible before its categories have arrived, so the sections need a wait of
    // their own.
    ASSERT_TRUE(waitUntil([&] { return !dialog->sectionKeys().isEmpty(); }));
    EXPECT_EQ(dialog->title(), tr("schnellvorlagen.createFromCurrent"));
    // The order values alone do not decide: zusatz has 1 and history 2, yet history comes first.
    // The icd category is kept apart from the text sections because it is edited as a list of
    // codes.
    EXPECT_EQ(dialog->sectionKeys(), (QStringList{"history", "zusatz"}));  // no transcript
    EXPECT_EQ(dialog->codeSectionKeys(), (QStringList{"icd"}));
    EXPECT_EQ(dialog->sectionField(QStringLiteral("history"))->toPlainText(), "Schwindel");
    {
        // The text fields show emphasis and keep its markers.
        QPlainTextEdit* field = dialog->sectionField(QStringLiteral("zusatz"));
        // "Nystagmus " takes positions 0 to 9. The opening markers follow at 10 with length 2, the
        // word at 12 with length 6 and the closing markers at 18 with length 2.
        field->setPlainText(QStringLiteral("Nystagmus **rechts**"));
        const QTextBlock block = field->document()->firstBlock();
        QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
        // The ranges are sorted by start so that the checks below do not depend on the order in
        // which the highlighter produced them.
        std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        ASSERT_EQ(ranges.size(), 3);
        EXPECT_EQ(std::pair(ranges[0].start, ranges[0].length), std::pair(10, 2));
        EXPECT_NEAR(ranges[0].format.foreground().color().alphaF(), 0.25, 0.01);
        EXPECT_EQ(std::pair(ranges[1].start, ranges[1].length), std::pair(12, 6));
        EXPECT_EQ(ranges[1].format.fontWeight(), QFont::Bold);
        EXPECT_TRUE(ranges[1].format.fontUnderline());
        EXPECT_EQ(std::pair(ranges[2].start, ranges[2].length), std::pair(18, 2));
        EXPECT_EQ(field->toPlainText(), QStringLiteral("Nystagmus **rechts**"));
        // Emptied again so that the sample text does not end up in the template saved below.
        field->clear();
    }
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    // A name of blanks is as good as none and keeps saving off.
    QTest::keyClicks(dialog->nameField(), "   ");
    EXPECT_FALSE(dialog->saveButton()->isEnabled());

    // The two widths sit on either side of the switch: 619 still stacks the sections, 620 puts
    // them side by side.
    dialog->resize(619, 500);
    EXPECT_FALSE(dialog->sectionsSideBySide());
    dialog->resize(620, 500);
    EXPECT_TRUE(dialog->sectionsSideBySide());

    // The blanks around the name and the text are there to be trimmed; the stored row below has
    // neither.
    dialog->nameField()->setText(QStringLiteral("  Schwindel-Abklärung "));
    dialog->sectionField(QStringLiteral("zusatz"))->setPlainText(QStringLiteral("  Kopfimpuls-Test  "));
    // Makes the first save fail with a server error. The second save, through the button,
    // succeeds.
    fake.addFault({.method = "POST", .pathPrefix = QStringLiteral("/rest/v1/user_schnellvorlagen"), .status = 500,
                   .body = "{\"message\":\"down\"}"});
    await(dialog->save());
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(dialog->errorText().has_value());
    // The message with an empty reason serves as a prefix. The real text must start with it and be
    // longer, which proves that a reason is shown without fixing its wording.
    const QString withoutReason =
        AppTranslator::of().translateWith("schnellvorlagen.saveError", {{QStringLiteral("error"), QString()}});
    EXPECT_TRUE(dialog->errorText()->startsWith(withoutReason));
    EXPECT_GT(dialog->errorText()->size(), withoutReason.size());
    // After a failure the dialog must be usable again, with the entered text kept, or the doctor
    // could not retry.
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    EXPECT_FALSE(dialog->nameField()->isReadOnly());

    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return bar->templates().size() == 1; }));
    const QJsonObject stored = fake.rows(QStringLiteral("user_schnellvorlagen"))[0].toObject();
    EXPECT_EQ(stored["name"].toString(), "Schwindel-Abklärung");
    const QJsonObject data = stored["data"].toObject();
    EXPECT_EQ(data["history"].toString(), "Schwindel");
    EXPECT_EQ(data["therapy"].toString(), "");  // a new template starts empty
    // This field has no section in the dialog either, but unlike therapy it is carried over from
    // the form unchanged.
    EXPECT_EQ(data["ebmleistung"].toString(), "[{\"code\":\"09220\",\"description\":\"Grundpauschale\"}]");
    // A key outside the built-in fields is stored in the nested custom_fields object and not
    // beside history.
    EXPECT_EQ(data["custom_fields"].toObject()["zusatz"].toString(), "Kopfimpuls-Test");
    EXPECT_TRUE(waitUntil([&] {
        return lastMessage() == AppTranslator::of().translateWith("schnellvorlagen.templateSaved",
                                                                  {{QStringLiteral("name"), QStringLiteral("Schwindel-Abklärung")}});
    }));
}

TEST_F(QuickTemplateBarUiTest, DialogTitlesFollowWhatIsEdited)
{
    QuickTemplate editing;
    editing.id = QStringLiteral("t-1");
    editing.name = QStringLiteral("Alt");
    PatientFormData withText;
    withText.transcript = QStringLiteral("x");
    // Editing decides first, even with an empty prefill. Without a template to edit, a transcript
    // alone is enough for the title to speak of the current documentation. The dialogs are built
    // directly, without a bar.
    const QList<std::tuple<PatientFormData, std::optional<QuickTemplate>, QString>> cases = {
        {PatientFormData{}, editing, tr("schnellvorlagen.editTemplate")},
        {withText, std::nullopt, tr("schnellvorlagen.createFromCurrent")},
        {PatientFormData{}, std::nullopt, tr("schnellvorlagen.createNew")},
    };
    for (const auto& [prefill, edited, title] : cases) {
        QuickTemplateDialog dialog(prefill, edited);
        EXPECT_EQ(dialog.title(), title);
        EXPECT_EQ(dialog.nameField()->text(), edited ? edited->name : QString());
    }
}

TEST_F(QuickTemplateBarUiTest, RestoreUndoesTheLastApplicationAndClearKeepsTheTranscripts)
{
    seed({{"A", false}, {"B", false}});
    open();
    form.setSection(QStringLiteral("transcript"), QStringLiteral("Gespräch"), FieldUpdateSource::system);
    form.setSection(QStringLiteral("findings"), QStringLiteral("vorher"), FieldUpdateSource::doctorTyping);
    // Each application replaces the snapshot by the form as it was just before. After A and then B
    // it holds "Text A", so a restore goes back one step and not to the state before both.
    await(bar->applyTemplate(bar->templates()[0]));
    await(bar->applyTemplate(bar->templates()[1]));
    ASSERT_TRUE(bar->hasRestoreSnapshot());
    EXPECT_EQ(form.state().history, "Text B");
    // Set after the snapshot was taken, to show that a restore does not roll back a transcript
    // still being written.
    form.setSection(QStringLiteral("temporaryTranscript"), QStringLiteral("läuft"), FieldUpdateSource::system);

    // With a snapshot at hand this restores without asking and uses the snapshot up, so the next
    // press of the same button clears instead.
    await(bar->restoreOrClear());
    EXPECT_EQ(form.state().history, "Text A");  // before the second application
    EXPECT_EQ(form.state().findings, "vorher");
    EXPECT_EQ(form.state().transcript, "Gespräch");
    EXPECT_EQ(form.state().temporaryTranscript, "läuft");
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(bar->hasRestoreSnapshot());

    // Now the button clears, after asking.
    bar->clearButton()->click();
    QDialog* confirm = waitForChild<QDialog>(QStringLiteral("deleteData"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return form.state().history.isEmpty(); }));
    EXPECT_EQ(form.state().findings, "");
    EXPECT_EQ(form.state().transcript, "Gespräch");
    EXPECT_EQ(form.state().temporaryTranscript, "läuft");
    // One call from the restore and one from the clearing: both detach the template from the form.
    EXPECT_EQ(cleared, 2);

    // Only custom fields: nothing to clear.
    form.mergeServerFields(QJsonObject{{"custom_fields", QJsonObject{{"zusatz", "x"}}}});
    // Removes the message left by the clearing, so the text read below comes from the next call.
    if (SnackBarMessenger* messenger = SnackBarMessenger::of(&host))
        messenger->clear();
    await(bar->restoreOrClear());
    EXPECT_EQ(lastMessage(), tr("schnellvorlagen.noDataToDelete"));
    EXPECT_EQ(form.state().customFields.value(QStringLiteral("zusatz")).toString(), "x");
}

TEST_F(QuickTemplateBarUiTest, ASnapshotNeverRestoresIntoAnotherPatient)
{
    seed({{"A", false}});
    open();
    // This text belongs to patient 42 and goes into the snapshot. Were it restored after the
    // switch to 43, one patient's history would land in another's record.
    form.mergeServerFields(QJsonObject{{"history", "Patient 42"}});
    await(bar->applyTemplate(bar->templates()[0]));
    ASSERT_TRUE(bar->hasRestoreSnapshot());
    form.setPatientId(QStringLiteral("43"));
    form.mergeServerFields(QJsonObject{{"history", "Patient 43"}});
    bar->clearButton()->click();
    // Not restored: the button asks to clear instead.
    QDialog* confirm = waitForChild<QDialog>(QStringLiteral("deleteData"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(form.state().history, "Patient 43");
    // Cancelling must leave the new patient's text alone, neither cleared nor replaced by the
    // snapshot.
    confirm->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_TRUE(waitUntil([&] { return !confirm->isVisible(); }));
    EXPECT_EQ(form.state().history, "Patient 43");
}

// "Delete all data" is answered for the record it asked about: when the hotkey import opens
// another patient (or the same one anew, or the user signs out) while the question is up, nothing
// is cleared and the doctor is told.
TEST_F(QuickTemplateBarUiTest, ClearingAfterTheQuestionTouchesOnlyTheRecordItAskedAbout)
{
    // The function changes the form while the question is open, and the flag says whether a
    // confirmation may still clear it.
    struct Case {
        const char* name;
        std::function<void(PatientFormNotifier&)> meanwhile;
        bool cleared;
    };
    // Text added to the same open record does not cancel the clearing and is cleared along with
    // the rest. The two cases that end on patient 42 again show that comparing ids is not enough:
    // 42, 43, 42 has the same id at the end but is a newly opened record.
    const Case cases[] = {
        {"nothing changed", [](PatientFormNotifier&) {}, true},
        {"the live session added text", [](PatientFormNotifier& f) {
             f.applyServerResult(QStringLiteral(R"({"findings":"neu"})"));
         }, true},
        {"another patient opened", [](PatientFormNotifier& f) {
             f.setPatientId(QStringLiteral("43"));
             f.mergeServerFields(QJsonObject{{"history", "Patient 43"}});
         }, false},
        {"the same patient opened anew", [](PatientFormNotifier& f) {
             f.setPatientId(QStringLiteral("43"));
             f.setPatientId(QStringLiteral("42"));
             f.mergeServerFields(QJsonObject{{"history", "Patient 42 neu"}});
         }, false},
        {"signed out", [](PatientFormNotifier& f) {
             f.clearForSignOut();
             f.setPatientId(QStringLiteral("42"));
             f.mergeServerFields(QJsonObject{{"history", "Patient 42 neu"}});
         }, false},
    };
    seed({});
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.setPatientId(QStringLiteral("42"));
        form.mergeServerFields(QJsonObject{{"history", "Patient 42"}});
        // A message from the round before would end the wait below at once and be taken for this
        // round's answer.
        if (SnackBarMessenger* messenger = SnackBarMessenger::of(&host))
            messenger->clear();
        // The counter runs on through all rounds, so each round compares with its own starting
        // value.
        const int clearedBefore = cleared;
        bar->clearButton()->click();
        QDialog* confirm = waitForChild<QDialog>(QStringLiteral("deleteData"));
        ASSERT_NE(confirm, nullptr);
        c.meanwhile(form);
        // Taken after the change and before the confirmation, so a refused clearing can be
        // compared with the whole form as the doctor last saw it.
        const PatientFormData shown = form.state();
        const QString shownPatient = form.patientId();
        confirm->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
        ASSERT_TRUE(waitUntil([&] { return !lastMessage().isEmpty(); }));
        EXPECT_EQ(form.patientId(), shownPatient);
        if (c.cleared) {
            EXPECT_EQ(lastMessage(), tr("schnellvorlagen.dataDeleted"));
            EXPECT_EQ(form.state().history, "");
            EXPECT_EQ(form.state().findings, "");
            EXPECT_EQ(cleared, clearedBefore + 1);
        } else {
            EXPECT_EQ(lastMessage(), tr("schnellvorlagen.recordChanged"));
            EXPECT_EQ(form.state(), shown);
            EXPECT_EQ(cleared, clearedBefore) << "the template binding stays";
        }
        // Leaves the form without a patient, so that the next round opens 42 afresh instead of
        // setting an id that is already there.
        form.setPatientId(QString());
    }
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Answers with the list once the flag is set, looking every 5 ms. The flag and the counter are
// pointers because the test changes or reads them while the coroutine is suspended, so both must
// outlive it. If the flag is set from the start, it answers without sleeping.
QCoro::Task<QList<QuickTemplate>> slowList(QObject* owner, bool* release, QList<QuickTemplate> list, int* answered)
{
    while (!*release) {
        // A sleep that reports false ends the loop; going on could spin without any pause.
        const bool slept = co_await PendingWork::sleep(owner, std::chrono::milliseconds(5));
        if (!slept)
            break;
    }
    // Counted just before the list is handed over, so a test that sees the new count cannot yet
    // assume that the caller has dealt with the answer.
    ++*answered;
    co_return list;
}

TEST(QuickTemplateBarOrderUiTest, OnlyTheNewestReloadCounts)
{
    QObject owner;
    bool release = false;
    int calls = 0;
    QuickTemplate older;
    older.id = QStringLiteral("old");
    older.name = QStringLiteral("Veraltet");
    QuickTemplate newer;
    newer.id = QStringLiteral("new");
    newer.name = QStringLiteral("Aktuell");
    QuickTemplateBarHooks hooks;
    bool atOnce = true;
    int answered = 0;
    // The first call gets a list held back by the release flag, the second one that is ready at
    // once, so the answers arrive in the opposite order of the calls.
    hooks.load = [&]() {
        ++calls;
        // The first answer comes last.
        if (calls == 1)
            return slowList(&owner, &release, {older}, &answered);
        return slowList(&owner, &atOnce, {newer}, &answered);
    };
    QuickTemplatesList bar({}, hooks);
    // Neither reload is awaited, so both are under way together. Awaiting the first would hang, as
    // its flag is set further down.
    bar.reload();
    bar.reload();
    ASSERT_TRUE(test::waitUntil([&] { return answered == 1; }));
    ASSERT_EQ(bar.templates().value(0).id, "new");
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return answered == 2; }));
    // Gives the bar time to receive the late answer after it was counted. Without this pause the
    // check could pass before the old list had any chance to replace the new one.
    test::spinFor(std::chrono::milliseconds(10));
    ASSERT_EQ(bar.templates().size(), 1);
    EXPECT_EQ(bar.templates()[0].id, "new");
}

}  // namespace
}  // namespace nuvra
