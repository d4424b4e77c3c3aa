#pragma once

#include "platform/supabase/supabase_client.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

class GlobalProviderContainer;

// One normal-findings text of the doctor: the category it is recognised under, an optional short
// heading and the text inserted when nothing abnormal was dictated.
struct FindingsCategoryTemplate {
    QString id;
    QString category;
    QString templateText;
    std::optional<QString> displayLabel;

    static FindingsCategoryTemplate fromRow(const QJsonObject& row);
    QString toString() const;
    bool operator==(const FindingsCategoryTemplate&) const = default;
};

// The trimmed text, or none when nothing is left.
std::optional<QString> trimmedOrAbsent(const QString& text);
// By category without regard to case, ascending; stable.
void sortTemplatesByCategory(QList<FindingsCategoryTemplate>& templates);

// The signed-in user's rows of findings_categories_templates.
class FindingsTemplateRepository {
public:
    explicit FindingsTemplateRepository(SupabaseClient* client = nullptr) : client_(client) {}

    SupabaseResult<QString> requireUserId() const;
    QCoro::Task<SupabaseResult<QList<FindingsCategoryTemplate>>> list() const;
    QCoro::Task<SupabaseResult<FindingsCategoryTemplate>> create(QString category, QString displayLabel,
                                                                 QString templateText) const;
    // No matching row fails with the hosted service's code PGRST116.
    QCoro::Task<SupabaseResult<FindingsCategoryTemplate>> update(QString id, QString category, QString displayLabel,
                                                                 QString templateText) const;
    QCoro::Task<SupabaseResult<void>> remove(QString id) const;

private:
    SupabaseClient* client() const;
    SupabaseClient* client_;
};

// The user's findings-category templates as the profile page shows them. Each change is applied to
// the list as it stands when its answer comes, and only on success, so one failed save never takes
// back another row's saved change. The list belongs to one user and is dropped on a change of user.
class FindingsTemplateList : public QObject {
    Q_OBJECT
public:
    enum class State { loading, data, error };
    static inline const QString kKey = QStringLiteral("findingsTemplateListProvider");
    static FindingsTemplateList& of(GlobalProviderContainer& container);

    explicit FindingsTemplateList(SupabaseClient* client = nullptr, QObject* parent = nullptr);

    State state() const { return state_; }
    const QList<FindingsCategoryTemplate>& items() const { return items_; }
    const AppError& error() const { return error_; }
    // The loaded list, else the error "Findings category templates are still loading".
    SupabaseResult<QList<FindingsCategoryTemplate>> current() const;

    // Loads unless this user's list is loaded or loading.
    void ensureLoaded();
    // Drops the list and loads it again.
    void invalidate();
    QCoro::Task<void> load();

    QCoro::Task<SupabaseResult<void>> add(QString category, QString displayLabel, QString templateText);
    QCoro::Task<SupabaseResult<void>> update(QString id, QString category, QString displayLabel, QString templateText);
    QCoro::Task<SupabaseResult<void>> remove(QString id);

signals:
    void changed();

private:
    std::optional<QString> currentUserId() const;
    void followUser();
    void setState(State state);

    SupabaseClient* client_;
    State state_ = State::loading;
    QList<FindingsCategoryTemplate> items_;
    AppError error_;
    bool started_ = false;
    std::optional<QString> owner_;
    quint64 generation_ = 0;
};

}  // namespace nuvra
