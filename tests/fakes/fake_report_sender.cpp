#include "fakes/fake_report_sender.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace nuvra::fakes {

namespace {

// Letters and digits that cannot be mistaken for one another when read out.
QString newPassword()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString password;
    for (int i = 0; i < 10; ++i)
        password += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    return password;
}

}  // namespace

FakeReportSender::FakeReportSender(FakeBackend& backend)
{
    backend.addRoute("POST", QStringLiteral("/report_sender/*"), [this](const RecordedRequest& request) {
        const QByteArray authorization = request.header("Authorization");
        Sent sent{request.path.mid(QStringLiteral("/report_sender/").size()), request.jsonBody().object(), authorization};
        sent_.append(sent);
        if (tokenCheck_) {
            const QString token = QString::fromUtf8(authorization.startsWith("Bearer ") ? authorization.mid(7) : QByteArray());
            if (!tokenCheck_(token))
                return FakeResponse::json(401, QByteArray(R"({"detail":"Invalid token"})"));
        }
        if (answer_)
            return *answer_;
        if (sent.patientId.isEmpty() || sent.body.value(QLatin1String("patient_email")).toString().isEmpty())
            return FakeResponse::json(422, QByteArray(R"({"detail":"patient_email is required"})"));
        const QString password = newPassword();
        passwords_.append(password);
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("password"), password},
                                                                 {QStringLiteral("status"), QStringLiteral("sent")}}));
    });
}

}  // namespace nuvra::fakes
