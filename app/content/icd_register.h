#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace nuvra {

// One code of the practice's ICD register, as written there (certainty letter and side included).
struct RegisterRow {
    QString code;
    QString description;

    static RegisterRow fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const RegisterRow&) const = default;
};

// Code → description in the register's order; a repeated code keeps its first place and takes
// the later description.
using RegisterRows = QList<std::pair<QString, QString>>;

// The register as the matcher holds it.
class IcdVocabulary {
public:
    static IcdVocabulary fromEntries(const RegisterRows& rows);

    const QList<RegisterRow>& rows() const { return rows_; }
    bool isEmpty() const { return rows_.isEmpty(); }
    // The row written with this code part (upper case, one final "." removed), certainty and side.
    const RegisterRow* find(const QString& codeKey, const QString& certainty, const QString& side) const;

    // The row-map key of a written code: code part in upper case without one final ".", certainty
    // and side as written.
    static QString rowKey(const QString& code, const QString& certainty, const QString& side);

private:
    QList<RegisterRow> rows_;
    QHash<QString, qsizetype> rowMap_;
};

// What the hosted tables say about the signed-in user's register.
struct RegisterVocabularySource {
    bool rowStrict = false;
    std::optional<QString> promptText;
    bool operator==(const RegisterVocabularySource&) const = default;
};

// The system prompt with the register merged in as a "{{ … }}" block (see the matcher's notes).
QString buildCodeCatalogText(const std::optional<QString>& systemPrompt, const QJsonValue& codeList);

// The register block read back out of a prompt; empty when there is none or it does not parse.
RegisterRows parseRegisterRows(const QString& promptText);

// Whether a text is shaped like a code rather than like a description.
bool looksLikeCode(const QString& text);

// The first 32 hex digits (lower case) of the SHA-256 of the prompt's UTF-8 bytes.
QString registerPromptHash(const QString& promptText);

}  // namespace nuvra
