#include "export/export_pickup_notifier.h"

#include "platform/global_provider_container.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

namespace nuvra {
namespace {

// The stored object, or an empty one for anything that is not a JSON object.
json::Object storedObject(Preferences& preferences, const QString& key)
{
    const std::optional<QString> text = preferences.getString(key);
    if (!text || text->trimmed().isEmpty()) return {};
    auto parsed = json::parseObject(text->toUtf8());
    if (!parsed) {
        log(QStringLiteral("ExportPickupNotifier: ignoring unreadable ") + key);
        return {};
    }
    return *parsed;
}

std::optional<qint64> storedTime(const json::Value& value)
{
    if (const auto number = json::asInteger(value)) return number;
    if (const QString* text = json::asString(value)) {
        bool ok = false;
        const qint64 parsed = text->trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

}  // namespace

ExportPickupNotifier::ExportPickupNotifier(Options options, QObject* parent)
    : StateHolder<ExportPickupStatuses>({}, parent), options_(std::move(options))
{
    if (!options_.now) options_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!options_.fileExists) options_.fileExists = [](const QString& path) { return QFileInfo::exists(path); };
    exportPickupRestore();
}

ExportPickupNotifier::~ExportPickupNotifier()
{
    dispose();
}

ExportPickupNotifier* ExportPickupNotifier::of(GlobalProviderContainer& container)
{
    return container.read<ExportPickupNotifier>(QString::fromLatin1(kContainerKey));
}

void ExportPickupNotifier::registerIn(GlobalProviderContainer& container, std::shared_ptr<Preferences> preferences)
{
    container.registerFactory(QString::fromLatin1(kContainerKey),
                              [preferences](GlobalProviderContainer&) -> std::unique_ptr<QObject> {
                                  Options options;
                                  options.preferences = preferences;
                                  return std::make_unique<ExportPickupNotifier>(std::move(options));
                              });
}

void ExportPickupNotifier::exportPickupRestore()
{
    if (!options_.preferences) {
        log(QStringLiteral("ExportPickupNotifier: restore failed: no preferences store"));
        return;
    }
    Preferences& preferences = *options_.preferences;
    const qint64 now = options_.now();
    const qint64 cutoff = now - options_.confirmationLifetime.count();
    int dropped = 0;
    const json::Object storedConfirmations = storedObject(preferences, QString::fromLatin1(kConfirmationsKey));
    for (const auto& [patientId, value] : storedConfirmations.fields()) {
        const auto time = storedTime(value);
        if (time && *time >= cutoff) {
            confirmations_[patientId] = *time;
        } else {
            ++dropped;
        }
    }
    int pickedUpMeanwhile = 0;
    int stillThere = 0;
    const json::Object storedPending = storedObject(preferences, QString::fromLatin1(kPendingKey));
    for (const auto& [patientId, value] : storedPending.fields()) {
        const QString path = json::textOf(value);
        if (path.isEmpty()) continue;
        if (anyExists(path)) {
            ++stillThere;
        } else {
            confirmations_[patientId] = now;
            ++pickedUpMeanwhile;
        }
    }
    pending_.clear();
    exportPickupSave();
    log(QStringLiteral("ExportPickupNotifier: restored %1 confirmations (%2 picked up while closed, %3 expired or unreadable, "
                       "%4 files still in the export folder)")
            .arg(confirmations_.size())
            .arg(pickedUpMeanwhile)
            .arg(dropped)
            .arg(stillThere));
    ExportPickupStatuses next;
    for (const auto& [patientId, time] : confirmations_) next.insert(patientId, ExportPickupStatus::pickedUp);
    for (auto it = value().cbegin(); it != value().cend(); ++it) next.insert(it.key(), it.value());
    setValue(std::move(next));
}

void ExportPickupNotifier::track(const QString& pathText, const QString& patientId)
{
    if (disposed_) return;
    stopTimer(patientId);
    publish(patientId, ExportPickupStatus::waiting);
    persist([&] {
        confirmations_.erase(patientId);
        pending_[patientId] = pathText;
    });
    const qint64 deadline = options_.now() + options_.deadline.count();
    auto* timer = new QTimer(this);
    timer->setInterval(options_.pollInterval);
    connect(timer, &QTimer::timeout, this, [this, patientId, pathText, deadline] { poll(patientId, pathText, deadline); });
    timers_[patientId] = timer;
    timer->start();
}

bool ExportPickupNotifier::isWatching(const QString& patientId) const
{
    return timers_.contains(patientId);
}

void ExportPickupNotifier::poll(const QString& patientId, const QString& pathText, qint64 deadline)
{
    if (disposed_) {
        stopTimer(patientId);
        return;
    }
    if (anyExists(pathText)) {
        if (options_.now() > deadline) {
            stopTimer(patientId);
            publish(patientId, ExportPickupStatus::timedOut);
        }
        return;
    }
    stopTimer(patientId);
    publish(patientId, ExportPickupStatus::pickedUp);
    persist([&] {
        pending_.erase(patientId);
        confirmations_[patientId] = options_.now();
    });
}

bool ExportPickupNotifier::anyExists(const QString& pathText) const
{
    // A tomedo export lists its files one a line; it is picked up once none of them is left.
    for (const QString& line : pathText.split(QLatin1Char('\n'))) {
        const QString path = line.trimmed();
        if (!path.isEmpty() && options_.fileExists(path)) return true;
    }
    return false;
}

void ExportPickupNotifier::stopTimer(const QString& patientId)
{
    const auto it = timers_.find(patientId);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

void ExportPickupNotifier::publish(const QString& patientId, ExportPickupStatus status)
{
    if (disposed_) return;
    update([&](ExportPickupStatuses& statuses) { statuses.insert(patientId, status); });
}

void ExportPickupNotifier::persist(const std::function<void()>& change)
{
    // The restore ran to its end in the constructor, so the change always lands after it.
    change();
    exportPickupSave();
}

void ExportPickupNotifier::exportPickupSave()
{
    if (!options_.preferences) return;
    json::Object confirmations;
    for (const auto& [patientId, time] : confirmations_) confirmations.append(patientId, time);
    json::Object pending;
    for (const auto& [patientId, path] : pending_) pending.append(patientId, path);
    Preferences& preferences = *options_.preferences;
    const auto stored = preferences.setString(QString::fromLatin1(kConfirmationsKey), QString::fromUtf8(*json::write(confirmations)));
    if (!stored) {
        log(QStringLiteral("ExportPickupNotifier: persist failed: ") + stored.error().toString());
        return;
    }
    const auto storedPending = preferences.setString(QString::fromLatin1(kPendingKey), QString::fromUtf8(*json::write(pending)));
    if (!storedPending) log(QStringLiteral("ExportPickupNotifier: persist failed: ") + storedPending.error().toString());
}

void ExportPickupNotifier::dispose()
{
    if (disposed_) return;
    disposed_ = true;
    for (auto& [patientId, timer] : timers_) {
        timer->stop();
        timer->deleteLater();
    }
    timers_.clear();
}

}  // namespace nuvra
