#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nuvra {

// The one error value that services return and pages turn into a sentence.
enum class AppErrorKind {
    database,       // hosted tables (PostgREST): code + message
    authentication, // hosted auth: status, error code, weak-password reasons
    socket,         // connection failed or broke
    timeout,
    httpProtocol,   // malformed or unexpected HTTP from the I/O layer
    exception,      // an expected failure that carries a message
    programming,    // anything else; never shown as such
};

struct AppError {
    AppErrorKind kind = AppErrorKind::programming;
    QString message;
    // Database: the PostgreSQL/PostgREST code. Authentication: the error code ("invalid_credentials").
    QString code;
    // Authentication: HTTP status as text ("401"); absent when the service gave none.
    std::optional<QString> statusCode;
    // Authentication: set for a rejected weak password, with the service's reasons (may be empty).
    std::optional<QStringList> weakPasswordReasons;
    // Database extras.
    QString details;
    QString hint;

    static AppError database(QString code, QString message, QString details = {}, QString hint = {});
    static AppError authentication(QString message, std::optional<QString> statusCode = std::nullopt,
                                   QString code = {});
    static AppError weakPassword(QString message, QStringList reasons,
                                 std::optional<QString> statusCode = std::nullopt);
    static AppError socket(QString message);
    static AppError timeout(QString message);
    static AppError httpProtocol(QString message);
    static AppError exception(QString message);
    static AppError programming(QString message);

    // Full text form; it is what message matching and logs see, so it never holds a token or password.
    QString toString() const;

    bool operator==(const AppError&) const = default;
};

QString toString(AppErrorKind kind);

} // namespace nuvra
