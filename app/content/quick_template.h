#pragma once

#include "platform/app_error.h"
#include "record/patient_form_data.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

namespace nuvra {

class SupabaseClient;

// True for a Word document map that can be read whole: an integer "doc_map_version", a text
// "source_template_fingerprint", a list "gaps" of complete gaps, and readable optional parts. A map
// is never read in part, so one bad member makes the whole value no map.
bool isReadableDocumentMap(const QJsonValue& value);

// One quick template of the doctor: a row of `user_schnellvorlagen`.
struct QuickTemplate {
    QString id;
    QString name;
    PatientFormData data;
    // The Word letter's document map as stored, only when it reads whole.
    std::optional<QJsonObject> docMap;

    bool hasDocMap() const { return docMap.has_value(); }

    // A row whose id, name or data has the wrong type, or whose data holds a value of the wrong
    // kind, fails with the reason.
    static std::expected<QuickTemplate, QString> fromJson(const QJsonObject& row);
    // The template's `data` object as a record; sections missing or null are empty, the code
    // sections come in their display form.
    static std::expected<PatientFormData, QString> formDataFromJson(const QJsonValue& data);
    // The `data` object as written: the record's row form without the transcript.
    static QJsonObject dataToJson(const PatientFormData& form);

    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const QuickTemplate&) const = default;
};

// Trimmed and lower case: how template names are compared.
QString normalizeCodeInput(const QString& text);

struct ArrangedQuickTemplates {
    QList<QuickTemplate> featured;  // at most four, shown as chips
    QList<QuickTemplate> rest;      // the others, in load order
    bool operator==(const ArrangedQuickTemplates&) const = default;
};

// The pinned names first (in their order), then the newest templates without a document map.
ArrangedQuickTemplates arrangeQuickTemplates(const QList<QuickTemplate>& templates);

// The signed-in user's templates, newest first. Never fails: a failure gives what was read so
// far; an unreadable row is skipped (and logged by its id), so it hides no other template.
QCoro::Task<QList<QuickTemplate>> loadUserQuickTemplates(SupabaseClient* client = nullptr);

class QuickTemplateStore {
public:
    explicit QuickTemplateStore(SupabaseClient* client = nullptr) : client_(client) {}

    // Signed out, each refuses before sending.
    QCoro::Task<std::expected<void, AppError>> create(QString name, PatientFormData form);
    // Also clears the document map. An update that reaches no row fails.
    QCoro::Task<std::expected<void, AppError>> update(QString id, QString name, PatientFormData form);
    QCoro::Task<std::expected<void, AppError>> remove(QString id);

private:
    SupabaseClient* client() const;
    SupabaseClient* client_;
};

}  // namespace nuvra
