#include "content/icd_code_matcher.h"

#include "content/code_catalogs.h"
#include "content/icd_code_notation.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"

#include <QSet>

#include <climits>

namespace nuvra {

namespace {

const QString kLogPrefix = QStringLiteral("[REGISTER_VOCAB] ");

IcdCodeMatcher* g_instance = nullptr;

// The register's own hits first, then catalogue hits whose code differs from every hit so far
// apart from notation, final dot and case. (A result holds a handful of codes: a plain list of
// their keys beats hashing.)
class SeenKeys {
public:
    explicit SeenKeys(qsizetype expected) : hashed_(expected > 64) { list_.reserve(hashed_ ? 0 : expected); }
    // False when the key was there already.
    bool insert(QString key)
    {
        if (hashed_) {
            const qsizetype before = set_.size();
            set_.insert(std::move(key));
            return set_.size() > before;
        }
        if (list_.contains(key))
            return false;
        list_.append(std::move(key));
        return true;
    }

private:
    bool hashed_;
    QStringList list_;
    QSet<QString> set_;
};

QList<CodeEntry> topUp(QList<CodeEntry> result, const QList<CodeEntry>& catalogHits, int limit)
{
    SeenKeys seen(result.size() + catalogHits.size());
    for (const CodeEntry& entry : result)
        seen.insert(icdCodeKey(entry.code));
    for (const CodeEntry& entry : catalogHits) {
        if (result.size() >= limit)
            break;
        if (seen.insert(icdCodeKey(entry.code)))
            result.append(entry);
    }
    return result;
}

int doubled(int limit)
{
    return limit > INT_MAX / 2 ? INT_MAX : 2 * limit;
}

// The top-up from the catalogue searched with twice the limit. A search's answer for a limit is the
// start of its answer for any larger one, so the catalogue is first asked for `limit` hits only
// (the cheaper search), and for twice that only when repeats left the result short.
template <typename CatalogSearch>
QList<CodeEntry> topUpFromCatalog(QList<CodeEntry> result, int limit, CatalogSearch search)
{
    const QList<CodeEntry> first = search(limit);
    QList<CodeEntry> merged = topUp(result, first, limit);
    if (merged.size() >= limit || first.size() < limit)
        return merged;
    return topUp(std::move(result), search(doubled(limit)), limit);
}

}  // namespace

IcdCodeMatcher::IcdCodeMatcher(QPointer<SupabaseClient> client, QString configFolder, AssetIcdCatalog* catalog,
                               IcdCodeMatcherOptions options, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      explicitClient_(!client_.isNull()),
      cache_(std::move(configFolder)),
      catalog_(catalog),
      options_(options)
{
    watchClient();
}

IcdCodeMatcher::~IcdCodeMatcher()
{
    if (g_instance == this)
        g_instance = nullptr;
}

IcdCodeMatcher* IcdCodeMatcher::instance()
{
    return g_instance;
}

void IcdCodeMatcher::setInstance(IcdCodeMatcher* matcher)
{
    g_instance = matcher;
}

AssetIcdCatalog& IcdCodeMatcher::catalog() const
{
    return catalog_ ? *catalog_ : AssetIcdCatalog::instance();
}

SupabaseClient* IcdCodeMatcher::hostedClient() const
{
    return explicitClient_ ? client_.data() : SupabaseClient::instance();
}

void IcdCodeMatcher::watchClient()
{
    SupabaseClient* current = hostedClient();
    if (current == watched_.data() && (current == nullptr || authConnection_))
        return;
    disconnect(authConnection_);
    authConnection_ = {};
    watched_ = current;
    if (current != nullptr)
        authConnection_ = connect(&current->auth(), &SupabaseAuth::authStateChanged, this,
                                  &IcdCodeMatcher::onAuthStateChanged);
}

std::optional<QString> IcdCodeMatcher::currentAuthUserId() const
{
    SupabaseClient* client = hostedClient();
    if (client == nullptr)
        return std::nullopt;
    const std::optional<SupabaseUser> user = client->auth().currentUser();
    if (!user || user->id.isEmpty())
        return std::nullopt;
    return user->id;
}

// ---- user changes

void IcdCodeMatcher::onAuthStateChanged(const AuthStateEvent& event)
{
    if (event.event == AuthChangeEvent::signedOut)
        syncUser(std::nullopt);
    else if (event.session && !event.session->user.id.isEmpty())
        syncUser(event.session->user.id);
}

void IcdCodeMatcher::syncUser(const std::optional<QString>& current)
{
    if (current == userId_)
        return;
    reset();
    userId_ = current;
}

void IcdCodeMatcher::reset()
{
    // Sections that use this register must move on to the catalogue: tell them when it goes.
    const bool dropped = vocabulary_.has_value() || rowStrict_;
    ++generation_;
    loaded_ = false;
    pendingLoad_ = {};
    pendingRefresh_ = {};
    rowStrict_ = false;
    vocabulary_.reset();
    promptHash_.reset();
    registerIndex_.rebuild({});
    if (dropped)
        raiseChangeCount();
}

void IcdCodeMatcher::raiseChangeCount()
{
    ++changeCount_;
    emit changeCountChanged(changeCount_);
}

bool IcdCodeMatcher::stillFor(quint64 generation, const std::optional<QString>& user) const
{
    return generation_ == generation && userId_ == user;
}

// ---- loading

QCoro::Task<CodeMatcher::LoadResult> IcdCodeMatcher::ensureLoaded()
{
    watchClient();
    syncUser(currentAuthUserId());
    if (loaded_)
        co_return LoadResult{};
    SharedTask<LoadResult> waiting = pendingLoad_;
    if (!waiting.isValid()) {
        waiting = SharedTask<LoadResult>::start(
            [this, generation = generation_, user = userId_] { return load(generation, user); });
        if (!waiting.isFinished())
            pendingLoad_ = waiting;
    }
    co_return co_await waiting.wait();
}

QCoro::Task<CodeMatcher::LoadResult> IcdCodeMatcher::load(quint64 generation, std::optional<QString> user)
{
    QPointer<IcdCodeMatcher> self(this);
    if (user) {
        auto cached = cache_.read(*user);
        if (!cached) {
            log(kLogPrefix + QStringLiteral("disk cache unreadable, ignoring: ") + cached.error());
        } else if (cached->has_value()) {
            CachedRegisterVocabulary vocabulary = std::move(**cached);
            co_await applyVocabulary(vocabulary.promptHash, vocabulary.rowStrict, vocabulary.rows, generation, user);
            if (!self)
                co_return LoadResult{};
        }
    }
    // A reset meanwhile: the next user's load takes over.
    if (!stillFor(generation, user))
        co_return LoadResult{};
    loaded_ = true;
    pendingLoad_ = {};
    refreshVocabulary();  // in the background
    co_return LoadResult{};
}

QCoro::Task<void> IcdCodeMatcher::refreshVocabulary()
{
    watchClient();
    syncUser(currentAuthUserId());
    SharedTask<bool> waiting = pendingRefresh_;
    if (!waiting.isValid()) {
        const quint64 run = ++refreshRun_;
        waiting = SharedTask<bool>::start([this, generation = generation_, user = userId_, run] {
            return buildRegisterVocabulary(generation, user, run);
        });
        if (!waiting.isFinished())
            pendingRefresh_ = waiting;
    }
    co_await waiting.wait();
}

QCoro::Task<bool> IcdCodeMatcher::buildRegisterVocabulary(quint64 generation, std::optional<QString> user,
                                                          quint64 run)
{
    QPointer<IcdCodeMatcher> self(this);
    bool changed = false;
    if (user) {
        const std::optional<RegisterVocabularySource> source = co_await loadRegisterVocabularySource(*user);
        if (self && source && stillFor(generation, user)) {
            const QString prompt = source->promptText.value_or(QString());
            const QString hash = registerPromptHash(prompt);
            const bool unchanged = vocabulary_.has_value() && source->rowStrict == rowStrict_ && promptHash_ == hash;
            if (!unchanged) {
                const RegisterRows rows = parseRegisterRows(prompt);
                if (!rows.isEmpty()) {
                    changed = co_await applyVocabulary(hash, source->rowStrict, rows, generation, user);
                    if (self && changed) {
                        RegisterRows written;
                        for (const RegisterRow& row : vocabulary_->rows())
                            written.append({row.code, row.description});
                        const QString& id = *user;
                        if (!RegisterVocabularyCache::isFileSafeUserId(id)) {
                            log(kLogPrefix + QStringLiteral("user id unfit for a file name, vocabulary kept in memory only"));
                        } else if (auto stored = cache_.write(id, written, hash, source->rowStrict); !stored) {
                            log(kLogPrefix + QStringLiteral("disk cache write failed: ") + stored.error());
                        }
                    }
                } else if (source->rowStrict) {
                    log(kLogPrefix + QStringLiteral("row-strict user but icd block did not parse"));
                } else if (vocabulary_.has_value() || rowStrict_) {
                    rowStrict_ = false;
                    vocabulary_.reset();
                    promptHash_.reset();
                    registerIndex_.rebuild({});
                    cache_.remove(*user);
                    raiseChangeCount();
                    changed = true;
                }
            }
        }
    }
    if (self && refreshRun_ == run)
        pendingRefresh_ = {};
    co_return changed;
}

QCoro::Task<bool> IcdCodeMatcher::applyVocabulary(QString promptHash, bool rowStrict, RegisterRows rows,
                                                  quint64 generation, std::optional<QString> user)
{
    QPointer<IcdCodeMatcher> self(this);
    const LoadResult catalogue = co_await catalog().ensureLoaded();
    if (!self || !stillFor(generation, user))
        co_return false;
    if (!catalogue)
        log(kLogPrefix + QStringLiteral("catalog unavailable for search terms: ") + catalogue.error().message);

    IcdVocabulary vocabulary = IcdVocabulary::fromEntries(rows);
    QList<CodeEntry> entries;
    QList<QStringList> terms;
    entries.reserve(vocabulary.rows().size());
    terms.reserve(vocabulary.rows().size());
    for (const RegisterRow& row : vocabulary.rows()) {
        const QStringList parts = row.description.split(QLatin1Char('|'));
        entries.append(CodeEntry{row.code, rowStrict ? row.description : parts.first().trimmed()});
        QStringList rowTerms = catalog().termsFor(parseIcdCodeNotation(row.code).code);
        if (!rowStrict) {
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const QString part = parts[i].trimmed();
                if (!part.isEmpty())
                    rowTerms.append(part);
            }
        }
        // The catalogue's display name and cleaned title are often one text: search it once.
        rowTerms.removeDuplicates();
        terms.append(std::move(rowTerms));
    }
    registerIndex_.rebuild(std::move(entries), terms);
    vocabulary_ = std::move(vocabulary);
    rowStrict_ = rowStrict;
    promptHash_ = std::move(promptHash);
    raiseChangeCount();
    co_return true;
}

QCoro::Task<std::optional<RegisterVocabularySource>> IcdCodeMatcher::loadRegisterVocabularySource(QString userId)
{
    QPointer<IcdCodeMatcher> self(this);
    watchClient();
    QPointer<SupabaseClient> client = hostedClient();
    if (!client) {
        log(kLogPrefix + QStringLiteral("source read failed: the hosted client is not set up"));
        co_return std::nullopt;
    }
    // Only for the user the vocabulary is meant for: another signed-in user's answer would be
    // applied to, and cached for, the wrong practice.
    if (currentAuthUserId() != userId)
        co_return std::nullopt;

    const TableQuery userQuery = client->from(QStringLiteral("users"))
                                     .select(QStringLiteral("icd_row_strict"))
                                     .eq(QStringLiteral("user_id"), userId)
                                     .limit(1)
                                     .timeout(options_.sourceReadTimeout);
    const SupabaseResult<std::optional<QJsonObject>> userRow = co_await userQuery.maybeSingle();
    if (!self || !client)
        co_return std::nullopt;
    if (!userRow) {
        log(kLogPrefix + QStringLiteral("source read failed: ") + userRow.error().toString());
        co_return std::nullopt;
    }
    RegisterVocabularySource source;
    if (userRow->has_value()) {
        const QJsonValue flag = (**userRow).value(QLatin1String("icd_row_strict"));
        if (flag.isBool()) {
            source.rowStrict = flag.toBool();
        } else if (!flag.isNull() && !flag.isUndefined()) {
            log(kLogPrefix + QStringLiteral("source read failed: icd_row_strict is not a boolean"));
            co_return std::nullopt;
        }
    }

    const TableQuery categoryQuery = client->from(QStringLiteral("user_report_categories"))
                                         .select(QStringLiteral("*"))
                                         .eq(QStringLiteral("user_id"), userId)
                                         .eq(QStringLiteral("category_key"), QStringLiteral("icd"))
                                         .limit(1)
                                         .timeout(options_.sourceReadTimeout);
    const SupabaseResult<std::optional<QJsonObject>> categoryRow = co_await categoryQuery.maybeSingle();
    if (!self || !client)
        co_return std::nullopt;
    if (!categoryRow) {
        log(kLogPrefix + QStringLiteral("source read failed: ") + categoryRow.error().toString());
        co_return std::nullopt;
    }
    if (categoryRow->has_value()) {
        const QJsonObject& row = **categoryRow;
        const QJsonValue prompt = row.value(QLatin1String("system_prompt"));
        std::optional<QString> systemPrompt;
        if (prompt.isString()) {
            systemPrompt = prompt.toString();
        } else if (!prompt.isNull() && !prompt.isUndefined()) {
            log(kLogPrefix + QStringLiteral("source read failed: system_prompt is not text"));
            co_return std::nullopt;
        }
        const QJsonValue codeList = row.value(QLatin1String("code_catalog"));
        // A malformed list must not read as "no register": a loose user would lose the vocabulary.
        if (!codeList.isArray() && !codeList.isNull() && !codeList.isUndefined()) {
            log(kLogPrefix + QStringLiteral("source read failed: code_catalog is not a list"));
            co_return std::nullopt;
        }
        source.promptText = buildCodeCatalogText(systemPrompt, codeList);
    }
    co_return source;
}

// ---- answers

QList<CodeEntry> IcdCodeMatcher::search(const QString& query, int limit) const
{
    if (hasRegisterStrict())
        return registerIndex_.search(query, limit);
    if (!hasRegisterLoose())
        return {};
    QList<CodeEntry> result = registerIndex_.search(query, limit);
    if (result.size() >= limit)
        return result;
    return topUpFromCatalog(std::move(result), limit,
                            [&](int catalogLimit) { return catalog().search(query, catalogLimit); });
}

QList<CodeEntry> IcdCodeMatcher::searchCodeFirst(const QString& query, int limit) const
{
    if (hasRegisterStrict())
        return registerIndex_.searchCodeFirst(query, limit);
    if (!hasRegisterLoose())
        return {};
    QList<CodeEntry> result = registerIndex_.searchCodeFirst(query, limit);
    if (result.size() >= limit)
        return result;
    return topUpFromCatalog(std::move(result), limit,
                            [&](int catalogLimit) { return catalog().searchCodeFirst(query, catalogLimit); });
}

std::optional<RegisterRow> IcdCodeMatcher::resolveCode(const QString& writtenCode) const
{
    if (!hasVocabulary() || writtenCode.isEmpty())
        return std::nullopt;
    const IcdCodeNotation written = parseIcdCodeNotation(writtenCode);
    struct Attempt {
        QString certainty;
        QString side;
    };
    QList<Attempt> attempts;
    if (!written.certainty.isEmpty()) {
        attempts.append({written.certainty, written.side});
        if (!written.side.isEmpty())
            attempts.append({written.certainty, QString()});
    }
    if (written.certainty.isEmpty() || written.certainty == QLatin1String("G")) {
        attempts.append({QString(), written.side});
        if (!written.side.isEmpty())
            attempts.append({QString(), QString()});
    }
    for (const Attempt& attempt : attempts) {
        if (const RegisterRow* row = vocabulary_->find(written.code, attempt.certainty, attempt.side)) {
            // The register's spelling of the code, the written certainty and (when matched) side.
            QString code = parseIcdCodeNotation(row->code).code + written.certainty;
            if (!attempt.side.isEmpty())
                code += written.side;
            return RegisterRow{code, row->description};
        }
    }
    return std::nullopt;
}

std::optional<CodeEntry> IcdCodeMatcher::lookup(const QString& code) const
{
    const QString trimmed = code.trimmed();
    if (!hasVocabulary() || trimmed.isEmpty())
        return std::nullopt;
    if (const auto row = resolveCode(trimmed))
        return CodeEntry{row->code, row->description};
    if (hasRegisterLoose())
        return catalog().lookup(trimmed);
    return std::nullopt;
}

bool IcdCodeMatcher::containsName(const QString& text) const
{
    if (!hasVocabulary())
        return false;
    if (registerIndex_.hasNormalizedName(registerIndex_.normalizeTerm(text.trimmed())))
        return true;
    return hasRegisterLoose() && catalog().containsName(text);
}

}  // namespace nuvra
