// Duria and T2med links as the PVS opens them. Input: the trusted FHIR host on the first line (none
// when empty), the link after it. What the parser accepts must be safe to use as it stands: a Duria
// link gives a summary line of exactly four fields, a T2med link a FHIR base without credentials,
// query or fragment on a trusted host (a local one too, with its port).
#include "pvs_api/pvs_deep_link_parser.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = text.indexOf(u'\n');
    const QString hostLine = newline < 0 ? QString() : text.left(newline);
    const QString link = newline < 0 ? text : text.mid(newline + 1);
    const std::optional<QString> trusted = hostLine.isEmpty() ? std::nullopt : std::optional<QString>(hostLine);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);

    const auto parsed = PvsDeepLinkParser::parse(link, trusted, now);
    if (!parsed) {
        check(!parsed.error().message.isEmpty());
        // A local address offered for confirmation is one no trusted host covers, and once confirmed
        // it is the trusted host that lets the same link through.
        if (const std::optional<QString>& address = parsed.error().unconfirmedAddress) {
            check(!trusted || trusted->trimmed().isEmpty());
            check(PvsDeepLinkParser::parse(link, *address, now).has_value());
        }
        return 0;
    }
    // Nothing is trusted without a trusted host, a local T2med neither.
    check(parsed->provider == ApiProvider::duria || (trusted && !trusted->trimmed().isEmpty()));
    if (parsed->provider == ApiProvider::duria) {
        const auto* duria = std::get_if<DuriaDeepLink>(&parsed->link);
        check(duria != nullptr);
        check(!duria->patientId.isEmpty() && duria->patientId != QLatin1String(".") &&
              duria->patientId != QLatin1String(".."));
        for (const QString* value : {&duria->patientId, &duria->firstName, &duria->lastName, &duria->birthDate})
            check(PvsDeepLinkParser::isPlainValue(*value));
        const QString line =
            formatPatientSummaryLine(duria->firstName, duria->lastName, duria->birthDate, duria->patientId);
        if (!line.isEmpty()) {
            const QStringList fields = line.split(QStringLiteral(" | "));
            check(fields.size() == 4 && line.count(u'|') == 3);
            check(fields.at(0) == duria->lastName && fields.at(1) == duria->firstName &&
                  fields.at(3) == duria->patientId);
        }
        return 0;
    }
    const auto* context = std::get_if<T2medSessionContext>(&parsed->link);
    check(context != nullptr);
    check(!context->kontextId.isEmpty() && PvsDeepLinkParser::isPlainValue(context->kontextId));
    check(context->receivedAt == now && !context->isExpired(now));
    const QUrl base(context->fhirBaseUrl, QUrl::StrictMode);
    check(base.isValid() && !base.host().isEmpty());
    check(base.userInfo().isEmpty() && !base.hasQuery() && !base.hasFragment());
    check(PvsDeepLinkParser::isTrustedFhirHost(base, trusted));
    return 0;
}
