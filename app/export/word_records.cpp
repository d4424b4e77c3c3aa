/*
 * Converts the Word import and export records between JSON and C++ values, and derives message
 * keys, conflict lists and patient labels from them. Each fromJson() checks the shape of its input
 * and builds nested records through their own fromJson(), while toJson() leaves out optional
 * members that are not set. Failures come back as an empty optional or as an error text in
 * std::expected, and the helpers at the top decide what counts as absent and what as the wrong
 * type. The toString() texts are reduced: they give counts in place of lists and mask some patient
 * data. The free functions at the end work on records already read and keep no state between
 * calls.
 */
#include "export/word_records.h"

#include "platform/json_values.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace nuvra {

namespace {

// Up to 2^53 a double holds every whole number exactly; above it neighbouring integers merge, for
// example 2^53 + 1 becomes 2^53. A number beyond this limit may therefore have changed on its way
// through JSON.
constexpr qint64 kMaxExactInteger = qint64(1) << 53;

// An empty optional means the wrong type, while an absent or null member gives an empty list by
// default, so callers can tell "nothing there" from "unreadable". One element that is not text
// rejects the whole list; nothing is skipped or converted.
std::optional<QStringList> textList(const json::Value* value, bool absentIsEmpty = true)
{
    if (value == nullptr || value->isNull()) {
        return absentIsEmpty ? std::optional<QStringList>(QStringList{}) : std::nullopt;
    }
    const json::Array* array = json::asArray(*value);
    if (array == nullptr) {
        return std::nullopt;
    }
    QStringList list;
    list.reserve(qsizetype(array->size()));
    for (const json::Value& element : *array) {
        const QString* text = json::asString(element);
        if (text == nullptr) {
            return std::nullopt;
        }
        list.append(*text);
    }
    return list;
}

// Reads an object whose members are all text and keeps their order. Absent and null give an empty
// map, and a single member that is not text makes the whole result empty.
std::optional<OrderedTextMap> textMap(const json::Value* value)
{
    if (value == nullptr || value->isNull()) {
        return OrderedTextMap{};
    }
    const json::Object* object = json::asObject(*value);
    if (object == nullptr) {
        return std::nullopt;
    }
    OrderedTextMap map;
    // Maps each key to its position in the vector, which stays valid because entries are only
    // appended. The members a:1, b:2, a:3 give (a, 3), (b, 2).
    QHash<QString, std::size_t> index;
    for (const auto& [key, member] : object->fields()) {
        const QString* text = json::asString(member);
        if (text == nullptr) {
            return std::nullopt;
        }
        // A repeated key: the later one wins, in the first one's place.
        const auto found = index.constFind(key);
        if (found != index.cend()) {
            map[*found].second = *text;
        } else {
            index.insert(key, map.size());
            map.emplace_back(key, *text);
        }
    }
    return map;
}

json::Array toArray(const QStringList& list)
{
    json::Array array;
    array.reserve(std::size_t(list.size()));
    for (const QString& text : list) {
        array.emplace_back(text);
    }
    return array;
}

json::Object toObject(const OrderedTextMap& map)
{
    // The keys are unique already (readers merge repeats).
    json::Object object;
    for (const auto& [key, value] : map) {
        object.append(key, value);
    }
    return object;
}

// Null stands for a missing member and for one that is not text, so callers need a single check.
// The text is not copied here: the pointer leads into the JSON object and must not outlive it.
const QString* requiredText(const json::Object& object, const char* key)
{
    const json::Value* value = object.find(QString::fromLatin1(key));
    return value == nullptr ? nullptr : json::asString(*value);
}

// Absent and null both give an empty result without complaint. The flag is only ever set, never
// cleared, so one flag starting at false can collect the outcome of several calls and be checked
// once after them.
std::optional<QString> optionalText(const json::Object& object, const char* key, bool& wrongType)
{
    const json::Value* value = object.find(QString::fromLatin1(key));
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    const QString* text = json::asString(*value);
    if (text == nullptr) {
        wrongType = true;
        return std::nullopt;
    }
    return *text;
}

// One row of the lookup tables below. It holds plain pointers and keys so that the tables can be
// constexpr; the code must point to a string that lives as long as the table, as a literal does.
struct CodeKey {
    const char* code;
    TextKey key;
};

// Shows whether a value is present without showing the value itself.
QString masked(const std::optional<QString>& text)
{
    return text ? QStringLiteral("***") : QStringLiteral("none");
}

}  // namespace

std::optional<qint64> wordJsonInteger(const json::Value& value)
{
    if (const auto* integer = std::get_if<qint64>(&value.storage())) {
        if (*integer >= -kMaxExactInteger && *integer <= kMaxExactInteger) {
            return *integer;
        }
        return std::nullopt;
    }
    if (const auto* number = std::get_if<double>(&value.storage())) {
        // The range has to be checked before the cast below, because converting a double that does
        // not fit into qint64 is undefined behaviour.
        if (std::isfinite(*number) && std::trunc(*number) == *number && std::fabs(*number) <= double(kMaxExactInteger)) {
            return qint64(*number);
        }
    }
    return std::nullopt;
}

// --- DocumentSignature

std::optional<DocumentSignature> DocumentSignature::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto fragments = textList(object->find(QStringLiteral("fragments")));
    const auto headings = textList(object->find(QStringLiteral("headings")));
    // A signature with neither fragments nor headings counts as no signature, so an empty object
    // reads as absent. One filled list is enough.
    if (!fragments || !headings || (fragments->isEmpty() && headings->isEmpty())) {
        return std::nullopt;
    }
    return DocumentSignature{*fragments, *headings};
}

json::Object DocumentSignature::toJson() const
{
    return json::Object{{QStringLiteral("fragments"), toArray(fragments)}, {QStringLiteral("headings"), toArray(headings)}};
}

// Only the sizes are given, not the texts taken from the document.
QString DocumentSignature::toString() const
{
    return QStringLiteral("DocumentSignature(fragments: %1, headings: %2)").arg(fragments.size()).arg(headings.size());
}

// --- DocumentMapGap

std::optional<DocumentMapGap> DocumentMapGap::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::nullopt;
    }
    const QString* category = requiredText(*object, "category");
    const json::Value* gapOrdinal = object->find(QStringLiteral("gap_ordinal"));
    const json::Value* wordOrdinal = object->find(QStringLiteral("word_ordinal"));
    const QString* original = requiredText(*object, "original_text");
    const QString* kind = requiredText(*object, "kind");
    // All five members are required, and the two ordinals must also be whole numbers. There are no
    // defaults, and a refused gap makes DocumentMap::fromJson() refuse the whole map.
    if (category == nullptr || gapOrdinal == nullptr || wordOrdinal == nullptr || original == nullptr || kind == nullptr) {
        return std::nullopt;
    }
    const auto gap = wordJsonInteger(*gapOrdinal);
    const auto word = wordJsonInteger(*wordOrdinal);
    if (!gap || !word) {
        return std::nullopt;
    }
    return DocumentMapGap{*category, *gap, *word, *original, *kind};
}

json::Object DocumentMapGap::toJson() const
{
    return json::Object{{QStringLiteral("category"), category},
                        {QStringLiteral("gap_ordinal"), gapOrdinal},
                        {QStringLiteral("word_ordinal"), wordOrdinal},
                        {QStringLiteral("original_text"), originalText},
                        {QStringLiteral("kind"), kind}};
}

// The original text of the gap is left out of this description.
QString DocumentMapGap::toString() const
{
    return QStringLiteral("DocumentMapGap(category: %1, gapOrdinal: %2, wordOrdinal: %3, kind: %4)")
        .arg(category)
        .arg(gapOrdinal)
        .arg(wordOrdinal)
        .arg(kind);
}

// --- DocumentMap

std::optional<DocumentMap> DocumentMap::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::nullopt;
    }
    const json::Value* version = object->find(QStringLiteral("doc_map_version"));
    const QString* fingerprint = requiredText(*object, "source_template_fingerprint");
    const json::Value* gapsValue = object->find(QStringLiteral("gaps"));
    const json::Array* gaps = gapsValue == nullptr ? nullptr : json::asArray(*gapsValue);
    // The gaps array must be present but may be empty. The version only has to be an integer; its
    // value is not compared with anything here.
    if (version == nullptr || fingerprint == nullptr || gaps == nullptr) {
        return std::nullopt;
    }
    const auto versionNumber = wordJsonInteger(*version);
    // These three members may be missing, which reads as empty, but a wrong type in any of them
    // rejects the map. The two maps are not const so that they can be moved into the result.
    const auto stretches = textList(object->find(QStringLiteral("source_stretches")));
    auto sections = textMap(object->find(QStringLiteral("sections")));
    auto bodies = textMap(object->find(QStringLiteral("section_bodies")));
    if (!versionNumber || !stretches || !sections || !bodies) {
        return std::nullopt;
    }
    DocumentMap map;
    map.docMapVersion = *versionNumber;
    map.sourceTemplateFingerprint = *fingerprint;
    map.sourceStretches = *stretches;
    map.sections = std::move(*sections);
    map.sectionBodies = std::move(*bodies);
    // This member is treated more gently than the others: an unreadable signature leaves the field
    // empty and the rest of the map is still read.
    if (const json::Value* signature = object->find(QStringLiteral("autorecognition"))) {
        map.autorecognition = DocumentSignature::fromJson(*signature);
    }
    map.gaps.reserve(qsizetype(gaps->size()));
    for (const json::Value& element : *gaps) {
        auto gap = DocumentMapGap::fromJson(element);
        // A gap that cannot be read is not skipped, since a map with a gap silently missing would
        // look complete to its user.
        if (!gap) {
            return std::nullopt;
        }
        map.gaps.append(std::move(*gap));
    }
    return map;
}

// QJsonObject keeps its keys sorted, so a map read this way cannot recover the order in which its
// sections were first written.
std::optional<DocumentMap> DocumentMap::fromQt(const QJsonValue& value)
{
    return fromJson(json::Value::fromQt(value));
}

// Empty optional members are omitted, and fromJson() reads their absence as empty again. The gaps
// array is written even when it is empty, because fromJson() refuses a map without it.
json::Object DocumentMap::toJson() const
{
    json::Object object;
    object.append(QStringLiteral("doc_map_version"), docMapVersion);
    object.append(QStringLiteral("source_template_fingerprint"), sourceTemplateFingerprint);
    if (!sourceStretches.isEmpty()) {
        object.append(QStringLiteral("source_stretches"), toArray(sourceStretches));
    }
    if (!sections.empty()) {
        object.append(QStringLiteral("sections"), toObject(sections));
    }
    if (!sectionBodies.empty()) {
        object.append(QStringLiteral("section_bodies"), toObject(sectionBodies));
    }
    if (autorecognition) {
        object.append(QStringLiteral("autorecognition"), autorecognition->toJson());
    }
    json::Array gapList;
    gapList.reserve(std::size_t(gaps.size()));
    for (const DocumentMapGap& gap : gaps) {
        gapList.emplace_back(gap.toJson());
    }
    object.append(QStringLiteral("gaps"), std::move(gapList));
    return object;
}

QString DocumentMap::toString() const
{
    return QStringLiteral("DocumentMap(version: %1, fingerprint: %2, sections: %3, gaps: %4, autorecognition: %5)")
        .arg(docMapVersion)
        .arg(sourceTemplateFingerprint)
        .arg(sections.size())
        .arg(gaps.size())
        .arg(autorecognition ? QStringLiteral("yes") : QStringLiteral("no"));
}

// --- WordTemplateInfo

std::expected<WordTemplateInfo, QString> WordTemplateInfo::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("a template is not an object"));
    }
    const QString* id = requiredText(*object, "id");
    const QString* name = requiredText(*object, "display_name");
    if (id == nullptr || name == nullptr) {
        return std::unexpected(QStringLiteral("a template without id or display_name"));
    }
    WordTemplateInfo info{*id, *name, std::nullopt};
    // A broken or null signature does not make the template unusable; it is read as a template
    // without one.
    if (const json::Value* signature = object->find(QStringLiteral("signature"))) {
        info.signature = DocumentSignature::fromJson(*signature);
    }
    return info;
}

json::Object WordTemplateInfo::toJson() const
{
    json::Object object{{QStringLiteral("id"), id}, {QStringLiteral("display_name"), displayName}};
    if (signature) {
        object.append(QStringLiteral("signature"), signature->toJson());
    }
    return object;
}

// The display name does not appear here, and the signature adds only its counts.
QString WordTemplateInfo::toString() const
{
    return QStringLiteral("WordTemplateInfo(id: %1, signature: %2)")
        .arg(id, signature ? signature->toString() : QStringLiteral("none"));
}

// --- WordImportCandidate

std::expected<WordImportCandidate, QString> WordImportCandidate::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("a candidate is not an object"));
    }
    const QString* identifier = requiredText(*object, "patient_identifier");
    if (identifier == nullptr) {
        return std::unexpected(QStringLiteral("a candidate without a text patient_identifier"));
    }
    const json::Value* documentValue = object->find(QStringLiteral("document"));
    // Each step passes a null on, so a missing document, one that is not an object and one without
    // a text name or path all end in the same error.
    const json::Object* document = documentValue == nullptr ? nullptr : json::asObject(*documentValue);
    const QString* name = document == nullptr ? nullptr : requiredText(*document, "name");
    const QString* path = document == nullptr ? nullptr : requiredText(*document, "path");
    if (name == nullptr || path == nullptr) {
        return std::unexpected(QStringLiteral("a candidate without a readable document"));
    }
    bool wrongType = false;
    WordImportCandidate candidate;
    candidate.patientIdentifier = *identifier;
    candidate.templateId = optionalText(*object, "template_id", wrongType);
    candidate.templateName = optionalText(*object, "template_name", wrongType);
    candidate.document = WordImportDocument{*name, *path};
    // One check covers both optional reads above. A null template_id is fine and reads as absent,
    // but a number there rejects the candidate.
    if (wrongType) {
        return std::unexpected(QStringLiteral("a candidate's template_id or template_name is not text"));
    }
    return candidate;
}

json::Object WordImportCandidate::toJson() const
{
    json::Object object{{QStringLiteral("patient_identifier"), patientIdentifier}};
    if (templateId) {
        object.append(QStringLiteral("template_id"), *templateId);
    }
    if (templateName) {
        object.append(QStringLiteral("template_name"), *templateName);
    }
    object.append(QStringLiteral("document"),
                  json::Object{{QStringLiteral("name"), document.name}, {QStringLiteral("path"), document.path}});
    return object;
}

// The identifier and the document are always masked. The template name shows only whether it is
// set, while the template id is given in plain text.
QString WordImportCandidate::toString() const
{
    return QStringLiteral("WordImportCandidate(patientIdentifier: ***, templateId: %1, templateName: %2, "
                          "document: ***)")
        .arg(templateId.value_or(QStringLiteral("none")), masked(templateName));
}

// --- WordImportResult

std::expected<WordImportResult, QString> WordImportResult::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("the answer is not an object"));
    }
    WordImportResult result;
    const json::Value* candidate = object->find(QStringLiteral("candidate"));
    // A candidate that is null or not an object falls through to the next form. Once it is an
    // object, a fault inside it ends the read with that fault, and the list is not tried.
    if (candidate != nullptr && json::asObject(*candidate) != nullptr) {
        auto read = WordImportCandidate::fromJson(*candidate);
        if (!read) {
            return std::unexpected(read.error());
        }
        result.candidate = std::move(*read);
        return result;
    }
    const json::Value* candidates = object->find(QStringLiteral("candidates"));
    const json::Array* list = candidates == nullptr ? nullptr : json::asArray(*candidates);
    // An empty list does not count as an answer. The object {"candidates": [], "error": "busy"}
    // goes on to the error below and gives "busy", which wordImportFailureMessageKey() turns into
    // "wordCom.busy".
    if (list != nullptr && !list->empty()) {
        for (const json::Value& element : *list) {
            auto read = WordImportCandidate::fromJson(element);
            if (!read) {
                return std::unexpected(read.error());
            }
            result.candidates.append(std::move(*read));
        }
        return result;
    }
    const json::Value* error = object->find(QStringLiteral("error"));
    const QString* code = error == nullptr ? nullptr : json::asString(*error);
    if (error != nullptr && !error->isNull() && code == nullptr) {
        return std::unexpected(QStringLiteral("the answer's error is not text"));
    }
    // An answer with no candidate and no error code still has to count as a failure, so it gets
    // the code "unknown". The message lookup does not list that code and ends at its general key.
    result.error = code != nullptr ? *code : QStringLiteral("unknown");
    return result;
}

json::Object WordImportResult::toJson() const
{
    json::Object object;
    if (candidate) {
        object.append(QStringLiteral("candidate"), candidate->toJson());
    }
    if (!candidates.isEmpty()) {
        json::Array list;
        for (const WordImportCandidate& c : candidates) {
            list.emplace_back(c.toJson());
        }
        object.append(QStringLiteral("candidates"), std::move(list));
    }
    if (error) {
        object.append(QStringLiteral("error"), *error);
    }
    return object;
}

QString WordImportResult::toString() const
{
    return QStringLiteral("WordImportResult(candidate: %1, candidates: %2, error: %3)")
        .arg(candidate ? candidate->toString() : QStringLiteral("none"))
        .arg(candidates.size())
        .arg(error.value_or(QStringLiteral("none")));
}

// --- WordTemplateApplyResult

WordTemplateApplyResult WordTemplateApplyResult::failure(const QString& code)
{
    WordTemplateApplyResult result;
    result.disposition = WordComSendDisposition::failed;
    result.error = code;
    return result;
}

std::expected<WordTemplateApplyResult, QString> WordTemplateApplyResult::fromJson(const json::Value& value)
{
    const json::Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("the answer is not an object"));
    }
    const QString* dispositionName = requiredText(*object, "disposition");
    const auto disposition =
        dispositionName == nullptr ? std::nullopt : enumFromString<WordComSendDisposition>(*dispositionName);
    // A missing disposition, one that is not text and an unknown name are all refused, so the
    // caller never has to handle a result without a valid outcome.
    if (!disposition) {
        return std::unexpected(QStringLiteral("the answer has no known disposition"));
    }
    WordTemplateApplyResult result;
    result.disposition = *disposition;
    bool wrongType = false;
    result.error = optionalText(*object, "error", wrongType);
    // Pairs each JSON name with the field it fills, so both counts follow the same rules: absent
    // or null keeps the field's default, and a value such as 2.5 fails the read and names the
    // member.
    for (const auto& [key, target] :
         {std::pair{"filled_count", &result.filledCount}, std::pair{"skipped_count", &result.skippedCount}}) {
        const json::Value* count = object->find(QString::fromLatin1(key));
        if (count == nullptr || count->isNull()) {
            continue;
        }
        const auto number = wordJsonInteger(*count);
        if (!number) {
            return std::unexpected(QStringLiteral("the answer's %1 is no integer").arg(QLatin1String(key)));
        }
        *target = *number;
    }
    auto states = textMap(object->find(QStringLiteral("section_states")));
    auto empty = textList(object->find(QStringLiteral("outgoing_empty")));
    // The flag set while reading "error" is checked only here, together with the two collections,
    // so a wrong type in any of the three gives the same message.
    if (wrongType || !states || !empty) {
        return std::unexpected(QStringLiteral("the answer holds a member of the wrong type"));
    }
    result.sectionStates = std::move(*states);
    // Keeps the first of equal entries and the order of the rest, so the size shown by toString()
    // counts different sections.
    empty->removeDuplicates();
    result.outgoingEmpty = std::move(*empty);
    return result;
}

// Both counts are written even when they are zero, while an empty map or list is left out and
// reads back as empty.
json::Object WordTemplateApplyResult::toJson() const
{
    json::Object object{{QStringLiteral("disposition"), enumName(disposition)}};
    if (error) {
        object.append(QStringLiteral("error"), *error);
    }
    object.append(QStringLiteral("filled_count"), filledCount);
    object.append(QStringLiteral("skipped_count"), skippedCount);
    if (!sectionStates.empty()) {
        object.append(QStringLiteral("section_states"), toObject(sectionStates));
    }
    if (!outgoingEmpty.isEmpty()) {
        object.append(QStringLiteral("outgoing_empty"), toArray(outgoingEmpty));
    }
    return object;
}

QString WordTemplateApplyResult::toString() const
{
    return QStringLiteral("WordTemplateApplyResult(disposition: %1, error: %2, filledCount: %3, skippedCount: %4, "
                          "sectionStates: %5, outgoingEmpty: %6)")
        .arg(enumName(disposition), error.value_or(QStringLiteral("none")))
        .arg(filledCount)
        .arg(skippedCount)
        .arg(sectionStates.size())
        .arg(outgoingEmpty.size());
}

// The candidate arrives already masked by its own toString(); the patient id is added in plain
// text.
QString PendingWordImport::toString() const
{
    return QStringLiteral("PendingWordImport(candidate: %1, patientId: %2)").arg(candidate.toString(), patientId);
}

// --- routines

TextKey wordComMessageKey(const WordTemplateApplyResult& result)
{
    switch (result.disposition) {
    case WordComSendDisposition::sent:
        return "wordCom.sent";
    case WordComSendDisposition::noFills:
        return "wordCom.noFills";
    case WordComSendDisposition::rolledBack:
        return "wordCom.rolledBack";
    case WordComSendDisposition::conflict:
        return "wordCom.unknown";
    case WordComSendDisposition::failed:
        break;
    }
    static constexpr CodeKey keys[]{
        {"patient_not_found", "wordCom.patientNotFound"},
        {"ambiguous_documents", "wordCom.ambiguousDocuments"},
        {"no_word", "wordCom.noWord"},
        {"doc_not_found", "wordCom.documentClosed"},
        {"protected_view", "wordCom.protectedView"},
        {"read_only", "wordCom.readOnly"},
        {"protected", "wordCom.protected"},
        {"track_revisions", "wordCom.trackRevisions"},
        {"fingerprint_mismatch", "wordCom.templateMismatch"},
        {"busy", "wordCom.busy"},
        {"template_not_applied", "wordCom.templateNotApplied"},
        {"invalid_patient", "wordCom.invalidPatient"},
    };
    // The comparison is exact and case-sensitive. A failed result with "read_only" gives
    // "wordCom.readOnly"; a code not in the table, or no code at all, reaches the general key
    // after the loop.
    for (const auto& [code, key] : keys) {
        if (result.error && *result.error == QLatin1String(code)) {
            return key;
        }
    }
    return "wordCom.failed";
}

// Uses its own table because the same code can need another text on import: "patient_not_found"
// gives "wordCom.importPatientNotFound" here but "wordCom.patientNotFound" when sending. Codes not
// listed give the general failure key.
TextKey wordImportFailureMessageKey(const QString& code)
{
    static constexpr CodeKey keys[]{
        {"no_word", "wordCom.noWord"},
        {"busy", "wordCom.busy"},
        {"ambiguous_documents", "wordCom.ambiguousDocuments"},
        {"template_not_found", "wordCom.importTemplateNotFound"},
        {"patient_not_found", "wordCom.importPatientNotFound"},
    };
    for (const auto& [known, key] : keys) {
        if (code == QLatin1String(known)) {
            return key;
        }
    }
    return "wordCom.failed";
}

// Lists the sections in the order of sectionStates and does not look at the disposition, so the
// caller decides when the list applies.
QList<WordSectionConflict> wordComConflictSections(const WordTemplateApplyResult& result)
{
    QList<WordSectionConflict> conflicts;
    for (const auto& [key, state] : result.sectionStates) {
        // A section whose heading was not found, or that has nothing to send, is left out. With a:
        // modified, b: heading_not_found and c in some other state, the result is (a, false), (c,
        // true), provided neither a nor c is in outgoingEmpty.
        if (state == QLatin1String("heading_not_found") || result.outgoingEmpty.contains(key)) {
            continue;
        }
        conflicts.append(WordSectionConflict{key, state != QLatin1String("modified")});
    }
    return conflicts;
}

json::Object WordPatientName::toJson() const
{
    json::Object object{{QStringLiteral("last_name"), lastName}, {QStringLiteral("first_name"), firstName}};
    if (dateOfBirth) {
        object.append(QStringLiteral("date_of_birth"), *dateOfBirth);
    }
    return object;
}

std::optional<WordPatientName> splitPatientNameForWord(const QString& name,
                                                       const std::function<QString(const QString&)>& normalize)
{
    // The normalizer may be an empty std::function, and calling one would throw, so the name is
    // then used as it stands.
    const QString key = normalize ? normalize(name) : name;
    QStringList parts;
    for (const QString& part : key.split(QLatin1Char('|'))) {
        const QString trimmed = part.trimmed();
        // Blank parts are dropped before counting, so "A | | B" has two parts and is accepted,
        // while "A |" has one and gives an empty result.
        if (!trimmed.isEmpty()) {
            parts.append(trimmed);
        }
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    // Checks the shape only, not the calendar: 1.2.1990 and 99.99.1990 both match. The object is
    // static so that the pattern is built once.
    static const QRegularExpression date(QStringLiteral("^\\d{1,2}\\.\\d{1,2}\\.\\d{4}$"));
    qsizetype at = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (date.match(parts.at(i)).hasMatch()) {
            at = i;
            break;
        }
    }
    // Two parts must stand before the date to serve as last and first name. If there is no date
    // (at is -1) or it comes too early, the first two parts are taken and no date is set.
    if (at < 2) {
        return WordPatientName{parts.at(0), parts.at(1), std::nullopt};
    }
    // The part just before the date is the first name and all earlier ones form the last name. "A
    // | B | C | 1.2.1990" has its date at index 3, so the last name is "A | B" and the first name
    // is "C".
    return WordPatientName{parts.mid(0, at - 1).join(QStringLiteral(" | ")), parts.at(at - 1), parts.at(at)};
}

// Flattens a database row into one list of texts, with the members of custom_fields placed beside
// the ordinary columns. If custom_fields is not an object, it adds nothing.
OrderedTextMap wordRawFields(const json::Object& databaseRow)
{
    OrderedTextMap fields;
    const json::Value* custom = nullptr;
    for (const auto& [key, value] : databaseRow.fields()) {
        if (key == QLatin1String("custom_fields")) {
            // Only remembered here and merged after the loop, so that custom values win over
            // columns of the same name wherever custom_fields stands in the row.
            custom = &value;
            continue;
        }
        fields.emplace_back(key, json::textOf(value));
    }
    if (custom != nullptr) {
        if (const json::Object* object = json::asObject(*custom)) {
            for (const auto& [key, value] : object->fields()) {
                const QString text = json::textOf(value);
                // Some compilers refuse to capture a structured binding in a lambda, so the key
                // first gets an ordinary reference.
                const QString& name = key;
                auto it = std::find_if(fields.begin(), fields.end(),
                                       [&name](const auto& entry) { return entry.first == name; });
                if (it != fields.end()) {
                    // The entry keeps the column's place and takes the custom value. A row with x:
                    // 1, y: 2 and custom_fields {x: 5, z: 7} gives x: 5, y: 2, z: 7.
                    it->second = text;
                } else {
                    fields.emplace_back(key, text);
                }
            }
        }
    }
    return fields;
}

// Builds a readable label from the first three parts, so "A | B | 1.2.1990" becomes "A, B · geb.
// 1.2.1990". The third part is not checked to be a date, and further parts are not shown.
QString wordLetterLabel(const QString& patientIdentifier)
{
    QStringList parts = patientIdentifier.split(QLatin1Char('|'));
    for (QString& part : parts) {
        part = part.trimmed();
    }
    // Unlike in splitPatientNameForWord(), a blank part is not dropped, because that would shift
    // the later parts into the wrong place. With fewer than three parts or any blank one, the
    // identifier is returned exactly as it came in.
    if (parts.size() >= 3 && !parts.contains(QString())) {
        return parts.at(0) + QStringLiteral(", ") + parts.at(1) + QStringLiteral(" · geb. ") + parts.at(2);
    }
    return patientIdentifier;
}

}  // namespace nuvra
