#pragma once

#include "record/placeholder_tokens.h"

#include <QObject>
#include <QPointer>

class QPlainTextEdit;

namespace nuvra {

// Keeps placeholder tokens whole in a QPlainTextEdit. The editor applies each edit first; the
// adapter then compares with the text before it and, when the edit cut into a token, puts the
// guarded text and caret in its place. Owned by the editor.
class PlaceholderTokenEditAdapter : public QObject {
    Q_OBJECT
public:
    explicit PlaceholderTokenEditAdapter(QPlainTextEdit* editor);

    // Call after setting the editor's text from outside, so that the next edit compares with it.
    void resync();
    bool isComposing() const { return composing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged();
    void onCursorChanged();
    TextEditValue currentValue() const;
    void apply(const TextEditValue& value);

    QPointer<QPlainTextEdit> editor_;
    QString previousText_;
    bool composing_ = false;
    bool applying_ = false;
};

}  // namespace nuvra
