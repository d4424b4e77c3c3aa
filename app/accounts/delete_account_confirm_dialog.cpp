#include "accounts/delete_account_confirm_dialog.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

TypeOnlyLineEdit::TypeOnlyLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

void TypeOnlyLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) ||
        (event->key() == Qt::Key_Insert && event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TypeOnlyLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // The middle button pastes the selection on X11.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

DeleteAccountConfirmDialog::DeleteAccountConfirmDialog(const QString& email, QWidget* parent)
    : QDialog(parent), field_(new TypeOnlyLineEdit), cancel_(new QPushButton), delete_(new QPushButton)
{
    setObjectName(QStringLiteral("DeleteAccountConfirmDialog"));
    const AppTranslator translator = AppTranslator::of(this);
    phrase_ = translator.translateWith("settings.deleteConfirmPhrase", {{u"email", email}});
    setWindowTitle(translator.translate("settings.deleteAccountConfirmTitle"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(translator.translate("settings.deleteAccountConfirmTitle"));
    title->setFont(theme::font(18, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    auto* message = new QLabel(translator.translate("settings.deleteAccountConfirmMessage"));
    message->setWordWrap(true);
    auto* prompt = new QLabel(translator.translate("settings.deleteConfirmPrompt"));
    prompt->setFont(theme::font(13, QFont::Medium));
    prompt->setWordWrap(true);
    auto* phrase = new QLabel(phrase_);
    phrase->setObjectName(QStringLiteral("ConfirmPhrase"));
    phrase->setFont(theme::font(13, QFont::Bold));
    phrase->setWordWrap(true);
    phrase->setStyleSheet(QStringLiteral("background: #F5F5F5; border: 1px solid #BDBDBD; padding: 8px;"));
    field_->setObjectName(QStringLiteral("ConfirmField"));
    field_->setPlaceholderText(translator.translate("settings.deleteConfirmHint"));
    field_->setStyleSheet(theme::inputStyle());
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(prompt);
    layout->addWidget(phrase);
    layout->addWidget(field_);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancel_->setText(translator.translate("common.cancel"));
    delete_->setText(translator.translate("settings.finalDeleteConfirm"));
    delete_->setObjectName(QStringLiteral("FinalDeleteButton"));
    delete_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 12px; padding: 10px 18px; }"
                                          " QPushButton:disabled { background: #BDBDBD; }")
                               .arg(theme::kError.name()));
    delete_->setEnabled(false);
    actions->addWidget(cancel_);
    actions->addWidget(delete_);
    layout->addLayout(actions);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // Character for character: case and blanks count, nothing is trimmed.
        delete_->setEnabled(typed == phrase_);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        answer_ = false;
        reject();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        answer_ = true;
        accept();
    });
}

}  // namespace nuvra
