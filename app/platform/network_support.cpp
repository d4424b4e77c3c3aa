#include "platform/network_support.h"

namespace nuvra::network {

QString durationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0) {
        return QStringLiteral("%1s").arg(duration.count() / 1000);
    }
    return QStringLiteral("%1ms").arg(duration.count());
}

bool isTrustError(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

}  // namespace nuvra::network
