/*
 * Provides a tool button that opens the help centre in the browser, and a helper that copies text
 * and confirms it. A click reports a usage event to the sink, if one is set, then awaits the
 * launcher; a failure is logged and shown in a snack bar with the address. helpCenterHandled is
 * emitted last, provided the button still exists. The sink is shared by all buttons, while each
 * button has its own launcher.
 */
#include "settings/help_button.h"

#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/url_opener.h"
#include "settings/product_links.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QPainter>
#include <QPointer>

namespace nuvra {
namespace {

// A function-local static is created on first use, so a sink can be set while libraries are still
// loading, whatever the order of their initialisers.
HelpButton::UsageEventSink& usageEventSink()
{
    static HelpButton::UsageEventSink sink;
    return sink;
}

QIcon tinted(const QIcon& icon, const QColor& colour)
{
    QPixmap pixmap = icon.pixmap(48, 48);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's transparency and replaces its colour, so the fill below colours
    // the shape and not the whole square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

void HelpButton::setUsageEventSink(UsageEventSink sink)
{
    usageEventSink() = std::move(sink);
}

QString helpModeWireValue(HelpMode mode)
{
    switch (mode) {
    case HelpMode::patientList:
        return QStringLiteral("patient_list");
    case HelpMode::patientPage:
        return QStringLiteral("patient_page");
    }
    return {};
}

HelpButton::HelpButton(HelpMode mode, std::optional<QColor> iconColour, bool compact, QWidget* parent)
    : QToolButton(parent), mode_(mode), launcher_([](QUrl url) { return openUrlExternally(std::move(url)); })
{
    setObjectName(QStringLiteral("helpButton"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    const QIcon icon = theme::icon(QStringLiteral("help"));
    setIcon(iconColour ? tinted(icon, *iconColour) : icon);
    setIconSize(QSize(22, 22));
    if (compact) {
        setStyleSheet(QStringLiteral("QToolButton { padding: 0px; margin: 0px; }"));
        setMinimumSize(0, 0);
    } else {
        setMinimumSize(40, 40);
    }
    retranslate();
    connect(this, &QToolButton::clicked, this, [this] { fireAndForget(openHelpCenter()); });
}

void HelpButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // Qt sends this event when a translator is installed or removed; the tooltip and accessible
    // name are plain strings and must be fetched again.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void HelpButton::retranslate()
{
    setToolTip(AppTranslator::of(this).translate("help.tooltip"));
    setAccessibleName(toolTip());
}

QCoro::Task<void> HelpButton::openHelpCenter()
{
    if (const UsageEventSink& sink = usageEventSink())
        sink(json::Object{{QStringLiteral("event_type"), QStringLiteral("help_opened")},
                          {QStringLiteral("mode"), helpModeWireValue(mode_)}});
    const QString address = product::helpCentreUrl();
    // Built before the wait, because translating needs this button and it may be deleted while the
    // launcher runs.
    const QString failure =
        AppTranslator::of(this).translateWith("help.openFailed", {{QStringLiteral("url"), address}});
    QPointer<HelpButton> self(this);
    // The copy keeps the function alive during the wait, even if the button is deleted or
    // setLauncher replaces it.
    const Launcher launcher = launcher_;
    const bool opened = co_await launcher(QUrl(address));
    if (!opened) {
        log(QStringLiteral("[HelpButton] launch failed: no application took the address"));
    }
    if (!self) {
        co_return;
    }
    if (!opened) {
        if (SnackBarMessenger* messenger = SnackBarMessenger::of(self)) {
            SnackBar bar;
            bar.message = failure;
            bar.colour = SnackBarColour::red;
            bar.errorIcon = true;
            bar.duration = kFailureDuration;
            bar.selectable = true;
            messenger->show(std::move(bar));
        }
    }
    // Emitted on success and failure alike, after any snack bar has been handed over.
    emit self->helpCenterHandled(opened);
}

void copyToClipboardWithNotice(const QObject* context, const QString& text)
{
    QApplication::clipboard()->setText(text);
    // Without a messenger the text is still copied, just without a notice.
    if (SnackBarMessenger::of(context) != nullptr) {
        showSnackBar(context,
                     AppTranslator::of(context).translate("common.copied") + QStringLiteral(": ") + text,
                     SnackBarColour::neutral, std::chrono::milliseconds(2000));
    }
}

}  // namespace nuvra
