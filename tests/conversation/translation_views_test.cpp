/*
 * Tests the widgets that show a live translation and those that choose its language. The chat
 * tests pass whole sessions to setSession() repeatedly and check that bubbles are updated in
 * place, that only a window of turns is shown and that the view scrolls sensibly. Geometry and
 * text direction are read from laid-out widgets and grabbed images, so pending layout requests
 * must run first. In the menu tests a choice goes through the button's callback into a view state
 * and returns to the button by setState(). The last used language is shared between buttons, so
 * the menu fixture resets it around each test.
 */
#include "recording/translation_languages.h"
#include "support/test_support.h"
#include "translation_turns.h"
#include "conversation/conversation_view_state.h"
#include "conversation/live_translation_views.h"
#include "conversation/translation_language_picker.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::turn;

// An active session with Arabic as its target, whatever languages the turns themselves use; the
// chat takes sides and directions from the turns.
TranslationSession sessionWith(QList<TranslationTurn> turns)
{
    TranslationSession session;
    session.active = true;
    session.targetLanguage = QStringLiteral("ar");
    session.turns = std::move(turns);
    return session;
}

// Columns of the image that hold dark (text) pixels.
std::pair<int, int> inkSpan(const QImage& image)
{
    // With no dark pixel the result stays {width, -1}, so a negative second value means that
    // nothing was drawn.
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The limit leaves out the light bubble colours and greys such as #8A8D93, whose grey
            // value is about 140.
            if (qGray(image.pixel(x, y)) < 120) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return {left, right};
}

class TranslationChatViewUiTest : public ::testing::Test {
protected:
    TranslationChatViewUiTest()
    {
        chat.resize(520, 600);
        chat.show();
    }
    // Delivers posted layout requests by hand, since no event loop runs between the steps. Without
    // it, sizes, positions and the scroll range could still be those from before the last change.
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    TranslationChatView chat;
};

TEST_F(TranslationChatViewUiTest, WithoutTurnsItWaitsWhileRecordingAndIsEmptyAfterwards)
{
    // The second argument decides the text: true waits for speech, false states that there is no
    // translation.
    chat.setSession(TranslationSession{}, true);
    EXPECT_TRUE(chat.placeholder()->isVisible());
    EXPECT_EQ(chat.placeholder()->text(), QStringLiteral("Warte auf Sprache …"));
    chat.setSession(TranslationSession{}, false);
    EXPECT_EQ(chat.placeholder()->text(), QStringLiteral("Noch keine Übersetzung"));
    EXPECT_EQ(chat.bubbleCount(), 0);
}

TEST_F(TranslationChatViewUiTest, DoctorRightPatientLeftAtMostNinetyPercentWide)
{
    const QString longText = QStringLiteral("Ich habe seit drei Tagen starke Halsschmerzen und kann kaum schlucken, "
                                            "vor allem morgens nach dem Aufstehen ist es am schlimmsten.");
    // A turn spoken in German belongs to the doctor, one in another language to the patient. The
    // UTF-8 buffer of longText lives until the end of the statement, and turn() has copied it into
    // a QString by then.
    chat.setSession(sessionWith({turn("de", "ar", "Was fehlt Ihnen?", "ما بك؟", 61000),
                                 turn("ar", "de", "عندي ألم في الحلق", longText.toUtf8().constData(), std::nullopt, "seit gestern")}),
                    true);
    settle();
    ASSERT_EQ(chat.bubbleCount(), 2);
    EXPECT_FALSE(chat.placeholder()->isVisible());
    TranslationBubble* doctor = chat.bubble(0);
    TranslationBubble* patient = chat.bubble(1);
    EXPECT_EQ(doctor->objectName(), QStringLiteral("doctorBubble"));
    EXPECT_EQ(patient->objectName(), QStringLiteral("patientBubble"));
    // Positions are mapped into the viewport, because a widget's own position is relative to its
    // parent and could not be compared with this width.
    const int width = chat.viewport()->width();
    const QRect d(doctor->mapTo(chat.viewport(), QPoint(0, 0)), doctor->size());
    const QRect p(patient->mapTo(chat.viewport(), QPoint(0, 0)), patient->size());
    EXPECT_GT(d.center().x(), width / 2) << "the doctor speaks from the right";
    EXPECT_LT(p.left(), width / 4) << "the patient from the left";
    EXPECT_LE(p.width(), int(width * TranslationChatView::kMaxBubbleShare));
    EXPECT_GT(p.width(), width / 2) << "a long turn takes the room it may";

    // 61000 ms become 01:01. The patient's turn has no start time, so its line ends after the
    // languages.
    EXPECT_EQ(doctor->findChild<QLabel*>(QStringLiteral("turnMeta"))->text(), QStringLiteral("ARZT  DE → AR · 01:01"));
    EXPECT_EQ(patient->findChild<QLabel*>(QStringLiteral("turnMeta"))->text(), QStringLiteral("PATIENT  AR → DE"));
    EXPECT_TRUE(patient->mainText()->text().contains(QStringLiteral(" <span style=\"color:#8A8D93\">seit gestern</span>")));
    // Each line takes the direction of its own language, so the two lines of one bubble run in
    // opposite directions here.
    EXPECT_EQ(doctor->mainText()->layoutDirection(), Qt::RightToLeft) << "the translation into Arabic";
    EXPECT_EQ(doctor->originalText()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(patient->mainText()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(patient->originalText()->layoutDirection(), Qt::RightToLeft) << "what the patient said in Arabic";

    // Narrower: every bubble stays within 90 %.
    chat.resize(400, 600);
    settle();
    EXPECT_LE(patient->width(), int(chat.viewport()->width() * TranslationChatView::kMaxBubbleShare));
}

TEST_F(TranslationChatViewUiTest, RightToLeftTextIsDrawnFromTheRightEdge)
{
    // Latin letters: the direction alone decides where they stand.
    chat.setSession(sessionWith({turn("tr", "he", "", "ok"), turn("tr", "de", "", "ok")}), false);
    settle();
    ASSERT_EQ(chat.bubbleCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QLabel* label = chat.bubble(i)->mainText();
        // Much wider than "ok", so that the side on which the text stands can be told apart.
        label->setMinimumWidth(300);
    }
    settle();
    const auto [rtlLeft, rtlRight] = inkSpan(chat.bubble(0)->mainText()->grab().toImage());
    const auto [ltrLeft, ltrRight] = inkSpan(chat.bubble(1)->mainText()->grab().toImage());
    const int w = chat.bubble(0)->mainText()->width();
    // Makes sure that ink was found at all: an empty image gives {width, -1}, and both checks of
    // the side below would then pass by themselves.
    ASSERT_GE(rtlRight, 0);
    ASSERT_GE(ltrRight, 0);
    EXPECT_GT(rtlLeft, w / 2) << "Hebrew reads from the right";
    EXPECT_LT(ltrRight, w / 2) << "German from the left";

    const QImage whole = chat.grab().toImage();
    ASSERT_FALSE(whole.isNull());
    // The patient's bubble is green, the doctor's blue; both are drawn.
    bool green = false;
    // Both turns are spoken in Turkish, so both bubbles are the patient's. One pixel of the exact
    // fill colour is enough and ends the search.
    for (int y = 0; y < whole.height() && !green; ++y)
        for (int x = 0; x < whole.width() && !green; ++x)
            green = whole.pixelColor(x, y) == QColor(0xEA, 0xF7, 0xF0);
    EXPECT_TRUE(green);
}

TEST_F(TranslationChatViewUiTest, AnUpdateKeepsTheBubblesOfUnchangedTurns)
{
    QList<TranslationTurn> turns = {turn("de", "tr", "Guten Tag", "İyi günler"), turn("tr", "de", "Merhaba", "Hallo")};
    chat.setSession(sessionWith(turns), true);
    // Kept to compare addresses: equal pointers show that the widget was updated and not replaced.
    TranslationBubble* first = chat.bubble(0);
    TranslationBubble* second = chat.bubble(1);
    turns[1].partial = QStringLiteral("wie");
    // A turn with neither original nor translation yet shows "…" and hides the line for the
    // original.
    turns.append(turn("de", "tr", "", "", std::nullopt));
    chat.setSession(sessionWith(turns), true);
    ASSERT_EQ(chat.bubbleCount(), 3);
    EXPECT_EQ(chat.bubble(0), first);
    EXPECT_EQ(chat.bubble(1), second) << "changed in place";
    EXPECT_TRUE(second->mainText()->text().contains(QStringLiteral("wie")));
    EXPECT_TRUE(chat.bubble(2)->mainText()->text().contains(QStringLiteral("…")));
    EXPECT_FALSE(chat.bubble(2)->originalText()->isVisibleTo(chat.bubble(2)));
    // The speaker of a turn changed: its bubble moves to the other side.
    turns[0].source = QStringLiteral("tr");
    chat.setSession(sessionWith(turns), true);
    EXPECT_EQ(chat.bubble(0)->objectName(), QStringLiteral("patientBubble"));
    // Fewer turns than before remove the surplus bubbles, here from three to one, and an empty
    // session brings the placeholder back.
    chat.setSession(sessionWith(turns.mid(0, 1)), true);
    EXPECT_EQ(chat.bubbleCount(), 1);
    chat.setSession(TranslationSession{}, false);
    EXPECT_EQ(chat.bubbleCount(), 0);
    EXPECT_TRUE(chat.placeholder()->isVisible());
}

TEST_F(TranslationChatViewUiTest, NewTurnsKeepTheEndInViewUnlessTheDoctorScrolledUp)
{
    QList<TranslationTurn> turns;
    // Forty turns are more than the 600 pixels of the view can show, and the speakers alternate.
    for (int i = 0; i < 40; ++i)
        turns.append(turn(i % 2 ? "de" : "tr", i % 2 ? "tr" : "de", "Satz", QStringLiteral("Übersetzung %1").arg(i).toUtf8().constData()));
    chat.setSession(sessionWith(turns), true);
    settle();
    QScrollBar* bar = chat.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // At the top the reader has left the end, so the new turn must not move the view.
    bar->setValue(0);
    turns.append(turn("tr", "de", "Son", "Letzter"));
    chat.setSession(sessionWith(turns), true);
    settle();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(TranslationChatViewUiTest, FiveThousandTurnsOpenWithTheLatestAndTheEarlierComeOnRequest)
{
    QList<TranslationTurn> turns;
    for (int i = 0; i < 5000; ++i)
        turns.append(turn(i % 2 ? "de" : "ar", i % 2 ? "ar" : "de", "Satz", QStringLiteral("Satz %1").arg(i).toUtf8().constData()));
    chat.setSession(sessionWith(turns), true);
    ASSERT_EQ(chat.bubbleCount(), TranslationChatView::kInitialTurns);
    // Only the last 200 of the 5000 turns get bubbles: 5000 - 200 = 4800. Bubble i stands for turn
    // firstShownTurn() + i, which makes turn 4900 bubble 100 below.
    EXPECT_EQ(chat.firstShownTurn(), 4800);
    EXPECT_EQ(chat.bubble(0)->turn().text, QStringLiteral("Satz 4800"));
    ASSERT_TRUE(chat.earlierButton()->isVisibleTo(&chat));
    EXPECT_EQ(chat.earlierButton()->text(), QStringLiteral("Frühere Äußerungen anzeigen (4800 weitere)"));

    // Appends and changes reach the shown turns; the window keeps its start.
    turns[4900].partial = QStringLiteral("noch");
    turns.append(turn("de", "ar", "Letzter", "الأخير"));
    chat.setSession(sessionWith(turns), true);
    ASSERT_EQ(chat.bubbleCount(), 201);
    EXPECT_TRUE(chat.bubble(100)->mainText()->text().contains(QStringLiteral("noch")));
    EXPECT_EQ(chat.bubble(200)->turn().original, QStringLiteral("Letzter"));

    // The click goes to the middle of the button, so its geometry must be laid out first.
    settle();
    QTest::mouseClick(chat.earlierButton(), Qt::LeftButton);
    // Another 200 turns are put in front: the window now starts at 4600, and what was bubble 0 is
    // bubble 200.
    ASSERT_EQ(chat.bubbleCount(), 401);
    EXPECT_EQ(chat.bubble(0)->turn().text, QStringLiteral("Satz 4600"));
    EXPECT_EQ(chat.bubble(200)->turn().text, QStringLiteral("Satz 4800"));

    // Another patient's shorter chat starts afresh; asking for more than there is shows them all.
    chat.setSession(sessionWith(turns.mid(0, 250)), false);
    // The window is set anew from the end of the list: 250 - 200 = 50. The old start of 4600 would
    // lie beyond these turns.
    EXPECT_EQ(chat.bubbleCount(), 200);
    EXPECT_EQ(chat.firstShownTurn(), 50);
    // A request that reaches past the first turn stops at 0, and the button goes away once nothing
    // earlier is left.
    chat.showEarlierTurns(10000);
    EXPECT_EQ(chat.firstShownTurn(), 0);
    EXPECT_FALSE(chat.earlierButton()->isVisibleTo(&chat));
    EXPECT_EQ(chat.bubble(0)->turn().text, QStringLiteral("Satz 0"));
    EXPECT_EQ(chat.bubbleCount(), 250);
}

// --- German view ----------------------------------------------------------------------------------

TEST(LiveTranslationPanelUiTest, SpeakerBlocksFinalThenPartialWithTheDetectedLanguage)
{
    LiveTranslationPanel panel;
    panel.resize(420, 400);
    panel.show();
    TranslationSession session;
    panel.setSession(session, true);
    ASSERT_NE(panel.findChild<QLabel*>(QStringLiteral("translationPlaceholder")), nullptr);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("translationPlaceholder"))->text(), QStringLiteral("Warte auf Sprache …"));

    // The text before the first speaker becomes a block without a name, which gives three final
    // blocks; the partial text gets a block of its own.
    session.channels.insert(QStringLiteral("de"), TranslationChannel{QStringLiteral("Vorweg. Speaker 1: Ich habe Schmerzen. Speaker 2: Seit wann?"),
                                                                     QStringLiteral("Seit gestern"), QStringLiteral("tr")});
    panel.setSession(session, true);
    // findChild() also returns hidden widgets, so the placeholder must really have left the panel
    // and not just be hidden.
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("translationPlaceholder")), nullptr);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("translationSourceLanguage"))->text(), QStringLiteral("Erkannte Sprache: Türkisch"));
    const QList<QLabel*> finals = panel.findChildren<QLabel*>(QStringLiteral("finalBlock"));
    const QList<QLabel*> partials = panel.findChildren<QLabel*>(QStringLiteral("partialBlock"));
    ASSERT_EQ(finals.size(), 3);
    ASSERT_EQ(partials.size(), 1);
    EXPECT_EQ(finals[0]->text(), QStringLiteral("Vorweg."));
    // The "Speaker 1:" of the incoming text is shown in German and in bold.
    EXPECT_EQ(finals[1]->text(), QStringLiteral("<b>Sprecher 1: </b>Ich habe Schmerzen."));
    EXPECT_EQ(partials[0]->text(), QStringLiteral("<i>Seit gestern</i>"));
    const QImage image = panel.grab().toImage();
    EXPECT_NE(inkSpan(image).second, -1);

    // German as the source shows no header.
    session.channels[QStringLiteral("de")].sourceLanguage = QStringLiteral("de");
    panel.setSession(session, false);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("translationSourceLanguage")), nullptr);
}

// --- language choice ------------------------------------------------------------------------------

TEST(TranslationLanguagePickerUiTest, SearchesByNativeNameAndReturnsTheChosenCode)
{
    TranslationLanguagePicker picker(QStringLiteral("de"));
    picker.show();
    EXPECT_EQ(picker.windowTitle(), QStringLiteral("Weitere Sprachen …"));
    EXPECT_EQ(picker.searchField()->placeholderText(), QStringLiteral("Sprache suchen"));
    EXPECT_TRUE(picker.searchField()->text().isEmpty());
    EXPECT_EQ(picker.shownCodes().size(), 59);
    EXPECT_FALSE(picker.shownCodes().contains(QStringLiteral("de")));
    EXPECT_EQ(picker.list()->item(0)->text(), QStringLiteral("Afrikaans\nAfrikaans"));
    // The search ignores case and finds native names; an entry has the German name on its first
    // line and the native one on its second.
    QTest::keyClicks(picker.searchField(), QStringLiteral("shqip"));
    ASSERT_EQ(picker.shownCodes(), QStringList{QStringLiteral("sq")});
    EXPECT_EQ(picker.list()->item(0)->text(), QStringLiteral("Albanisch\nShqip"));
    // The viewport receives the mouse events of a list, so the click goes there, at the middle of
    // the first row. One click accepts the dialog.
    QTest::mouseClick(picker.list()->viewport(), Qt::LeftButton, {}, picker.list()->visualItemRect(picker.list()->item(0)).center());
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.chosenCode(), QStringLiteral("sq"));

    TranslationLanguagePicker cancelled(QStringLiteral("fr"));
    cancelled.show();
    EXPECT_EQ(cancelled.shownCodes().first(), QStringLiteral("af"));
    cancelled.findChild<QPushButton*>(QStringLiteral("cancelLanguage"))->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(cancelled.chosenCode(), std::nullopt);
}

class TranslationLanguageMenuUiTest : public ::testing::Test {
protected:
    TranslationLanguageMenuUiTest()
    {
        TranslationLanguageButton::setLastUsedLanguage(std::nullopt);
        host.resize(300, 200);
        host.show();
        button->move(10, 10);
    }
    ~TranslationLanguageMenuUiTest() override { TranslationLanguageButton::setLastUsedLanguage(std::nullopt); }

    // Separators are left out; "__more__" and "__off__" are listed with the language codes.
    QStringList menuValues() const
    {
        QStringList values;
        for (QAction* action : button->menu()->actions()) {
            if (!action->isSeparator())
                values << action->data().toString();
        }
        return values;
    }
    // Entries that have a widget of their own are clicked like a user would click them, and plain
    // ones are triggered. The first entry with the value ends the search; a missing one is
    // reported as a failure, so the test does not go on silently.
    void choose(const QString& value)
    {
        for (QAction* action : button->menu()->actions()) {
            if (action->data().toString() == value) {
                if (auto* widget = qobject_cast<QWidgetAction*>(action)) {
                    QTest::mouseClick(widget->defaultWidget(), Qt::LeftButton);
                } else {
                    action->trigger();
                }
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << value.toStdString();
    }

    QWidget host;
    ConversationViewStateNotifier view;
    // The callback plays the part of the surrounding window: the choice goes into the view state,
    // and the button learns it back through setState(). Without that second step its tooltip and
    // the next menu would not follow the armed language. The host owns the button as its parent.
    TranslationLanguageButton* button = new TranslationLanguageButton(
        32, [this](const std::optional<QString>& language) {
            view.setTranslateLanguage(language);
            button->setState(view.state().translateLanguage, RecordingState::idle);
        },
        &host);
};

TEST_F(TranslationLanguageMenuUiTest, TheMenuArmsALanguageOffersTheLastUsedFirstAndTurnsOff)
{
    EXPECT_EQ(button->toolTip(), QStringLiteral("Sprache des Patienten für die Übersetzung wählen"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_EQ(menuValues(), (QStringList{QStringLiteral("tr"), QStringLiteral("ar"), QStringLiteral("ru"), QStringLiteral("uk"),
                                         QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("ro"), QStringLiteral("fa"),
                                         QStringLiteral("__more__")}))
        << "no off entry while nothing is armed";
    auto* row = button->menu()->findChild<TranslationLanguageMenuRow*>(QStringLiteral("languageRow_tr"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("languageName"))->text(), QStringLiteral("Türkisch"));
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("languageNative"))->text(), QStringLiteral("Türkçe"));
    choose(QStringLiteral("pl"));
    EXPECT_EQ(view.state().translateLanguage, QStringLiteral("pl"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Übersetzung: Polnisch"));

    // With "pl" armed and last used, the reopened menu has it at the front without listing it
    // twice. The others keep their order, and the off entry is added at the end.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(menuValues().mid(0, 9).join(QLatin1Char(',')), QStringLiteral("pl,tr,ar,ru,uk,en,ro,fa,__more__"));
    EXPECT_EQ(menuValues().last(), QStringLiteral("__off__"));
    // Both rows have a check label; its pixmap tells whether the row's language is the armed one.
    EXPECT_FALSE(button->menu()->findChild<TranslationLanguageMenuRow*>(QStringLiteral("languageRow_pl"))
                     ->findChild<QLabel*>(QStringLiteral("languageCheck"))
                     ->pixmap()
                     .isNull())
        << "the armed language has its check mark";
    EXPECT_TRUE(button->menu()->findChild<TranslationLanguageMenuRow*>(QStringLiteral("languageRow_tr"))
                    ->findChild<QLabel*>(QStringLiteral("languageCheck"))
                    ->pixmap()
                    .isNull());
    choose(QStringLiteral("__off__"));
    EXPECT_EQ(view.state().translateLanguage, std::nullopt);

    // Further languages through the picker; a cancelled picker changes nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    choose(QStringLiteral("__more__"));
    ASSERT_NE(button->picker(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return button->picker()->isVisible(); }));
    button->picker()->reject();
    EXPECT_EQ(view.state().translateLanguage, std::nullopt);
    QTest::mouseClick(button, Qt::LeftButton);
    choose(QStringLiteral("__more__"));
    // The pointer is checked as well, since the rejected picker may be gone while the new one is
    // not yet there.
    ASSERT_TRUE(test::waitUntil([&] { return button->picker() && button->picker()->isVisible(); }));
    QTest::keyClicks(button->picker()->searchField(), QStringLiteral("cymraeg"));
    // Return in the search field accepts the language found, without a click in the list.
    QTest::keyClick(button->picker()->searchField(), Qt::Key_Return);
    EXPECT_EQ(view.state().translateLanguage, QStringLiteral("cy"));
    EXPECT_EQ(TranslationLanguageButton::lastUsedLanguage(), QStringLiteral("cy"));
}

TEST_F(TranslationLanguageMenuUiTest, WhileRecordingTheButtonIsLocked)
{
    button->setState(std::nullopt, RecordingState::recording);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Die Übersetzungssprache kann während der Aufnahme nicht geändert werden"));
    // A disabled button ignores clicks, but this direct call goes past that, so the method itself
    // must refuse to open the menu.
    button->openLanguageMenu();
    EXPECT_EQ(button->menu(), nullptr);
    // Connecting locks the button as well. With a language armed, the tooltip names it instead of
    // giving the reason for the lock.
    button->setState(QStringLiteral("tr"), RecordingState::connecting);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Übersetzung: Türkisch"));
}

TEST(TranslationLanguageButtonUiTest, ArmingAndDisarmingGlideTheTintOver200Ms)
{
    // The setting belongs to the whole application, so its old value is kept and put back at the
    // end.
    const bool before = QApplication::isEffectEnabled(Qt::UI_General);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    TranslationLanguageButton button(32, [](const std::optional<QString>&) {});
    button.show();
    EXPECT_EQ(button.tint(), TranslationLanguageButton::tintFor(false));
    // If both tints were equal, the checks of the glide below would say nothing.
    EXPECT_NE(TranslationLanguageButton::tintFor(true), TranslationLanguageButton::tintFor(false));

    // The order matters: arming leaves the button in the tint from which disarming has to start.
    for (const bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "arming" : "disarming");
        button.setState(armed ? std::optional<QString>(QStringLiteral("tr")) : std::nullopt, RecordingState::idle);
        QVariantAnimation* animation = button.tintAnimation();
        // Checked right after setState(), before the event loop can carry the animation to its
        // end.
        EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
        EXPECT_EQ(animation->duration(), 200);
        EXPECT_EQ(animation->startValue().value<QColor>(), TranslationLanguageButton::tintFor(!armed));
        EXPECT_EQ(animation->endValue().value<QColor>(), TranslationLanguageButton::tintFor(armed));
        EXPECT_TRUE(test::waitUntil([&] { return animation->state() == QAbstractAnimation::Stopped; }));
        EXPECT_EQ(button.tint(), TranslationLanguageButton::tintFor(armed));
    }

    // Without animations the tint changes at once.
    QApplication::setEffectEnabled(Qt::UI_General, false);
    // The loop left the button disarmed, so arming it here is a real change of tint.
    button.setState(QStringLiteral("ar"), RecordingState::idle);
    EXPECT_EQ(button.tintAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(button.tint(), TranslationLanguageButton::tintFor(true));
    QApplication::setEffectEnabled(Qt::UI_General, before);
}

}  // namespace
}  // namespace nuvra
