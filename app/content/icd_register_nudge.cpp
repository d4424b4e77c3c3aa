/*
 * Asks a user of one practice system whether to upload an ICD register, and opens the upload page
 * on a yes. The check is a chain of gates, from the system's name over the stored dismissal to the
 * matcher's vocabulary, and it ends quietly at the first that fails. An answer is stored before
 * navigation, so it counts even when no page opens. Widgets and matcher can vanish during a wait,
 * so their guarded pointers are tested again afterwards.
 */
#include "content/icd_register_nudge.h"

#include "content/icd_code_matcher.h"
#include "integration/automation_settings_page.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

QCoro::Task<std::optional<IcdRegisterNudgeChoice>> askIcdRegisterNudge(QWidget* context)
{
    const AppTranslator tr = AppTranslator::of(context);
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("IcdRegisterNudgeDialog"));
    dialog->setWindowTitle(tr.translate("icdRegisterNudge.title"));
    dialog->setFixedWidth(420 + 32);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr.translate("icdRegisterNudge.title"), dialog);
    title->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(title);
    auto* body = new QLabel(tr.translate("icdRegisterNudge.body"), dialog);
    body->setWordWrap(true);
    layout->addWidget(body);
    layout->addSpacing(8);
    auto* hint = new QLabel(tr.translate("icdRegisterNudge.laterHint"), dialog);
    hint->setWordWrap(true);
    hint->setFont(theme::font(11));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(hint);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* later = new QPushButton(tr.translate("icdRegisterNudge.later"), dialog);
    later->setObjectName(QStringLiteral("later"));
    later->setStyleSheet(theme::textButtonStyle());
    auto* upload = new QPushButton(tr.translate("icdRegisterNudge.action"), dialog);
    upload->setObjectName(QStringLiteral("upload"));
    upload->setStyleSheet(theme::filledButtonStyle());
    actions->addWidget(later);
    actions->addWidget(upload);
    layout->addLayout(actions);
    // 1: later, 2: upload; a dialog closed otherwise answers nothing.
    QObject::connect(later, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    QObject::connect(upload, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    // The dialog deletes itself on close, so after this wait only the returned number is used, not
    // the pointer.
    const int answer = co_await showDialog(dialog);
    if (answer == 1)
        co_return IcdRegisterNudgeChoice::later;
    if (answer == 2)
        co_return IcdRegisterNudgeChoice::upload;
    co_return std::nullopt;
}

namespace {

// The automation settings offer the register after a Medistar preset is applied.
const bool registerOfferInstalled = [] {
    // Runs during static initialization. No options are passed, so the process-wide matcher and
    // preferences, the offer dialog and the navigator apply.
    setDefaultIcdRegisterOffer(
        [](QWidget* page, QString pvs) { return maybeShowIcdRegisterNudge(page, std::move(pvs)); });
    return true;
}();

}  // namespace

// Name and options are taken by value because they are read after suspensions, when the caller's
// own may be gone; options.ask must also outlive the task it returns.
QCoro::Task<void> maybeShowIcdRegisterNudge(QWidget* contextWidget, QString pvs, IcdRegisterNudgeOptions options)
{
    QPointer<QWidget> context(contextWidget);
    // Exact and case-sensitive: "medistar" goes on, "Medistar" ends here.
    if (pvs != QLatin1String("medistar"))
        co_return;
    Preferences* preferences = options.preferences;
    if (preferences == nullptr && Preferences::hasInstance())
        preferences = &Preferences::instance();
    // A key without a stored value counts as not dismissed. Without any preferences there is no
    // offer, since the answer could not be kept.
    if (preferences == nullptr || preferences->getBool(QString::fromLatin1(kIcdRegisterNudgeDismissed)).value_or(false))
        co_return;
    QPointer<IcdCodeMatcher> matcher(options.matcher != nullptr ? options.matcher : IcdCodeMatcher::instance());
    if (!matcher)
        co_return;
    co_await matcher->ensureLoaded();
    if (!matcher)
        co_return;
    co_await matcher->refreshVocabulary();
    // The null test must come before the matcher's state is read. Only a loaded vocabulary without
    // a strict register leads to the question, and only over a page still on screen.
    if (!matcher || !matcher->isLoaded() || matcher->hasRegisterStrict() || !context || !context->isVisible())
        co_return;
    std::optional<IcdRegisterNudgeChoice> choice;
    if (options.ask) {
        choice = co_await options.ask(context);
    } else {
        choice = co_await askIcdRegisterNudge(context);
    }
    // Closing without a choice stores nothing, so a later call may ask again; both buttons store
    // the dismissal.
    if (!choice)
        co_return;
    // The preferences outlive every page; the store's own failure ends the offer quietly.
    (void)preferences->setBool(QString::fromLatin1(kIcdRegisterNudgeDismissed), true);
    if (*choice != IcdRegisterNudgeChoice::upload || !context || !context->isVisible())
        co_return;
    if (options.openRegister) {
        options.openRegister(context);
    } else {
        Navigator* navigator = nullptr;
        // Starts at the context itself and climbs its parents, so the nearest navigator wins.
        for (QWidget* parent = context; parent != nullptr && navigator == nullptr; parent = parent->parentWidget())
            navigator = qobject_cast<Navigator*>(parent);
        // A page shown outside a navigator still opens the register in the app's.
        if (navigator == nullptr)
            navigator = appNavigator();
        if (navigator != nullptr)
            navigator->pushNamed(QStringLiteral("/settings/icd-register"));
    }
}

}  // namespace nuvra
