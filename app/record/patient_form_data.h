#pragma once

#include "platform/json_writer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace nuvra {

// The fields a copy replaces; an unset member keeps the original's value, "" empties it.
struct PatientFormDataChanges {
    std::optional<QString> transcript{};
    std::optional<QString> temporaryTranscript{};
    std::optional<QString> history{};
    std::optional<QString> findings{};
    std::optional<QString> procedures{};
    std::optional<QString> recommendation{};
    std::optional<QString> diagnosis{};
    std::optional<QString> rezept{};
    std::optional<QString> icd{};
    std::optional<QString> ebmleistung{};
    std::optional<QString> privatleistung{};
    std::optional<QString> therapy{};
    std::optional<QString> ultrasound{};
    std::optional<QString> opIndikation{};
    std::optional<QString> roentgen{};
    std::optional<QString> allergies{};
    std::optional<QString> vorderabschnitt{};
    std::optional<QString> augenhintergrund{};
    std::optional<QString> errorMessage{};
    std::optional<QJsonObject> customFields{};
};

// The documentation record of one consultation of one patient. A plain value: every change makes
// a new record.
struct PatientFormData {
    QString transcript;
    QString temporaryTranscript;
    QString history;
    QString findings;
    QString procedures;
    QString recommendation;
    QString diagnosis;
    QString rezept;
    QString icd;
    QString ebmleistung;
    QString privatleistung;
    QString therapy;
    QString ultrasound;
    QString opIndikation;
    QString roentgen;
    QString allergies;
    QString vorderabschnitt;
    QString augenhintergrund;
    QString errorMessage;
    QJsonObject customFields;

    // The 18 keys that address a field of the record rather than a custom field.
    static const QStringList& knownKeys();
    // The 16 section keys, "history" to "augenhintergrund".
    static const QStringList& sectionKeys();
    // Keys that never take a field lock.
    static const QStringList& nonProtectableKeys();
    // Sections whose text holds a code list.
    static const QStringList& codeSectionKeys();
    static bool isKnownKey(const QString& key);
    static bool isCodeSection(const QString& key);
    // The column of a key: "op_indikation" for "opIndikation", the key itself otherwise.
    static QString columnForKey(const QString& key);
    // The label of a field key on the browser mapping pages; `categoryName` gives the display name
    // of the user's category with that key, when there is one.
    static QString displayNameForKey(const QString& key,
                                     const std::function<std::optional<QString>(const QString&)>& categoryName = {});

    PatientFormData copyWith(const PatientFormDataChanges& changes) const;
    // The same record with the field of `key` (a known key or "errorMessage") replaced; false for
    // any other key.
    bool setKnownField(const QString& key, const QString& value);

    QString sectionByKey(const QString& key) const;
    bool hasAnyContent() const;

    // The row written to `patients`, in column order. The eye sections are stored after
    // "allergies": their columns exist and are read back, so an edit of them must survive.
    json::Object toDatabaseRow() const;
    static PatientFormData fromDatabaseRow(const QJsonObject& row);
    static PatientFormData fromDatabaseRow(const QVariantMap& row);

    // Reading "custom_fields" from a row or a backend result: a non-object gives an empty map.
    static QJsonObject customFieldsFrom(const QJsonValue& value);
    // A stored value as section text: null/undefined give "", other values their plain form.
    static QString textOf(const QJsonValue& value);

    QJsonObject toJson() const;
    static PatientFormData fromJson(const QJsonObject& object);
    QString toString() const;

    bool operator==(const PatientFormData&) const = default;
};

}  // namespace nuvra
