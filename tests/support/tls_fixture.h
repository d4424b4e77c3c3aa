#pragma once

#include "fakes/fake_backend.h"
#include "support/test_support.h"

#include <QSslCertificate>
#include <QSslKey>

namespace nuvra::test {

// The certificate "tls/<name>.crt" and its EC key "tls/<name>.key" from the fixtures.
inline fakes::TlsIdentity tlsFixtureIdentity(const QString& name)
{
    const QSslCertificate certificate(readFixture(QStringLiteral("tls/%1.crt").arg(name)));
    const QSslKey key(readFixture(QStringLiteral("tls/%1.key").arg(name)), QSsl::Ec);
    return fakes::TlsIdentity{certificate, key};
}

}  // namespace nuvra::test
