/*
 * Loads and saves two writing modes of the signed-in user, one for the recommendation section and
 * one for the rest, each "short" or "prosaic". The service talks to the users table, and the
 * notifier holds the current settings and emits changed when they differ. loadIfIdle reads them
 * once per user; setMode shows the new value at once, then saves it and takes it back on failure.
 * As a change of user raises generation_, answers for the previous user no longer alter the
 * settings.
 */
#include "settings/output_mode.h"

#include "platform/error_reporter.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/pending_work.h"

#include <QPointer>

namespace nuvra {
namespace {

// Runs at load time, so the container can build the notifier on first demand; without a client of
// its own it uses SupabaseClient::instance().
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(OutputModeNotifier::kKey, [](GlobalProviderContainer&) {
        return std::make_unique<OutputModeNotifier>();
    });
    return true;
}();

QString columnOf(OutputModeSection section)
{
    return section == OutputModeSection::empfehlung ? QStringLiteral("output_mode_recommendation")
                                                    : QStringLiteral("output_mode");
}

std::optional<QString> textOf(const QJsonValue& value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

}  // namespace

// Anything but exactly "prosaic" becomes "short", including an absent value or "Prosaic" with a
// capital.
QString normalizeOutputMode(const std::optional<QString>& value)
{
    return value == QStringLiteral("prosaic") ? QStringLiteral("prosaic") : QStringLiteral("short");
}

// Unlike normalizeOutputMode, this tells a missing or unknown value from a real "short"; load
// needs that to choose its fallback.
bool isKnownOutputMode(const std::optional<QString>& value)
{
    return value == QStringLiteral("short") || value == QStringLiteral("prosaic");
}

// An absent argument keeps the current value, so a caller changes one field by passing nullopt for
// those before it.
OutputModeSettings OutputModeSettings::copyWith(std::optional<QString> mode, std::optional<QString> recommendation,
                                                std::optional<bool> loading, std::optional<bool> saving) const
{
    OutputModeSettings next = *this;
    if (mode) {
        next.outputMode = normalizeOutputMode(mode);
    }
    if (recommendation) {
        next.outputModeRecommendation = normalizeOutputMode(recommendation);
    }
    next.isLoading = loading.value_or(isLoading);
    next.isSaving = saving.value_or(isSaving);
    return next;
}

OutputModeSettings OutputModeSettings::withSection(OutputModeSection section, const QString& value) const
{
    // The position of the argument picks the field: second for the recommendation, first for the
    // other mode.
    return section == OutputModeSection::empfehlung ? copyWith(std::nullopt, value) : copyWith(value);
}

QString OutputModeSettings::modeOf(OutputModeSection section) const
{
    return section == OutputModeSection::empfehlung ? outputModeRecommendation : outputMode;
}

SupabaseClient* OutputModeService::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

// Has no error result: without a user, or when the query fails, both modes are "short".
QCoro::Task<std::pair<QString, QString>> OutputModeService::load() const
{
    const std::pair<QString, QString> fallback{QStringLiteral("short"), QStringLiteral("short")};
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return fallback;
    }
    const TableQuery query = hosted->from(QStringLiteral("users"))
                                 .select(QStringLiteral("output_mode, output_mode_recommendation"))
                                 .eq(QStringLiteral("user_id"), user->id);
    const auto row = co_await query.maybeSingle();
    if (!row) {
        log(QStringLiteral("[OutputModeService] Falling back to short: ") + row.error().toString());
        co_return fallback;
    }
    // A user without a row gives an empty object, which leads to "short" for both.
    const QJsonObject fields = row->value_or(QJsonObject());
    const QString mode = normalizeOutputMode(textOf(fields.value(QLatin1String("output_mode"))));
    const std::optional<QString> recommendation = textOf(fields.value(QLatin1String("output_mode_recommendation")));
    // An unset recommendation follows the general mode: "prosaic" with null gives "prosaic" twice,
    // while "prosaic" with "short" stays as stored.
    co_return std::pair<QString, QString>{mode, isKnownOutputMode(recommendation) ? *recommendation : mode};
}

QCoro::Task<SupabaseResult<void>> OutputModeService::save(OutputModeSection section, QString value) const
{
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return std::unexpected(
            AppError::exception(QStringLiteral("Cannot save output mode without an authenticated user.")));
    }
    // Writes just the column of the given section, so the other mode in the table is untouched.
    const QJsonObject update{{columnOf(section), normalizeOutputMode(value)}};
    const TableQuery query = hosted->from(QStringLiteral("users")).update(update).eq(QStringLiteral("user_id"), user->id);
    const auto written = co_await query.execute();
    if (!written) {
        co_return std::unexpected(written.error());
    }
    co_return SupabaseResult<void>{};
}

OutputModeNotifier& OutputModeNotifier::of(GlobalProviderContainer& container)
{
    return *container.read<OutputModeNotifier>(kKey);
}

OutputModeNotifier::OutputModeNotifier(SupabaseClient* client, QObject* parent) : QObject(parent), client_(client) {}

std::optional<QString> OutputModeNotifier::currentUserId() const
{
    SupabaseClient* hosted = client_ != nullptr ? client_ : SupabaseClient::instance();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

// Must run before generation_ is noted or the settings are read, since a change of user resets
// both.
void OutputModeNotifier::followUser()
{
    if (owner_ == currentUserId()) {
        return;
    }
    // A load or save still running belongs to the last user; its answer is dropped.
    ++generation_;
    owner_ = currentUserId();
    loaded_ = false;
    // Cleared although the old load may still be running, so that the new user's load need not
    // wait for it.
    inFlight_ = false;
    setSettings(OutputModeSettings{});
}

void OutputModeNotifier::setSettings(const OutputModeSettings& next)
{
    // Equal settings emit nothing, so handlers run only on a real difference.
    if (settings_ == next) {
        return;
    }
    settings_ = next;
    emit changed();
}

void OutputModeNotifier::loadIfIdle()
{
    followUser();
    if (loaded_ || inFlight_) {
        return;
    }
    fireAndForget(load());
}

QCoro::Task<void> OutputModeNotifier::load()
{
    QPointer<OutputModeNotifier> self(this);
    followUser();
    const quint64 generation = generation_;
    // Set before the first wait, so that a second loadIfIdle in the same turn does not start
    // another load.
    inFlight_ = true;
    // The current turn of the event loop ends first, so that a page building itself sees no change.
    const bool waited = co_await PendingWork::sleep(this, std::chrono::milliseconds(0));
    if (!self || !waited || generation != generation_) {
        // With the generation unchanged the flag is still this load's and is released for a later
        // attempt. After a change of user it may belong to a newer load and is left alone.
        if (self && generation == generation_) {
            inFlight_ = false;
        }
        co_return;
    }
    setSettings(settings_.copyWith(std::nullopt, std::nullopt, true));
    const OutputModeService service(client_);
    const std::pair<QString, QString> modes = co_await service.load();
    if (!self || generation != generation_) {
        co_return;
    }
    setSettings(settings_.copyWith(modes.first, modes.second, false));
    // Set even when the service fell back to "short", so loadIfIdle does not read again for this
    // user. Both flags change after the signal; until then inFlight_ keeps a handler from starting
    // a new load.
    loaded_ = true;
    inFlight_ = false;
}

// Choosing the mode already set succeeds without a request.
QCoro::Task<SupabaseResult<void>> OutputModeNotifier::setMode(OutputModeSection section, QString value)
{
    QPointer<OutputModeNotifier> self(this);
    followUser();
    const QString next = normalizeOutputMode(value);
    if (settings_.modeOf(section) == next) {
        co_return SupabaseResult<void>{};
    }
    const quint64 generation = generation_;
    // Kept for the way back: going from "short" to "prosaic", a failed save restores "short".
    const QString old = settings_.modeOf(section);
    setSettings(settings_.withSection(section, next).copyWith(std::nullopt, std::nullopt, std::nullopt, true));
    const OutputModeService service(client_);
    const SupabaseResult<void> saved = co_await service.save(section, next);
    if (!self || generation != generation_) {
        // The settings now belong to another user or are gone, so they stay untouched, but the
        // caller still learns how the save went.
        co_return saved;
    }
    if (!saved) {
        // Starts from the settings as they are now and puts back one section, so a change made to
        // the other during the save survives.
        setSettings(settings_.withSection(section, old).copyWith(std::nullopt, std::nullopt, std::nullopt, false));
        co_return saved;
    }
    setSettings(settings_.copyWith(std::nullopt, std::nullopt, std::nullopt, false));
    co_return saved;
}

}  // namespace nuvra
