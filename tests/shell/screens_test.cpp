// Every built page of the running app, in German, French and English at 1280 x 720, rendered
// offscreen into build/screenshots/: each visible text can be drawn by its font, labels and combo
// boxes are not narrower than their text, icon-only buttons are named, and icons come from SVGs.

#include "accounts/auth_service.h"
#include "accounts/mfa_route_arguments.h"
#include "fakes/demo_content.h"
#include "fakes/demo_practices.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_billing_linkages.h"
#include "fakes/fake_supabase.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "shell/app_routes.h"
#include "shell/startup.h"
#include "demo_practice_app.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/language_setting.h"
#include "ui/route_table.h"
#include "ui/theme.h"
#include "content/code_matcher.h"
#include "conversation/code_autocomplete_field.h"
#include "conversation/conversation_page.h"
#include "conversation/section_card.h"
#include "conversation/section_card_entries.h"
#include "patients/patient_name_cipher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QListWidget>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QSvgRenderer>
#include <QToolButton>
#include <QTest>
#include <QGlyphRun>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using namespace nuvra;

namespace {

// The codes are passed to the language setting and also end the screenshot names. The search for
// untranslated texts runs for "de" alone, so that code has to stay in the list for it to run.
const QStringList kLanguages{QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("en")};

// Characters that draw nothing of their own.
bool drawsNothing(char32_t c)
{
    // U+FE0F is a variation selector and U+200D the zero-width joiner. They change how
    // neighbouring characters are drawn, so a font without a glyph for them is no fault.
    return QChar::isSpace(c) || c == 0xFE0F || c == 0x200D || QChar::category(c) == QChar::Other_Control;
}

// The characters of `text` that the widget's font (with its fallbacks) cannot draw: the laid-out
// text uses the empty glyph (index 0) for them, the box a reader sees.
QString missingGlyphs(const QWidget* widget, const QString& text)
{
    const QFontMetrics metrics(widget->font());
    const auto drawsBox = [&](const QString& part) {
        // A layout has glyph runs only after a line was created between beginLayout and endLayout.
        QTextLayout layout(part, widget->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            if (run.glyphIndexes().contains(0)) {
                return true;
            }
        }
        return false;
    };
    QString missing;
    // UCS-4 keeps a character outside the basic plane in one piece; as QChars it would be two
    // surrogates, and neither half could be looked up in the font.
    const QList<uint> characters = text.toUcs4();
    // The text is first tested as a whole, so that the usual case, nothing missing, costs one
    // layout. The layout of single characters further down serves to name the culprits.
    const bool anyBox = std::any_of(characters.begin(), characters.end(), [&](char32_t c) {
        return !drawsNothing(c) && !metrics.inFontUcs4(c);
    }) || drawsBox(text);
    if (!anyBox) {
        return missing;
    }
    for (const char32_t c : characters) {
        if (!drawsNothing(c) && (!metrics.inFontUcs4(c) || drawsBox(QString::fromUcs4(&c, 1)))) {
            // Each entry brings its own leading blank, so callers write "lacks%2" without one.
            // Four is a minimum width: 0xE9 becomes " U+00E9", while 0x1F512 keeps its five digits
            // as " U+1F512".
            missing += QStringLiteral(" U+%1").arg(quint32(c), 4, 16, QLatin1Char('0')).toUpper();
        }
    }
    return missing;
}

// Pixels of the image that stand out from its most common colour: text drawn in the background's
// own colour leaves none.
int standingOut(const QImage& image)
{
    // The background is not passed in but found by counting: the colour with the highest pixel
    // count is taken for it. This holds as long as the text covers less of the area than the
    // surface behind it.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    // Starting below zero lets the first colour win at once. An image without pixels has no
    // counts, so both loops are skipped and the result is 0.
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int standing = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        // Brightness is compared, not hue, and a difference of exactly 64 does not count. On a
        // white background (255) a grey of 180 stands out by 75, while a grey of 200 differs by 55
        // and is passed over, as faint edge pixels of smoothed letters are.
        if (std::abs(qGray(it.key()) - qGray(background)) > 64) {
            standing += it.value();
        }
    }
    return standing;
}

// Pages whose texts are fixed in English (or English and German) rather than looked up: the
// desktop-automation pages, the browser configuration pages and the exchange-file page.
bool showsFixedTexts(const QString& route)
{
    return route.startsWith(QLatin1String("/automatisierung/")) || route.startsWith(QLatin1String("/cdp/"))
           || route == QLatin1String("/file-transfer/configuration");
}

// The English texts of the table that read otherwise in German, with their keys.
const QHash<QString, QString>& englishOnlyTexts()
{
    // The table is built on the first call and shared by later ones. It is keyed by the English
    // text, so if two entries share that text the later key replaces the earlier one; this affects
    // the key named in a fault, not whether one is found.
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> found;
        for (const TranslationEntry& entry : TranslationTable::builtIn().entries()) {
            // Words spelled alike in both languages are left out, because on a German page they
            // are correct and would otherwise be reported. Entries lacking either text cannot be
            // compared and are skipped too.
            if (entry.en != nullptr && entry.de != nullptr && qstrcmp(entry.en, entry.de) != 0) {
                found.insert(QString::fromUtf8(entry.en), QString::fromLatin1(entry.key));
            }
        }
        return found;
    }();
    return texts;
}

// Visible texts of a German page that are the English text of a table entry: set as a literal
// instead of being looked up.
QStringList englishTextsOf(QWidget* page)
{
    QStringList faults;
    const auto check = [&](const QString& text, const char* what) {
        // The lookup matches the complete text exactly, so an English phrase inside a longer
        // string, or one with its placeholders already filled in, is not found. Both iterators
        // come from the same static table, which makes comparing them valid.
        if (const auto it = englishOnlyTexts().constFind(text); it != englishOnlyTexts().constEnd()) {
            faults << QStringLiteral("%1 \"%2\" is the English text of %3").arg(QLatin1String(what), text, *it);
        }
    };
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would be seen if the page were shown, so hidden
        // alternatives on the page are skipped whatever the state of the window.
        if (!widget->isVisibleTo(page)) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            check(label->text(), "label");
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            check(button->text(), "button");
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            check(edit->placeholderText(), "hint");
        }
        // Tooltips belong to QWidget itself, so they are checked for widgets of other kinds as
        // well, outside the chain above.
        check(widget->toolTip(), "tooltip");
    }
    return faults;
}

// Runs the app, signed in, against a fake backend and holds the two inspections that the test
// applies to its pages. Both return their findings as strings instead of failing at once, so one
// run reports the faults of a page together; an empty list means the page passed.
class ScreensUiTest : public test::DemoPracticeApp {
protected:
    void SetUp() override
    {
        // The backend with the demo practice's billing linkages, so that their page shows its cards.
        ASSERT_TRUE(backend.listen());
        // The order of the set-up counts: the address is taken from a backend that is already
        // listening, and the practices and contents are seeded before the app starts signed in and
        // loads them.
        backendUrl = backend.httpBase().toString();
        // An ASSERT inside a helper leaves just that helper. The wrapping macro makes SetUp stop
        // as well, so the app is not started on half-seeded data.
        ASSERT_NO_FATAL_FAILURE(seedDemoPractices(QStringLiteral("Screens-")));
        fakes::seedDemoContent(fake, billing, userId);
        ASSERT_NO_FATAL_FAILURE(startSignedIn());
        ASSERT_TRUE(test::await(storeUserPasswordHash(password)).has_value());
    }

    void TearDown() override { stopApp(); }

    fakes::FakeBackend backend;
    // Built from the backend, so it has to be declared after it: members are constructed in the
    // order of declaration and destroyed in reverse.
    fakes::FakeBillingLinkages billing{backend};

    // Everything wrong with one shown page, one line per fault; `shot` is the window as drawn.
    static QStringList faultsOf(QWidget* page, const QImage& shot, const QWidget* window)
    {
        QStringList faults;
        // A widget squeezed to zero width is treated as not shown, so it yields no faults about
        // its text.
        const auto shown = [page](const QWidget* w) { return w->isVisibleTo(page) && w->width() > 0; };
        for (QLabel* label : page->findChildren<QLabel*>()) {
            // Rich text is skipped because its markup would be measured and looked up as if it
            // were displayed text.
            if (!shown(label) || label->text().isEmpty() || Qt::mightBeRichText(label->text())) {
                continue;
            }
            if (const QString missing = missingGlyphs(label, label->text()); !missing.isEmpty()) {
                faults << QStringLiteral("label \"%1\" lacks%2").arg(label->text(), missing);
            }
            // A wrapped label needs the height of its lines at its width; less cuts the last ones off.
            if (label->wordWrap() && label->heightForWidth(label->width()) > label->height()) {
                faults << QStringLiteral("label \"%1\" is %2 px high for %3 px of lines")
                              .arg(label->text())
                              .arg(label->height())
                              .arg(label->heightForWidth(label->width()));
            }
            if (!label->wordWrap()) {
                // Compared with the contents rectangle, not the label's full width, because frame
                // and margins take room from the text. A label 100 px wide with margins of 10 px
                // on both sides has 80 px, so a text of 90 px is reported.
                const int needed = label->fontMetrics().horizontalAdvance(label->text());
                if (label->contentsRect().width() < needed) {
                    faults << QStringLiteral("label \"%1\" is %2 px for %3 px of text")
                                  .arg(label->text())
                                  .arg(label->contentsRect().width())
                                  .arg(needed);
                }
            }
        }
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            if (!shown(button)) {
                continue;
            }
            if (const QString missing = missingGlyphs(button, button->text()); !missing.isEmpty()) {
                faults << QStringLiteral("button \"%1\" lacks%2").arg(button->text(), missing);
            }
            const auto* tool = qobject_cast<QToolButton*>(button);
            // A tool button in icon-only style does not draw its text, so neither width nor
            // contrast is checked for it. The cast gives null for other buttons, and those are
            // measured whenever they have a text.
            if (!button->text().isEmpty() && (tool == nullptr || tool->toolButtonStyle() != Qt::ToolButtonIconOnly)) {
                // The icon takes its own width plus 4 px of spacing from the text: with an icon of
                // 18 px, a text of 60 px needs 82 px.
                const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
                const int needed = button->fontMetrics().horizontalAdvance(button->text()) + icon;
                // What the text has of a push button: its width less the style's border and padding.
                int room = button->width();
                if (qobject_cast<QPushButton*>(button) != nullptr) {
                    QStyleOptionButton option;
                    option.initFrom(button);
                    option.text = button->text();
                    option.icon = button->icon();
                    option.iconSize = button->iconSize();
                    // The style is asked for the contents area because border and padding differ
                    // between styles and style sheets. Other buttons keep their full width as the
                    // room.
                    room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
                }
                if (room < needed) {
                    faults << QStringLiteral("button \"%1\" has %2 px for %3 px of text")
                                  .arg(button->text())
                                  .arg(room)
                                  .arg(needed);
                }
                // Only where the whole button is in sight: a scrolled-away one draws nothing here.
                if (button->isEnabled() && button->visibleRegion() == QRegion(button->rect())) {
                    // The shot is a picture of the window, so the button's corner has to be mapped
                    // into window coordinates before cutting it out. This relies on one image
                    // pixel per widget pixel, which the caller ensures by checking the size of the
                    // shot.
                    const QRect area(button->mapTo(window, QPoint(0, 0)), button->size());
                    if (standingOut(shot.copy(area)) < 8) {
                        faults << QStringLiteral("button \"%1\" draws its text in its background's colour")
                                      .arg(button->text());
                    }
                }
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            // A button without an accessibility interface counts as one without a name, so it is
            // reported and not passed over.
            const QString accessibleName = accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
            // Without a text both are required: the tooltip for those who see the icon, the
            // accessible name for screen readers. A button with a text needs just the name, which
            // the next check covers.
            if (button->text().isEmpty() && (button->toolTip().isEmpty() || accessibleName.isEmpty())) {
                faults << QStringLiteral("icon-only button %1 (%2) has no tooltip or accessible name")
                              .arg(button->objectName(), QString::fromLatin1(button->metaObject()->className()));
            }
            if (!button->text().isEmpty() && accessibleName.isEmpty()) {
                faults << QStringLiteral("button \"%1\" has no accessible name").arg(button->text());
            }
        }
        for (QComboBox* combo : page->findChildren<QComboBox*>()) {
            if (!shown(combo)) {
                continue;
            }
            // The whole list is checked, not just the current choice, since a long entry would be
            // cut off as soon as somebody picked it.
            for (int i = 0; i < combo->count(); ++i) {
                if (const QString missing = missingGlyphs(combo, combo->itemText(i)); !missing.isEmpty()) {
                    faults << QStringLiteral("choice \"%1\" lacks%2").arg(combo->itemText(i), missing);
                }
                // The field beside the arrow is what shows the choice.
                QStyleOptionComboBox option;
                // The option is filled by hand so that the style computes the field for this
                // widget's size and state with entry i as its text, without changing the selection
                // and setting off the page's reactions to it.
                option.initFrom(combo);
                option.currentText = combo->itemText(i);
                const QRect field =
                    combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
                const int needed = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
                if (field.width() < needed) {
                    faults << QStringLiteral("combo box shows %1 px of the %2 px of \"%3\"")
                                  .arg(field.width())
                                  .arg(needed)
                                  .arg(combo->itemText(i));
                }
            }
        }
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (shown(edit)) {
                if (const QString missing = missingGlyphs(edit, edit->placeholderText()); !missing.isEmpty()) {
                    faults << QStringLiteral("hint \"%1\" lacks%2").arg(edit->placeholderText(), missing);
                }
            }
        }
        return faults;
    }

    // Types into the code field of a section of the shown consultation and reads its suggestions:
    // each list is saved beside the pages and each of its rows in sight must show code and name whole.
    static QStringList suggestionFaults(QWidget* page, const QString& key, const QStringList& typed,
                                        const QString& folder, const QString& language)
    {
        // The record and its categories first: cards built for an earlier state are replaced.
        auto* conversation = qobject_cast<ConversationPage*>(page);
        // Each precondition that fails ends the function with a single fault naming the step,
        // since typing without a loaded record, card, catalogue or field would yield misleading
        // faults.
        if (conversation == nullptr
            || !test::waitUntil([conversation] { return !conversation->isLoading() && conversation->patientReady(); })) {
            return {QStringLiteral("the consultation does not finish loading")};
        }
        SectionCard* card = nullptr;
        for (SectionCard* candidate : page->findChildren<SectionCard*>()) {
            if (candidate->key() == key && candidate->isVisibleTo(page)) {
                card = candidate;
            }
        }
        if (card == nullptr || card->codeEditor() == nullptr) {
            return {QStringLiteral("no code editor for %1").arg(key)};
        }
        // Waiting for the catalogue keeps a slow load from being mistaken for a code without
        // suggestions.
        CodeMatcher* matcher = SectionCard::codeMatcherFor(key);
        if (matcher == nullptr || !test::waitUntil([matcher] { return matcher->isLoaded(); })) {
            return {QStringLiteral("the catalogue of %1 does not load").arg(key)};
        }
        card->enterEditMode();
        if (!test::waitUntil([card] { return card->codeEditor()->isVisible(); })) {
            return {QStringLiteral("the code editor of %1 does not open").arg(key)};
        }
        // Remembers whether the row is the test's own, so that the end of the function removes
        // that one and leaves a row that was there before.
        const bool added = card->codeEditor()->rowCount() == 0;
        if (added) {
            card->codeEditor()->addRow();
        }
        auto* field = qobject_cast<CodeAutocompleteField*>(card->codeEditor()->codeField(0));
        if (field == nullptr || !test::waitUntil([field] { return field->isVisible(); })) {
            return {QStringLiteral("%1 has no code field in sight").arg(key)};
        }
        QStringList faults;
        for (const QString& text : typed) {
            field->setFocus();
            field->clear();
            // Key events take the route of real typing, focus included; setting the text directly
            // would not count as an edit by the user.
            QTest::keyClicks(field, text);
            if (!field->isSuggesting()) {
                faults << QStringLiteral("%1 suggests nothing for \"%2\" (%3 suggestions, field %4, focus %5)")
                              .arg(key, text)
                              .arg(field->suggestions().size())
                              .arg(field->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                              .arg(QApplication::focusWidget() == field ? QStringLiteral("kept")
                                                                        : QStringLiteral("lost"));
                continue;
            }
            // Lets pending layout and paint events run, so that the picture and the sizes measured
            // below are those of the finished list.
            QApplication::processEvents();
            QListWidget* list = field->suggestionList();
            list->grab().save(QStringLiteral("%1/%2_suggestions_%3_%4.png").arg(folder, key, text, language));
            int rows = 0;
            for (int i = 0; i < list->count(); ++i) {
                // A row has to lie completely inside the viewport to be judged; rows that are
                // scrolled out or cut by its edge are skipped and do not count towards the minimum
                // below.
                if (!list->viewport()->rect().contains(list->visualItemRect(list->item(i)))) {
                    continue;
                }
                ++rows;
                for (QLabel* label : list->itemWidget(list->item(i))->findChildren<QLabel*>()) {
                    const int needed = label->fontMetrics().horizontalAdvance(label->text());
                    if (label->width() < needed || label->height() < label->fontMetrics().height()) {
                        faults << QStringLiteral("%1 suggestion \"%2\" is %3 x %4 px for %5 px of text")
                                      .arg(key, label->text())
                                      .arg(label->width())
                                      .arg(label->height())
                                      .arg(needed);
                    }
                    // Catches shortened texts that the size check accepts: a name ending in an
                    // ellipsis fits its label, yet equals neither the code nor the description.
                    // List row i is expected to show suggestion i.
                    if (label->text() != field->suggestions()[i].code
                        && label->text() != field->suggestions()[i].description) {
                        faults << QStringLiteral("%1 suggestion \"%2\" is cut").arg(key, label->text());
                    }
                }
            }
            // The list may scroll, so three complete rows are enough: with ten suggestions three
            // must be in sight, with two suggestions both. The explicit type is needed because the
            // literal and size() differ in type.
            if (rows < std::min<qsizetype>(3, field->suggestions().size())) {
                faults << QStringLiteral("%1 shows %2 of %3 suggestions for \"%4\"")
                              .arg(key)
                              .arg(rows)
                              .arg(field->suggestions().size())
                              .arg(text);
            }
            QTest::keyClick(field, Qt::Key_Escape);
        }
        field->clear();
        // Undoes the additions before leaving edit mode, since the caller goes on to another
        // section of the same page.
        if (added) {
            card->codeEditor()->removeRow(0);
        }
        if (card->isEditing()) {
            card->commitEdit();
        }
        return faults;
    }
};

// Walks through the routes once per language. A page is opened alone, given time to load,
// photographed and inspected; the consultation is then also typed into. Findings are reported with
// EXPECT so that the walk goes on, while ASSERT guards what the following steps depend on.
TEST_F(ScreensUiTest, EveryPageInEveryLanguageDrawsItsTextsWholeWithItsFontsAndItsIconsFromSvg)
{
    const QString folder = QStringLiteral(NUVRA_SOURCE_DIR "/build/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    Navigator* navigator = appNavigator();
    LanguageSetting* language = LanguageSetting::of(*globalProviderContainer());
    ASSERT_NE(language, nullptr);
    // Two devices, so that the check offers the switch too.
    const QString phone = fake.addFactor(userId, QStringLiteral("Handy"), QStringLiteral("JBSWY3DPEHPK3PXP"), true);
    const QString tablet = fake.addFactor(userId, QString(), QStringLiteral("GEZDGNBVGY3TQOJQ"), false);
    // The phone is the factor to be checked; the list of choices holds both devices, the second
    // without a name, so the page is also drawn with an unnamed entry.
    const QVariant factorArguments =
        MfaRouteArguments{phone, QStringLiteral("Handy"),
                          QList<MfaFactorChoice>{{phone, QStringLiteral("Handy")}, {tablet, std::nullopt}}}
            .toVariant();
    // A patient, so that her consultation page is shown as a doctor sees it.
    const QString stored = seedErika();
    ASSERT_FALSE(stored.isEmpty());
    ConversationPageArguments conversation;
    conversation.initialPatientId = QStringLiteral("41");
    conversation.initialPatientName = stored;
    QStringList routes = appRouteNames();
    routes << kConversationRoute;
    int pages = 0;
    for (const QString& code : kLanguages) {
        // Set before the pages are opened, so that they are built in this language.
        language->setLanguage(code);
        for (const QString& route : routes) {
            if (route == QLatin1String("/")) {
                continue;  // the gate replaces itself at once
            }
            const QVariant arguments = route == QLatin1String("/mfa")   ? factorArguments
                                       : route == kConversationRoute ? QVariant::fromValue(conversation)
                                                                     : QVariant();
            // The predicate accepts no route, so the pages below are removed and the new one
            // stands alone; pages of an earlier language do not pile up beneath it.
            ASSERT_TRUE(navigator->pushNamedAndRemoveUntil(route, [](const RouteInfo&) { return false; }, arguments));
            QWidget* page = navigator->currentPage();
            // Skipped pages are not counted, and the minimum after the loops keeps the test from
            // passing when too many are missing.
            if (qobject_cast<UnknownRoutePage*>(page) != nullptr) {
                continue;  // not built into this program
            }
            // The guard turns null if the page is deleted during the wait, for instance because it
            // navigates away. Without it the raw pointer used below could dangle.
            QPointer<QWidget> guard(page);
            test::spinFor(150ms);  // its loads answer from the loopback fake
            ASSERT_TRUE(guard) << route.toStdString() << " (" << code.toStdString() << ") went away for "
                               << (navigator->currentRoute() ? navigator->currentRoute()->name.toStdString() : "none");
            // Slashes would be read as folders: "/file-transfer/configuration" becomes
            // "file-transfer_configuration", and the language code follows it in the file name.
            const QString name = QString(route).replace(QLatin1Char('/'), QLatin1Char('_')).mid(1);
            const QImage shot = root.grab().toImage();
            // Also rules out a scaled screen: at a pixel ratio of 2 the picture would be 2560 x
            // 1440, and the button areas cut from it would be in the wrong place.
            ASSERT_EQ(shot.size(), QSize(1280, 720)) << route.toStdString();
            EXPECT_TRUE(shot.save(QStringLiteral("%1/%2_%3.png").arg(folder, name, code)));
            const QStringList faults = faultsOf(page, shot, &root);
            EXPECT_TRUE(faults.isEmpty()) << route.toStdString() << " (" << code.toStdString() << "):\n  "
                                          << faults.join(QStringLiteral("\n  ")).toStdString();
            if (code == QLatin1String("de") && !showsFixedTexts(route)) {
                const QStringList english = englishTextsOf(page);
                EXPECT_TRUE(english.isEmpty()) << route.toStdString() << " in German:\n  "
                                               << english.join(QStringLiteral("\n  ")).toStdString();
            }
            if (route == kConversationRoute) {
                // The doctor types a code's beginning; the catalogue's names are long.
                for (const auto& [key, typed] :
                     {std::pair{QStringLiteral("icd"), QStringList{QStringLiteral("H91")}},
                      std::pair{QStringLiteral("ebmleistung"), QStringList{QStringLiteral("0922"), QStringLiteral("093")}}}) {
                    // Comes after the shot and the other checks, because it opens an editor and
                    // types, which changes the page.
                    const QStringList popup = suggestionFaults(page, key, typed, folder, code);
                    EXPECT_TRUE(popup.isEmpty()) << code.toStdString() << ":\n  "
                                                 << popup.join(QStringLiteral("\n  ")).toStdString();
                }
            }
            ++pages;
        }
    }
    // Seven pages in three languages make 21. It is a lower bound, so further routes do not break
    // it.
    EXPECT_GE(pages, 3 * 7) << "sign-in, registration, reset, factor check and set-up, patient list, consultation";

    // Every icon role is one of the bundled SVGs.
    for (const char* role : {"logout", "delete", "shield", "security", "phone", "copy", "check", "add", "email", "lock",
                             "visibility", "visibilityOff", "language", "update", "close", "error", "lockReset",
                             "checkCircle", "more"}) {
        const QString source = theme::iconSource(QString::fromLatin1(role));
        // The checks below need a path to work on, so a role without one ends the test here.
        ASSERT_FALSE(source.isEmpty()) << role;
        EXPECT_TRUE(source.endsWith(QLatin1String(".svg"))) << role;
        // Parsing the file finds a damaged or absent SVG that the check of its ending would let
        // through; the next line then covers drawing it through the theme.
        EXPECT_TRUE(QSvgRenderer(source).isValid()) << role;
        EXPECT_FALSE(theme::icon(QString::fromLatin1(role)).pixmap(24, 24).isNull()) << role;
    }
    // An unknown role gives a null icon and no substitute, so a role missing from the theme cannot
    // pass the pixmap check above unnoticed.
    EXPECT_TRUE(theme::icon(QStringLiteral("no-such-role")).isNull());
    EXPECT_TRUE(QFile::exists(QStringLiteral(NUVRA_SOURCE_DIR "/assets/icons/COPYING.adwaita-icon-theme")));
}

}  // namespace
