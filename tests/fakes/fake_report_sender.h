#pragma once

#include "fakes/fake_backend.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace nuvra::fakes {

// The backend's report e-mail on a FakeBackend: POST /report_sender/{patient id} answers a fresh
// delivery password, or what a test scripts (status, raw body, stall, delay).
class FakeReportSender {
public:
    struct Sent {
        QString patientId;
        QJsonObject body;
        QByteArray authorization;
    };

    explicit FakeReportSender(FakeBackend& backend);

    // Answers every later request with this; none: 200 with a new password each time.
    void setAnswer(std::optional<FakeResponse> answer) { answer_ = std::move(answer); }
    // Bearers the backend takes; every bearer when unset. Others get 401.
    void setTokenCheck(std::function<bool(const QString&)> check) { tokenCheck_ = std::move(check); }

    QList<Sent> sent() const { return sent_; }
    // The passwords handed out, in order.
    QStringList passwords() const { return passwords_; }

private:
    std::optional<FakeResponse> answer_;
    std::function<bool(const QString&)> tokenCheck_;
    QList<Sent> sent_;
    QStringList passwords_;
};

}  // namespace nuvra::fakes
