/*
 * Turns the conflicting letter sections into one tick box each and hands back the keys left
 * ticked. The constructor seeds the allowed set from the sections reported as unmodified; every
 * toggle then edits that set and refreshes the confirm button, so the set, not the boxes, is what
 * the answer is read from. Button and Enter end in the same confirm step, which accepts just a
 * non-empty set. The coroutine at the end opens the dialog, waits and copies the set out before
 * the dialog is deleted.
 */
#include "export/word_send_guard_dialog.h"

#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {

WordSendGuardDialog::WordSendGuardDialog(QList<WordSectionConflict> conflicts, std::map<QString, QString> displayNames,
                                         QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), conflicts_(std::move(conflicts))
{
    setObjectName(QStringLiteral("WordSendGuardDialog"));
    setMaximumWidth(460);
    setMinimumWidth(360);
    const AppTranslator tr = AppTranslator::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* hint = new QLabel(tr.translate("wordCom.sendGuard.hint"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(320);
    auto* content = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(content);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    for (const WordSectionConflict& conflict : conflicts_) {
        // The box gets its first state before its signal is connected, so this insert is what
        // brings the set in line with it. Without it a section shown as ticked would be missing
        // from the answer.
        if (conflict.unmodified) {
            allowed_.insert(conflict.key);
        }
        auto* row = new QHBoxLayout;
        // A section without a display name is labelled with its raw key, so it can still be
        // chosen.
        const auto name = displayNames.find(conflict.key);
        auto* box = new QCheckBox(name != displayNames.end() ? name->second : conflict.key, content);
        box->setChecked(conflict.unmodified);
        // With A unmodified and B modified the set starts as {A}; ticking B gives {A, B}, and
        // unticking both empties it and disables confirm.
        connect(box, &QCheckBox::toggled, this, [this, key = conflict.key](bool on) {
            if (on) {
                allowed_.insert(key);
            } else {
                allowed_.remove(key);
            }
            refreshConfirm();
        });
        rows_.append(box);
        row->addWidget(box, 1);
        if (!conflict.unmodified) {
            auto* badge = new QLabel(tr.translate("wordCom.sendGuard.modifiedBadge"), content);
            badge->setObjectName(QStringLiteral("wordSendGuardModified"));
            badge->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; padding: 1px 8px;")
                                     .arg(theme::kAmber.name()));
            row->addWidget(badge);
        }
        rowsLayout->addLayout(row);
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    auto* help = new QLabel(tr.translate("wordCom.sendGuard.keyboardHelp"), this);
    help->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(help);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr.translate("wordCom.sendGuard.cancel"), this);
    confirm_ = new QPushButton(tr.translate("wordCom.sendGuard.confirm"), this);
    // A focused auto-default button takes Enter as a click. With that off, Enter travels up to
    // keyPressEvent and means confirm even while Cancel has the focus.
    for (QPushButton* button : {cancel_, confirm_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    cancel_->setStyleSheet(theme::textButtonStyle());
    confirm_->setStyleSheet(theme::filledButtonStyle());
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &WordSendGuardDialog::confirm);
    // No toggle has run yet, so the first state is set here, once confirm_ exists. If every
    // section was edited in Word, the button starts disabled.
    refreshConfirm();
}

void WordSendGuardDialog::refreshConfirm()
{
    confirm_->setEnabled(!allowed_.isEmpty());
}

void WordSendGuardDialog::confirm()
{
    // Enter arrives here without passing the button, so its disabled state does not cover this
    // path.
    if (!allowed_.isEmpty()) {
        accept();
    }
}

void WordSendGuardDialog::keyPressEvent(QKeyEvent* event)
{
    // The event is consumed even when nothing is ticked. Other keys, Esc among them, keep
    // QDialog's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        confirm();
        return;
    }
    QDialog::keyPressEvent(event);
}

QCoro::Task<std::optional<QSet<QString>>> showWordComConflictDialog(QWidget* context,
                                                                    std::map<QString, QString> displayNames,
                                                                    QList<WordSectionConflict> conflicts)
{
    if (context == nullptr) {
        co_return std::nullopt;
    }
    // The parent window may destroy the dialog during the wait; the pointer is then null and the
    // answer stays none, as for Cancel.
    QPointer<WordSendGuardDialog> dialog =
        new WordSendGuardDialog(std::move(conflicts), std::move(displayNames), context->window());
    const int result = co_await showDialog(dialog.data());
    std::optional<QSet<QString>> allowed;
    if (dialog) {
        if (result == QDialog::Accepted) {
            allowed = dialog->allowed();
        }
        dialog->deleteLater();
    }
    co_return allowed;
}

}  // namespace nuvra
