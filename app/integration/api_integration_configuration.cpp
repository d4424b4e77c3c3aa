/*
 * Reads, writes and stores the settings of the practice-system connections as JSON. Loading goes
 * from the preferences text through the parser to the configuration's reader, which hands each
 * provider's object to that provider's own reader; saving takes the reverse path. The readers
 * forgive what is absent and refuse what has the wrong type: a missing key gets a default, while a
 * mistyped one fails the whole read and passes its reason up. The encoding helpers supply the
 * content type and the label for each text encoding.
 */
#include "integration/api_integration_configuration.h"

#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"

namespace nuvra {

namespace {

// Gives, for instance, "prettyPrint" is not a flag, with the key in quotes.
QString typeError(const QString& key, const char* expected)
{
    return QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected));
}

// Has three outcomes: a missing key or null gives an empty optional, so the caller chooses the
// default; true or false gives that value; everything else, such as 1 or the text "true", is an
// error.
std::expected<std::optional<bool>, QString> readFlag(const json::Object& object, const QString& key)
{
    const json::Value* value = object.find(key);
    if (value == nullptr || value->isNull())
        return std::optional<bool>();
    if (const bool* flag = std::get_if<bool>(&value->storage()))
        return std::optional<bool>(*flag);
    return std::unexpected(typeError(key, "a flag"));
}

// Follows the same three outcomes as readFlag. A number is refused here, whereas readTextMap turns
// it into text.
std::expected<std::optional<QString>, QString> readText(const json::Object& object, const QString& key)
{
    const json::Value* value = object.find(key);
    if (value == nullptr || value->isNull())
        return std::optional<QString>();
    if (const QString* text = json::asString(*value))
        return std::optional<QString>(*text);
    return std::unexpected(typeError(key, "a text"));
}

// Every scalar value becomes text (a number its decimal form); a non-object reads as empty. A list
// or object as a value has no text a page could show or a send could use: the read fails.
std::expected<OrderedTextMap, QString> readTextMap(const json::Object& object, const QString& key)
{
    OrderedTextMap out;
    const json::Value* value = object.find(key);
    const json::Object* map = value ? json::asObject(*value) : nullptr;
    if (map == nullptr)
        return out;
    for (const auto& [entryKey, entryValue] : map->fields()) {
        if (json::asObject(entryValue) || json::asArray(entryValue))
            return std::unexpected(QStringLiteral("\"%1\" holds a list or object under \"%2\"").arg(key, entryKey));
        const QString text = json::textOf(entryValue);
        // The fields a = 1, b = 2, a = 3 become a = 3, b = 2. The search is linear because the map
        // is a vector that keeps its order.
        auto existing = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == entryKey; });
        if (existing != out.end())
            existing->second = text;  // a repeated key: the later one wins, in the first one's place
        else
            out.emplace_back(entryKey, text);
    }
    return out;
}

// Values go out as text, so a number that was read from a map comes back as a string: 5 is stored
// as "5" after one load and save.
json::Object writeTextMap(const OrderedTextMap& map)
{
    json::Object out;
    for (const auto& [key, value] : map)
        out.set(key, value);
    return out;
}

}  // namespace

std::expected<T2medSettings, QString> T2medSettings::fromJson(const json::Object& object)
{
    T2medSettings settings;
    // All five values are read before the first check, and the checks run in this order, so with
    // several mistyped keys the first of them is the one reported.
    auto pretty = readFlag(object, QStringLiteral("prettyPrint"));
    auto warning = readFlag(object, QStringLiteral("treatWarningAsError"));
    auto mode = readText(object, QStringLiteral("icdDescriptionMode"));
    auto ebm = readText(object, QStringLiteral("ebmKuerzel"));
    auto privat = readText(object, QStringLiteral("privatKuerzel"));
    if (!pretty)
        return std::unexpected(pretty.error());
    if (!warning)
        return std::unexpected(warning.error());
    if (!mode)
        return std::unexpected(mode.error());
    if (!ebm)
        return std::unexpected(ebm.error());
    if (!privat)
        return std::unexpected(privat.error());
    // Each result holds an optional inside an expected. The checks above have dealt with the
    // error, so value_or here covers just the missing key; both flags then default to true.
    settings.prettyPrint = pretty->value_or(true);
    settings.treatWarningAsError = warning->value_or(true);
    // A missing mode is passed on as an empty text, which leaves the choice of mode to the name
    // lookup.
    settings.icdDescriptionMode = icdDescriptionModeFromName(mode->value_or(QString()));
    settings.ebmKuerzel = ebm->value_or(QString());
    settings.privatKuerzel = privat->value_or(QString());
    return settings;
}

// The keys must match those in fromJson. A key renamed on one side would be taken as missing on
// the next load, and the setting would silently fall back to its default.
json::Object T2medSettings::toJson() const
{
    return json::Object{{QStringLiteral("prettyPrint"), prettyPrint},
                        {QStringLiteral("treatWarningAsError"), treatWarningAsError},
                        {QStringLiteral("icdDescriptionMode"), enumName(icdDescriptionMode)},
                        {QStringLiteral("ebmKuerzel"), ebmKuerzel},
                        {QStringLiteral("privatKuerzel"), privatKuerzel}};
}

std::expected<DuriaConnectionSettings, QString> DuriaConnectionSettings::fromJson(const json::Object& object)
{
    DuriaConnectionSettings settings;
    // A missing key leaves the target untouched, so the default from the struct's declaration
    // stays in force instead of being replaced by an empty text.
    const auto text = [&](const char* key, QString& target) -> std::expected<void, QString> {
        auto value = readText(object, QLatin1String(key));
        if (!value)
            return std::unexpected(value.error());
        if (*value)
            target = **value;
        return {};
    };
    // Pairs each key with the member it fills and stops at the first mistyped one. A new text
    // setting needs an entry here as well as in toJson and copyWith.
    for (const auto& [key, target] : std::initializer_list<std::pair<const char*, QString*>>{
             {"baseUrl", &settings.baseUrl},
             {"applicationId", &settings.applicationId},
             {"praxis", &settings.praxis},
             {"practicionerId", &settings.practicionerId},
             {"textEncoding", &settings.textEncoding}}) {
        if (auto read = text(key, *target); !read)
            return std::unexpected(read.error());
    }
    auto insecure = readFlag(object, QStringLiteral("allowInsecureTransport"));
    if (!insecure)
        return std::unexpected(insecure.error());
    // Insecure transport has to be stored as true to be on; a missing key or null means off.
    settings.allowInsecureTransport = insecure->value_or(false);
    for (const auto& [key, target] : std::initializer_list<std::pair<const char*, OrderedTextMap*>>{
             {"categoryTopicMap", &settings.categoryTopicMap},
             {"availableTopics", &settings.availableTopics},
             {"availablePractitioners", &settings.availablePractitioners}}) {
        // Unlike the texts above, a map is assigned in any case: a missing key reads as an empty
        // map, which replaces whatever the member held.
        auto map = readTextMap(object, QLatin1String(key));
        if (!map)
            return std::unexpected(map.error());
        *target = std::move(*map);
    }
    return settings;
}

// An empty optional keeps the present value, while one that holds an empty text or an empty map
// clears the setting. Leaving out baseUrl keeps the address; passing an empty text removes it.
DuriaConnectionSettings DuriaConnectionSettings::copyWith(const Changes& changes) const
{
    DuriaConnectionSettings copy = *this;
    copy.baseUrl = changes.baseUrl.value_or(baseUrl);
    copy.applicationId = changes.applicationId.value_or(applicationId);
    copy.allowInsecureTransport = changes.allowInsecureTransport.value_or(allowInsecureTransport);
    copy.categoryTopicMap = changes.categoryTopicMap.value_or(categoryTopicMap);
    copy.availableTopics = changes.availableTopics.value_or(availableTopics);
    copy.praxis = changes.praxis.value_or(praxis);
    copy.practicionerId = changes.practicionerId.value_or(practicionerId);
    copy.availablePractitioners = changes.availablePractitioners.value_or(availablePractitioners);
    copy.textEncoding = changes.textEncoding.value_or(textEncoding);
    return copy;
}

// The two flags are not parameters: prettyPrint and treatWarningAsError carry over from this
// object unchanged.
T2medSettings T2medSettings::copyWith(std::optional<IcdDescriptionMode> mode, std::optional<QString> ebm,
                                      std::optional<QString> privat) const
{
    T2medSettings copy = *this;
    copy.icdDescriptionMode = mode.value_or(icdDescriptionMode);
    copy.ebmKuerzel = ebm.value_or(ebmKuerzel);
    copy.privatKuerzel = privat.value_or(privatKuerzel);
    return copy;
}

// The encoding is held and written as plain text, not as an enum value, so a name the program does
// not know still survives a load and save.
json::Object DuriaConnectionSettings::toJson() const
{
    return json::Object{{QStringLiteral("baseUrl"), baseUrl},
                        {QStringLiteral("applicationId"), applicationId},
                        {QStringLiteral("allowInsecureTransport"), allowInsecureTransport},
                        {QStringLiteral("categoryTopicMap"), writeTextMap(categoryTopicMap)},
                        {QStringLiteral("availableTopics"), writeTextMap(availableTopics)},
                        {QStringLiteral("praxis"), praxis},
                        {QStringLiteral("practicionerId"), practicionerId},
                        {QStringLiteral("availablePractitioners"), writeTextMap(availablePractitioners)},
                        {QStringLiteral("textEncoding"), textEncoding}};
}

// None means that the content type names no charset. The switch has no default case, which lets a
// compiler warn when an enumerator is added without a decision here; the return after it serves
// values outside the enumeration.
std::optional<QString> duriaCharsetName(DuriaTextEncoding encoding)
{
    switch (encoding) {
    case DuriaTextEncoding::utf8AsLatin1:
    case DuriaTextEncoding::asciiEscaped:
        return std::nullopt;
    case DuriaTextEncoding::latin1:
        return QStringLiteral("ISO-8859-1");
    case DuriaTextEncoding::windows1252:
        return QStringLiteral("windows-1252");
    }
    return std::nullopt;
}

// For windows1252 this gives "application/json; charset=windows-1252", for asciiEscaped plain
// "application/json". The charset names are pure ASCII, so the Latin-1 conversion loses nothing.
QByteArray duriaContentType(DuriaTextEncoding encoding)
{
    const std::optional<QString> charset = duriaCharsetName(encoding);
    return charset ? "application/json; charset=" + charset->toLatin1() : QByteArray("application/json");
}

// The labels are fixed German texts that do not pass through the translator. The doubled backslash
// in the source appears as a single one.
QString duriaTextEncodingLabel(DuriaTextEncoding encoding)
{
    switch (encoding) {
    case DuriaTextEncoding::utf8AsLatin1:
        return QStringLiteral("UTF-8 doppelt kodiert (Duria-Standard)");
    case DuriaTextEncoding::asciiEscaped:
        return QStringLiteral("ASCII (JSON \\u-Escapes)");
    case DuriaTextEncoding::latin1:
        return QStringLiteral("ISO-8859-1 (Latin-1)");
    case DuriaTextEncoding::windows1252:
        return QStringLiteral("Windows-1252 (ANSI)");
    }
    return {};
}

// An unknown name is an error that quotes the text, not a silent change to some default provider.
std::expected<ApiProvider, QString> apiProviderFromName(const QString& text)
{
    if (auto provider = enumFromStoredName<ApiProvider>(text))
        return *provider;
    return std::unexpected(QStringLiteral("Invalid ApiProvider: ") + text);
}

std::expected<ApiIntegrationConfiguration, QString> ApiIntegrationConfiguration::fromJson(const json::Object& object)
{
    ApiIntegrationConfiguration configuration;
    auto providerText = readText(object, QStringLiteral("activeProvider"));
    if (!providerText)
        return std::unexpected(providerText.error());
    // The default applies to a missing or null name. A name that is present but unknown, say
    // "abc", fails the read with "Invalid ApiProvider: abc".
    auto provider = apiProviderFromName(providerText->value_or(QStringLiteral("t2med")));
    if (!provider)
        return std::unexpected(provider.error());
    configuration.activeProvider = *provider;
    // A provider's block is optional: missing, null or not an object leaves the member empty. Once
    // it is an object, one mistyped field inside fails the whole configuration. The active
    // provider is not required to have a block.
    if (const json::Value* t2med = object.find(QStringLiteral("t2med")); t2med && json::asObject(*t2med)) {
        auto settings = T2medSettings::fromJson(*json::asObject(*t2med));
        if (!settings)
            return std::unexpected(settings.error());
        configuration.t2med = *settings;
    }
    if (const json::Value* duria = object.find(QStringLiteral("duria")); duria && json::asObject(*duria)) {
        auto settings = DuriaConnectionSettings::fromJson(*json::asObject(*duria));
        if (!settings)
            return std::unexpected(settings.error());
        configuration.duria = *settings;
    }
    return configuration;
}

// A provider without settings gets no key at all, so it reads back as empty and not as a block
// full of defaults.
json::Object ApiIntegrationConfiguration::toJson() const
{
    json::Object out{{QStringLiteral("activeProvider"), enumName(activeProvider)}};
    if (t2med)
        out.set(QStringLiteral("t2med"), t2med->toJson());
    if (duria)
        out.set(QStringLiteral("duria"), duria->toJson());
    return out;
}

QString ApiIntegrationConfiguration::toString() const
{
    // Shows just whether each provider has settings, which keeps addresses and identifiers out of
    // any text built from it.
    return QStringLiteral("ApiIntegrationConfiguration(activeProvider: %1, t2med: %2, duria: %3)")
        .arg(enumName(activeProvider), t2med ? u"true" : u"false", duria ? u"true" : u"false");
}

// Given settings replace the provider's whole block; nothing is merged field by field. Since an
// empty argument means "keep", a block cannot be removed through this method.
ApiIntegrationConfiguration ApiIntegrationConfiguration::copyWith(
    std::optional<ApiProvider> provider, std::optional<T2medSettings> t2medSettings,
    std::optional<DuriaConnectionSettings> duriaSettings) const
{
    ApiIntegrationConfiguration copy = *this;
    if (provider)
        copy.activeProvider = *provider;
    if (t2medSettings)
        copy.t2med = std::move(t2medSettings);
    if (duriaSettings)
        copy.duria = std::move(duriaSettings);
    return copy;
}

// Gives none both when nothing is stored and when the stored text cannot be used; just the second
// case is logged, so the log is where the two can be told apart.
std::optional<ApiIntegrationConfiguration> ApiIntegrationConfiguration::load()
{
    if (!Preferences::hasInstance())
        return std::nullopt;
    const std::optional<QString> text = Preferences::instance().getString(QLatin1String(kApiIntegrationConfigurationKey));
    if (!text)
        return std::nullopt;
    // The lambda returns std::nullopt, which converts to the method's return type, so one return
    // statement both logs the reason and leaves.
    const auto fail = [](const QString& error) {
        log(QStringLiteral("ApiIntegrationConfiguration: Error loading configuration: ") + error);
        return std::nullopt;
    };
    const auto parsed = json::parse(text->toUtf8());
    if (!parsed)
        return fail(parsed.error().toString());
    const json::Object* object = json::asObject(*parsed);
    if (object == nullptr)
        return fail(QStringLiteral("not a JSON object"));
    auto configuration = fromJson(*object);
    if (!configuration)
        return fail(configuration.error());
    return *configuration;
}

// Preferences must have its instance by the time this is called. If the configuration cannot be
// written as JSON, the method returns before touching the stored text, so the earlier
// configuration stays.
std::expected<void, QString> ApiIntegrationConfiguration::save(const ApiIntegrationConfiguration& configuration)
{
    const auto written = json::write(configuration.toJson());
    if (!written)
        return std::unexpected(json::toString(written.error()));
    // The writer gives UTF-8 bytes while the preferences take text; load makes the opposite
    // conversion before parsing.
    const auto stored = Preferences::instance().setString(QLatin1String(kApiIntegrationConfigurationKey),
                                                          QString::fromUtf8(*written));
    if (!stored)
        return std::unexpected(stored.error().toString());
    // Reached after the store succeeded, and names the provider alone, not its settings.
    log(QStringLiteral("ApiIntegrationConfiguration: Saved configuration for ") + enumName(configuration.activeProvider));
    return {};
}

}  // namespace nuvra
