/*
 * Turns the backend's JSON answer into a LegalDocument and back. fromResponse() unwraps the answer
 * and passes the inner object to fromJson(), which reads the members one by one and stops at the
 * first of a wrong type. Failures travel up as a short text meant for the log.
 */
#include "accounts/legal_service.h"

#include <QJsonDocument>

// The pending legal document's reading: kept apart from the service's requests so that it builds on
// its own.
namespace nuvra {
namespace {

// A missing member and an explicit null both give an empty string, so callers cannot tell them
// apart; a number or an object is an error.
std::expected<QString, QString> optionalTextMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return QString();
    }
    if (!value.isString()) {
        return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    }
    return value.toString();
}

}  // namespace

std::expected<LegalDocument, QString> LegalDocument::fromJson(const QJsonObject& document)
{
    const QJsonValue id = document.value(QLatin1String("document_id"));
    if (!id.isString()) {
        return std::unexpected(QStringLiteral("\"document_id\" is missing or not a text"));
    }
    LegalDocument parsed;
    parsed.id = id.toString();
    // These two are checked but not kept: "version": 3 rejects the whole document, while null or
    // no "version" passes.
    for (const char* key : {"kind", "version"}) {
        if (auto checked = optionalTextMember(document, key); !checked) {
            return std::unexpected(checked.error());
        }
    }
    // Pairs each key with the field it fills, so a further optional text needs one more entry
    // here, and one in toJson().
    const struct {
        const char* key;
        QString* target;
    } texts[] = {{"title", &parsed.title}, {"summary_markdown", &parsed.summaryMarkdown}, {"pdf_url", &parsed.pdfUrl}};
    for (const auto& text : texts) {
        auto value = optionalTextMember(document, text.key);
        if (!value) {
            return std::unexpected(value.error());
        }
        *text.target = *value;
    }
    return parsed;
}

std::expected<std::optional<LegalDocument>, QString> LegalDocument::fromResponse(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument answer = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !answer.isObject()) {
        return std::unexpected(QStringLiteral("the answer is not a JSON object"));
    }
    const QJsonValue document = answer.object().value(QLatin1String("document"));
    if (!document.isObject()) {
        // {"document": null} lands here: a successful reading with an empty optional, as opposed
        // to the errors above and below.
        return std::optional<LegalDocument>{};
    }
    auto parsed = fromJson(document.toObject());
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return std::optional<LegalDocument>(*parsed);
}

QJsonObject LegalDocument::toJson() const
{
    return QJsonObject{{QStringLiteral("document_id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("summary_markdown"), summaryMarkdown},
                       {QStringLiteral("pdf_url"), pdfUrl}};
}

QString LegalDocument::toString() const
{
    // One arg() call with four texts replaces the markers in a single pass, so a "%2" inside a
    // title stays as it is.
    return QStringLiteral("LegalDocument(id: %1, title: %2, summaryMarkdown: %3, pdfUrl: %4)")
        .arg(id, title, summaryMarkdown, pdfUrl);
}

}  // namespace nuvra
