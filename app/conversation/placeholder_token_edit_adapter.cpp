#include "conversation/placeholder_token_edit_adapter.h"

#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace nuvra {

PlaceholderTokenEditAdapter* attachPlaceholderTokenGuard(QPlainTextEdit* editor)
{
    return new PlaceholderTokenEditAdapter(editor);
}

PlaceholderTokenEditAdapter::PlaceholderTokenEditAdapter(QPlainTextEdit* editor)
    : QObject(editor), editor_(editor), previousText_(editor->toPlainText())
{
    editor->installEventFilter(this);
    connect(editor, &QPlainTextEdit::textChanged, this, &PlaceholderTokenEditAdapter::onTextChanged);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this,
            &PlaceholderTokenEditAdapter::onCursorChanged);
    connect(editor, &QPlainTextEdit::selectionChanged, this, &PlaceholderTokenEditAdapter::onCursorChanged);
}

void PlaceholderTokenEditAdapter::resync()
{
    if (editor_)
        previousText_ = editor_->toPlainText();
}

bool PlaceholderTokenEditAdapter::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as a plain object: the editor may be half destroyed when its last events arrive.
    if (watched == parent() && event->type() == QEvent::InputMethod) {
        const auto* im = static_cast<QInputMethodEvent*>(event);
        // The preedit is the composing range; the guard waits until it is committed.
        composing_ = !im->preeditString().isEmpty();
    }
    return QObject::eventFilter(watched, event);
}

TextEditValue PlaceholderTokenEditAdapter::currentValue() const
{
    TextEditValue value;
    value.text = editor_->toPlainText();
    const QTextCursor cursor = editor_->textCursor();
    value.selectionBase = cursor.anchor();
    value.selectionExtent = cursor.position();
    if (composing_) {
        value.composingStart = cursor.position();
        value.composingEnd = cursor.position() + 1;
    }
    return value;
}

void PlaceholderTokenEditAdapter::apply(const TextEditValue& value)
{
    applying_ = true;
    if (value.text != editor_->toPlainText()) {
        QTextCursor all(editor_->document());
        all.beginEditBlock();
        all.select(QTextCursor::Document);
        all.insertText(value.text);
        all.endEditBlock();
    }
    QTextCursor cursor(editor_->document());
    const qsizetype length = value.text.size();
    cursor.setPosition(int(std::clamp<qsizetype>(value.selectionBase, 0, length)));
    cursor.setPosition(int(std::clamp<qsizetype>(value.selectionExtent, 0, length)), QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
    applying_ = false;
}

void PlaceholderTokenEditAdapter::onTextChanged()
{
    if (!editor_ || applying_)
        return;
    const TextEditValue value = currentValue();
    const TextEditValue guarded = placeholderTokenGuard(previousText_, value);
    if (guarded != value)
        apply(guarded);
    previousText_ = editor_->toPlainText();
}

void PlaceholderTokenEditAdapter::onCursorChanged()
{
    if (!editor_ || applying_ || composing_)
        return;
    // A cursor move that belongs to an edit is handled by onTextChanged.
    if (editor_->toPlainText() != previousText_)
        return;
    const TextEditValue value = currentValue();
    const TextEditValue snapped = snapSelectionOutOfToken(value);
    if (snapped != value)
        apply(snapped);
}

}  // namespace nuvra
