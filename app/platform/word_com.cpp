/*
 * Builds the two sorts of WordFailure and supplies a WordCom whose calls each fail at once with
 * the same unsupported failure, so callers get an ordinary WordResult error and need no platform
 * check of their own.
 */
#include "platform/word_com.h"

namespace nuvra {

WordFailure WordFailure::word(QString code, QString message)
{
    WordFailure failure;
    failure.type = QStringLiteral("WordComError");
    // An empty message falls back to the code, so word("busy") yields "busy" in both fields. This
    // has to run before code is moved from, or the fallback would copy a moved-from string.
    failure.message = message.isEmpty() ? code : std::move(message);
    failure.code = std::move(code);
    return failure;
}

WordFailure WordFailure::other(QString type, QString message)
{
    // The code field stays empty, which is what makes isWordCode() answer false for this failure.
    WordFailure failure;
    failure.type = std::move(type);
    failure.message = std::move(message);
    return failure;
}

WordFailure wordComUnsupported()
{
    return WordFailure::other(QStringLiteral("UnsupportedOperationError"), kWordComUnsupportedMessage);
}

namespace {

// Holds no state and ignores its arguments, so the calls may come in any order, even without a
// connect() first.
class UnsupportedWordCom final : public WordCom {
public:
    WordResult<void> connect() override { return std::unexpected(wordComUnsupported()); }
    WordResult<QList<WordDocumentInfo>> documents() override { return std::unexpected(wordComUnsupported()); }
    WordResult<QList<WordParagraph>> paragraphs(int) override { return std::unexpected(wordComUnsupported()); }
    WordResult<std::optional<QString>> variable(int, const QString&) override
    {
        return std::unexpected(wordComUnsupported());
    }
    WordResult<QList<WordNamedRange>> bookmarks(int) override { return std::unexpected(wordComUnsupported()); }
    WordResult<QList<WordNamedRange>> contentControls(int) override
    {
        return std::unexpected(wordComUnsupported());
    }
    WordResult<QString> rangeText(int, int, int) override { return std::unexpected(wordComUnsupported()); }
    WordResult<void> replaceRange(int, int, int, const QString&) override
    {
        return std::unexpected(wordComUnsupported());
    }
    WordResult<void> beginUndoRecord(int, const QString&) override { return std::unexpected(wordComUnsupported()); }
    WordResult<void> endUndoRecord(int) override { return std::unexpected(wordComUnsupported()); }
    WordResult<void> undoRecord(int) override { return std::unexpected(wordComUnsupported()); }
};

}  // namespace

std::unique_ptr<WordCom> createSystemWordCom()
{
    return std::make_unique<UnsupportedWordCom>();
}

}  // namespace nuvra
