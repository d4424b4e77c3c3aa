#pragma once

#include "content/code_matcher.h"
#include "content/code_search_index.h"
#include "platform/shared_task.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

inline constexpr const char* kEbmCatalogPath = ":/assets/data/ebm_hno_rules.json";
inline constexpr const char* kGoaeCatalogPath = ":/assets/data/goae_hno_rules.json";
inline constexpr const char* kIcdCatalogPath = ":/assets/data/icd10gm_2026_hno.json";

// The bytes of a catalogue file, or why there are none. (Not a std::expected: GCC 12 cannot
// instantiate a QCoro::Task of one that holds a value.)
struct CatalogFileBytes {
    std::optional<QByteArray> bytes;
    QString fault;
};
// Reads a catalogue file whole, failing with a readable reason. A task, so that a test can hold the
// read open and see callers meet at one pending load.
using CatalogFileReader = std::function<QCoro::Task<CatalogFileBytes>(QString path)>;
QCoro::Task<CatalogFileBytes> readCatalogFile(QString path);

struct BillingRuleCodes {
    QList<CodeEntry> entries;     // document order, repeats included
    std::optional<QString> warning;  // why the document gave no codes
};

// The entries of a billing rule document: each key of `codes` with its rule's `name` as text.
BillingRuleCodes parseBillingRuleCodes(const QByteArray& document);

struct IcdCatalogData {
    QList<CodeEntry> entries;                // file order, repeats included
    QList<QStringList> searchTerms;          // per entry: cleaned title, then synonyms
    QHash<QString, QStringList> termsByCode; // code key → display name, then the search terms
};

// The ICD catalogue document read, named and prepared; fails naming the fault.
std::expected<IcdCatalogData, QString> parseIcdCatalog(const QByteArray& document);

// A billing schedule (EBM or GOÄ) from its rule file.
class BillingCodeCatalog final : public CodeMatcher {
public:
    explicit BillingCodeCatalog(QString path, CatalogFileReader reader = readCatalogFile);

    // The process-wide catalogues, created on first use and kept for the process.
    static BillingCodeCatalog& ebm();
    static BillingCodeCatalog& goae();
    // Both schedules loaded (each once; later calls end at once); the first failure, after both ran.
    static QCoro::Task<LoadResult> ensureSchedulesLoaded();
    static QCoro::Task<LoadResult> ensureSchedulesLoaded(BillingCodeCatalog& ebm, BillingCodeCatalog& goae);

    QCoro::Task<LoadResult> ensureLoaded() override;
    bool isLoaded() const override { return loaded_; }
    QList<CodeEntry> search(const QString& query, int limit = 12) const override;
    QList<CodeEntry> searchCodeFirst(const QString& query, int limit = 12) const override;
    std::optional<CodeEntry> lookup(const QString& code) const override;
    bool containsName(const QString& text) const override;

    // The code's name without waiting for the load; nothing before it.
    std::optional<QString> nameFor(const QString& code) const;
    const QString& path() const { return path_; }
    const CodeSearchIndex& index() const { return index_; }

private:
    QCoro::Task<LoadResult> load();

    QString path_;
    CatalogFileReader reader_;
    CodeSearchIndex index_{false};
    QHash<QString, QString> namesByCode_;
    SharedTask<LoadResult> pendingLoad_;
    bool loaded_ = false;
};

// The ICD-10-GM catalogue shipped with the app (the ENT chapters).
class AssetIcdCatalog final : public CodeMatcher {
public:
    explicit AssetIcdCatalog(QString path = QString::fromLatin1(kIcdCatalogPath),
                             CatalogFileReader reader = readCatalogFile);

    static AssetIcdCatalog& instance();

    QCoro::Task<LoadResult> ensureLoaded() override;
    bool isLoaded() const override { return loaded_; }
    QList<CodeEntry> search(const QString& query, int limit = 12) const override;
    QList<CodeEntry> searchCodeFirst(const QString& query, int limit = 12) const override;
    std::optional<CodeEntry> lookup(const QString& code) const override;
    bool containsName(const QString& text) const override;

    // Display name, cleaned title and synonyms of a code; empty when unknown or not loaded.
    QStringList termsFor(const QString& code) const;
    const CodeSearchIndex& index() const { return index_; }

private:
    QCoro::Task<LoadResult> load();

    QString path_;
    CatalogFileReader reader_;
    CodeSearchIndex index_{false};
    QHash<QString, QStringList> termsByCode_;
    SharedTask<LoadResult> pendingLoad_;
    bool loaded_ = false;
};

}  // namespace nuvra
