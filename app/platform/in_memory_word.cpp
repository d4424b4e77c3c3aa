/*
 * Plays the part of Word for documents held in memory. A document is one string in which a
 * carriage return ends each paragraph, with a style list and a level list running parallel to the
 * paragraphs and bookmarks and content controls kept as offsets into the string. Documents come
 * from JSON or addDocument(). The calls that imitate Word lock the mutex and then pass through
 * enter(), which logs them and applies the scripted failures before any document is touched. Edits
 * can be bracketed by an undo record, which works on snapshots of the whole content.
 */
#include "platform/in_memory_word.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace nuvra {

namespace {

WordFailure documentGone()
{
    return WordFailure::word(QStringLiteral("doc_not_found"), QStringLiteral("the document is not open"));
}

// Absent or null gives an empty list, but any other value that is not a list is an error. The
// paragraph index is checked here against the number of paragraphs because addDocument() looks it
// up without a check of its own.
std::expected<QList<InMemoryWord::Document::Mark>, QString> readMarks(const QJsonValue& value, const QString& key,
                                                                      int paragraphs)
{
    QList<InMemoryWord::Document::Mark> marks;
    if (value.isUndefined() || value.isNull()) {
        return marks;
    }
    if (!value.isArray()) {
        return std::unexpected(key + QStringLiteral(" is not a list"));
    }
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonObject object = entry.toObject();
        if (!entry.isObject() || !object.value(QLatin1String("name")).isString()
            || !object.value(QLatin1String("paragraph")).isDouble()) {
            return std::unexpected(key + QStringLiteral(": an entry without a name or paragraph"));
        }
        InMemoryWord::Document::Mark mark;
        mark.name = object.value(QLatin1String("name")).toString();
        // A number that is not whole, such as 1.5, turns into -1 here and is then refused as out
        // of range.
        mark.paragraph = object.value(QLatin1String("paragraph")).toInt(-1);
        mark.text = object.value(QLatin1String("text")).toString();
        if (mark.paragraph < 0 || mark.paragraph >= paragraphs) {
            return std::unexpected(key + QStringLiteral(": paragraph out of range"));
        }
        marks.append(mark);
    }
    return marks;
}

}  // namespace

InMemoryWord::InMemoryWord() = default;
InMemoryWord::~InMemoryWord() = default;

// The load is all or nothing: the first bad entry ends it with an error, and the documents read so
// far are dropped. Only a name and a list of paragraphs are required of a document.
std::expected<std::unique_ptr<InMemoryWord>, QString> InMemoryWord::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::unexpected(QStringLiteral("not a JSON object"));
    }
    const QJsonValue list = document.object().value(QLatin1String("documents"));
    if (!list.isArray()) {
        return std::unexpected(QStringLiteral("\"documents\" is not a list"));
    }
    auto word = std::make_unique<InMemoryWord>();
    int index = 0;
    for (const QJsonValue& entry : list.toArray()) {
        // Errors count documents from zero, so the first one is reported as "document 0: ".
        const QString where = QStringLiteral("document %1: ").arg(index++);
        const QJsonObject object = entry.toObject();
        if (!entry.isObject() || !object.value(QLatin1String("name")).isString()) {
            return std::unexpected(where + QStringLiteral("no name"));
        }
        Document doc;
        doc.info.name = object.value(QLatin1String("name")).toString();
        doc.info.path = object.value(QLatin1String("path")).toString();
        doc.info.readOnly = object.value(QLatin1String("read_only")).toBool();
        doc.info.protectedView = object.value(QLatin1String("protected_view")).toBool();
        doc.info.protection = object.value(QLatin1String("protection")).toString(QStringLiteral("none"));
        doc.info.trackRevisions = object.value(QLatin1String("track_revisions")).toBool();
        const QJsonObject variables = object.value(QLatin1String("variables")).toObject();
        for (auto it = variables.begin(); it != variables.end(); ++it) {
            // A value that is not a string is stored as an empty string, so the variable still
            // exists.
            doc.variables.insert(it.key(), it.value().toString());
        }
        const QJsonValue paragraphs = object.value(QLatin1String("paragraphs"));
        if (!paragraphs.isArray()) {
            return std::unexpected(where + QStringLiteral("\"paragraphs\" is not a list"));
        }
        for (const QJsonValue& p : paragraphs.toArray()) {
            Paragraph paragraph;
            if (p.isString()) {
                paragraph.text = p.toString();
            } else if (p.isObject() && p.toObject().value(QLatin1String("text")).isString()) {
                const QJsonObject po = p.toObject();
                paragraph.text = po.value(QLatin1String("text")).toString();
                // Levels outside 0 to 9 are pulled to the nearest bound: 12 becomes 9, and without
                // a style of its own the paragraph is then "Heading 9".
                paragraph.level = std::clamp(po.value(QLatin1String("level")).toInt(0), 0, 9);
                paragraph.style = po.value(QLatin1String("style"))
                                      .toString(paragraph.level > 0 ? QStringLiteral("Heading %1").arg(paragraph.level)
                                                                    : QStringLiteral("Normal"));
            } else {
                return std::unexpected(where + QStringLiteral("a paragraph without text"));
            }
            // addDocument() ends each paragraph with this character. One inside the text would
            // split the paragraph in two and put the style and level lists out of step with the
            // text.
            if (paragraph.text.contains(QLatin1Char('\r'))) {
                return std::unexpected(where + QStringLiteral("a paragraph holds a paragraph mark"));
            }
            doc.paragraphs.append(paragraph);
        }
        // Marks are read after the paragraphs because their indexes are checked against the final
        // paragraph count.
        auto bookmarks = readMarks(object.value(QLatin1String("bookmarks")), QStringLiteral("bookmarks"),
                                   int(doc.paragraphs.size()));
        auto controls = readMarks(object.value(QLatin1String("content_controls")),
                                  QStringLiteral("content_controls"), int(doc.paragraphs.size()));
        if (!bookmarks) {
            return std::unexpected(where + bookmarks.error());
        }
        if (!controls) {
            return std::unexpected(where + controls.error());
        }
        doc.bookmarks = *bookmarks;
        doc.contentControls = *controls;
        word->addDocument(doc);
    }
    return word;
}

std::expected<std::unique_ptr<InMemoryWord>, QString> InMemoryWord::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(QStringLiteral("cannot open the letters file: ") + file.errorString());
    }
    return fromJson(file.readAll());
}

// Flattens the paragraphs into one string and turns marks from paragraph and text into offsets.
// "Hello" and "World" become "Hello\rWorld\r" with starts 0 and 6. Mark indexes must already be
// within the paragraphs. The id in the given info is ignored; the newly assigned one is returned.
int InMemoryWord::addDocument(const Document& document)
{
    QMutexLocker lock(&mutex_);
    Held held;
    held.info = document.info;
    held.info.id = nextId_++;
    held.variables = document.variables;
    QList<int> starts;
    for (const Paragraph& paragraph : document.paragraphs) {
        starts.append(int(held.content.text.size()));
        held.content.text += paragraph.text + QLatin1Char('\r');
        held.content.styles.append(paragraph.style);
        held.content.levels.append(paragraph.level);
    }
    // A mark covers the first occurrence of its text in the paragraph, or the whole paragraph
    // without its ending mark when the text is empty or not found. With "World" starting at 6, the
    // text "rld" is found at 2 and gives 8 to 11, while "xyz" gives 6 to 11.
    const auto place = [&](const Document::Mark& mark) {
        const Paragraph& paragraph = document.paragraphs.at(mark.paragraph);
        const int at = mark.text.isEmpty() ? 0 : int(paragraph.text.indexOf(mark.text));
        const int start = starts.at(mark.paragraph) + std::max(at, 0);
        const int length = mark.text.isEmpty() || at < 0 ? int(paragraph.text.size()) - std::max(at, 0)
                                                         : int(mark.text.size());
        return WordNamedRange{mark.name, start, start + length};
    };
    for (const Document::Mark& mark : document.bookmarks) {
        held.content.bookmarks.append(place(mark));
    }
    for (const Document::Mark& mark : document.contentControls) {
        held.content.contentControls.append(place(mark));
    }
    documents_.insert(held.info.id, held);
    return held.info.id;
}

// The document's undo history goes with it, and an unknown id changes nothing.
void InMemoryWord::closeDocument(int id)
{
    QMutexLocker lock(&mutex_);
    documents_.remove(id);
}

// Restarts both counters, so call numbers in the script count from this moment. The log of calls
// is kept until clearCalls().
void InMemoryWord::setScript(InMemoryWordScript script)
{
    QMutexLocker lock(&mutex_);
    script_ = std::move(script);
    callCount_ = 0;
    callsByName_.clear();
}

QStringList InMemoryWord::calls() const
{
    QMutexLocker lock(&mutex_);
    return calls_;
}

void InMemoryWord::clearCalls()
{
    QMutexLocker lock(&mutex_);
    calls_.clear();
}

// Looks at the text from outside the simulation: it is not logged, does not advance the counters
// and ignores the script.
std::optional<QString> InMemoryWord::text(int id) const
{
    QMutexLocker lock(&mutex_);
    const auto it = documents_.find(id);
    if (it == documents_.end()) {
        return std::nullopt;
    }
    return it->content.text;
}

// Gives the same list as documents(), but without passing through enter(), so it works even while
// the script has Word busy or not running.
QList<WordDocumentInfo> InMemoryWord::openDocuments() const
{
    QMutexLocker lock(&mutex_);
    QList<WordDocumentInfo> infos;
    for (const Held& held : documents_) {
        infos.append(held.info);
    }
    return infos;
}

// The gate for the imitated Word calls; the caller must hold mutex_. The order decides which
// failure wins: not running, then busy, then the scripted failure, then a missing document.
// Refused calls are counted and logged as well, so with busyCalls at 2 the first two calls answer
// busy and the third is call number 3.
std::optional<WordFailure> InMemoryWord::enter(const QString& call, std::optional<int> document)
{
    const int n = ++callCount_;
    const int ofName = ++callsByName_[call];
    calls_.append(document ? call + QLatin1Char(' ') + QString::number(*document) : call);
    // The document closes before the checks below, so a call naming it at that very moment already
    // finds it gone. It closes even if this call is then refused.
    if (script_.closeAtCall && n == *script_.closeAtCall) {
        documents_.remove(script_.closeDocument);
    }
    if (!script_.running) {
        return WordFailure::word(QStringLiteral("no_word"), QStringLiteral("Word is not running"));
    }
    if (n <= script_.busyCalls) {
        return WordFailure::word(QStringLiteral("busy"), QStringLiteral("Word is busy"));
    }
    // Either the overall call number or the nth call of one name triggers the failure. With
    // failCallName "replaceRange" and failOccurrence 2, the first replacement passes and the
    // second fails.
    if ((script_.failAtCall && n == *script_.failAtCall)
        || (script_.failCallName && *script_.failCallName == call && ofName == script_.failOccurrence)) {
        return script_.failure;
    }
    if (document && !documents_.contains(*document)) {
        return documentGone();
    }
    return std::nullopt;
}

// The pointer is into documents_, so use it only while mutex_ is held. Callers skip the null check
// because enter() has confirmed the id under the same lock.
InMemoryWord::Held* InMemoryWord::held(int id)
{
    const auto it = documents_.find(id);
    return it == documents_.end() ? nullptr : &*it;
}

WordResult<void> InMemoryWord::connect()
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("connect"))) {
        return std::unexpected(*failure);
    }
    return {};
}

WordResult<QList<WordDocumentInfo>> InMemoryWord::documents()
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("documents"))) {
        return std::unexpected(*failure);
    }
    QList<WordDocumentInfo> infos;
    for (const Held& h : documents_) {
        infos.append(h.info);
    }
    return infos;
}

// Splits the text at its paragraph marks; a paragraph's end leaves the mark out. "Hello\rWorld\r"
// gives 0 to 5 and 6 to 11, and the next start, 12, equals the text size, so the last mark adds no
// empty paragraph.
WordResult<QList<WordParagraph>> InMemoryWord::paragraphs(int document)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("paragraphs"), document)) {
        return std::unexpected(*failure);
    }
    const Content& content = held(document)->content;
    QList<WordParagraph> list;
    int start = 0;
    int index = 0;
    while (start < content.text.size()) {
        const int mark = int(content.text.indexOf(QLatin1Char('\r'), start));
        // Text after the last mark, as left when a replacement takes the final mark out, still
        // counts as a paragraph up to the end of the text.
        const int end = mark < 0 ? int(content.text.size()) : mark;
        list.append(WordParagraph{start, end, content.text.mid(start, end - start), content.styles.value(index),
                                  content.levels.value(index)});
        start = end + 1;
        ++index;
    }
    return list;
}

WordResult<std::optional<QString>> InMemoryWord::variable(int document, const QString& name)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("variable"), document)) {
        return std::unexpected(*failure);
    }
    const Held* h = held(document);
    // A missing variable is a successful answer holding no value, which keeps it apart from both a
    // failed call and a variable set to an empty string.
    if (!h->variables.contains(name)) {
        return std::optional<QString>{};
    }
    return std::optional<QString>{h->variables.value(name)};
}

WordResult<QList<WordNamedRange>> InMemoryWord::bookmarks(int document)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("bookmarks"), document)) {
        return std::unexpected(*failure);
    }
    return held(document)->content.bookmarks;
}

WordResult<QList<WordNamedRange>> InMemoryWord::contentControls(int document)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("contentControls"), document)) {
        return std::unexpected(*failure);
    }
    return held(document)->content.contentControls;
}

WordResult<QString> InMemoryWord::rangeText(int document, int start, int end)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("rangeText"), document)) {
        return std::unexpected(*failure);
    }
    const QString& text = held(document)->content.text;
    // The end is exclusive and may equal the text size; equal bounds give an empty string. A
    // paragraph mark takes up one position.
    if (start < 0 || end < start || end > text.size()) {
        return std::unexpected(WordFailure::other(QStringLiteral("WordComError"), QStringLiteral("range out of bounds")));
    }
    return text.mid(start, end - start);
}

// Replaces start to end, end exclusive, and keeps styles, levels and named ranges in step with the
// text. Replacing 3 to 8 of "Hello\rWorld\r" with "p" gives "Helprld\r": one mark is removed, so
// the second paragraph's style and level are dropped. Equal bounds make it a plain insertion.
WordResult<void> InMemoryWord::replaceRange(int document, int start, int end, const QString& replacement)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("replaceRange"), document)) {
        return std::unexpected(*failure);
    }
    Content& content = held(document)->content;
    if (start < 0 || end < start || end > content.text.size()) {
        return std::unexpected(WordFailure::other(QStringLiteral("WordComError"), QStringLiteral("range out of bounds")));
    }
    // Paragraph marks taken out merge their paragraphs into the first; marks put in repeat its style.
    const int first = int(content.text.left(start).count(QLatin1Char('\r')));
    // The marks must be counted while the old text is still in place.
    const int removed = int(content.text.mid(start, end - start).count(QLatin1Char('\r')));
    const int inserted = int(replacement.count(QLatin1Char('\r')));
    const QString style = content.styles.value(first);
    const int level = content.levels.value(first);
    // The cap matters when the final paragraph mark is removed: no entry follows the last
    // paragraph, so nothing is dropped and it keeps its own style.
    content.styles.remove(first + 1, std::min<qsizetype>(removed, std::max<qsizetype>(0, content.styles.size() - first - 1)));
    content.levels.remove(first + 1, std::min<qsizetype>(removed, std::max<qsizetype>(0, content.levels.size() - first - 1)));
    for (int i = 0; i < inserted; ++i) {
        content.styles.insert(first + 1, style);
        content.levels.insert(first + 1, level);
    }
    content.text.replace(start, end - start, replacement);
    const int delta = int(replacement.size()) - (end - start);
    // Moves one named range along with the edit. Say 3 to 8 is replaced by one character, so delta
    // is -4: a range of 0 to 5 becomes 0 to 4, 6 to 11 becomes 3 to 7, and 9 to 11 becomes 5 to 7.
    // A range that overlaps the replaced stretch therefore ends up covering the whole replacement.
    const auto adjust = [&](WordNamedRange& range) {
        // Ranges that end at or before the edit stay put, so text inserted right behind a range
        // does not join it. The exception is an empty range at the start of a stretch being
        // replaced: it grows over the replacement, so an empty range at 3 becomes 3 to 4 in the
        // example above.
        if (range.end <= start && !(range.start == start && range.end == start && end > start)) {
            return;
        }
        // Text inserted exactly at the start of a range that has content pushes the range along
        // and stays outside it.
        if (range.start >= end) {
            range.start += delta;
            range.end += delta;
            return;
        }
        if (range.start > start) {
            range.start = start;
        }
        range.end = range.end >= end ? range.end + delta : start + int(replacement.size());
    };
    for (WordNamedRange& range : content.bookmarks) {
        adjust(range);
    }
    for (WordNamedRange& range : content.contentControls) {
        adjust(range);
    }
    return {};
}

WordResult<void> InMemoryWord::beginUndoRecord(int document, const QString&)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("beginUndoRecord"), document)) {
        return std::unexpected(*failure);
    }
    Held* h = held(document);
    // Copies the text, styles, levels and named ranges together, so an undo brings back offsets
    // that fit the text. Variables are not part of the copy. Beginning again before the end
    // replaces the earlier copy.
    h->openRecord = h->content;
    return {};
}

WordResult<void> InMemoryWord::endUndoRecord(int document)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("endUndoRecord"), document)) {
        return std::unexpected(*failure);
    }
    Held* h = held(document);
    // What goes on the stack is the content from before the edits. Ending without an open record
    // succeeds and changes nothing.
    if (h->openRecord) {
        h->undoStack.append(*h->openRecord);
        h->openRecord.reset();
    }
    return {};
}

WordResult<void> InMemoryWord::undoRecord(int document)
{
    QMutexLocker lock(&mutex_);
    if (auto failure = enter(QStringLiteral("undoRecord"), document)) {
        return std::unexpected(*failure);
    }
    // Tested after enter(), so the attempt is still logged and counted, while the content and the
    // records stay as they were.
    if (script_.undoFails) {
        return std::unexpected(WordFailure::other(QStringLiteral("WordComError"), QStringLiteral("undo failed")));
    }
    Held* h = held(document);
    // An open record is rolled back to its beginning and closed, leaving the finished ones on the
    // stack. Otherwise the most recently finished record is taken off, and calling again goes back
    // one further until nothing is left.
    if (h->openRecord) {
        h->content = *h->openRecord;
        h->openRecord.reset();
        return {};
    }
    if (h->undoStack.isEmpty()) {
        return std::unexpected(WordFailure::other(QStringLiteral("WordComError"), QStringLiteral("nothing to undo")));
    }
    h->content = h->undoStack.takeLast();
    return {};
}

}  // namespace nuvra
