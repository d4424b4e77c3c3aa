#include "fakes/fake_legal.h"

#include <QJsonDocument>

namespace nuvra::fakes {
namespace {

bool signedIn(const RecordedRequest& request)
{
    const QByteArray authorization = request.header("Authorization");
    return authorization.startsWith("Bearer ") && authorization.size() > 7;
}

FakeResponse unauthorised()
{
    return FakeResponse::json(401, QByteArray(R"({"detail":"Not authenticated"})"));
}

}  // namespace

FakeLegal::FakeLegal(FakeBackend& backend)
{
    backend.addRoute("GET", QStringLiteral("/legal/pending"), [this](const RecordedRequest& request) {
        if (!signedIn(request)) {
            return unauthorised();
        }
        if (pendingAnswer_) {
            return *pendingAnswer_;
        }
        QJsonObject answer;
        answer.insert(QStringLiteral("document"), pending_ ? QJsonValue(*pending_) : QJsonValue());
        return FakeResponse::json(200, QJsonDocument(answer));
    });
    backend.addRoute("POST", QStringLiteral("/legal/acceptances"), [this](const RecordedRequest& request) {
        if (!signedIn(request)) {
            return unauthorised();
        }
        acceptances_.append(request.body);
        if (acceptanceAnswer_) {
            return *acceptanceAnswer_;
        }
        const QJsonObject body = request.jsonBody().object();
        const QJsonValue id = body.value(QLatin1String("document_id"));
        if (!pending_ || id != pending_->value(QLatin1String("document_id"))) {
            return FakeResponse::json(422, QByteArray(R"({"detail":"Dieses Dokument ist nicht mehr offen."})"));
        }
        pending_.reset();
        return FakeResponse::json(201, QByteArray(R"({"status":"accepted"})"));
    });
}

}  // namespace nuvra::fakes
