// Every built page of the running app, in German, French and English at 1280 x 720, rendered
// offscreen into build/screenshots/: each visible text can be drawn by its font, labels and combo
// boxes are not narrower than their text, icon-only buttons are named, and icons come from SVGs.

#include "accounts/auth_service.h"
#include "accounts/mfa_route_arguments.h"
#include "fakes/demo_practices.h"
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
#include "ui/language_setting.h"
#include "ui/route_table.h"
#include "ui/theme.h"
#include "conversation/conversation_page.h"
#include "patients/patient_name_cipher.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QSvgRenderer>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;

namespace {

const QStringList kLanguages{QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("en")};

// Characters that draw nothing of their own.
bool drawsNothing(char32_t c)
{
    return QChar::isSpace(c) || c == 0xFE0F || c == 0x200D || QChar::category(c) == QChar::Other_Control;
}

// The characters of `text` that the widget's font (with its fallbacks) cannot draw.
QString missingGlyphs(const QWidget* widget, const QString& text)
{
    const QFontMetrics metrics(widget->font());
    QString missing;
    for (const char32_t c : text.toUcs4()) {
        if (!drawsNothing(c) && !metrics.inFontUcs4(c)) {
            missing += QStringLiteral(" U+%1").arg(quint32(c), 4, 16, QLatin1Char('0')).toUpper();
        }
    }
    return missing;
}

class ScreensUiTest : public test::DemoPracticeApp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(seedDemoPractices(QStringLiteral("Screens-")));
        ASSERT_NO_FATAL_FAILURE(startSignedIn());
        ASSERT_TRUE(test::await(storeUserPasswordHash(password)).has_value());
    }

    void TearDown() override { stopApp(); }

    // Everything wrong with one shown page, one line per fault.
    static QStringList faultsOf(QWidget* page)
    {
        QStringList faults;
        const auto shown = [page](const QWidget* w) { return w->isVisibleTo(page) && w->width() > 0; };
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!shown(label) || label->text().isEmpty() || Qt::mightBeRichText(label->text())) {
                continue;
            }
            if (const QString missing = missingGlyphs(label, label->text()); !missing.isEmpty()) {
                faults << QStringLiteral("label \"%1\" lacks%2").arg(label->text(), missing);
            }
            if (!label->wordWrap()) {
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
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            const QString accessibleName = accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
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
            for (int i = 0; i < combo->count(); ++i) {
                if (const QString missing = missingGlyphs(combo, combo->itemText(i)); !missing.isEmpty()) {
                    faults << QStringLiteral("choice \"%1\" lacks%2").arg(combo->itemText(i), missing);
                }
                // The field beside the arrow is what shows the choice.
                QStyleOptionComboBox option;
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

};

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
        language->setLanguage(code);
        for (const QString& route : routes) {
            if (route == QLatin1String("/")) {
                continue;  // the gate replaces itself at once
            }
            const QVariant arguments = route == QLatin1String("/mfa")   ? factorArguments
                                       : route == kConversationRoute ? QVariant::fromValue(conversation)
                                                                     : QVariant();
            ASSERT_TRUE(navigator->pushNamedAndRemoveUntil(route, [](const RouteInfo&) { return false; }, arguments));
            QWidget* page = navigator->currentPage();
            if (qobject_cast<UnknownRoutePage*>(page) != nullptr) {
                continue;  // not built into this program
            }
            QPointer<QWidget> guard(page);
            test::spinFor(150ms);  // its loads answer from the loopback fake
            ASSERT_TRUE(guard) << route.toStdString() << " (" << code.toStdString() << ") went away for "
                               << (navigator->currentRoute() ? navigator->currentRoute()->name.toStdString() : "none");
            const QString name = QString(route).replace(QLatin1Char('/'), QLatin1Char('_')).mid(1);
            const QImage shot = root.grab().toImage();
            ASSERT_EQ(shot.size(), QSize(1280, 720)) << route.toStdString();
            EXPECT_TRUE(shot.save(QStringLiteral("%1/%2_%3.png").arg(folder, name, code)));
            const QStringList faults = faultsOf(page);
            EXPECT_TRUE(faults.isEmpty()) << route.toStdString() << " (" << code.toStdString() << "):\n  "
                                          << faults.join(QStringLiteral("\n  ")).toStdString();
            ++pages;
        }
    }
    EXPECT_GE(pages, 3 * 7) << "sign-in, registration, reset, factor check and set-up, patient list, consultation";

    // Every icon role is one of the bundled SVGs.
    for (const char* role : {"logout", "delete", "shield", "security", "phone", "copy", "check", "add", "email", "lock",
                             "visibility", "visibilityOff", "language", "update", "close", "error", "lockReset",
                             "checkCircle", "more"}) {
        const QString source = theme::iconSource(QString::fromLatin1(role));
        ASSERT_FALSE(source.isEmpty()) << role;
        EXPECT_TRUE(source.endsWith(QLatin1String(".svg"))) << role;
        EXPECT_TRUE(QSvgRenderer(source).isValid()) << role;
        EXPECT_FALSE(theme::icon(QString::fromLatin1(role)).pixmap(24, 24).isNull()) << role;
    }
    EXPECT_TRUE(theme::icon(QStringLiteral("no-such-role")).isNull());
    EXPECT_TRUE(QFile::exists(QStringLiteral(NUVRA_SOURCE_DIR "/assets/icons/COPYING.adwaita-icon-theme")));
}

}  // namespace
