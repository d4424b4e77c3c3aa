#pragma once

#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

// Why a Word call failed. A Word code ("no_word", "busy", "doc_not_found", ...) is a failure of
// Word's own kind that the answer names; anything else (no Word on this system, a broken call)
// carries its type and an English message instead.
struct WordFailure {
    QString code;     // empty for a failure that is not of Word's kind
    QString type;     // the error's type name, for logs: "WordComError", "UnsupportedOperationError", ...
    QString message;  // English; never holds a letter's text, name or path

    bool isWordCode() const { return !code.isEmpty(); }
    static WordFailure word(QString code, QString message = {});
    static WordFailure other(QString type, QString message);
    bool operator==(const WordFailure&) const = default;
};

// The failure of every connect where this system has no Word over COM.
WordFailure wordComUnsupported();
inline const QString kWordComUnsupportedMessage = QStringLiteral("Word COM is available on Windows only.");

template <typename T>
using WordResult = std::expected<T, WordFailure>;

struct WordDocumentInfo {
    int id = 0;  // stable while the document stays open
    QString name;
    QString path;
    bool readOnly = false;
    bool protectedView = false;
    QString protection = QStringLiteral("none");  // "none", or the kind of editing protection
    bool trackRevisions = false;
    bool operator==(const WordDocumentInfo&) const = default;
};

// Offsets count UTF-16 units into the document's text, in which every paragraph ends with "\r".
struct WordParagraph {
    int start = 0;
    int end = 0;  // before the paragraph mark
    QString text;
    QString style;
    int outlineLevel = 0;  // 0 body text, 1 to 9 a heading of that level
    bool isHeading() const { return outlineLevel > 0; }
    bool operator==(const WordParagraph&) const = default;
};

// A bookmark (by name) or a content control (by tag) and the range it spans.
struct WordNamedRange {
    QString name;
    int start = 0;
    int end = 0;
    bool operator==(const WordNamedRange&) const = default;
};

// Word automation, cut down to what our letters need. Calls block, so they are made only on the
// Word worker's thread, never on the UI loop.
class WordCom {
public:
    virtual ~WordCom() = default;

    virtual WordResult<void> connect() = 0;
    virtual WordResult<QList<WordDocumentInfo>> documents() = 0;
    virtual WordResult<QList<WordParagraph>> paragraphs(int document) = 0;
    // None when the document has no variable of that name.
    virtual WordResult<std::optional<QString>> variable(int document, const QString& name) = 0;
    virtual WordResult<QList<WordNamedRange>> bookmarks(int document) = 0;
    virtual WordResult<QList<WordNamedRange>> contentControls(int document) = 0;
    virtual WordResult<QString> rangeText(int document, int start, int end) = 0;
    virtual WordResult<void> replaceRange(int document, int start, int end, const QString& text) = 0;
    // Everything between begin and end is one step of Word's undo list.
    virtual WordResult<void> beginUndoRecord(int document, const QString& name) = 0;
    virtual WordResult<void> endUndoRecord(int document) = 0;
    // Undoes the last undo record (an open one included).
    virtual WordResult<void> undoRecord(int document) = 0;
};

// This system's transport: there is no Word over COM on Linux, so every connect fails with
// wordComUnsupported() and no other call reaches anything.
std::unique_ptr<WordCom> createSystemWordCom();

}  // namespace nuvra
