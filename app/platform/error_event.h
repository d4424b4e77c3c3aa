#pragma once

#include "platform/json_writer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace nuvra {

// One frame of a stack trace, oldest call first. Only what locates code: no arguments, no memory.
struct ErrorFrame {
    QString function{};
    QString package{};          // the application component the frame belongs to; empty for run-time frames
    QString absPath{};          // absolute path of the module or source file; empty when unknown
    QString fileName{};         // file name when the absolute path is not given
    QString instructionAddr{};  // "0x..." or empty

    bool operator==(const ErrorFrame&) const = default;
};

struct ErrorException {
    QString type{};
    QString value{};
    // Absent: no stack trace was taken (different from an empty one, which has no frames).
    std::optional<QList<ErrorFrame>> frames{};

    bool operator==(const ErrorException&) const = default;
};

struct ErrorBreadcrumb {
    QDateTime timestamp{};
    QString type = QStringLiteral("default");
    QString category{};
    QString level = QStringLiteral("info");
    std::optional<QString> message{};
    // Details such as an address; never sent: scrubbing removes the whole map.
    QJsonObject data{};

    bool operator==(const ErrorBreadcrumb&) const = default;
};

enum class ErrorLevel { fatal, error, warning, info };
QString toString(ErrorLevel level);

using ErrorTags = QList<std::pair<QString, QString>>;

// What an error report holds. Nothing about the machine (host name, device, screen) has a place here.
struct ErrorEvent {
    QString eventId{};  // 32 lower-case hex digits; filled when captured
    QDateTime timestamp{};
    ErrorLevel level = ErrorLevel::error;
    std::optional<QString> message{};  // the formatted message
    QList<ErrorException> exceptions{};
    QList<ErrorBreadcrumb> breadcrumbs{};
    std::optional<QString> userId{};
    // Request details that a caller may attach; never sent: scrubbing removes them.
    std::optional<QJsonObject> request{};
    ErrorTags tags{};
    QStringList fingerprint{};
    QString release{};
    QString environment{};

    bool operator==(const ErrorEvent&) const = default;
};

// The event as the error service reads it, fields in a fixed order.
json::Object eventToJson(const ErrorEvent& event);
// Envelope of one event item: header line, item header line, payload line.
QByteArray eventEnvelope(const ErrorEvent& event, const QDateTime& sentAt);
QString newEventId();

}  // namespace nuvra
