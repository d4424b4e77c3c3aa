#pragma once

#include "integration/api_provider.h"
#include "pvs_api/t2med_session_context.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>
#include <variant>

namespace nuvra {

struct DuriaDeepLink {
    QString firstName;
    QString lastName;
    QString birthDate;
    QString patientId;
    bool operator==(const DuriaDeepLink&) const = default;
};

struct ParsedDeepLink {
    ApiProvider provider = ApiProvider::t2med;
    std::variant<DuriaDeepLink, T2medSessionContext> link;
};

struct DeepLinkError {
    QString message;
    // A loopback FHIR address ("localhost:8080") that no trusted host covers yet: the practice may
    // confirm it once, and it becomes the trusted host.
    std::optional<QString> unconfirmedAddress;
    bool operator==(const DeepLinkError&) const = default;
};

// Reads a "nuvra://" link of Duria or T2med; nothing here opens a patient or reaches the network.
class PvsDeepLinkParser {
public:
    static constexpr int kMaxValueLength = 256;
    static constexpr int kMaxUrlLength = 2048;
    static constexpr int kMaxTokenLength = 8192;

    // The trusted host is "host" or "host:port", or none.
    static std::expected<ParsedDeepLink, DeepLinkError> parse(const QString& link, const std::optional<QString>& trustedHost,
                                                              const QDateTime& now);
    // A loopback host counts only as the trusted host with its port: another user of the machine may
    // listen on any other local port, and the API key and token go wherever the link points.
    static bool isTrustedFhirHost(const QUrl& url, const std::optional<QString>& trustedHost);
    // "host:port" with the scheme's port when none is given; an IPv6 host in brackets.
    static QString fhirHostAddress(const QUrl& url);

    // A "|" or a line break would shift the fields of "last | first | birth | id" and could name
    // another patient; other controls have no place in a name or id either.
    static bool isPlainValue(const QString& value, int maxLength = kMaxValueLength);
    // A birth date that names no real day counts as absent.
    static QString plausibleBirthDate(const QString& text);
};

// "last | first | birth | id", or "" unless last, first and birth are all there.
QString formatPatientSummaryLine(const QString& firstName, const QString& lastName, const QString& birthDate,
                                 const QString& patientId);
// yyyy-mm-dd and ddmmyyyy become dd.mm.yyyy; anything else stays, trimmed.
QString normalizeBirthDate(const QString& text);

}  // namespace nuvra
