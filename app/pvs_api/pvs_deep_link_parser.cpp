/*
 * Turns the text of a nuvra link into a Duria patient reference, a T2med session context or an
 * error, without reading settings or using the network. parse() checks length and scheme, splits
 * the query, picks the provider and then validates that provider's values in turn, stopping at the
 * first failure. The T2med path ends with the host check, which decides whether the link's FHIR
 * address may be used. The trusted host and the current time are passed in by the caller.
 */
#include "pvs_api/pvs_deep_link_parser.h"

#include "platform/deep_link_limits.h"

#include <QDate>
#include <QRegularExpression>
#include <QUrlQuery>

#include <map>

namespace nuvra {

namespace {

DeepLinkError invalid(const char* message)
{
    return DeepLinkError{QString::fromLatin1(message), std::nullopt};
}

bool isLoopbackHost(QString host)
{
    host = host.trimmed().toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

}  // namespace

bool PvsDeepLinkParser::isPlainValue(const QString& value, int maxLength)
{
    if (value.size() > maxLength)
        return false;
    for (const QChar c : value) {
        if (c == u'|' || c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar(0x2028) || c == QChar(0x2029))
            return false;
    }
    return true;
}

QString PvsDeepLinkParser::plausibleBirthDate(const QString& text)
{
    // Only text that normalizes to dd.mm.yyyy is checked against the calendar: 31.02.1980 comes
    // back empty. Eight digits are read day first, so 19800203 becomes 19.80.0203 and is dropped
    // too. Other text is returned trimmed, and a valid date keeps its own spelling.
    const QString normalized = normalizeBirthDate(text);
    static const QRegularExpression german(QStringLiteral("^(\\d{2})\\.(\\d{2})\\.(\\d{4})$"));
    if (const auto match = german.match(normalized); match.hasMatch()) {
        const QDate date(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
        if (!date.isValid())
            return {};
    }
    return text.trimmed();
}

QString PvsDeepLinkParser::fhirHostAddress(const QUrl& url)
{
    const QString host = url.host().toLower();
    const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    // QUrl gives an IPv6 host without brackets, so they are put back to keep the port distinct:
    // host ::1 with port 8080 gives [::1]:8080.
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

bool PvsDeepLinkParser::isTrustedFhirHost(const QUrl& url, const std::optional<QString>& trustedHost)
{
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const QString setting = trustedHost.value_or(QString()).trimmed().toLower();
    if (isLoopbackHost(host)) {
        const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
        // A bare "localhost" does not match, since both forms carry the port. They differ for IPv6
        // only, where the second accepts a setting written without brackets.
        return !setting.isEmpty() &&
               (setting == fhirHostAddress(url) || setting == host + u':' + QString::number(port));
    }
    if (setting.isEmpty() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    const int port = url.port(443);
    // A setting without a port covers every https port of that host; "server:8443" covers just
    // that one.
    return setting == host || setting == host + u':' + QString::number(port);
}

std::expected<ParsedDeepLink, DeepLinkError> PvsDeepLinkParser::parse(const QString& text,
                                                                      const std::optional<QString>& trustedHost,
                                                                      const QDateTime& now)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() > kMaxDeepLinkBytes || trimmed.toUtf8().size() > kMaxDeepLinkBytes)
        return std::unexpected(invalid("Invalid Nuvra deep link."));
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("nuvra"))
        return std::unexpected(invalid("Invalid Nuvra deep link."));

    // Fully decoded; of a repeated parameter the first one counts.
    std::map<QString, QString> exact;
    std::map<QString, QString> folded;
    // Duria names are looked up in lower case, T2med names exactly as written, hence two maps. In
    // the folded map Vorname followed by vorname keeps the value of Vorname.
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        exact.try_emplace(name, value);
        folded.try_emplace(name.toLower(), value);
    }
    const auto value = [](const std::map<QString, QString>& map, const char* name) {
        const auto it = map.find(QLatin1String(name));
        return it == map.end() ? QString() : it->second.trimmed();
    };

    const bool duria = url.host().toLower() == QLatin1String("duria") ||
                       value(folded, "provider").toLower() == QLatin1String("duria");
    if (duria) {
        DuriaDeepLink link{value(folded, "vorname"), value(folded, "nachname"), value(folded, "geburtsdatum"),
                           value(folded, "patient_id")};
        if (link.patientId.isEmpty())
            return std::unexpected(invalid("Missing Duria patient_id."));
        // "." and ".." would move the record path of the look-up.
        if (link.patientId == QLatin1String(".") || link.patientId == QLatin1String("..") ||
            !isPlainValue(link.patientId, 64) || !isPlainValue(link.firstName) || !isPlainValue(link.lastName) ||
            !isPlainValue(link.birthDate))
            return std::unexpected(invalid("Invalid Nuvra deep link."));
        // An impossible date becomes empty instead of failing the link, so the record look-up can
        // still supply it.
        link.birthDate = plausibleBirthDate(link.birthDate);
        return ParsedDeepLink{ApiProvider::duria, link};
    }

    T2medSessionContext context{value(exact, "kontextId"), value(exact, "fhirBasisUrl"), value(exact, "oAuthToken"), now};
    if (context.kontextId.isEmpty())
        return std::unexpected(invalid("Missing kontextId."));
    if (!isPlainValue(context.kontextId) || !isPlainValue(context.oAuthToken, kMaxTokenLength))
        return std::unexpected(invalid("Invalid Nuvra deep link."));
    if (context.fhirBaseUrl.isEmpty())
        return std::unexpected(invalid("Missing fhirBasisUrl."));
    const QUrl base(context.fhirBaseUrl, QUrl::StrictMode);
    // User-info would carry credentials; a query or fragment would change what every request asks.
    if (context.fhirBaseUrl.size() > kMaxUrlLength || !base.isValid() || base.scheme().isEmpty() ||
        base.host().isEmpty() || !base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment())
        return std::unexpected(invalid("Invalid fhirBasisUrl."));
    if (!isTrustedFhirHost(base, trustedHost)) {
        DeepLinkError error = invalid("Untrusted fhirBasisUrl host.");
        // The address is offered for confirmation only while no trusted host is set. Once there is
        // one, a link to another loopback port fails outright and cannot replace it.
        if (isLoopbackHost(base.host()) && trustedHost.value_or(QString()).trimmed().isEmpty())
            error.unconfirmedAddress = fhirHostAddress(base);
        return std::unexpected(error);
    }
    return ParsedDeepLink{ApiProvider::t2med, context};
}

QString normalizeBirthDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression eight(QStringLiteral("^\\d{8}$"));
    // Digits are only rearranged: 1980-02-03 and 03021980 both give 03.02.1980. Whether the day
    // exists is left to plausibleBirthDate.
    if (const auto match = iso.match(trimmed); match.hasMatch())
        return match.captured(3) + u'.' + match.captured(2) + u'.' + match.captured(1);
    if (eight.match(trimmed).hasMatch())
        return trimmed.mid(0, 2) + u'.' + trimmed.mid(2, 2) + u'.' + trimmed.mid(4, 4);
    return trimmed;
}

QString formatPatientSummaryLine(const QString& firstName, const QString& lastName, const QString& birthDate,
                                 const QString& patientId)
{
    const QString birth = normalizeBirthDate(birthDate);
    // The id is not checked: an empty one still gives a line, ending in an empty fourth field.
    // Birth is tested after normalizing, so blanks alone count as missing. The parameters start
    // with the first name, the line with the last name.
    if (lastName.isEmpty() || firstName.isEmpty() || birth.isEmpty())
        return {};
    return lastName + QStringLiteral(" | ") + firstName + QStringLiteral(" | ") + birth + QStringLiteral(" | ") + patientId;
}

}  // namespace nuvra
