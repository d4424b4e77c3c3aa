#include "platform/error_event.h"

#include <QRandomGenerator>
#include <QTimeZone>

namespace nuvra {
namespace {

QString isoUtc(const QDateTime& time)
{
    const QDateTime value = time.isValid() ? time : QDateTime::currentDateTimeUtc();
    return value.toTimeZone(QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

json::Object frameToJson(const ErrorFrame& frame)
{
    json::Object out;
    if (!frame.function.isEmpty()) {
        out.set(QStringLiteral("function"), frame.function);
    }
    if (!frame.package.isEmpty()) {
        out.set(QStringLiteral("package"), frame.package);
    }
    if (!frame.absPath.isEmpty()) {
        out.set(QStringLiteral("abs_path"), frame.absPath);
    }
    if (!frame.fileName.isEmpty()) {
        out.set(QStringLiteral("filename"), frame.fileName);
    }
    if (!frame.instructionAddr.isEmpty()) {
        out.set(QStringLiteral("instruction_addr"), frame.instructionAddr);
    }
    return out;
}

json::Object exceptionToJson(const ErrorException& exception)
{
    json::Object out{{QStringLiteral("type"), exception.type}, {QStringLiteral("value"), exception.value}};
    if (exception.frames) {
        json::Array frames;
        for (const ErrorFrame& frame : *exception.frames) {
            frames.emplace_back(frameToJson(frame));
        }
        out.set(QStringLiteral("stacktrace"), json::Object{{QStringLiteral("frames"), std::move(frames)}});
    }
    return out;
}

json::Object breadcrumbToJson(const ErrorBreadcrumb& crumb)
{
    json::Object out{{QStringLiteral("timestamp"), isoUtc(crumb.timestamp)},
                     {QStringLiteral("type"), crumb.type},
                     {QStringLiteral("category"), crumb.category},
                     {QStringLiteral("level"), crumb.level}};
    if (crumb.message) {
        out.set(QStringLiteral("message"), *crumb.message);
    }
    if (!crumb.data.isEmpty()) {
        out.set(QStringLiteral("data"), json::Object::fromQt(crumb.data));
    }
    return out;
}

}  // namespace

QString toString(ErrorLevel level)
{
    switch (level) {
    case ErrorLevel::fatal:
        return QStringLiteral("fatal");
    case ErrorLevel::error:
        return QStringLiteral("error");
    case ErrorLevel::warning:
        return QStringLiteral("warning");
    case ErrorLevel::info:
        return QStringLiteral("info");
    }
    return QStringLiteral("error");
}

json::Object eventToJson(const ErrorEvent& event)
{
    json::Object out{{QStringLiteral("event_id"), event.eventId},
                     {QStringLiteral("timestamp"), isoUtc(event.timestamp)},
                     {QStringLiteral("platform"), QStringLiteral("native")},
                     {QStringLiteral("level"), toString(event.level)}};
    if (!event.release.isEmpty()) {
        out.set(QStringLiteral("release"), event.release);
    }
    if (!event.environment.isEmpty()) {
        out.set(QStringLiteral("environment"), event.environment);
    }
    if (event.message) {
        out.set(QStringLiteral("message"), json::Object{{QStringLiteral("formatted"), *event.message}});
    }
    if (!event.exceptions.isEmpty()) {
        json::Array values;
        for (const ErrorException& exception : event.exceptions) {
            values.emplace_back(exceptionToJson(exception));
        }
        out.set(QStringLiteral("exception"), json::Object{{QStringLiteral("values"), std::move(values)}});
    }
    if (!event.breadcrumbs.isEmpty()) {
        json::Array values;
        for (const ErrorBreadcrumb& crumb : event.breadcrumbs) {
            values.emplace_back(breadcrumbToJson(crumb));
        }
        out.set(QStringLiteral("breadcrumbs"), json::Object{{QStringLiteral("values"), std::move(values)}});
    }
    if (event.userId) {
        out.set(QStringLiteral("user"), json::Object{{QStringLiteral("id"), *event.userId}});
    }
    if (event.request) {
        out.set(QStringLiteral("request"), json::Object::fromQt(*event.request));
    }
    if (!event.tags.isEmpty()) {
        json::Object tags;
        for (const auto& [key, value] : event.tags) {
            tags.set(key, value);
        }
        out.set(QStringLiteral("tags"), std::move(tags));
    }
    if (!event.fingerprint.isEmpty()) {
        json::Array parts;
        for (const QString& part : event.fingerprint) {
            parts.emplace_back(part);
        }
        out.set(QStringLiteral("fingerprint"), std::move(parts));
    }
    return out;
}

QByteArray eventEnvelope(const ErrorEvent& event, const QDateTime& sentAt)
{
    // Every value here comes from our own strings, so writing cannot meet a non-finite number.
    const QByteArray payload = json::write(eventToJson(event)).value_or(QByteArray("{}"));
    const QByteArray header = json::write(json::Object{{QStringLiteral("event_id"), event.eventId},
                                                       {QStringLiteral("sent_at"), isoUtc(sentAt)}})
                                  .value_or(QByteArray("{}"));
    const QByteArray itemHeader = json::write(json::Object{{QStringLiteral("type"), QStringLiteral("event")},
                                                           {QStringLiteral("length"), payload.size()},
                                                           {QStringLiteral("content_type"),
                                                            QStringLiteral("application/json")}})
                                      .value_or(QByteArray("{}"));
    return header + '\n' + itemHeader + '\n' + payload + '\n';
}

QString newEventId()
{
    QString id;
    id.reserve(32);
    for (int i = 0; i < 4; ++i) {
        id += QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    }
    return id;
}

}  // namespace nuvra
