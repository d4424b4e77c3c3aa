#include "fakes/fake_duria.h"

#include <QJsonDocument>

namespace nuvra::fakes {

namespace {

const QString kBase = QStringLiteral("/api/duria/");

FakeResponse forbiddenPage()
{
    return FakeResponse::text(403, "<html><head><title>Forbidden</title></head><body><h1>Forbidden</h1>"
                                   "<p>Unknown application.</p></body></html>",
                              "text/html");
}

}  // namespace

FakeDuria::FakeDuria(QObject* parent) : QObject(parent)
{
    topics_ = QJsonArray{QJsonObject{{"id", "ANA"}, {"name", "Anamnese"}},
                         QJsonObject{{"id", "BEF"}, {"name", "Befund"}},
                         QJsonObject{{"id", "DIA"}, {"name", "Diagnose"}}};
    practitioners_ = QJsonArray{
        QJsonObject{{"practicioner_id", "11"}, {"title_name", "Dr."}, {"first_name", "Eva"}, {"last_name", "Lind"}},
        QJsonObject{{"practitioner_id", "7"}}};
    install();
}

bool FakeDuria::listen(quint16 port)
{
    return server_.listen(port);
}

QUrl FakeDuria::baseUrl() const
{
    return QUrl(server_.httpBase().toString() + QStringLiteral("/api/duria"));
}

void FakeDuria::setCredentials(const QString& username, const QString& password)
{
    username_ = username;
    password_ = password;
}

QList<RecordedRequest> FakeDuria::requests(const QString& endpoint) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest& request : server_.requests()) {
        if (request.path == kBase + endpoint || request.path.startsWith(kBase + endpoint + u'/'))
            out.append(request);
    }
    return out;
}

std::optional<FakeResponse> FakeDuria::checkIdentity(const RecordedRequest& request) const
{
    if (QString::fromUtf8(request.header("X-applicationId")) != applicationId_)
        return forbiddenPage();
    if (QString::fromUtf8(request.header("X-praxis")) != praxis_)
        return FakeResponse::json(400, QByteArray(R"({"error":"unknown praxis"})"));
    return std::nullopt;
}

std::optional<FakeResponse> FakeDuria::checkToken(const RecordedRequest& request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ") || rejectAll_ ||
        !validTokens_.contains(QString::fromUtf8(authorization.mid(7))))
        return FakeResponse::json(401, QByteArray(R"({"error":"invalid_token"})"));
    return std::nullopt;
}

FakeResponse FakeDuria::issueTokens()
{
    ++issued_;
    lastAccess_ = QStringLiteral("acc-%1-7f3a9c").arg(issued_);
    lastRefresh_ = QStringLiteral("ref-%1-b81e4d").arg(issued_);
    validTokens_.insert(lastAccess_);
    validRefresh_.insert(lastRefresh_);
    QJsonObject body;
    switch (tokenShape_) {
    case TokenShape::snakeCase:
        body = {{"access_token", lastAccess_}, {"refresh_token", lastRefresh_}, {"expires_in", 7200}};
        break;
    case TokenShape::camelCase:
        body = {{"accessToken", lastAccess_}, {"refreshToken", lastRefresh_}};
        break;
    case TokenShape::tokenOnly:
        body = {{"token", lastAccess_}};
        break;
    case TokenShape::tokenOnlyPadded:
        body = {{"token", QStringLiteral("  ") + lastAccess_ + QStringLiteral(" ")}};
        break;
    }
    if (tokenShape_ == TokenShape::tokenOnly || tokenShape_ == TokenShape::tokenOnlyPadded)
        validRefresh_.remove(lastRefresh_);
    return FakeResponse::json(200, QJsonDocument(body));
}

void FakeDuria::install()
{
    server_.addRoute("POST", kBase + QStringLiteral("login"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        ++loginCount_;
        if (loginStatus_)
            return FakeResponse::json(*loginStatus_, QByteArray(R"({"error":"login disabled"})"));
        const QByteArray authorization = request.header("Authorization");
        const QByteArray expected = "Basic " + (username_ + u':' + password_).toUtf8().toBase64();
        if (authorization != expected)
            return FakeResponse::json(401, QByteArray(R"({"error":"bad credentials"})"));
        return issueTokens();
    });
    server_.addRoute("POST", kBase + QStringLiteral("refresh"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        ++refreshCount_;
        if (refreshStatus_)
            return FakeResponse::json(*refreshStatus_, QByteArray(R"({"error":"refresh disabled"})"));
        const QString token = request.jsonBody().object().value("refresh_token").toString();
        if (!validRefresh_.contains(token))
            return FakeResponse::json(401, QByteArray(R"({"error":"invalid_grant"})"));
        validRefresh_.remove(token);
        return issueTokens();
    });
    server_.addRoute("GET", kBase + QStringLiteral("service/diagnostic"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        return diagnostic_;
    });
    server_.addRoute("GET", kBase + QStringLiteral("get-medical-record/*"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        if (auto refused = checkToken(request))
            return *refused;
        const QString id = request.path.mid(kBase.size() + QStringLiteral("get-medical-record/").size());
        const auto it = patients_.constFind(id);
        if (it == patients_.constEnd())
            return FakeResponse::json(404, QByteArray(R"({"error":"no such patient"})"));
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{"patient", *it}}));
    });
    server_.addRoute("GET", kBase + QStringLiteral("get-practitioner"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        if (auto refused = checkToken(request))
            return *refused;
        return FakeResponse::json(200, QJsonDocument(practitioners_));
    });
    server_.addRoute("GET", kBase + QStringLiteral("possible-topics"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        if (auto refused = checkToken(request))
            return *refused;
        return topicsAsObject_ ? FakeResponse::json(200, QJsonDocument(QJsonObject{{"topics", topics_}}))
                               : FakeResponse::json(200, QJsonDocument(topics_));
    });
    server_.addRoute("GET", kBase + QStringLiteral("structured-search-patients"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        if (auto refused = checkToken(request))
            return *refused;
        return FakeResponse::json(200, QJsonDocument(searchResult_));
    });
    server_.addRoute("POST", kBase + QStringLiteral("write-casefile"), [this](const RecordedRequest& request) {
        if (auto refused = checkIdentity(request))
            return *refused;
        if (auto refused = checkToken(request))
            return *refused;
        // The body may be in a single-byte charset: read the topic from the raw bytes.
        const QString topic = QJsonDocument::fromJson(request.body).object().value("topic").toString();
        const WriteBehaviour behaviour = writes_.value(topic);
        FakeResponse response;
        switch (behaviour.answer) {
        case WriteAnswer::jsonTrue:
            response = FakeResponse::json(200, QByteArray("true"));
            break;
        case WriteAnswer::outputTrue:
            response = FakeResponse::json(200, QByteArray(R"({"output":true})"));
            break;
        case WriteAnswer::outputTextTrue:
            response = FakeResponse::json(200, QByteArray(R"({"output":"true"})"));
            break;
        case WriteAnswer::jsonFalse:
            response = FakeResponse::json(200, QByteArray("false"));
            break;
        case WriteAnswer::status:
            response = FakeResponse::text(behaviour.status,
                                          "<html><head><title>Service Unavailable</title></head></html>", "text/html");
            break;
        case WriteAnswer::drop:
            response.drop = true;
            break;
        case WriteAnswer::stall:
            response = FakeResponse::stalled();
            break;
        }
        response.delay = behaviour.delay;
        return response;
    });
}

}  // namespace nuvra::fakes
