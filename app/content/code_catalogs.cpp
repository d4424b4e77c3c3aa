#include "content/code_catalogs.h"

#include "content/code_catalog_naming.h"
#include "content/icd_code_notation.h"
#include "platform/log.h"
#include "platform/ordered_json.h"

#include <QFile>

namespace nuvra {

namespace {

const QString kLogPrefix = QStringLiteral("[CODE_CATALOG] ");

AppError loadError(const QString& path, const QString& fault)
{
    return AppError::exception(QStringLiteral("Code catalogue ") + path + QStringLiteral(" could not be loaded: ")
                               + fault);
}

}  // namespace

QCoro::Task<CatalogFileBytes> readCatalogFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return CatalogFileBytes{std::nullopt,
                                   QStringLiteral("cannot open the file (") + file.errorString() + QLatin1Char(')')};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return CatalogFileBytes{std::nullopt,
                                   QStringLiteral("cannot read the file (") + file.errorString() + QLatin1Char(')')};
    co_return CatalogFileBytes{std::move(bytes), {}};
}

BillingRuleCodes parseBillingRuleCodes(const QByteArray& document)
{
    BillingRuleCodes result;
    const auto parsed = json::parse(document);
    if (!parsed) {
        result.warning = QStringLiteral("not valid JSON (") + parsed.error().toString() + QLatin1Char(')');
        return result;
    }
    const json::Object* root = json::asObject(*parsed);
    if (root == nullptr) {
        result.warning = QStringLiteral("the document is not an object");
        return result;
    }
    const json::Value* codesValue = root->find(QStringLiteral("codes"));
    const json::Object* codes = codesValue ? json::asObject(*codesValue) : nullptr;
    if (codes == nullptr) {
        result.warning = QStringLiteral("\"codes\" is not an object");
        return result;
    }
    result.entries.reserve(qsizetype(codes->fields().size()));
    for (const auto& [code, rule] : codes->fields()) {
        QString name;
        if (const json::Object* ruleObject = json::asObject(rule)) {
            if (const json::Value* nameValue = ruleObject->find(QStringLiteral("name")))
                name = json::textOf(*nameValue);
        }
        result.entries.append(CodeEntry{code, name});
    }
    return result;
}

std::expected<IcdCatalogData, QString> parseIcdCatalog(const QByteArray& document)
{
    const auto parsed = json::parse(document);
    if (!parsed)
        return std::unexpected(QStringLiteral("not valid JSON (") + parsed.error().toString() + QLatin1Char(')'));
    const json::Object* root = json::asObject(*parsed);
    if (root == nullptr)
        return std::unexpected(QStringLiteral("the document is not an object"));
    const json::Value* codesValue = root->find(QStringLiteral("codes"));
    const json::Array* codes = codesValue ? json::asArray(*codesValue) : nullptr;
    if (codes == nullptr)
        return std::unexpected(QStringLiteral("\"codes\" is not an array"));

    struct Element {
        qsizetype title;  // its code's place in `titles`
        QStringList synonyms;
    };
    QList<Element> elements;
    elements.reserve(qsizetype(codes->size()));
    QList<std::pair<QString, QString>> titles;
    QHash<QString, qsizetype> titlePosition;
    for (std::size_t i = 0; i < codes->size(); ++i) {
        const json::Object* element = json::asObject((*codes)[i]);
        // Made only for a fault: most documents have none.
        const auto where = [i] { return QStringLiteral("element ") + QString::number(i); };
        if (element == nullptr)
            return std::unexpected(where() + QStringLiteral(" is not an object"));
        const json::Value* codeValue = element->find(QStringLiteral("code"));
        const QString* code = codeValue ? json::asString(*codeValue) : nullptr;
        if (code == nullptr)
            return std::unexpected(where() + QStringLiteral(": \"code\" is not text"));
        const json::Value* titleValue = element->find(QStringLiteral("klassentitel"));
        const QString* title = titleValue ? json::asString(*titleValue) : nullptr;
        if (title == nullptr)
            return std::unexpected(where() + QStringLiteral(" (") + *code + QStringLiteral("): \"klassentitel\" is not text"));

        Element parsedElement{0, {}};
        if (const json::Value* synonymsValue = element->find(QStringLiteral("synonyms"))) {
            if (const json::Array* synonyms = json::asArray(*synonymsValue)) {
                for (const json::Value& synonym : *synonyms)
                    if (const QString* text = json::asString(synonym))
                        parsedElement.synonyms.append(*text);
            }
        }
        // A repeated code keeps its first place and takes the later title.
        const auto known = titlePosition.constFind(*code);
        if (known == titlePosition.constEnd()) {
            parsedElement.title = titles.size();
            titlePosition.insert(*code, titles.size());
            titles.append({*code, *title});
        } else {
            parsedElement.title = *known;
            titles[*known].second = *title;
        }
        elements.append(std::move(parsedElement));
    }

    const DiagnosisNames named = nameDiagnoses(titles);

    IcdCatalogData data;
    data.entries.reserve(elements.size());
    data.searchTerms.reserve(elements.size());
    for (const Element& element : elements) {
        const QString& code = titles[element.title].first;
        const QString& name = named.names[element.title];
        QStringList terms;
        const QString& cleaned = named.cleanedTitles[element.title];
        if (!cleaned.isEmpty())
            terms.append(cleaned);
        terms += element.synonyms;
        data.entries.append(CodeEntry{code, name});
        data.termsByCode.insert(stripTrailingDot(code), QStringList{name} + terms);
        data.searchTerms.append(std::move(terms));
    }
    return data;
}

// ---- BillingCodeCatalog

BillingCodeCatalog::BillingCodeCatalog(QString path, CatalogFileReader reader)
    : path_(std::move(path)), reader_(std::move(reader))
{
}

BillingCodeCatalog& BillingCodeCatalog::ebm()
{
    static BillingCodeCatalog* catalog = new BillingCodeCatalog(QString::fromLatin1(kEbmCatalogPath));
    return *catalog;
}

BillingCodeCatalog& BillingCodeCatalog::goae()
{
    static BillingCodeCatalog* catalog = new BillingCodeCatalog(QString::fromLatin1(kGoaeCatalogPath));
    return *catalog;
}

QCoro::Task<CodeMatcher::LoadResult> BillingCodeCatalog::ensureSchedulesLoaded()
{
    co_return co_await ensureSchedulesLoaded(ebm(), goae());
}

QCoro::Task<CodeMatcher::LoadResult> BillingCodeCatalog::ensureSchedulesLoaded(BillingCodeCatalog& ebm,
                                                                               BillingCodeCatalog& goae)
{
    // Both start before either is awaited, so one slow file does not hold the other back.
    SharedTask<LoadResult> first = SharedTask<LoadResult>::start([&ebm] { return ebm.ensureLoaded(); });
    SharedTask<LoadResult> second = SharedTask<LoadResult>::start([&goae] { return goae.ensureLoaded(); });
    const LoadResult ebmLoaded = co_await first.wait();
    const LoadResult goaeLoaded = co_await second.wait();
    co_return ebmLoaded ? goaeLoaded : ebmLoaded;
}

QCoro::Task<CodeMatcher::LoadResult> BillingCodeCatalog::ensureLoaded()
{
    if (loaded_)
        co_return LoadResult{};
    // A failed load stays the pending one: later callers get its error without a second read.
    if (!pendingLoad_.isValid())
        pendingLoad_ = SharedTask<LoadResult>::start([this] { return load(); });
    co_return co_await pendingLoad_.wait();
}

QCoro::Task<CodeMatcher::LoadResult> BillingCodeCatalog::load()
{
    const CatalogFileBytes file = co_await reader_(path_);
    if (!file.bytes) {
        const AppError error = loadError(path_, file.fault);
        log(kLogPrefix + error.message);
        co_return std::unexpected(error);
    }
    const BillingRuleCodes codes = parseBillingRuleCodes(*file.bytes);
    if (codes.warning)
        log(kLogPrefix + QStringLiteral("WARNING - ") + path_ + QStringLiteral(" holds no codes: ") + *codes.warning);
    index_.rebuild(codes.entries);
    namesByCode_.clear();
    for (const CodeEntry& entry : codes.entries)
        if (!entry.description.isEmpty())
            namesByCode_.insert(entry.code, entry.description);
    loaded_ = true;
    co_return LoadResult{};
}

QList<CodeEntry> BillingCodeCatalog::search(const QString& query, int limit) const
{
    return loaded_ ? index_.search(query, limit) : QList<CodeEntry>{};
}

QList<CodeEntry> BillingCodeCatalog::searchCodeFirst(const QString& query, int limit) const
{
    return loaded_ ? index_.searchCodeFirst(query, limit) : QList<CodeEntry>{};
}

std::optional<CodeEntry> BillingCodeCatalog::lookup(const QString& code) const
{
    if (!loaded_)
        return std::nullopt;
    const CodeEntry* entry = index_.findByCodeKey(stripTrailingDot(code));
    return entry ? std::optional<CodeEntry>(*entry) : std::nullopt;
}

bool BillingCodeCatalog::containsName(const QString& text) const
{
    return loaded_ && index_.hasNormalizedName(index_.normalizeTerm(text.trimmed()));
}

std::optional<QString> BillingCodeCatalog::nameFor(const QString& code) const
{
    const auto found = namesByCode_.constFind(code.trimmed());
    return found == namesByCode_.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// ---- AssetIcdCatalog

AssetIcdCatalog::AssetIcdCatalog(QString path, CatalogFileReader reader)
    : path_(std::move(path)), reader_(std::move(reader))
{
}

AssetIcdCatalog& AssetIcdCatalog::instance()
{
    static AssetIcdCatalog* catalog = new AssetIcdCatalog();
    return *catalog;
}

QCoro::Task<CodeMatcher::LoadResult> AssetIcdCatalog::ensureLoaded()
{
    if (loaded_)
        co_return LoadResult{};
    if (!pendingLoad_.isValid())
        pendingLoad_ = SharedTask<LoadResult>::start([this] { return load(); });
    co_return co_await pendingLoad_.wait();
}

QCoro::Task<CodeMatcher::LoadResult> AssetIcdCatalog::load()
{
    const CatalogFileBytes file = co_await reader_(path_);
    std::expected<IcdCatalogData, QString> data = file.bytes ? parseIcdCatalog(*file.bytes)
                                                             : std::expected<IcdCatalogData, QString>(
                                                                   std::unexpected(file.fault));
    if (!data) {
        const AppError error = loadError(path_, data.error());
        log(kLogPrefix + error.message);
        co_return std::unexpected(error);
    }
    index_.rebuild(data->entries, data->searchTerms);
    termsByCode_ = std::move(data->termsByCode);
    loaded_ = true;
    co_return LoadResult{};
}

QList<CodeEntry> AssetIcdCatalog::search(const QString& query, int limit) const
{
    return loaded_ ? index_.search(query, limit) : QList<CodeEntry>{};
}

QList<CodeEntry> AssetIcdCatalog::searchCodeFirst(const QString& query, int limit) const
{
    return loaded_ ? index_.searchCodeFirst(query, limit) : QList<CodeEntry>{};
}

std::optional<CodeEntry> AssetIcdCatalog::lookup(const QString& code) const
{
    if (!loaded_)
        return std::nullopt;
    const IcdCodeNotation notation = parseIcdCodeNotation(code.trimmed());
    const CodeEntry* entry = index_.findByCodeKey(stripTrailingDot(notation.code));
    return entry ? std::optional<CodeEntry>(*entry) : std::nullopt;
}

bool AssetIcdCatalog::containsName(const QString& text) const
{
    return loaded_ && index_.hasNormalizedName(index_.normalizeTerm(text.trimmed()));
}

QStringList AssetIcdCatalog::termsFor(const QString& code) const
{
    return termsByCode_.value(stripTrailingDot(code));
}

}  // namespace nuvra
