#pragma once

#include <QSslError>
#include <QString>

#include <chrono>

namespace nuvra::network {

// "4s" for whole seconds, else "300ms", so that a short limit is not reported as "0s".
QString durationText(std::chrono::milliseconds duration);

// The certificate errors that trusting one named certificate may excuse: missing authority and a
// host-name mismatch. Expiry, revocation and the like are never excused.
bool isTrustError(QSslError::SslError error);

}  // namespace nuvra::network
