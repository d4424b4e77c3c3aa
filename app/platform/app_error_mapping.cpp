#include "platform/app_error_mapping.h"

#include "platform/http_client.h"
#include "platform/websocket_connector.h"

#include <QMetaEnum>

#include <stdexcept>

namespace nuvra {

AppErrorKind appErrorKindFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return AppErrorKind::socket;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // what a transfer time-out reports
    case QNetworkReply::ProxyTimeoutError:
        return AppErrorKind::timeout;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return AppErrorKind::httpProtocol;
    case QNetworkReply::NoError:
        break;  // asking for the error of a success is a mistake of the caller
    }
    return AppErrorKind::programming;
}

AppErrorKind appErrorKindFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return AppErrorKind::timeout;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::DatagramTooLargeError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::AddressInUseError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::UnfinishedSocketOperationError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::OperationError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::UnknownSocketError:
        return AppErrorKind::socket;
    }
    return AppErrorKind::socket;
}

namespace {

AppError ofKind(AppErrorKind kind, const QString& message)
{
    switch (kind) {
    case AppErrorKind::socket:
        return AppError::socket(message);
    case AppErrorKind::timeout:
        return AppError::timeout(message);
    case AppErrorKind::httpProtocol:
        return AppError::httpProtocol(message);
    case AppErrorKind::exception:
        return AppError::exception(message);
    case AppErrorKind::database:
    case AppErrorKind::authentication:
    case AppErrorKind::programming:
        break;
    }
    return AppError::programming(message);
}

}  // namespace

AppError appErrorFrom(QNetworkReply::NetworkError error, const QString& message)
{
    return ofKind(appErrorKindFor(error), message);
}

AppError appErrorFrom(QAbstractSocket::SocketError error, const QString& message)
{
    return ofKind(appErrorKindFor(error), message);
}

AppError appErrorFrom(const HttpError& error)
{
    switch (error.kind) {
    case HttpErrorKind::timeout:
        return AppError::timeout(error.message);
    case HttpErrorKind::network:
    case HttpErrorKind::tls:
    case HttpErrorKind::proxy:
        return AppError::socket(error.message);
    case HttpErrorKind::cancelled:
        return AppError::exception(error.message);
    case HttpErrorKind::other:
        break;
    }
    return AppError::httpProtocol(error.message);
}

AppError appErrorFrom(const WebSocketFailure& failure)
{
    switch (failure.kind) {
    case WebSocketFailureKind::timeout:
        return AppError::timeout(failure.message);
    case WebSocketFailureKind::tls:
    case WebSocketFailureKind::socket:
        return AppError::socket(failure.message);
    case WebSocketFailureKind::upgradeRefused:
        return AppError::httpProtocol(failure.message);
    case WebSocketFailureKind::other:
        break;
    }
    const QMetaEnum names = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    bool known = false;
    const int value = names.keyToValue(failure.errorName.toLatin1().constData(), &known);
    if (known) {
        return appErrorFrom(static_cast<QAbstractSocket::SocketError>(value), failure.message);
    }
    return AppError::socket(failure.message);
}

AppError appErrorFrom(const std::exception& error)
{
    const QString message = QString::fromUtf8(error.what());
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr) {
        return AppError::exception(message);
    }
    return AppError::programming(message);
}

AppError appErrorFromCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return appErrorFrom(error);
    } catch (...) {
        return AppError::programming(QStringLiteral("unknown exception"));
    }
}

}  // namespace nuvra
