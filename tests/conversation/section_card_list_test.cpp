/*
 * Checks the column of section cards, first as plain data and then as live widgets. The data tests
 * turn categories, a record and the insurance type into a list of entries and compare it as text.
 * The widget tests feed the list whole records, as a server frame would, and check that cards are
 * reused, that an open editor is left alone and that clicks and keys reach the right card. Where a
 * holder is connected, edits go from the card into it and come back as a new record.
 */
#include "conversation/section_card_list.h"

#include "platform/ordered_json.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "settings/referral_program.h"
#include "conversation/section_card_entries.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "conversation/section_card_pieces.h"
#include "conversation/section_card_read_view.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// An order left out becomes 999, which sorts the category behind those with a smaller number.
CategoryConfiguration category(const QString& key, const QString& name, int order = 999)
{
    CategoryConfiguration c;
    c.key = key;
    c.displayName = name;
    c.order = order;
    return c;
}

// The column as text: cards by key, "-" for a separator, "notes:" and "empty:" entries.
QStringList column(const QList<SectionListEntry>& entries)
{
    QStringList out;
    for (const SectionListEntry& entry : entries) {
        switch (entry.kind) {
        case SectionListEntry::Kind::card:
            // A card without text ends at the equals sign, as in "therapy=", so an empty card can
            // be told from one that is absent.
            out << entry.key + "=" + entry.text;
            break;
        case SectionListEntry::Kind::separator:
            out << "-";
            break;
        case SectionListEntry::Kind::billingNotes:
            out << "notes:" + entry.text;
            break;
        case SectionListEntry::Kind::placeholder:
            out << "empty:" + entry.text;
            break;
        }
    }
    return out;
}

// Each row gives the categories in an arbitrary order and states the whole resulting column,
// separators included, so a surplus entry fails as surely as a missing one.
TEST(SectionCardListTest, TheColumnFollowsTheCategoriesAndTheInsurance)
{
    PatientFormData record;
    record.history = "Husten";
    record.ebmleistung = "03000";
    record.privatleistung = "1";
    record.transcript = "Gespräch";
    // Three kinds of absence matter here: a key that is present but empty, a key with a null
    // value, and a key that is not there at all.
    record.customFields = QJsonObject{{"ebm_billing_messages", ""},
                                      {"billing_messages", R"(["alt"])"},
                                      {"privat_billing_messages", R"(["Hinweis"])"},
                                      {"nasenbefund", "frei"},
                                      {"weg", QJsonValue::Null}};
    struct Case {
        const char* name;
        QList<CategoryConfiguration> categories;
        PatientType type;
        QStringList shown;
    };
    // In the first row the orders 999, 3, 1, 2 come out as therapy, diagnosis, history, findings.
    // The insurance type drops the other type's billing section, and the notes stand right after
    // the card they belong to. Among the custom keys "neu", which the record does not have, still
    // gets an empty card, while "weg" with its null value and the transcript get none.
    const Case cases[] = {
        {"order, then 999 last",
         {category("findings", "Befund"), category("history", "Anamnese", 3), category("therapy", "Therapie", 1),
          category("diagnosis", "Diagnose", 2)},
         PatientType::gkv,
         {"therapy=", "-", "diagnosis=", "-", "history=Husten", "-", "findings="}},
        // The first notes key is present (empty), so the older one is not read.
        {"statutory", {category("ebmleistung", "EBM", 1), category("privatleistung", "GOÄ", 2)}, PatientType::gkv,
         {"ebmleistung=03000"}},
        {"private", {category("ebmleistung", "EBM", 1), category("privatleistung", "GOÄ", 2), category("history", "A", 3)},
         PatientType::privat,
         {"privatleistung=1", "-", "notes:[\"Hinweis\"]", "-", "history=Husten"}},
        {"custom keys and transcript",
         {category("nasenbefund", "Nase", 1), category("neu", "Neu", 2), category("weg", "Weg", 3),
          category("transcript", "Transkript", 4)},
         PatientType::gkv,
         {"nasenbefund=frei", "-", "neu="}},
        // A practice's own "Befund" beside the findings is a card of its own; a repeated key is one.
        {"keyed by section",
         {category("findings", "Befund", 1), category("befund_custom", "Befund", 2), category("findings", "Befund 2", 3)},
         PatientType::gkv,
         {"findings=", "-", "befund_custom="}},
        {"nothing", {}, PatientType::gkv, {"empty:Gespräch"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(column(buildSectionCards(c.categories, record, c.type, false)), c.shown) << c.name;
    // The last argument says that the record is still loading; without categories the column then
    // stays empty instead of showing the placeholder.
    EXPECT_TRUE(buildSectionCards({}, record, PatientType::gkv, true).isEmpty()) << "no placeholder while loading";

    // With the newer key gone the older billing_messages is read, so "alt" appears, which the
    // statutory row above did not show.
    record.customFields.remove("ebm_billing_messages");
    EXPECT_EQ(column(buildSectionCards({category("ebmleistung", "EBM")}, record, PatientType::gkv, false)),
              (QStringList{"ebmleistung=03000", "-", "notes:[\"alt\"]"}));
    EXPECT_EQ(parseBillingMessages(R"(["a", "b"])"), (QStringList{"a", "b"}));
    // Anything but a JSON array, whether an object or plain text, counts as no messages and not as
    // an error.
    EXPECT_TRUE(parseBillingMessages(R"({"a": 1})").isEmpty());
    EXPECT_TRUE(parseBillingMessages("kein JSON").isEmpty());
}

// The patient type selector needs loaded categories, no error and at least one billing section.
// The gender selector needs a gender already set or a flag that is true; an unknown flag counts as
// no.
TEST(SectionCardListTest, SelectorsOfThePage)
{
    EXPECT_FALSE(showPatientTypeSelector({true, std::nullopt, {category("ebmleistung", "EBM")}}));
    EXPECT_FALSE(showPatientTypeSelector({false, QStringLiteral("down"), {category("ebmleistung", "EBM")}}));
    EXPECT_TRUE(showPatientTypeSelector({false, std::nullopt, {category("privatleistung", "GOÄ")}}));
    EXPECT_FALSE(showPatientTypeSelector({false, std::nullopt, {category("history", "A")}}));
    EXPECT_TRUE(showGenderSelector(QStringLiteral("f"), std::nullopt));
    EXPECT_TRUE(showGenderSelector(std::nullopt, true));
    EXPECT_FALSE(showGenderSelector(std::nullopt, false));
    EXPECT_FALSE(showGenderSelector(std::nullopt, std::nullopt));
}

// Follows one list from loading through an error to cards, then to the placeholder in its
// different states, using the same widgets throughout.
TEST(SectionCardListUiTest, AFrameTouchesOnlyTheChangedCardsAndNeverAnOpenEditor)
{
    QStringList changed;
    // Collects what the list reports as edits. Text that arrives with a record must never show up
    // here.
    SectionCardList list([&](const QString& key, const QString& text) { changed << key + "=" + text; });
    list.resize(600, 800);
    list.show();
    EXPECT_TRUE(list.isShowingLoading());
    list.setCategories({false, QStringLiteral("timeout"), {}});
    EXPECT_EQ(list.statusText(), AppTranslator::of().translateWith("error.loadingWithCategory", {{"error", "timeout"}}));
    // Checked apart from the translation, so the error text must appear whatever the wording
    // before it.
    EXPECT_TRUE(list.statusText().endsWith(": timeout"));
    EXPECT_FALSE(list.isShowingLoading());
    list.setCategories({false, std::nullopt,
                        {category("history", "Anamnese", 1), category("findings", "Befund", 2)}});
    PatientFormData record;
    record.history = "Husten";
    list.setRecord(record);
    // The pointers are kept to prove later that the next record updates these very cards instead
    // of building new ones.
    SectionCard* history = list.cardFor("history");
    SectionCard* findings = list.cardFor("findings");
    ASSERT_TRUE(history && findings);
    EXPECT_EQ(history->title(), "Anamnese");
    history->enterEditMode();
    history->editor()->moveCursor(QTextCursor::End);
    history->editor()->insertPlainText(" und Fieber");
    QTextCursor cursor = history->editor()->textCursor();
    // Position 3 is neither the start nor the end. Setting the editor's text again would move the
    // cursor, so this value shows whether the editor was touched.
    cursor.setPosition(3);
    history->editor()->setTextCursor(cursor);
    // The insertion is reported at once, while the editor is still open, and as a single change.
    ASSERT_EQ(changed, QStringList{"history=Husten und Fieber"});

    // The record now disagrees with the open editor in one section and brings new text for the
    // other. Only the second may show up on its card.
    record.history = "Husten (Server)";
    record.findings = "Rachen gerötet";
    list.setRecord(record);
    EXPECT_EQ(list.cardFor("history"), history) << "cards are reused";
    EXPECT_EQ(list.cardFor("findings"), findings);
    EXPECT_EQ(history->editor()->toPlainText(), "Husten und Fieber");
    EXPECT_EQ(history->editor()->textCursor().position(), 3);
    // Replacing the whole text of a QPlainTextEdit clears its undo history, so a step still
    // available shows that the typed text was not set anew.
    EXPECT_TRUE(history->editor()->document()->isUndoAvailable());
    EXPECT_EQ(findings->text(), "Rachen gerötet");
    // Still only the typed change: taking over text from a record must not be reported back as an
    // edit, or each frame would cause another write.
    EXPECT_EQ(changed.size(), 1) << changed.join('|').toStdString();

    // No card left: the placeholder, told whether a transcript exists, animated while a recording runs.
    list.setCategories({false, std::nullopt, {}});
    EXPECT_EQ(list.cardFor("history"), nullptr);
    // Looked up anew on each call, so the checks do not hold on to a label that the list may have
    // replaced.
    const auto emptyText = [&] { return list.findChild<QLabel*>("sectionsEmptyText"); };
    ASSERT_TRUE(emptyText()->isVisibleTo(&list));
    EXPECT_EQ(emptyText()->text(), AppTranslator::of().translate("conversation.noDataMessage"));
    record.transcript = "Guten Tag";
    list.setRecord(record);
    EXPECT_EQ(emptyText()->text(), AppTranslator::of().translate("conversation.recordingRunningMessage"));
    list.setViewLoading(true);
    EXPECT_FALSE(emptyText()->isVisibleTo(&list)) << "nothing while the record loads";
    list.setViewLoading(false);
    // The transcript is still set, so this also shows that a running recording takes precedence
    // over the text message.
    list.setRecordingState(RecordingStateData{}.copyWith({.state = RecordingState::recording}));
    EXPECT_TRUE(list.recordingPlaceholder()->isVisibleTo(&list));
    EXPECT_EQ(list.recordingPlaceholder()->titleText(), AppTranslator::of().translate("conversation.recordingEmptyTitle"));
    // Grabbing renders the widget, so the placeholder's painting runs once as well.
    EXPECT_FALSE(list.grab().isNull());
}

// Takes any row and reports success, so that no save can fail or need a server in these tests.
QCoro::Task<std::expected<void, AppError>> writeNothing(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

// As on the conversation page: the column in a scroll area, every edit into the record and back.
class SectionCardClickUiTest : public ::testing::Test {
protected:
    // The connection is made before the categories are set, so each later change of the holder
    // reaches the cards as a full record.
    SectionCardClickUiTest()
    {
        holder.setPatientId("p1");
        scroll.setWidgetResizable(true);
        // The scroll area takes ownership of the list and deletes it with itself, which is why the
        // list is a bare pointer.
        scroll.setWidget(list);
        scroll.resize(600, 900);
        scroll.show();
        // The clicks are sent to the native window, so it has to exist and be on screen first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scroll));
        QObject::connect(&holder, &PatientFormNotifier::changed, list, [this] { list->setRecord(holder.state()); });
        list->setCategories({false, std::nullopt,
                             {category("history", "Anamnese", 1), category("findings", "Befund", 2),
                              category("diagnosis", "Diagnose", 3)}});
    }
    ~SectionCardClickUiTest() override { holder.reset(); }

    // A click as the window system delivers it: the press, what the event loop does after it, the
    // release at the same place on the screen.
    void clickAt(SectionCard* card, QPoint at)
    {
        // Sending to the window and not to the card lets Qt find the widget under the point
        // itself, together with the focus change a real press causes.
        QWindow* window = scroll.windowHandle();
        // Worked out once, before the press. If the layout moves in between, the release still
        // comes at the same place in the window and not at the card's new position.
        const QPoint inWindow = window->mapFromGlobal(card->mapToGlobal(at));
        QTest::mousePress(window, Qt::LeftButton, {}, inWindow);
        // Gives the focus change and the new layout time to happen between press and release,
        // where a moving card could lose the click.
        test::spinFor(std::chrono::milliseconds(20));
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow);
        test::spinFor(std::chrono::milliseconds(20));
    }

    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // Declared after the three objects it points to and before the scroll area, so the cards go
    // first when the fixture is destroyed, then the holder, then those objects.
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = std::chrono::seconds(10),
                                                          .maxSaveWait = std::chrono::seconds(10),
                                                          .updateRow = &writeNothing}};
    QScrollArea scroll;
    // Edits enter the holder as the doctor's typing, which is what locks a section. The holder's
    // change signal then brings them back to the list.
    SectionCardList* list = new SectionCardList(
        [this](const QString& key, const QString& text) { holder.setSection(key, text, FieldUpdateSource::doctorTyping); },
        &holder);
};

// With one editor open, a click on the card below opens that card, however the open editor's card
// changes its height on the same click; what she types next goes there.
TEST_F(SectionCardClickUiTest, AClickOpensTheCardItPressedOnAndTheTypedTextGoesThere)
{
    // A single word and twelve lines give the card above very different heights, so the card below
    // is pressed at different places in the two rounds.
    const QString longHistory = QStringList(12, QStringLiteral("Seit drei Tagen Halsschmerzen, kein Fieber.")).join('\n');
    const QString cases[] = {QStringLiteral("Husten"), longHistory};
    for (const QString& history : cases) {
        holder.replaceState(PatientFormData{}.copyWith({.history = history, .findings = QStringLiteral("Rachen gerötet"),
                                                        .diagnosis = QStringLiteral("Tonsillitis")}));
        // Typing in the first round locks its section; the lock is lifted so that the second round
        // starts under the same conditions.
        protection.clear();
        SectionCard* first = list->cardFor("history");
        SectionCard* below = list->cardFor("findings");
        ASSERT_TRUE(first && below);
        first->enterEditMode();
        // The first editor must really have the focus, otherwise the click would not take it away
        // and the layout change under test might not happen.
        ASSERT_TRUE(test::waitUntil([&] { return first->editor()->hasFocus(); }));
        test::spinFor(std::chrono::milliseconds(20));

        // The middle of the read view is translated into the card's own coordinates, which is what
        // clickAt expects.
        const QWidget* view = below->readView();
        clickAt(below, view->mapTo(below, QPoint(view->width() / 2, view->height() / 2)));
        const std::string label = history.left(20).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return below->isEditing() && below->editor()->hasFocus(); }))
            << label << ": the click did not open the card it was on";
        EXPECT_FALSE(first->isEditing()) << label;
        // Sent to whatever widget has the focus and not to the expected editor, so the text lands
        // where real typing would land.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" links"));
        EXPECT_EQ(holder.state().findings, QStringLiteral("Rachen gerötet links")) << label;
        // The open editor closed without losing or gaining text, so nothing typed after the click
        // went into the first card.
        EXPECT_EQ(holder.state().history, history) << label;
        // Closes the editor so that the next round starts with none open.
        below->commitEdit();
    }
}

// Escape leaves the editor as leaving the field does: her text is kept, the section is hers.
TEST_F(SectionCardClickUiTest, EscapeLeavesAnEditorKeepingItsText)
{
    holder.replaceState(PatientFormData{}.copyWith({.history = QStringLiteral("Husten")}));
    SectionCard* card = list->cardFor("history");
    ASSERT_NE(card, nullptr);
    card->enterEditMode();
    ASSERT_TRUE(test::waitUntil([&] { return card->editor()->hasFocus(); }));
    // Moved to the end explicitly, so the typed words follow "Husten" wherever the editor first
    // places its cursor.
    card->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(card->editor(), QStringLiteral(" seit gestern"));
    QTest::keyClick(card->editor(), Qt::Key_Escape);
    EXPECT_FALSE(card->isEditing());
    EXPECT_FALSE(card->editor()->hasFocus());
    EXPECT_EQ(card->text(), QStringLiteral("Husten seit gestern"));
    EXPECT_EQ(holder.state().history, QStringLiteral("Husten seit gestern"));
    // The lock shows that the text went in as the doctor's own and not as a system update.
    EXPECT_TRUE(protection.isLocked("history"));
}

// The hint needs four things together: private insurance, private billing messages, a matching
// specialty and a date before the offer's end. The steps add or remove them and count the visible
// hints.
TEST(SectionCardListUiTest, ThePartnersOfferStandsUnderThePrivateBillingMessagesForItsSpecialty)
{
    // Fixes the time for the offer, so the outcome does not depend on the day the test runs. The
    // setting outlasts this test's objects and is undone at the end.
    setPartnerOfferClock([] { return QDateTime(QDate(2027, 1, 15), QTime(9, 0), Qt::LocalTime); });
    SectionCardList list([](const QString&, const QString&) {});
    list.resize(600, 800);
    list.show();
    SectionCardInputs inputs;
    inputs.patientType = PatientType::privat;
    list.setInputs(inputs);
    list.setCategories({false, std::nullopt, {category("privatleistung", "GOÄ", 1)}});
    PatientFormData record;
    record.privatleistung = "1";
    list.setRecord(record);
    // Widgets placed into a shown column appear, and replaced ones go, on the next turn of the loop.
    const auto shownHints = [&] {
        // Runs the event loop briefly before counting.
        test::spinFor(std::chrono::milliseconds(10));
        int shown = 0;
        // Counts instead of looking for one, so a replaced hint that stayed visible would show up
        // as 2.
        for (QWidget* hint : list.findChildren<QWidget*>(QStringLiteral("privateBillingPartnerHint")))
            shown += hint->isVisibleTo(&list) ? 1 : 0;
        return shown;
    };
    EXPECT_EQ(shownHints(), 0) << "no messages, no hint";

    record.customFields = QJsonObject{{"privat_billing_messages", R"(["Faktor begründen"])"}};
    list.setRecord(record);
    // The record with the messages is set first and shows no offer by itself here; the specialty
    // completes the conditions.
    list.setSpecialty(QStringLiteral("hno"));
    EXPECT_EQ(shownHints(), 1);
    list.setSpecialty(QStringLiteral("allgemeinmedizin"));
    EXPECT_EQ(shownHints(), 0) << "the offer is for ENT practices";
    // After the offer's end, none.
    setPartnerOfferClock([] { return QDateTime(QDate(2027, 3, 1), QTime(9, 0), Qt::LocalTime); });
    list.setSpecialty(QStringLiteral("hno_praxis"));
    EXPECT_EQ(shownHints(), 0);
    // An empty function removes the fixed clock, so later tests in the same process are not stuck
    // in March 2027.
    setPartnerOfferClock({});
}

// The list is given only the holder, yet changes made on the voice and provenance notifiers must
// reach its cards, and an edit on a card must reach the provenance entries.
TEST(SectionCardListUiTest, CardsFollowTheVoiceModeAndWhereCodesCameFrom)
{
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    PatientFormNotifier holder(&protection, &icd, &voice);
    SectionCardList list([](const QString&, const QString&) {}, &holder);
    list.setCategories({false, std::nullopt, {category("icd", "ICD", 1), category("findings", "Befund", 2)}});
    PatientFormData record;
    // Two codes, of which only the second gets a provenance below; its row therefore has index 1.
    record.icd = R"([{"code":"J03.9","description":"Tonsillitis"},{"code":"H66.9","description":"Otitis"}])";
    list.setRecord(record);
    list.show();

    // Voice modes are kept per section: the hint must appear on the findings card and not on its
    // neighbour.
    voice.setMode(QStringLiteral("findings"), VoiceMode::directed);
    EXPECT_TRUE(list.cardFor("findings")->voiceHint()->isVisibleTo(&list));
    EXPECT_FALSE(list.cardFor("icd")->voiceHint()->isVisibleTo(&list));

    // The frame is keyed by code, not by row. From the source "ebm:03000" the badge shows the part
    // after the colon, 03000, as the cipher.
    icd.applyFrame(*json::parse(R"({"H66.9":{"rule":"ebm:03000","source":"ebm:03000"}})"));
    SectionCard* codes = list.cardFor("icd");
    EXPECT_EQ(codes->entryList()->rowWidget(1)->findChild<QLabel*>("icd_provenance_badge_H66.9")->text(),
              AppTranslator::of().translateWith("icd.autoAddedBadgeEbm", {{"cipher", "03000"}}));
    // Typed over by hand, the code is the doctor's own.
    codes->enterEditMode();
    // One more character makes it a different code, so the entry for H66.9 no longer applies. It
    // was the only one, hence the empty result. The list's text callback does nothing here, so the
    // entry is removed without its help.
    QTest::keyClicks(codes->codeEditor()->codeField(1), "0");
    EXPECT_TRUE(icd.entries().empty());
}

}  // namespace
}  // namespace nuvra
