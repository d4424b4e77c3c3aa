#pragma once

#include "content/code_matcher.h"
#include "content/code_search_index.h"
#include "content/icd_register.h"
#include "content/register_vocabulary_cache.h"
#include "platform/shared_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace nuvra {

class AssetIcdCatalog;
class SupabaseClient;
struct AuthStateEvent;

struct IcdCodeMatcherOptions {
    // Limit of each read of the hosted tables; a time-out is a read failure.
    std::chrono::milliseconds sourceReadTimeout{10000};
};

// The signed-in user's ICD code source: the practice's register (row-strict: the register alone;
// loose: the register first, the ICD-10-GM catalogue after it), kept per user on disk and
// compared with the hosted tables in the background.
class IcdCodeMatcher final : public QObject, public CodeMatcher {
    Q_OBJECT
public:
    // `client` is the hosted client (the process-wide one, whenever it is set, when null);
    // `configFolder` is the folder of automation_config.json; `catalog` lends names and synonyms
    // and serves the loose register's top-up (the process-wide catalogue when null).
    IcdCodeMatcher(QPointer<SupabaseClient> client, QString configFolder, AssetIcdCatalog* catalog = nullptr,
                   IcdCodeMatcherOptions options = {}, QObject* parent = nullptr);
    ~IcdCodeMatcher() override;

    // The process-wide matcher that start-up creates; null before that.
    static IcdCodeMatcher* instance();
    static void setInstance(IcdCodeMatcher* matcher);

    // Takes the signed-in user's vocabulary from disk (or finds none), then refreshes in the
    // background. Never fails.
    QCoro::Task<LoadResult> ensureLoaded() override;
    bool isLoaded() const override { return loaded_; }
    // Compares the vocabulary with the hosted tables and updates it; concurrent callers share one.
    QCoro::Task<void> refreshVocabulary();

    QList<CodeEntry> search(const QString& query, int limit = 12) const override;
    QList<CodeEntry> searchCodeFirst(const QString& query, int limit = 12) const override;
    std::optional<CodeEntry> lookup(const QString& code) const override;
    bool containsName(const QString& text) const override;
    std::optional<RegisterRow> resolveCode(const QString& writtenCode) const;

    bool hasVocabulary() const { return vocabulary_.has_value() && !vocabulary_->isEmpty(); }
    bool hasRegisterStrict() const { return hasVocabulary() && rowStrict_; }
    bool hasRegisterLoose() const { return hasVocabulary() && !rowStrict_; }
    int changeCount() const { return changeCount_; }
    std::optional<QString> userId() const { return userId_; }
    std::optional<QString> promptHash() const { return promptHash_; }
    const CodeSearchIndex& registerIndex() const { return registerIndex_; }

    // The signed-in user's id; nothing without a client or a signed-in user.
    std::optional<QString> currentAuthUserId() const;
    // Reads the row-strict flag and the register prompt for exactly this user; nothing on any
    // failure (logged).
    QCoro::Task<std::optional<RegisterVocabularySource>> loadRegisterVocabularySource(QString userId);

signals:
    void changeCountChanged(int count);

private:
    SupabaseClient* hostedClient() const;
    // Follows the sign-ins and sign-outs of the client in use.
    void watchClient();
    void syncUser(const std::optional<QString>& current);
    void reset();
    void raiseChangeCount();
    void onAuthStateChanged(const AuthStateEvent& event);
    bool stillFor(quint64 generation, const std::optional<QString>& user) const;

    QCoro::Task<LoadResult> load(quint64 generation, std::optional<QString> user);
    QCoro::Task<bool> buildRegisterVocabulary(quint64 generation, std::optional<QString> user, quint64 run);
    QCoro::Task<bool> applyVocabulary(QString promptHash, bool rowStrict, RegisterRows rows, quint64 generation,
                                      std::optional<QString> user);
    void writeCache(const QString& user, const RegisterRows& rows, const QString& promptHash, bool rowStrict) const;
    AssetIcdCatalog& catalog() const;

    QPointer<SupabaseClient> client_;
    bool explicitClient_ = false;
    QPointer<SupabaseClient> watched_;
    QMetaObject::Connection authConnection_;
    RegisterVocabularyCache cache_;
    AssetIcdCatalog* catalog_;
    IcdCodeMatcherOptions options_;

    CodeSearchIndex registerIndex_{true};
    std::optional<IcdVocabulary> vocabulary_;
    bool rowStrict_ = false;
    std::optional<QString> promptHash_;
    std::optional<QString> userId_;
    bool loaded_ = false;
    SharedTask<LoadResult> pendingLoad_;
    SharedTask<bool> pendingRefresh_;
    quint64 refreshRun_ = 0;
    // Raised by every reset: work that started before one applies, writes and deletes nothing.
    quint64 generation_ = 0;
    int changeCount_ = 0;
};

}  // namespace nuvra
