#include "settings/output_mode_notifier.h"

#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/supabase/supabase_client.h"

#include <QPointer>

namespace nuvra {

QString normalizeOutputMode(const QString& mode)
{
    return mode == QLatin1String("prosaic") ? mode : QStringLiteral("short");
}

bool isKnownOutputMode(const QString& mode)
{
    return mode == QLatin1String("short") || mode == QLatin1String("prosaic");
}

QCoro::Task<std::pair<QString, QString>> OutputModeService::fetch() const
{
    const std::pair<QString, QString> fallback{QStringLiteral("short"), QStringLiteral("short")};
    SupabaseClient* client = client_ ? client_ : SupabaseClient::instance();
    const std::optional<SupabaseUser> user = client ? client->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return fallback;
    }
    const TableQuery query = client->from(QStringLiteral("users"))
                                 .select(QStringLiteral("output_mode, output_mode_recommendation"))
                                 .eq(QStringLiteral("user_id"), user->id);
    const auto row = co_await query.maybeSingle();
    if (!row) {
        log(QStringLiteral("[OutputModeService] Falling back to short: ") + row.error().toString());
        co_return fallback;
    }
    const QJsonObject values = row->value_or(QJsonObject());
    const QJsonValue mode = values.value(QLatin1String("output_mode"));
    const QString output = normalizeOutputMode(mode.isString() ? mode.toString() : QString());
    const QJsonValue recommendation = values.value(QLatin1String("output_mode_recommendation"));
    const bool known = recommendation.isString() && isKnownOutputMode(recommendation.toString());
    co_return std::pair<QString, QString>{output, known ? recommendation.toString() : output};
}

void OutputModeNotifier::store(OutputModeSettings next)
{
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    emit changed();
}

QCoro::Task<void> OutputModeNotifier::load()
{
    QPointer<OutputModeNotifier> self(this);
    busy_ = true;
    const bool waited = co_await PendingWork::sleep(this, std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    if (!waited) {
        busy_ = false;
        co_return;
    }
    OutputModeSettings next = state_;
    next.loading = true;
    store(next);
    const OutputModeService service = service_;
    const auto modes = co_await service.fetch();
    if (!self) {
        co_return;
    }
    next = state_;
    next.loading = false;
    next.outputMode = modes.first;
    next.outputModeRecommendation = modes.second;
    store(next);
    loaded_ = true;
    busy_ = false;
}

}  // namespace nuvra
