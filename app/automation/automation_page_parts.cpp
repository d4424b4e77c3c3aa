#include "automation/automation_page_parts.h"

#include "automation/sequence_builder_page.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra::automation_parts {

QLabel* plain(const QString& text, QWidget* parent, int size, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::font(size, weight));
    return label;
}

QCoro::Task<bool> askToConfirm(QWidget* parent, Confirmation confirmation)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(confirmation.objectName);
    dialog->setWindowTitle(confirmation.title);
    auto* layout = new QVBoxLayout(dialog);
    if (!confirmation.heading.isEmpty())
        layout->addWidget(plain(confirmation.heading, dialog, 15, QFont::Bold));
    layout->addWidget(plain(confirmation.text, dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* confirm = new QPushButton(confirmation.confirm, dialog);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setStyleSheet(confirmation.confirmStyle);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QPointer<QDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    if (guard)
        guard->deleteLater();
    co_return result == QDialog::Accepted;
}

bool keepHome(const RouteInfo& route)
{
    return route.name == routes::kHome || route.name == routes::kGate;
}

void leaveTo(QWidget* page, const QString& route)
{
    auto* nav = qobject_cast<Navigator*>(page->parentWidget());
    if (Navigator* root = nav ? nav : appNavigator())
        root->pushNamedAndRemoveUntil(route, keepHome);
}

QWidget* titleBarBackToSetup(QWidget* page, const QString& title, int maxWidth)
{
    auto* toAutomation = new QPushButton(QStringLiteral("Back to Automatisierung"), page);
    toAutomation->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    QObject::connect(toAutomation, &QPushButton::clicked, page,
                     [page] { leaveTo(page, QLatin1String(kAutomationSetupRoute)); });
    return buildPageTitleBar(title, maxWidth, {toAutomation}, false);
}

}  // namespace nuvra::automation_parts
