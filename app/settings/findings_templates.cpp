/*
 * Reads and changes the signed-in user's findings texts in a Supabase table and keeps a sorted
 * copy in memory for display. The repository builds one query per call and turns the returned rows
 * into templates, while the list object on top holds the copy, its loading state and its owner. A
 * view calls ensureLoaded, waits for changed and then reads the state. Adding, updating and
 * removing need a loaded list, write to the table first and touch the copy only after success.
 * generation_ rises with each load and change of user, so an answer begun under an older number
 * leaves the copy alone.
 */
#include "settings/findings_templates.h"

#include "platform/error_reporter.h"
#include "platform/global_provider_container.h"

#include <QPointer>

#include <algorithm>

namespace nuvra {
namespace {

// The initialiser runs when the program or library is loaded, which puts the factory in place
// before the container is first asked for kKey. The list is built without a client and therefore
// looks up SupabaseClient::instance() at each call.
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(FindingsTemplateList::kKey, [](GlobalProviderContainer&) {
        return std::make_unique<FindingsTemplateList>();
    });
    return true;
}();

const QString kTable = QStringLiteral("findings_categories_templates");
const QString kColumns = QStringLiteral("id, category, template, display_label");

// A blank label is written as JSON null, so saving an emptied field clears the column instead of
// storing an empty string.
QJsonValue labelValue(const QString& label)
{
    const std::optional<QString> trimmed = trimmedOrAbsent(label);
    return trimmed ? QJsonValue(*trimmed) : QJsonValue(QJsonValue::Null);
}

// Ids are kept as text whatever their JSON type: the number 42 becomes "42", a string is passed
// through, and a missing or null id gives an empty string.
QString idText(const QJsonValue& value)
{
    if (value.isDouble()) {
        return QString::number(qint64(value.toDouble()));
    }
    return value.toVariant().toString();
}

}  // namespace

// Missing or null text columns become empty strings. The label is set only when it has text, so
// null and "" in the table both read as no label.
FindingsCategoryTemplate FindingsCategoryTemplate::fromRow(const QJsonObject& row)
{
    FindingsCategoryTemplate out;
    out.id = idText(row.value(QLatin1String("id")));
    out.category = row.value(QLatin1String("category")).toString();
    out.templateText = row.value(QLatin1String("template")).toString();
    const QString label = row.value(QLatin1String("display_label")).toString();
    if (!label.isEmpty()) {
        out.displayLabel = label;
    }
    return out;
}

// Carries neither the template text nor the label.
QString FindingsCategoryTemplate::toString() const
{
    return QStringLiteral("FindingsCategoryTemplate(id: ") + id + QStringLiteral(", category: ") + category
           + QLatin1Char(')');
}

std::optional<QString> trimmedOrAbsent(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

void sortTemplatesByCategory(QList<FindingsCategoryTemplate>& templates)
{
    // Categories that differ only in case count as equal and keep their order: "Niere", "leber",
    // "Leber" becomes "leber", "Leber", "Niere".
    std::stable_sort(templates.begin(), templates.end(),
                     [](const FindingsCategoryTemplate& a, const FindingsCategoryTemplate& b) {
                         return a.category.toLower() < b.category.toLower();
                     });
}

SupabaseClient* FindingsTemplateRepository::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

// A missing client and a missing session give the same error. Success implies that client() is not
// null, which is why the methods below dereference it without a check of their own once this has
// passed.
SupabaseResult<QString> FindingsTemplateRepository::requireUserId() const
{
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        return std::unexpected(AppError::exception(QStringLiteral("No user logged in")));
    }
    return user->id;
}

QCoro::Task<SupabaseResult<QList<FindingsCategoryTemplate>>> FindingsTemplateRepository::list() const
{
    const SupabaseResult<QString> userId = requireUserId();
    if (!userId) {
        // Being signed out is an empty list here, not an error as in the writing methods, so the
        // list object ends up in State::data with no items.
        co_return QList<FindingsCategoryTemplate>{};
    }
    const TableQuery query = client()->from(kTable).select(kColumns).eq(QStringLiteral("user_id"), *userId)
                                 .order(QStringLiteral("category"));
    const auto rows = co_await query.execute();
    if (!rows) {
        co_return std::unexpected(rows.error());
    }
    QList<FindingsCategoryTemplate> out;
    for (const QJsonValue& row : *rows) {
        out << FindingsCategoryTemplate::fromRow(row.toObject());
    }
    co_return out;
}

QCoro::Task<SupabaseResult<FindingsCategoryTemplate>> FindingsTemplateRepository::create(QString category,
                                                                                        QString displayLabel,
                                                                                        QString templateText) const
{
    const SupabaseResult<QString> userId = requireUserId();
    if (!userId) {
        co_return std::unexpected(userId.error());
    }
    const QJsonObject row{{QStringLiteral("user_id"), *userId},
                          {QStringLiteral("category"), category},
                          {QStringLiteral("template"), templateText},
                          {QStringLiteral("display_label"), labelValue(displayLabel)}};
    // The select makes the insert return the stored row. The id is not among the values sent, so
    // this answer is where the caller learns it.
    const TableQuery query = client()->from(kTable).insert(row).select(kColumns);
    const auto created = co_await query.single();
    if (!created) {
        co_return std::unexpected(created.error());
    }
    co_return FindingsCategoryTemplate::fromRow(*created);
}

QCoro::Task<SupabaseResult<FindingsCategoryTemplate>> FindingsTemplateRepository::update(QString id, QString category,
                                                                                        QString displayLabel,
                                                                                        QString templateText) const
{
    const SupabaseResult<QString> userId = requireUserId();
    if (!userId) {
        co_return std::unexpected(userId.error());
    }
    const QJsonObject values{{QStringLiteral("category"), category},
                             {QStringLiteral("template"), templateText},
                             {QStringLiteral("display_label"), labelValue(displayLabel)}};
    // Both filters must match, so an id that belongs to another user finds no row and single()
    // fails instead of changing it.
    const TableQuery query = client()->from(kTable).update(values).eq(QStringLiteral("id"), id)
                                 .eq(QStringLiteral("user_id"), *userId).select(kColumns);
    const auto updated = co_await query.single();
    if (!updated) {
        co_return std::unexpected(updated.error());
    }
    co_return FindingsCategoryTemplate::fromRow(*updated);
}

QCoro::Task<SupabaseResult<void>> FindingsTemplateRepository::remove(QString id) const
{
    const SupabaseResult<QString> userId = requireUserId();
    if (!userId) {
        co_return std::unexpected(userId.error());
    }
    // Asks for no row back, unlike update, so this method does not itself notice when the filters
    // matched nothing.
    const TableQuery query = client()->from(kTable).remove().eq(QStringLiteral("id"), id)
                                 .eq(QStringLiteral("user_id"), *userId);
    const auto removed = co_await query.execute();
    if (!removed) {
        co_return std::unexpected(removed.error());
    }
    co_return SupabaseResult<void>{};
}

FindingsTemplateList& FindingsTemplateList::of(GlobalProviderContainer& container)
{
    return *container.read<FindingsTemplateList>(kKey);
}

FindingsTemplateList::FindingsTemplateList(SupabaseClient* client, QObject* parent) : QObject(parent), client_(client) {}

std::optional<QString> FindingsTemplateList::currentUserId() const
{
    const SupabaseResult<QString> id = FindingsTemplateRepository(client_).requireUserId();
    return id ? std::optional<QString>(*id) : std::nullopt;
}

// Resets the list when the signed-in user is no longer the one it was filled for. Methods that
// load or change the list call this first, before they note generation_; a number taken earlier
// would be outdated by the reset. Signed out is an owner of its own, so signing out empties the
// list too.
void FindingsTemplateList::followUser()
{
    if (owner_ == currentUserId()) {
        return;
    }
    // Answers still on their way belong to the last user and are dropped.
    ++generation_;
    owner_ = currentUserId();
    // Lets the next ensureLoaded start a load for the new user.
    started_ = false;
    items_.clear();
    setState(State::loading);
    emit changed();
}

void FindingsTemplateList::setState(State state)
{
    state_ = state;
}

SupabaseResult<QList<FindingsCategoryTemplate>> FindingsTemplateList::current() const
{
    // Refuses after a failed load as well as during one, because items_ may then still hold rows
    // from an earlier load.
    if (state_ != State::data) {
        return std::unexpected(AppError::exception(QStringLiteral("Findings category templates are still loading")));
    }
    return items_;
}

void FindingsTemplateList::ensureLoaded()
{
    followUser();
    // started_ stays set after a failed load, so a retry has to go through invalidate or load.
    if (!started_) {
        fireAndForget(load());
    }
}

void FindingsTemplateList::invalidate()
{
    followUser();
    fireAndForget(load());
}

QCoro::Task<void> FindingsTemplateList::load()
{
    // The object may be deleted while the query runs. The guard lives in the coroutine's frame and
    // can still be asked afterwards, when members can no longer be touched.
    QPointer<FindingsTemplateList> self(this);
    followUser();
    // Set before changed is emitted, so that a handler calling ensureLoaded does not start a
    // second load.
    started_ = true;
    // Each load takes a number of its own. If one load runs as 5 and another starts as 6, the
    // answer to 5 is dropped even when it arrives last.
    const quint64 generation = ++generation_;
    setState(State::loading);
    emit changed();
    const FindingsTemplateRepository repository(client_);
    auto loaded = co_await repository.list();
    // self must be tested first, since generation_ is a member and cannot be read once the object
    // is gone.
    if (!self || generation != generation_) {
        co_return;
    }
    if (!loaded) {
        // The error is stored before the state changes and changed is emitted last, so handlers
        // find both in step. items_ is left as it was.
        error_ = loaded.error();
        setState(State::error);
    } else {
        items_ = *loaded;
        sortTemplatesByCategory(items_);
        setState(State::data);
    }
    emit changed();
}

QCoro::Task<SupabaseResult<void>> FindingsTemplateList::add(QString category, QString displayLabel,
                                                            QString templateText)
{
    QPointer<FindingsTemplateList> self(this);
    followUser();
    // Serves as a check only: unless the list is loaded, the call ends here and nothing is sent.
    const auto before = current();
    if (!before) {
        co_return std::unexpected(before.error());
    }
    const quint64 generation = generation_;
    const FindingsTemplateRepository repository(client_);
    const auto created = co_await repository.create(category, displayLabel, templateText);
    if (!created) {
        co_return std::unexpected(created.error());
    }
    // If the list was reloaded, dropped or deleted during the save, the copy is left alone, yet
    // the caller still gets success because the row was written.
    if (self && generation == generation_ && state_ == State::data) {
        items_.append(*created);
        sortTemplatesByCategory(items_);
        emit changed();
    }
    co_return SupabaseResult<void>{};
}

QCoro::Task<SupabaseResult<void>> FindingsTemplateList::update(QString id, QString category, QString displayLabel,
                                                               QString templateText)
{
    QPointer<FindingsTemplateList> self(this);
    followUser();
    const auto before = current();
    if (!before) {
        co_return std::unexpected(before.error());
    }
    const quint64 generation = generation_;
    const FindingsTemplateRepository repository(client_);
    const auto updated = co_await repository.update(id, category, displayLabel, templateText);
    if (!updated) {
        co_return std::unexpected(updated.error());
    }
    if (self && generation == generation_ && state_ == State::data) {
        for (FindingsCategoryTemplate& item : items_) {
            if (item.id == id) {
                // The row as the table returned it replaces the old one, not the values passed in,
                // so the copy shows what was stored.
                item = *updated;
            }
        }
        // The category may have been renamed, which can move the row.
        sortTemplatesByCategory(items_);
        emit changed();
    }
    co_return SupabaseResult<void>{};
}

QCoro::Task<SupabaseResult<void>> FindingsTemplateList::remove(QString id)
{
    QPointer<FindingsTemplateList> self(this);
    followUser();
    const auto before = current();
    if (!before) {
        co_return std::unexpected(before.error());
    }
    const quint64 generation = generation_;
    const FindingsTemplateRepository repository(client_);
    const auto removed = co_await repository.remove(id);
    if (!removed) {
        co_return std::unexpected(removed.error());
    }
    if (self && generation == generation_ && state_ == State::data) {
        // Removing keeps the order of the remaining rows, so no new sort is needed.
        items_.removeIf([&](const FindingsCategoryTemplate& item) { return item.id == id; });
        emit changed();
    }
    co_return SupabaseResult<void>{};
}

}  // namespace nuvra
