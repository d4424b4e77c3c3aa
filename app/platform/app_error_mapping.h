#pragma once

// Where the failures of the transport layers and of caught exceptions become the one AppError.

#include "platform/app_error.h"

#include <QAbstractSocket>
#include <QNetworkReply>

#include <exception>

namespace nuvra {

struct HttpError;
struct WebSocketFailure;

// Every value of Qt's network errors has one kind. A transfer time-out counts as a time-out
// although Qt reports it as a cancelled operation.
AppErrorKind appErrorKindFor(QNetworkReply::NetworkError error);
AppErrorKind appErrorKindFor(QAbstractSocket::SocketError error);

AppError appErrorFrom(QNetworkReply::NetworkError error, const QString& message);
AppError appErrorFrom(QAbstractSocket::SocketError error, const QString& message);
AppError appErrorFrom(const HttpError& error);
AppError appErrorFrom(const WebSocketFailure& failure);

// A caught std::runtime_error (and what derives from it) is an expected failure with a message;
// every other exception is a programming error.
AppError appErrorFrom(const std::exception& error);
// For catch (...): the current exception as above; something that is not a std::exception is a
// programming error.
AppError appErrorFromCurrentException();

}  // namespace nuvra
