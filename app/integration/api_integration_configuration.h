#pragma once

#include "integration/api_provider.h"
#include "platform/json_writer.h"
#include "integration/duria_text_encoding.h"
#include "integration/icd_description_mode.h"
#include "platform/record_hash.h"

#include <QString>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

// A map that keeps its stored order: the send walks the section-to-topic map in that order.
using OrderedTextMap = std::vector<std::pair<QString, QString>>;

struct T2medSettings {
    bool prettyPrint = true;
    bool treatWarningAsError = true;
    IcdDescriptionMode icdDescriptionMode = IcdDescriptionMode::both;
    QString ebmKuerzel;
    QString privatKuerzel;

    // A value of the wrong type under a key fails the read.
    static std::expected<T2medSettings, QString> fromJson(const json::Object& object);
    json::Object toJson() const;
    // The two flags always carry over; a member left out keeps its value.
    T2medSettings copyWith(std::optional<IcdDescriptionMode> mode, std::optional<QString> ebm = std::nullopt,
                           std::optional<QString> privat = std::nullopt) const;
    bool operator==(const T2medSettings&) const = default;
    friend std::size_t qHash(const T2medSettings& s, std::size_t = 0)
    {
        using namespace record_hash;
        return xorHash(ofFlag(s.prettyPrint), ofFlag(s.treatWarningAsError), ofEnum(s.icdDescriptionMode),
                       ofText(s.ebmKuerzel), ofText(s.privatKuerzel));
    }
};

struct DuriaConnectionSettings {
    QString baseUrl;
    QString applicationId;
    bool allowInsecureTransport = false;
    OrderedTextMap categoryTopicMap;
    OrderedTextMap availableTopics;
    QString praxis = QStringLiteral("PRAX1");
    QString practicionerId;
    OrderedTextMap availablePractitioners;
    // As stored; parse with duriaTextEncodingFromName.
    QString textEncoding = QStringLiteral("utf8_as_latin1");

    // A value of the wrong type under a text or flag key, or a list or object as a map value, fails.
    static std::expected<DuriaConnectionSettings, QString> fromJson(const json::Object& object);
    json::Object toJson() const;
    DuriaTextEncoding encoding() const { return duriaTextEncodingFromName(textEncoding); }

    // Each member left out keeps its value.
    struct Changes {
        std::optional<QString> baseUrl;
        std::optional<QString> applicationId;
        std::optional<bool> allowInsecureTransport;
        std::optional<OrderedTextMap> categoryTopicMap;
        std::optional<OrderedTextMap> availableTopics;
        std::optional<QString> praxis;
        std::optional<QString> practicionerId;
        std::optional<OrderedTextMap> availablePractitioners;
        std::optional<QString> textEncoding;
    };
    DuriaConnectionSettings copyWith(const Changes& changes) const;
    bool operator==(const DuriaConnectionSettings&) const = default;
    // The three maps enter by their sizes.
    friend std::size_t qHash(const DuriaConnectionSettings& s, std::size_t = 0)
    {
        using namespace record_hash;
        return xorHash(ofText(s.baseUrl), ofText(s.applicationId), ofFlag(s.allowInsecureTransport),
                       ofLength(s.categoryTopicMap), ofLength(s.availableTopics), ofText(s.praxis),
                       ofText(s.practicionerId), ofLength(s.availablePractitioners), ofText(s.textEncoding));
    }
};

// Charset of the content type per encoding; none for the two whose bodies are pure ASCII, which any
// ASCII-compatible reader takes as they stand.
std::optional<QString> duriaCharsetName(DuriaTextEncoding encoding);
// "application/json", with "; charset=" and the name when the encoding has one.
QByteArray duriaContentType(DuriaTextEncoding encoding);
// The settings page's label of an encoding.
QString duriaTextEncodingLabel(DuriaTextEncoding encoding);

std::expected<ApiProvider, QString> apiProviderFromName(const QString& text);

struct ApiIntegrationConfiguration {
    ApiProvider activeProvider = ApiProvider::t2med;
    std::optional<T2medSettings> t2med;
    std::optional<DuriaConnectionSettings> duria;

    static ApiIntegrationConfiguration defaults()
    {
        return ApiIntegrationConfiguration{ApiProvider::t2med, T2medSettings{}, std::nullopt};
    }

    static std::expected<ApiIntegrationConfiguration, QString> fromJson(const json::Object& object);
    json::Object toJson() const;
    QString toString() const;
    // A member left out (nullopt) keeps its value: a copy never clears one.
    ApiIntegrationConfiguration copyWith(std::optional<ApiProvider> provider,
                                         std::optional<T2medSettings> t2medSettings,
                                         std::optional<DuriaConnectionSettings> duriaSettings) const;
    bool operator==(const ApiIntegrationConfiguration&) const = default;
    friend std::size_t qHash(const ApiIntegrationConfiguration& c, std::size_t = 0)
    {
        using namespace record_hash;
        return xorHash(ofEnum(c.activeProvider), of(c.t2med), of(c.duria));
    }

    // The preference "api_integration_configuration"; none when absent or unreadable (logged).
    static std::optional<ApiIntegrationConfiguration> load();
    // Does not schedule a backup; the caller triggers it.
    static std::expected<void, QString> save(const ApiIntegrationConfiguration& configuration);
};

inline constexpr const char* kApiIntegrationConfigurationKey = "api_integration_configuration";

}  // namespace nuvra
