#pragma once

#include "pvs_api/t2med_session_context.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace nuvra {

// The T2med session contexts of this sign-in by patient id, in memory only. Cleared at sign-out.
class T2medContextStore {
public:
    using Clock = std::function<QDateTime()>;

    static T2medContextStore& instance();

    void store(const QString& patientId, const QJsonObject& context);
    std::optional<QJsonObject> contextFor(const QString& patientId) const;
    // The patient's context while younger than its lifetime, and once it is not (a context that does
    // not read counts as none).
    std::optional<T2medSessionContext> freshContextFor(const QString& patientId) const;
    std::optional<T2medSessionContext> expiredContextFor(const QString& patientId) const;
    std::optional<QJsonObject> lastStored() const { return last_; }
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTimeUtc(); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    int size() const { return int(contexts_.size()); }

    // Forgets every context and the last one, and goes back to the system clock.
    void clear();

private:
    std::map<QString, QJsonObject> contexts_;
    std::optional<QJsonObject> last_;
    Clock clock_;
};

}  // namespace nuvra
