#include "ui/question_dialog.h"

#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

QCoro::Task<bool> askQuestion(QWidget* parent, QString objectName, QString title, QString text, QString cancelLabel,
                              QString confirmLabel, bool destructive)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(theme::font(15, QFont::DemiBold));
    layout->addWidget(heading);
    auto* body = new QLabel(text, dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(cancelLabel, dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* confirm = new QPushButton(confirmLabel, dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setStyleSheet(destructive ? theme::textButtonStyle(theme::kError) : theme::filledButtonStyle());
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    const int answer = co_await showDismissibleDialog(dialog);
    co_return answer == QDialog::Accepted;
}

}  // namespace nuvra
