#include "export/word_letters.h"

#include "export/word_records.h"
#include "platform/json_values.h"

#include <QHash>

#include <algorithm>
#include <set>

namespace nuvra {

namespace {

const QString kFingerprintVariable = QStringLiteral("nuvra_template_fingerprint");
const QString kGapPrefix = QStringLiteral("nuvra_gap_");

// Ends the step with the call's failure.
#define WORD_TRY(target, call)                                                                                  \
    auto target##_result = (call);                                                                              \
    if (!target##_result) {                                                                                     \
        return std::unexpected(target##_result.error());                                                        \
    }                                                                                                           \
    auto& target = *target##_result;

QByteArray write(const json::Object& object)
{
    return json::write(object).value_or(QByteArray("{}"));
}

QString cleanRangeText(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QChar(0x07), QChar());  // cell marks
    return text.trimmed();
}

std::optional<QString> namedText(WordCom& word, int document, const QList<WordNamedRange>& ranges,
                                 const QString& name, std::optional<WordFailure>& failure)
{
    for (const WordNamedRange& range : ranges) {
        if (range.name == name) {
            auto text = word.rangeText(document, range.start, range.end);
            if (!text) {
                failure = text.error();
                return std::nullopt;
            }
            const QString cleaned = cleanRangeText(*text);
            if (!cleaned.isEmpty()) {
                return cleaned;
            }
        }
    }
    return std::nullopt;
}

// The letter's patient identifier, empty when it names none.
WordResult<QString> readIdentifier(WordCom& word, int document)
{
    WORD_TRY(bookmarks, word.bookmarks(document));
    WORD_TRY(controls, word.contentControls(document));
    std::optional<WordFailure> failure;
    for (const QList<WordNamedRange>* ranges : {&bookmarks, &controls}) {
        const auto whole = namedText(word, document, *ranges, QStringLiteral("nuvra_patient"), failure);
        if (failure) {
            return std::unexpected(*failure);
        }
        if (whole) {
            return *whole;
        }
        const auto last = namedText(word, document, *ranges, QStringLiteral("nuvra_last_name"), failure);
        const auto first = namedText(word, document, *ranges, QStringLiteral("nuvra_first_name"), failure);
        const auto birth = namedText(word, document, *ranges, QStringLiteral("nuvra_date_of_birth"), failure);
        if (failure) {
            return std::unexpected(*failure);
        }
        if (last && first) {
            QStringList parts{*last, *first};
            if (birth) {
                parts.append(*birth);
            }
            return parts.join(QStringLiteral(" | "));
        }
    }
    return QString();
}

QString documentText(const QList<WordParagraph>& paragraphs)
{
    QStringList texts;
    for (const WordParagraph& paragraph : paragraphs) {
        texts.append(paragraph.text);
    }
    return texts.join(QLatin1Char('\n'));
}

bool signatureMatches(const DocumentSignature& signature, const QList<WordParagraph>& paragraphs)
{
    const QString text = documentText(paragraphs);
    for (const QString& fragment : signature.fragments) {
        if (!text.contains(fragment)) {
            return false;
        }
    }
    for (const QString& heading : signature.headings) {
        const bool found = std::any_of(paragraphs.begin(), paragraphs.end(), [&](const WordParagraph& p) {
            return p.isHeading() && p.text.trimmed() == heading.trimmed();
        });
        if (!found) {
            return false;
        }
    }
    return true;
}

std::expected<QByteArray, WordFailure> importSteps(WordCom& word, const QList<WordTemplateInfo>& templates)
{
    if (auto connected = word.connect(); !connected) {
        return std::unexpected(connected.error());
    }
    WORD_TRY(documents, word.documents());
    if (documents.isEmpty()) {
        return write(WordImportResult{std::nullopt, {}, QStringLiteral("no_word")}.toJson());
    }
    QList<WordImportCandidate> candidates;
    bool anyTemplate = false;
    for (const WordDocumentInfo& document : documents) {
        WORD_TRY(paragraphs, word.paragraphs(document.id));
        const WordTemplateInfo* matched = nullptr;
        for (const WordTemplateInfo& info : templates) {
            if (info.signature && signatureMatches(*info.signature, paragraphs)) {
                matched = &info;
                break;
            }
        }
        anyTemplate = anyTemplate || matched != nullptr;
        WORD_TRY(identifier, readIdentifier(word, document.id));
        if (identifier.isEmpty()) {
            continue;
        }
        WordImportCandidate candidate;
        candidate.patientIdentifier = identifier;
        if (matched != nullptr) {
            candidate.templateId = matched->id;
            candidate.templateName = matched->displayName;
        }
        candidate.document = WordImportDocument{document.name, document.path};
        candidates.append(candidate);
    }
    WordImportResult result;
    if (candidates.isEmpty()) {
        result.error = anyTemplate ? QStringLiteral("patient_not_found") : QStringLiteral("template_not_found");
    } else if (candidates.size() == 1) {
        result.candidate = candidates.first();
    } else {
        QList<WordImportCandidate> withTemplate;
        for (const WordImportCandidate& c : candidates) {
            if (c.templateId) {
                withTemplate.append(c);
            }
        }
        if (withTemplate.size() == 1) {
            result.candidate = withTemplate.first();
        } else {
            const bool alike = std::all_of(candidates.begin(), candidates.end(), [&](const WordImportCandidate& c) {
                return c.patientIdentifier == candidates.first().patientIdentifier
                       && c.templateId == candidates.first().templateId;
            });
            if (alike) {
                result.error = QStringLiteral("ambiguous_documents");
            } else {
                result.candidates = candidates;
            }
        }
    }
    return write(result.toJson());
}

// --- apply

struct ApplyRequest {
    WordPatientName patient;
    DocumentMap map;
    std::map<QString, QString> rawFields;
    bool guard = false;
    std::set<QString> deselected;
};

struct Section {
    QString key;
    QString state = QStringLiteral("unchanged");
    int start = 0;  // the section's stretch of the document
    int end = 0;
    bool outgoingEmpty = false;
    std::optional<std::pair<int, int>> body;  // the text under its heading
};

struct Fill {
    int start = 0;
    int end = 0;
    QString text;
};

bool samePatient(const QString& identifier, const WordPatientName& patient)
{
    const auto name = splitPatientNameForWord(identifier, {});
    if (!name) {
        return false;
    }
    const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    if (!same(name->lastName, patient.lastName) || !same(name->firstName, patient.firstName)) {
        return false;
    }
    return !patient.dateOfBirth || (name->dateOfBirth && *name->dateOfBirth == *patient.dateOfBirth);
}

QString normalizedBody(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.trimmed();
}

WordResult<QByteArray> applySteps(WordCom& word, const ApplyRequest& request)
{
    if (auto connected = word.connect(); !connected) {
        return std::unexpected(connected.error());
    }
    WORD_TRY(documents, word.documents());
    QList<WordDocumentInfo> letters;
    for (const WordDocumentInfo& document : documents) {
        WORD_TRY(identifier, readIdentifier(word, document.id));
        if (!identifier.isEmpty() && samePatient(identifier, request.patient)) {
            letters.append(document);
        }
    }
    if (letters.isEmpty()) {
        return std::unexpected(WordFailure::word(QStringLiteral("patient_not_found")));
    }
    if (letters.size() > 1) {
        return std::unexpected(WordFailure::word(QStringLiteral("ambiguous_documents")));
    }
    const WordDocumentInfo letter = letters.first();
    if (letter.protectedView) {
        return std::unexpected(WordFailure::word(QStringLiteral("protected_view")));
    }
    if (letter.readOnly) {
        return std::unexpected(WordFailure::word(QStringLiteral("read_only")));
    }
    if (letter.protection != QLatin1String("none") && !letter.protection.isEmpty()) {
        return std::unexpected(WordFailure::word(QStringLiteral("protected")));
    }
    if (letter.trackRevisions) {
        return std::unexpected(WordFailure::word(QStringLiteral("track_revisions")));
    }
    WORD_TRY(fingerprint, word.variable(letter.id, kFingerprintVariable));
    if (!fingerprint || *fingerprint != request.map.sourceTemplateFingerprint) {
        return std::unexpected(WordFailure::word(QStringLiteral("fingerprint_mismatch")));
    }
    WORD_TRY(paragraphs, word.paragraphs(letter.id));
    const int documentEnd = paragraphs.isEmpty() ? 0 : paragraphs.last().end;

    // Sections in the order of the gaps; the lookups go through hashes, since a map may hold
    // thousands of gaps.
    QHash<QString, QString> headings;
    for (const auto& [key, heading] : request.map.sections) {
        headings.insert(key, heading);
    }
    QHash<QString, QString> bodies;
    for (const auto& [key, body] : request.map.sectionBodies) {
        bodies.insert(key, body);
    }
    std::vector<Section> sections;
    QHash<QString, std::size_t> sectionIndex;
    for (const DocumentMapGap& gap : request.map.gaps) {
        if (sectionIndex.contains(gap.category)) {
            continue;
        }
        sectionIndex.insert(gap.category, sections.size());
        Section section{gap.category, QStringLiteral("unchanged"), 0, documentEnd, false, std::nullopt};
        const bool hasHeading = headings.contains(gap.category);
        const QString heading = headings.value(gap.category).trimmed();
        QList<WordParagraph> stretch = paragraphs;
        if (hasHeading) {
            const auto it = std::find_if(paragraphs.begin(), paragraphs.end(), [&](const WordParagraph& p) {
                return p.isHeading() && p.text.trimmed() == heading;
            });
            if (it == paragraphs.end()) {
                section.state = QStringLiteral("heading_not_found");
                sections.push_back(section);
                continue;
            }
            stretch.clear();
            section.start = it->end;
            section.end = documentEnd;
            for (auto next = it + 1; next != paragraphs.end(); ++next) {
                if (next->isHeading() && next->outlineLevel <= it->outlineLevel) {
                    section.end = next->start;
                    break;
                }
                stretch.append(*next);
            }
            const int bodyStart = it + 1 == paragraphs.end() ? it->end : (it + 1)->start;
            section.body = std::pair{bodyStart, stretch.isEmpty() ? bodyStart : stretch.last().end};
        }
        const bool hasBody = bodies.contains(gap.category);
        const QString body = bodies.value(gap.category);
        if (hasBody && normalizedBody(documentText(stretch)) != normalizedBody(body)) {
            section.state = QStringLiteral("modified");
        }
        const auto raw = request.rawFields.find(gap.category);
        section.outgoingEmpty = raw == request.rawFields.end() || raw->second.trimmed().isEmpty();
        sections.push_back(section);
    }

    WordTemplateApplyResult answer;
    for (const Section& section : sections) {
        answer.sectionStates.emplace_back(section.key, section.state);
        if (section.outgoingEmpty) {
            answer.outgoingEmpty.append(section.key);
        }
    }
    if (request.guard) {
        const bool asks = std::any_of(sections.begin(), sections.end(), [&](const Section& s) {
            return s.state == QLatin1String("modified") && !s.outgoingEmpty && !request.deselected.contains(s.key);
        });
        if (asks) {
            answer.disposition = WordComSendDisposition::conflict;
            return write(answer.toJson());
        }
    }

    WORD_TRY(bookmarks, word.bookmarks(letter.id));
    WORD_TRY(controls, word.contentControls(letter.id));
    WORD_TRY(wholeText, word.rangeText(letter.id, 0, documentEnd));
    std::vector<Fill> fills;
    std::set<QString> filledCategories;
    qint64 skipped = 0;
    const auto overlaps = [&](int start, int end) {
        return std::any_of(fills.begin(), fills.end(), [&](const Fill& f) { return start < f.end && f.start < end; });
    };
    for (const DocumentMapGap& gap : request.map.gaps) {
        const auto section = sections.begin() + std::ptrdiff_t(sectionIndex.value(gap.category));
        if (section->state == QLatin1String("heading_not_found") || section->outgoingEmpty
            || request.deselected.contains(gap.category) || filledCategories.contains(gap.category)) {
            ++skipped;
            continue;
        }
        std::optional<std::pair<int, int>> range;
        const QString name = kGapPrefix + QString::number(gap.gapOrdinal);
        const QList<WordNamedRange>* named = gap.kind == QLatin1String("bookmark")          ? &bookmarks
                                             : gap.kind == QLatin1String("content_control") ? &controls
                                                                                            : nullptr;
        if (named != nullptr) {
            for (const WordNamedRange& r : *named) {
                if (r.name == name) {
                    range = std::pair{r.start, r.end};
                    break;
                }
            }
        } else if (gap.kind == QLatin1String("text") && !gap.originalText.isEmpty()) {
            qsizetype from = section->start;
            while (true) {
                const qsizetype at = wholeText.indexOf(gap.originalText, from);
                if (at < 0 || at + gap.originalText.size() > section->end) {
                    break;
                }
                if (!overlaps(int(at), int(at + gap.originalText.size()))) {
                    range = std::pair{int(at), int(at + gap.originalText.size())};
                    break;
                }
                from = at + 1;
            }
        }
        // An edited section the doctor let us overwrite has lost its gap: its whole text goes.
        if (!range && section->state == QLatin1String("modified") && section->body
            && !overlaps(section->body->first, section->body->second)) {
            range = section->body;
        }
        if (!range || overlaps(range->first, range->second)) {
            ++skipped;
            continue;
        }
        QString text = request.rawFields.at(gap.category);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
        text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        fills.push_back(Fill{range->first, range->second, text});
        filledCategories.insert(gap.category);
    }
    answer.skippedCount = skipped;
    if (fills.empty()) {
        answer.disposition = WordComSendDisposition::noFills;
        return write(answer.toJson());
    }

    std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.start > b.start; });
    if (auto begun = word.beginUndoRecord(letter.id, QStringLiteral("Nuvra")); !begun) {
        return std::unexpected(begun.error());
    }
    std::optional<WordFailure> failure;
    for (const Fill& fill : fills) {
        auto replaced = word.replaceRange(letter.id, fill.start, fill.end, fill.text);
        if (!replaced) {
            failure = replaced.error();
            break;
        }
    }
    if (!failure) {
        auto ended = word.endUndoRecord(letter.id);
        if (!ended) {
            failure = ended.error();
        }
    }
    if (failure) {
        const QString code = failure->isWordCode() ? failure->code : QStringLiteral("unexpected");
        auto undone = word.undoRecord(letter.id);
        WordTemplateApplyResult failed = WordTemplateApplyResult::failure(code);
        if (undone) {
            failed.disposition = WordComSendDisposition::rolledBack;
        }
        failed.sectionStates = answer.sectionStates;
        failed.outgoingEmpty = answer.outgoingEmpty;
        return write(failed.toJson());
    }
    answer.disposition = WordComSendDisposition::sent;
    answer.filledCount = qint64(fills.size());
    return write(answer.toJson());
}

std::optional<ApplyRequest> readApplyRequest(const json::Object& payload, QString& code)
{
    ApplyRequest request;
    const json::Value* map = payload.find(QStringLiteral("doc_map"));
    auto docMap = map == nullptr ? std::nullopt : DocumentMap::fromJson(*map);
    if (!docMap) {
        code = QStringLiteral("invalid_doc_map");
        return std::nullopt;
    }
    request.map = std::move(*docMap);
    const json::Value* patientValue = payload.find(QStringLiteral("patient"));
    const json::Object* patient = patientValue == nullptr ? nullptr : json::asObject(*patientValue);
    const json::Value* last = patient == nullptr ? nullptr : patient->find(QStringLiteral("last_name"));
    const json::Value* first = patient == nullptr ? nullptr : patient->find(QStringLiteral("first_name"));
    if (last == nullptr || first == nullptr || json::asString(*last) == nullptr || json::asString(*first) == nullptr) {
        code = QStringLiteral("invalid_patient");
        return std::nullopt;
    }
    request.patient.lastName = *json::asString(*last);
    request.patient.firstName = *json::asString(*first);
    if (const json::Value* birth = patient->find(QStringLiteral("date_of_birth"))) {
        if (const QString* text = json::asString(*birth)) {
            request.patient.dateOfBirth = *text;
        }
    }
    if (const json::Value* raw = payload.find(QStringLiteral("raw_fields"))) {
        if (const json::Object* fields = json::asObject(*raw)) {
            for (const auto& [key, value] : fields->fields()) {
                request.rawFields[key] = json::textOf(value);
            }
        }
    }
    if (const json::Value* guard = payload.find(QStringLiteral("guard"))) {
        request.guard = json::asBool(*guard).value_or(false);
    }
    if (const json::Value* deselected = payload.find(QStringLiteral("deselected"))) {
        if (const json::Array* keys = json::asArray(*deselected)) {
            for (const json::Value& key : *keys) {
                if (const QString* text = json::asString(key)) {
                    request.deselected.insert(*text);
                }
            }
        }
    }
    return request;
}

}  // namespace

std::expected<QByteArray, WordFailure> runWordImport(WordCom& word, const QByteArray& request)
{
    auto parsed = json::parse(request);
    const json::Array* list = parsed ? json::asArray(*parsed) : nullptr;
    if (list == nullptr) {
        return std::unexpected(WordFailure::other(QStringLiteral("FormatException"), QStringLiteral("the request is no list")));
    }
    QList<WordTemplateInfo> templates;
    for (const json::Value& element : *list) {
        auto info = WordTemplateInfo::fromJson(element);
        if (!info) {
            return std::unexpected(WordFailure::other(QStringLiteral("FormatException"), info.error()));
        }
        templates.append(std::move(*info));
    }
    auto answer = importSteps(word, templates);
    if (!answer && answer.error().isWordCode()) {
        return write(WordImportResult{std::nullopt, {}, answer.error().code}.toJson());
    }
    return answer;
}

QByteArray runWordApply(WordCom& word, const QByteArray& payload)
{
    auto parsed = json::parseObject(payload);
    if (!parsed) {
        return write(WordTemplateApplyResult::failure(QStringLiteral("invalid_doc_map")).toJson());
    }
    QString code;
    const auto request = readApplyRequest(*parsed, code);
    if (!request) {
        return write(WordTemplateApplyResult::failure(code).toJson());
    }
    auto answer = applySteps(word, *request);
    if (!answer) {
        const WordFailure& failure = answer.error();
        return write(
            WordTemplateApplyResult::failure(failure.isWordCode() ? failure.code : QStringLiteral("unexpected")).toJson());
    }
    return *answer;
}

}  // namespace nuvra
