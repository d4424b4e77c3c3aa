#include "platform/app_error.h"

#include <utility>

namespace nuvra {

AppError AppError::database(QString code, QString message, QString details, QString hint) {
    AppError e;
    e.kind = AppErrorKind::database;
    e.code = std::move(code);
    e.message = std::move(message);
    e.details = std::move(details);
    e.hint = std::move(hint);
    return e;
}

AppError AppError::authentication(QString message, std::optional<QString> statusCode, QString code) {
    AppError e;
    e.kind = AppErrorKind::authentication;
    e.message = std::move(message);
    e.statusCode = std::move(statusCode);
    e.code = std::move(code);
    return e;
}

AppError AppError::weakPassword(QString message, QStringList reasons, std::optional<QString> statusCode) {
    AppError e = authentication(std::move(message), std::move(statusCode), QStringLiteral("weak_password"));
    e.weakPasswordReasons = std::move(reasons);
    return e;
}

namespace {
AppError simple(AppErrorKind kind, QString message) {
    AppError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}
} // namespace

AppError AppError::socket(QString message) { return simple(AppErrorKind::socket, std::move(message)); }
AppError AppError::timeout(QString message) { return simple(AppErrorKind::timeout, std::move(message)); }
AppError AppError::httpProtocol(QString message) {
    return simple(AppErrorKind::httpProtocol, std::move(message));
}
AppError AppError::exception(QString message) { return simple(AppErrorKind::exception, std::move(message)); }
AppError AppError::programming(QString message) {
    return simple(AppErrorKind::programming, std::move(message));
}

QString toString(AppErrorKind kind) {
    switch (kind) {
    case AppErrorKind::database: return QStringLiteral("AppErrorKind.database");
    case AppErrorKind::authentication: return QStringLiteral("AppErrorKind.authentication");
    case AppErrorKind::socket: return QStringLiteral("AppErrorKind.socket");
    case AppErrorKind::timeout: return QStringLiteral("AppErrorKind.timeout");
    case AppErrorKind::httpProtocol: return QStringLiteral("AppErrorKind.httpProtocol");
    case AppErrorKind::exception: return QStringLiteral("AppErrorKind.exception");
    case AppErrorKind::programming: return QStringLiteral("AppErrorKind.programming");
    }
    return QStringLiteral("AppErrorKind.programming");
}

QString AppError::toString() const {
    switch (kind) {
    case AppErrorKind::database:
        return QStringLiteral("DatabaseError(message: %1, code: %2, details: %3, hint: %4)")
            .arg(message, code, details, hint);
    case AppErrorKind::authentication: {
        QString s = QStringLiteral("AuthError(message: %1, statusCode: %2, code: %3")
                        .arg(message, statusCode.value_or(QStringLiteral("null")), code);
        if (weakPasswordReasons)
            s += QStringLiteral(", reasons: [%1]").arg(weakPasswordReasons->join(QStringLiteral(", ")));
        return s + QLatin1Char(')');
    }
    case AppErrorKind::socket: return QStringLiteral("SocketException: %1").arg(message);
    case AppErrorKind::timeout: return QStringLiteral("TimeoutException: %1").arg(message);
    case AppErrorKind::httpProtocol: return QStringLiteral("HttpException: %1").arg(message);
    case AppErrorKind::exception: return QStringLiteral("Exception: %1").arg(message);
    case AppErrorKind::programming: return QStringLiteral("Error: %1").arg(message);
    }
    return message;
}

} // namespace nuvra
