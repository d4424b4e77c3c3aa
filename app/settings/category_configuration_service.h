#pragma once

#include "platform/supabase/supabase_client.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

// One report category (findings section) of a user or of a specialty's templates.
struct CategoryConfiguration {
    QString key;
    QString displayName;
    bool enabled = true;
    int order = 999;
    bool isJson = false;
    std::optional<QString> systemPrompt;
    std::optional<QString> userPrompt;
    std::optional<QString> includeCriteria;
    std::optional<QString> excludeCriteria;
    std::optional<QString> model;

    static CategoryConfiguration fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const CategoryConfiguration&) const = default;
};

// The report categories of the signed-in user (their own, else their specialty's templates), cached
// per user, and whether the user has chosen a specialty.
class CategoryConfigurationService {
public:
    // The process-wide client unless one is given.
    explicit CategoryConfigurationService(SupabaseClient* client = nullptr);

    static CategoryConfigurationService& instance();

    // Never fails: an empty list when nobody is signed in or the load failed.
    QCoro::Task<QList<CategoryConfiguration>> loadCategories(bool forceReload = false);
    // The same list for the profile's readers, which share the cache; a profile row that cannot be
    // read counts as the default specialty here. Never fails.
    QCoro::Task<QList<CategoryConfiguration>> loadCategoriesForProfile();
    // Whether the user has at least one own category row; false on any failure.
    QCoro::Task<bool> hasUserCategories();
    // True when the user's row in "users" has a specialty; false on any failure.
    QCoro::Task<bool> hasCompletedProfile();
    // The user's specialty; "hno_praxis" without a user, without one set, and on any failure.
    QCoro::Task<QString> getUserSpecialty();

    std::optional<QList<CategoryConfiguration>> cachedCategories() const { return cache_; }
    // Why the last load gave an empty list; none after a load that worked.
    std::optional<QString> lastError() const { return lastError_; }
    // The keys of the signed-in user's switched-on categories as loaded, in their order; none until
    // a load for this user has worked (or when it gave no category at all).
    std::optional<QStringList> enabledKeys() const;
    std::optional<QString> cachedUserId() const { return cacheUser_; }
    bool cacheFromTemplates() const { return cacheFromTemplates_; }
    void clearCache();

private:
    SupabaseClient* client() const;
    QCoro::Task<SupabaseResult<QList<CategoryConfiguration>>> templatesFor(QString specialty);
    QCoro::Task<QList<CategoryConfiguration>> load(bool forceReload, bool forProfile);

    SupabaseClient* client_;
    std::optional<QList<CategoryConfiguration>> cache_;
    std::optional<QString> cacheUser_;
    bool cacheFromTemplates_ = false;
    std::optional<QString> lastError_;
};

}  // namespace nuvra
