#pragma once

#include "platform/app_error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>

namespace nuvra {

class SupabaseClient;

// One text module of the doctor: a row of `user_snippets`.
struct TextModule {
    qint64 id = 0;
    QString name;
    QStringList synonyms;
    QString body;
    bool enabled = true;

    // A row without an integer id, or with a value of the wrong kind, fails.
    static std::expected<TextModule, QString> fromRow(const QJsonObject& row);
    QJsonObject toJson() const;
    static std::expected<TextModule, QString> fromJson(const QJsonObject& object) { return fromRow(object); }
    QString toString() const;
    bool operator==(const TextModule&) const = default;
};

template <typename T>
using TextModuleResult = std::expected<T, AppError>;

// The text modules and the two account switches, in the hosted tables. Every failure reaches the
// caller; signed out, the writes refuse before sending.
class TextModuleStore {
public:
    explicit TextModuleStore(SupabaseClient* client = nullptr, std::function<QDateTime()> nowUtc = {});

    QCoro::Task<TextModuleResult<QList<TextModule>>> fetchTextModules();
    QCoro::Task<TextModuleResult<bool>> loadNormalFindingsAsTextModules();
    QCoro::Task<TextModuleResult<bool>> loadQuickTemplatesAsTextModules();
    QCoro::Task<TextModuleResult<void>> saveNormalFindingsAsTextModules(bool value);
    QCoro::Task<TextModuleResult<void>> saveQuickTemplatesAsTextModules(bool value);
    QCoro::Task<TextModuleResult<void>> insertTextModule(QString name, QString body, bool enabled);
    QCoro::Task<TextModuleResult<void>> updateTextModule(qint64 id, QString name, QStringList synonyms, QString body,
                                                         bool enabled);
    QCoro::Task<TextModuleResult<void>> setTextModuleEnabled(qint64 id, bool enabled);
    QCoro::Task<TextModuleResult<void>> deleteTextModule(qint64 id);

private:
    QCoro::Task<TextModuleResult<bool>> loadSwitch(QString column);
    QCoro::Task<TextModuleResult<void>> saveSwitch(QString column, bool value);
    SupabaseClient* client() const;
    QString updatedAt() const;

    SupabaseClient* client_;
    std::function<QDateTime()> nowUtc_;
};

}  // namespace nuvra
