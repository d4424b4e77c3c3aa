#pragma once

#include "fakes/fake_backend.h"

#include <QJsonObject>
#include <QList>

#include <optional>

namespace nuvra::fakes {

// The backend's legal endpoints on a FakeBackend: GET /legal/pending and POST /legal/acceptances.
// A stored acceptance of the pending document ends it.
class FakeLegal {
public:
    explicit FakeLegal(FakeBackend& backend);

    // The document offered as pending; none answers {"document": null}.
    void setPendingDocument(std::optional<QJsonObject> document) { pending_ = std::move(document); }
    std::optional<QJsonObject> pendingDocument() const { return pending_; }
    // Replaces the next answers of either endpoint (status and raw body).
    void setPendingAnswer(std::optional<FakeResponse> answer) { pendingAnswer_ = std::move(answer); }
    void setAcceptanceAnswer(std::optional<FakeResponse> answer) { acceptanceAnswer_ = std::move(answer); }

    // Bodies of the acceptances received, in order.
    QList<QByteArray> acceptances() const { return acceptances_; }

private:
    std::optional<QJsonObject> pending_;
    std::optional<FakeResponse> pendingAnswer_;
    std::optional<FakeResponse> acceptanceAnswer_;
    QList<QByteArray> acceptances_;
};

}  // namespace nuvra::fakes
