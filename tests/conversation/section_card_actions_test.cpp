/*
 * Drives single section cards, and a small list of them, through copying, clearing, retrying, code
 * suggestions and gap filling, with a fake backend receiving the usage events. The fixture closes
 * a loop: text goes into the form holder, the card is built from it, edits on the card go back
 * through its callback, and each change of the holder is pushed into the card again. Assertions
 * therefore read the holder for what was written and the backend for what was recorded. Dialogs
 * and events arrive asynchronously, so a test waits for them before it looks.
 */
#include "conversation/section_card.h"

#include "fakes/fake_backend.h"
#include "patients/hosted_workspace.h"
#include "platform/http_client.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "conversation/code_autocomplete_field.h"
#include "conversation/section_card_entries.h"
#include "content/code_matcher.h"
#include "record/code_section.h"
#include "conversation/section_card_list.h"
#include "patients/usage_events_service.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Accepts any row and reports success at once, so a save that does run neither needs a server nor
// brings an error into a test.
QCoro::Task<std::expected<void, AppError>> keepRows(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

// Shared by all tests here. The widgets live under one real window, because focus, dialogs and
// layout widths are part of what is checked.
class SectionCardActionsTest : public ::testing::Test {
protected:
    SectionCardActionsTest()
    {
        // The backend has to listen before anything asks for its address; the service below gets
        // that address through a lambda and not as a fixed string.
        EXPECT_TRUE(backend.listen());
        hosted.signIn();
        // The service instance is global and this one captures the fixture and its HTTP client, so
        // it must not outlive them; the destructor takes it out again.
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(BackendServiceOptions{
            .baseUrl = [this] { return backend.httpBase().toString(); }, .http = &hosted.http}));
        window.resize(600, 500);
        window.show();
        // The copy events are expected to carry this id as their patient_id.
        holder.setPatientId(QStringLiteral("p1"));
    }
    ~SectionCardActionsTest() override
    {
        // Pending work is ended while the service, the backend and the holder all still exist.
        // Members are destroyed only after this body has run.
        test::endPendingWork();
        UsageEventsService::setInstance(nullptr);
    }

    // Builds a card wired to the holder in both directions and places it in the window, which owns
    // it. A test may delete the card earlier.
    SectionCard* make(const QString& key, const QString& text, const QString& title)
    {
        // The text goes into the holder first, so holder and card start out equal. The system
        // source marks it as not typed by the doctor, unlike the card's own edits below.
        holder.setSection(key, text, FieldUpdateSource::system);
        auto* card = new SectionCard(
            key, title, text, [this, key](const QString& value) { holder.setSection(key, value, FieldUpdateSource::doctorTyping); },
            &holder, {}, &window);
        column->addWidget(card);
        card->show();
        // The card is the context object of the connection, so deleting the card also ends the
        // updates to it. The key is captured by value, since the caller's string may be a
        // temporary.
        QObject::connect(&holder, &PatientFormNotifier::changed, card,
                         [this, card, key] { card->setSectionText(holder.state().sectionByKey(key)); });
        return card;
    }
    // Rereads the requests on each call and keeps only those of type copy_field, so other usage
    // events do not disturb the count. The list covers the whole test, not just the latest copy.
    QList<QJsonObject> copyEvents() const
    {
        QList<QJsonObject> events;
        for (const auto& request : backend.requests(QStringLiteral("/events"))) {
            const QJsonObject event = request.jsonBody().object();
            if (event.value("event_type") == QLatin1String("copy_field"))
                events << event;
        }
        return events;
    }
    // Repeats the lookup by object name until the dialog is visible; a closed dialog that still
    // exists does not end the wait. The result is null if there is no such dialog when the wait
    // ends, so callers assert on it first.
    QDialog* openDialog() const
    {
        QDialog* found = nullptr;
        test::waitUntil([&] {
            found = window.findChild<QDialog*>(QStringLiteral("clearCategoryConfirm"));
            return found && found->isVisible();
        });
        return found;
    }

    // Order matters from here on: the holder takes the addresses of protection, icd and voice, so
    // it is declared after them and destroyed before them.
    fakes::FakeBackend backend;
    test::HostedWorkspace hosted;
    QWidget window;
    // Created with the window as parent, which makes it the window's layout and leaves its
    // deletion to the window.
    QVBoxLayout* column = new QVBoxLayout(&window);
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // Delays of hours keep the debounced save from firing during a test; the checks look at the
    // state in memory.
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = &keepRows}};
};

// Runs one table of texts through copyToClipboard and compares both results of a copy: the
// clipboard text and the usage event.
TEST_F(SectionCardActionsTest, WhatACopyPutsOnTheClipboardAndRecords)
{
    const QString consent = QStringLiteral("Der Patient hat eingewilligt.");
    const QString duration = QStringLiteral("Dauer des Gesprächs: 03:05");
    struct Case {
        const char* name;
        const char* key;
        QString text;
        std::optional<QString> gender;
        std::optional<QString> extraLine;
        QString copied;
    };
    // The extra line is appended for history and recommendation, not for findings, and not twice
    // when the text already ends with it. In the gap rows [[g:Er|Sie]] gives "Sie" for f and "Er"
    // for m, [[?:Hinweis]] vanishes, [[=Schmerzen]] leaves its word and [[Seite]] only blanks.
    // Code lists become one line per entry with trimmed parts: " J03.9 " and " Tonsillitis " give
    // "J03.9: Tonsillitis", a blank code drops its entry, and a missing description leaves the
    // code without a colon.
    const QList<Case> cases = {
        {"consent added", "history", "Halsschmerzen seit gestern", std::nullopt, consent,
         "Halsschmerzen seit gestern\n" + consent},
        {"consent once", "history", "Halsschmerzen.\n" + consent, std::nullopt, consent, "Halsschmerzen.\n" + consent},
        {"consent alone", "history", "", std::nullopt, consent, consent},
        {"duration on the recommendation", "recommendation", "Kontrolle in 1 Woche", std::nullopt, duration,
         "Kontrolle in 1 Woche\n" + duration},
        {"no line for other sections", "findings", "Rachen gerötet", std::nullopt, consent, "Rachen gerötet"},
        {"emphasis goes, a lone star stays", "findings", "**Wichtig**: *leicht* gerötet, 2 * täglich", std::nullopt,
         std::nullopt, "Wichtig: leicht gerötet, 2 * täglich"},
        {"gender blocks for f", "findings", "[[g:Er|Sie]] klagt[[?:Hinweis]] über [[=Schmerzen]], [[Seite]]",
         QStringLiteral("f"), std::nullopt, "Sie klagt über Schmerzen,       "},
        {"gender blocks for m", "findings", "[[g:Er|Sie]] klagt", QStringLiteral("m"), std::nullopt, "Er klagt"},
        {"codes as lines", "icd",
         R"([{"code":" J03.9 ","description":" Tonsillitis "},{"code":" ","description":"ohne Code"},{"code":"H66.9","description":""}])",
         std::nullopt, std::nullopt, "J03.9: Tonsillitis\nH66.9"},
        {"no entry with a code", "ebmleistung", R"([{"code":"","description":"nur Text"}])", std::nullopt, std::nullopt, ""},
    };
    int expectedEvents = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionCard* card = make(QString::fromLatin1(c.key), c.text, QStringLiteral("Titel"));
        SectionCardInputs inputs;
        inputs.gender = c.gender;
        card->setInputs(inputs);
        // The line is offered in every row, also where the section must ignore it; that is what
        // the "no line for other sections" row relies on.
        card->setCopyExtraLine([line = c.extraLine] { return line; });
        // Emptied first, so the text of the previous row cannot pass for this one's.
        QGuiApplication::clipboard()->clear();
        card->copyToClipboard();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
        // Every row counts, also the one whose copied text is empty: that copy is still expected
        // to record an event.
        ++expectedEvents;
        // The event travels over HTTP and arrives later than the clipboard text. Waiting for the
        // exact number also makes the last event the one of this row.
        ASSERT_TRUE(test::waitUntil([&] { return copyEvents().size() == expectedEvents; }));
        const QJsonObject event = copyEvents().last();
        EXPECT_EQ(event.value("category").toString(), QString::fromLatin1(c.key));
        EXPECT_EQ(event.value("patient_id").toString(), QStringLiteral("p1"));
        // The length is that of the copied text, not of the source: "[[g:Er|Sie]] klagt" has 18
        // characters but counts as 8 for "Er klagt". The default of -1 keeps a missing field from
        // passing as the 0 of the empty row.
        EXPECT_EQ(event.value("char_count").toInt(-1), c.copied.size());
        // Without this the old card would stay connected and take the next row's text when the
        // same section is set again.
        delete card;
    }
}

// Covers three ways of saying no, then the yes, then a card that is deleted while its question is
// open.
TEST_F(SectionCardActionsTest, ClearingAsksAndOnlyAYesEmptiesTheSection)
{
    SectionCard* card = make(QStringLiteral("findings"), QStringLiteral("Rachen gerötet"), QStringLiteral("Befund"));
    for (const char* way : {"cancel", "escape", "closed"}) {
        SCOPED_TRACE(way);
        // The task is started but not awaited yet: it ends only once the dialog is answered, so
        // awaiting it here would leave nobody to press the button.
        auto asking = card->confirmAndClear();
        QDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), AppTranslator::of().translate("category.clearConfirmTitle"));
        if (QByteArrayView(way) == "cancel")
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        else if (QByteArrayView(way) == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        // Only after the task has finished is it certain that a refusal wrote nothing.
        test::await(std::move(asking));
        EXPECT_EQ(holder.state().findings, QStringLiteral("Rachen gerötet"));
    }
    auto asking = card->confirmAndClear();
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    test::await(std::move(asking));
    EXPECT_EQ(holder.state().findings, QString());
    // Clearing reaches the holder as the doctor's own edit, so the emptied section is locked like
    // a typed one.
    EXPECT_TRUE(protection.isLocked(QStringLiteral("findings")));

    // The card goes while it asks: nothing is written, nothing breaks.
    SectionCard* other = make(QStringLiteral("therapy"), QStringLiteral("Ibuprofen"), QStringLiteral("Therapie"));
    auto orphan = other->confirmAndClear();
    // Proves that the question was really open when the card is deleted, so the task has to finish
    // without its card.
    ASSERT_NE(openDialog(), nullptr);
    delete other;
    test::await(std::move(orphan));
    EXPECT_EQ(holder.state().therapy, QStringLiteral("Ibuprofen"));
}

TEST_F(SectionCardActionsTest, TheListGivesEveryCardItsCopyClearAndRetry)
{
    // Lives on the stack although the layout below gives it the window as parent. It is destroyed
    // at the end of the test, before the window, and so is not deleted twice.
    SectionCardList list({}, &holder);
    column->addWidget(&list);
    CategoryConfiguration findings;
    findings.key = QStringLiteral("findings");
    findings.displayName = QStringLiteral("Befund");
    // Not loading, no error and one category, which yields exactly the card looked up below.
    list.setCategories(ReportCategoriesState{false, std::nullopt, {findings}});
    PatientFormData record;
    record.findings = QStringLiteral("Rachen gerötet");
    list.setRecord(record);
    QStringList retried;
    list.setRetryAction([&retried](const QString& key) { retried << key; });
    SectionCard* card = list.cardFor(QStringLiteral("findings"));
    ASSERT_NE(card, nullptr);
    // The buttons are checked with the pointer over the card. The event is sent directly, so the
    // result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->copyButton()->isVisibleTo(card));
    EXPECT_TRUE(card->clearButton()->isVisibleTo(card));
    EXPECT_TRUE(card->retryButton()->isVisibleTo(card));
    SectionCardInputs inputs;
    // A click on a disabled button does nothing in Qt, so retry has to be enabled before the click
    // can reach the action.
    inputs.retryEnabled = true;
    list.setInputs(inputs);
    card->retryButton()->click();
    EXPECT_EQ(retried, QStringList{QStringLiteral("findings")});
    // A section whose re-run is in flight is busy and offers no second one.
    list.setRecategorizing({QStringLiteral("findings")});
    EXPECT_TRUE(card->inputs().regenerating);
    EXPECT_FALSE(card->retryButton()->isVisibleTo(card));
    // An empty set ends the busy state, and the button must be usable again without the inputs
    // being set anew.
    list.setRecategorizing({});
    EXPECT_TRUE(card->retryButton()->isEnabled());

    // The list asks with the section's key. The line is offered for findings on purpose: this
    // section takes none, so the clipboard must hold the bare text.
    list.setCopyExtraLine([](const QString& key) -> std::optional<QString> {
        return key == QLatin1String("findings") ? std::optional<QString>(QStringLiteral("nicht angehängt")) : std::nullopt;
    });
    card->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Rachen gerötet"));
    card->clearButton()->click();
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Answered with cancel so that no question is left open when the list goes out of scope.
    dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    column->removeWidget(&list);
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Walks each code section through typing, Escape, a mouse pick and a keyboard pick. The focus must
// stay in the field all the way, because the card is still expected to be editing after each pick.
TEST_F(SectionCardActionsTest, CodeFieldsSuggestFromTheirSectionsCatalogueWithoutTakingTheFocus)
{
    struct Case {
        const char* key;
        const char* typed;
        QString code;
        QString description;
    };
    const QList<Case> cases = {
        {"icd", "J03.9", "J03.9", "Akute Tonsillitis o.n.A."},
        {"ebmleistung", "09320", "09320", "Tonschwellenaudiometrie"},
        {"privatleistung", "1403", "1403", "Tonschwellenaudiometrie, auch beidseitig"},
    };
    // A widget has keyboard focus only in an active window, so the focus checks below would fail
    // without this.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        SectionCard* card = make(key, QStringLiteral("[]"), key);
        CodeMatcher* matcher = SectionCard::codeMatcherFor(key);
        ASSERT_NE(matcher, nullptr);
        // The catalogue loads in the background; text typed before it is there could find no
        // suggestions.
        ASSERT_TRUE(test::waitUntil([&] { return matcher->isLoaded(); }));
        // The empty code list opens its editor with one row to type into.
        ASSERT_TRUE(card->codeEditor()->isVisible());
        card->codeEditor()->addButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return card->codeEditor()->rowCount() == 1 && card->codeEditor()->codeField(0)->hasFocus(); }));
        auto* field = qobject_cast<CodeAutocompleteField*>(card->codeEditor()->codeField(0));
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        ASSERT_TRUE(field->isSuggesting());
        ASSERT_FALSE(field->suggestions().isEmpty());
        EXPECT_EQ(field->suggestions().first().code, c.code);
        EXPECT_LE(field->suggestionList()->height(), CodeAutocompleteField::kMaxListHeight);
        EXPECT_LE(field->suggestionList()->width(), window.width());
        // Each row shows its code and its description whole: the window has room for them.
        QApplication::processEvents();
        // Relies on the events processed just before, which let the layout settle. Rows are
        // compared with suggestions by index, so both must be in the same order.
        for (int i = 0; i < field->suggestionList()->count(); ++i) {
            QWidget* row = field->suggestionList()->itemWidget(field->suggestionList()->item(i));
            for (QLabel* label : row->findChildren<QLabel*>()) {
                // A label narrower than the advance of its text would be showing it cut off.
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
            }
            QStringList texts;
            for (QLabel* label : row->findChildren<QLabel*>())
                texts << label->text();
            EXPECT_TRUE(texts.contains(field->suggestions()[i].code)) << texts.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(texts.contains(field->suggestions()[i].description)) << texts.join(QLatin1Char('|')).toStdString();
        }
        // Escape closes the list and keeps the text; typing opens it again.
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_FALSE(field->isSuggesting());
        EXPECT_EQ(field->text(), QString::fromLatin1(c.typed));
        // The last character is removed and typed again, for example J03.9, J03. and J03.9, so the
        // text really changes but ends up the same and must give the same first suggestion.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString::fromLatin1(c.typed).right(1));
        ASSERT_TRUE(field->isSuggesting());
        ASSERT_EQ(field->suggestions().first().code, c.code);

        // A click on the first row takes it: the field and the card keep the edit.
        QListWidget* list = field->suggestionList();
        // Item rectangles are in viewport coordinates, and the viewport is also the widget that
        // receives the mouse events of a list.
        const QPoint at = list->visualItemRect(list->item(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        EXPECT_FALSE(field->isSuggesting());
        EXPECT_TRUE(field->hasFocus());
        EXPECT_TRUE(card->isEditing());
        EXPECT_EQ(field->text(), c.code);
        EXPECT_EQ(card->codeEditor()->descriptionField(0)->text(), c.description);
        // Read back from the holder and not from the fields, which shows that the pick went
        // through the card's callback as one complete entry.
        const QList<CodeEntry> written = parseCodeEntries(holder.state().sectionByKey(key));
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written[0].code, c.code);
        EXPECT_EQ(written[0].description, c.description);

        // Down and Enter take the highlighted row, then the field submits and the editor moves on.
        field->clear();
        // Three characters, such as J03 from J03.9, match more loosely and make a second row
        // likely.
        QTest::keyClicks(field, QString::fromLatin1(c.typed).left(3));
        ASSERT_TRUE(field->isSuggesting());
        // Takes the second suggestion, or the first when there is only one. The keys below match
        // this: the first Down highlights the first row, and another follows only if there is a
        // second.
        const CodeEntry second = field->suggestions().value(1, field->suggestions().first());
        QTest::keyClick(field, Qt::Key_Down);
        if (field->suggestions().size() > 1)
            QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(card->codeEditor()->codeField(0)->text(), second.code);
        EXPECT_EQ(card->codeEditor()->descriptionField(0)->text(), second.description);
        EXPECT_TRUE(card->isEditing());
        delete card;
    }
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// A tap remembers where its token was when it was pressed. Filling has to check that the token is
// still there, or it would overwrite other text.
TEST_F(SectionCardActionsTest, AGapIsFilledOnlyWhereItsTokenStillIs)
{
    const QString text = QStringLiteral("Trommelfell [[Seite]] gerötet");
    SectionCard* card = make(QStringLiteral("findings"), text, QStringLiteral("Befund"));
    const qsizetype start = text.indexOf(QStringLiteral("[["));
    // "Trommelfell " is 12 characters long, so the token spans 12 to 21. With "Links: " put in
    // front it moves to 19, and the old span then covers "elfell [[".
    const PlaceholderTap tap{TemplateGapKind::free, start, start + 9, QStringLiteral("[[Seite]]"), QStringLiteral("Seite"),
                             std::nullopt, std::nullopt};
    // Edited elsewhere meanwhile: the token moved, nothing is written.
    holder.setSection(QStringLiteral("findings"), QStringLiteral("Links: Trommelfell [[Seite]] gerötet"),
                      FieldUpdateSource::system);
    card->applyGap(tap, QStringLiteral("rechts"));
    EXPECT_EQ(holder.state().findings, QStringLiteral("Links: Trommelfell [[Seite]] gerötet"));
    // While the editor is open nothing is filled either.
    holder.setSection(QStringLiteral("findings"), text, FieldUpdateSource::system);
    card->enterEditMode();
    card->applyGap(tap, QStringLiteral("rechts"));
    EXPECT_EQ(holder.state().findings, text);
    // Ends the edit without a change, so the same tap, refused a moment ago, fits the text again
    // and is carried out.
    card->commitEdit();
    card->applyGap(tap, QStringLiteral("rechts"));
    EXPECT_EQ(holder.state().findings, QStringLiteral("Trommelfell rechts gerötet"));
}

}  // namespace
}  // namespace nuvra
