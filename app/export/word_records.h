#pragma once

#include "export/word_com_send_disposition.h"
#include "platform/ordered_json.h"
#include "ui/app_translator.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

// Records that cross to and from the Word worker, in their JSON forms. Readers never read in part:
// a record that does not read whole gives none (or the reason). "Integer" means a JSON number
// without fraction within ±2^53.
using OrderedTextMap = std::vector<std::pair<QString, QString>>;

std::optional<qint64> wordJsonInteger(const json::Value& value);

struct DocumentSignature {
    QStringList fragments;
    QStringList headings;

    // None for anything but an object, an element that is not text, or both lists empty.
    static std::optional<DocumentSignature> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const DocumentSignature&) const = default;
};

struct DocumentMapGap {
    QString category;
    qint64 gapOrdinal = 0;
    qint64 wordOrdinal = 0;
    QString originalText;
    QString kind;

    static std::optional<DocumentMapGap> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const DocumentMapGap&) const = default;
};

struct DocumentMap {
    qint64 docMapVersion = 1;
    QString sourceTemplateFingerprint;
    QStringList sourceStretches;
    OrderedTextMap sections;
    OrderedTextMap sectionBodies;
    std::optional<DocumentSignature> autorecognition;
    QList<DocumentMapGap> gaps;

    static std::optional<DocumentMap> fromJson(const json::Value& value);
    // A map held as Qt JSON (a quick template's stored column); Qt sorts its keys.
    static std::optional<DocumentMap> fromQt(const QJsonValue& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const DocumentMap&) const = default;
};

struct WordTemplateInfo {
    QString id;
    QString displayName;
    std::optional<DocumentSignature> signature;

    static std::expected<WordTemplateInfo, QString> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const WordTemplateInfo&) const = default;
};

struct WordImportDocument {
    QString name;
    QString path;
    bool operator==(const WordImportDocument&) const = default;
};

struct WordImportCandidate {
    QString patientIdentifier;
    std::optional<QString> templateId;
    std::optional<QString> templateName;
    WordImportDocument document;

    static std::expected<WordImportCandidate, QString> fromJson(const json::Value& value);
    json::Object toJson() const;
    // Identifier, names and path carry patient names: only "***" stands for them.
    QString toString() const;
    bool operator==(const WordImportCandidate&) const = default;
};

struct WordImportResult {
    std::optional<WordImportCandidate> candidate;
    QList<WordImportCandidate> candidates;
    std::optional<QString> error;

    bool hasCandidates() const { return !candidates.isEmpty(); }
    // A candidate that does not read fails the whole answer.
    static std::expected<WordImportResult, QString> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const WordImportResult&) const = default;
};

struct WordSectionConflict {
    QString key;
    bool unmodified = false;  // the Word side reported the section as anything but "modified"
    bool operator==(const WordSectionConflict&) const = default;
};

struct WordTemplateApplyResult {
    WordComSendDisposition disposition = WordComSendDisposition::failed;
    std::optional<QString> error;
    qint64 filledCount = 0;
    qint64 skippedCount = 0;
    OrderedTextMap sectionStates;  // in the answer's order
    QStringList outgoingEmpty;     // a set, in the answer's order

    static WordTemplateApplyResult failure(const QString& code);
    static std::expected<WordTemplateApplyResult, QString> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const WordTemplateApplyResult&) const = default;
};

struct PendingWordImport {
    WordImportCandidate candidate;
    QString patientId;
    QString toString() const;
    bool operator==(const PendingWordImport&) const = default;
};

// The translation key of an apply outcome.
TextKey wordComMessageKey(const WordTemplateApplyResult& result);
// The translation key of an import failure code.
TextKey wordImportFailureMessageKey(const QString& code);
// The sections the send guard asks about, in the answer's order.
QList<WordSectionConflict> wordComConflictSections(const WordTemplateApplyResult& result);

struct WordPatientName {
    QString lastName;
    QString firstName;
    std::optional<QString> dateOfBirth;
    json::Object toJson() const;
    bool operator==(const WordPatientName&) const = default;
};
// `normalize` is the workspace's patient-name key (surname, given name and date as "a | b | c").
std::optional<WordPatientName> splitPatientNameForWord(const QString& name,
                                                       const std::function<QString(const QString&)>& normalize);
// Every column of the documentation row but "custom_fields" as text, then every custom field
// (replacing a column of its name).
OrderedTextMap wordRawFields(const json::Object& databaseRow);

// "Surname, Given · geb. Date" for an identifier of at least three non-empty parts, else as given.
QString wordLetterLabel(const QString& patientIdentifier);

// Keeps, in order, the items whose trimmed lower-case label contains the trimmed lower-case query.
template <typename T, typename Label>
QList<T> filterItemsByQuery(const QList<T>& items, const QString& query, Label label)
{
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) {
        return items;
    }
    QList<T> kept;
    for (const T& item : items) {
        if (QString(label(item)).trimmed().toLower().contains(needle)) {
            kept.append(item);
        }
    }
    return kept;
}

}  // namespace nuvra
