#pragma once

#include "platform/word_com.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

// What an in-memory Word does besides answering: tests and the demo script faults with it.
// Calls are counted from 1 over every call of the session, connect included.
struct InMemoryWordScript {
    bool running = true;            // false: every call answers "no_word"
    int busyCalls = 0;              // the first n calls answer "busy"
    std::optional<int> failAtCall;  // this call fails with `failure`
    // Or the `failOccurrence`-th call of this name ("replaceRange", ...) fails with `failure`.
    std::optional<QString> failCallName;
    int failOccurrence = 1;
    WordFailure failure = WordFailure::other(QStringLiteral("WordComError"), QStringLiteral("scripted failure"));
    std::optional<int> closeAtCall;  // before this call the document `closeDocument` is closed
    int closeDocument = 1;
    bool undoFails = false;
};

// A Word with documents held in memory: a real implementation of WordCom, safe to call from any
// thread, that records every call by name and document (never texts) for tests to read.
class InMemoryWord final : public WordCom {
public:
    struct Paragraph {
        QString text;
        QString style = QStringLiteral("Normal");
        int level = 0;
    };
    struct Document {
        WordDocumentInfo info;
        QList<Paragraph> paragraphs;
        QMap<QString, QString> variables;
        // Ranges by paragraph index and, optionally, the part of its text they span.
        struct Mark {
            QString name;
            int paragraph = 0;
            QString text;  // empty: the whole paragraph
        };
        QList<Mark> bookmarks;
        QList<Mark> contentControls;
    };

    InMemoryWord();
    ~InMemoryWord() override;

    // Letters as JSON: {"documents": [{"name", "path", "read_only", "protected_view", "protection",
    // "track_revisions", "variables": {..}, "paragraphs": ["text" | {"text", "style", "level"}],
    // "bookmarks": [{"name", "paragraph", "text"}], "content_controls": [..]}]}. The reason names
    // the first member that does not read.
    static std::expected<std::unique_ptr<InMemoryWord>, QString> fromJson(const QByteArray& json);
    static std::expected<std::unique_ptr<InMemoryWord>, QString> fromFile(const QString& path);

    // Returns the new document's id.
    int addDocument(const Document& document);
    void closeDocument(int id);
    void setScript(InMemoryWordScript script);
    QStringList calls() const;
    void clearCalls();
    // The document's text as Word holds it (paragraphs ending in "\r"); none once it is closed.
    std::optional<QString> text(int id) const;
    QList<WordDocumentInfo> openDocuments() const;

    WordResult<void> connect() override;
    WordResult<QList<WordDocumentInfo>> documents() override;
    WordResult<QList<WordParagraph>> paragraphs(int document) override;
    WordResult<std::optional<QString>> variable(int document, const QString& name) override;
    WordResult<QList<WordNamedRange>> bookmarks(int document) override;
    WordResult<QList<WordNamedRange>> contentControls(int document) override;
    WordResult<QString> rangeText(int document, int start, int end) override;
    WordResult<void> replaceRange(int document, int start, int end, const QString& text) override;
    WordResult<void> beginUndoRecord(int document, const QString& name) override;
    WordResult<void> endUndoRecord(int document) override;
    WordResult<void> undoRecord(int document) override;

private:
    struct Content {
        QString text;
        QStringList styles;
        QList<int> levels;
        QList<WordNamedRange> bookmarks;
        QList<WordNamedRange> contentControls;
    };
    struct Held {
        WordDocumentInfo info;
        QMap<QString, QString> variables;
        Content content;
        std::optional<Content> openRecord;
        QList<Content> undoStack;
    };

    // Counts and records the call and applies the script; the failure the call answers, if any.
    std::optional<WordFailure> enter(const QString& call, std::optional<int> document = {});
    Held* held(int id);

    mutable QMutex mutex_;
    QMap<int, Held> documents_;
    int nextId_ = 1;
    int callCount_ = 0;
    QMap<QString, int> callsByName_;
    QStringList calls_;
    InMemoryWordScript script_;
};

}  // namespace nuvra
