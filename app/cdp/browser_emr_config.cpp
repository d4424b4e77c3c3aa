/*
 * Reads and writes the configuration of a browser practice system as JSON, and supplies the
 * built-in LibreOsteo preset. Reading goes from stored text through the parser to
 * BrowserEmrConfig::fromJson, which hands list entries to the fromJson of their own types and
 * stops at the first member of the wrong type. Small helpers fetch one member each and put its key
 * into the error, so nested errors grow into a path. Writing goes the opposite way and keeps
 * members without a value as JSON null, which the reading helpers take as absent.
 */
#include "cdp/browser_emr_config.h"

#include "platform/ordered_json.h"

#include <cmath>

namespace nuvra {

namespace {

using json::Object;
using json::Value;

// Folds an explicit null and a missing key into the same null pointer. The readers below build on
// this, so {"preset":null} reads exactly like {}.
const Value* member(const Object& object, const QString& key)
{
    const Value* value = object.find(key);
    return value == nullptr || value->isNull() ? nullptr : value;
}

// A null value is reported as missing, not as a wrong type. An empty text is accepted, so a caller
// that needs content has to test for it.
std::expected<QString, QString> requiredText(const Object& object, const QString& key)
{
    const Value* value = member(object, key);
    if (value == nullptr) {
        return std::unexpected(key + QStringLiteral(": missing"));
    }
    if (const QString* text = json::asString(*value)) {
        return *text;
    }
    return std::unexpected(key + QStringLiteral(": not a text"));
}

// Has three outcomes: an error for a value that is not a text, an empty optional for an absent or
// null one, and the text itself. Callers therefore check the expected first and only then the
// optional inside it.
std::expected<std::optional<QString>, QString> optionalText(const Object& object, const QString& key)
{
    const Value* value = member(object, key);
    if (value == nullptr) {
        return std::optional<QString>{};
    }
    if (const QString* text = json::asString(*value)) {
        return std::optional<QString>(*text);
    }
    return std::unexpected(key + QStringLiteral(": not a text"));
}

// An absent wait counts as 500, the same default as the struct members have. Accepted are whole
// numbers from 0 to 600000, which is ten minutes, so the cast to int cannot overflow.
std::expected<int, QString> waitValue(const Object& object, const QString& key)
{
    const Value* value = member(object, key);
    if (value == nullptr) {
        return 500;
    }
    if (const qint64* number = std::get_if<qint64>(&value->storage())) {
        if (*number >= 0 && *number <= 600000) {
            return int(*number);
        }
    } else if (const double* real = std::get_if<double>(&value->storage())) {
        // A number the parser holds as a double is taken only when it has no fraction: 750.0 gives
        // 750, while 750.5 falls through to the error below.
        if (std::isfinite(*real) && *real >= 0 && *real <= 600000 && std::floor(*real) == *real) {
            return int(*real);
        }
    }
    return std::unexpected(key + QStringLiteral(": not a wait in milliseconds"));
}

// An absent list is an error only when it is required; a list that is present but empty is
// accepted either way. One entry of the wrong type refuses the whole list, and the error gives its
// position counted from zero, as in "fieldKeys[2]: not a text".
std::expected<QStringList, QString> textList(const Object& object, const QString& key, bool required)
{
    const Value* value = member(object, key);
    if (value == nullptr) {
        if (required) {
            return std::unexpected(key + QStringLiteral(": missing"));
        }
        return QStringList{};
    }
    const json::Array* array = json::asArray(*value);
    if (array == nullptr) {
        return std::unexpected(key + QStringLiteral(": not a list"));
    }
    QStringList texts;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const QString* text = json::asString((*array)[i]);
        if (text == nullptr) {
            return std::unexpected(key + QLatin1Char('[') + QString::number(i) + QStringLiteral("]: not a text"));
        }
        texts.append(*text);
    }
    return texts;
}

// Writes an unset text as null, so the key stays in the output and optionalText reads it back as
// unset.
Value optionalValue(const std::optional<QString>& text)
{
    return text ? Value(*text) : Value(nullptr);
}

json::Array textArray(const QStringList& texts)
{
    json::Array array;
    for (const QString& text : texts) {
        array.emplace_back(text);
    }
    return array;
}

// The quotation marks let the toString output tell an unset value, null, from a text that happens
// to read "null".
QString quoted(const std::optional<QString>& text)
{
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("null");
}

// Reads a list whose entries know how to parse themselves; T needs a static fromJson that returns
// an expected with a text error. The error of an entry is put behind its position, so a second
// action without a selector gives "preSendActions[1].selector: missing".
template <typename T>
std::expected<QList<T>, QString> entryList(const Object& object, const QString& key, bool nullable, bool* wasNull)
{
    const Value* value = member(object, key);
    if (value == nullptr) {
        // The flag is only ever set to true, never reset, so the caller has to start it as false.
        if (wasNull != nullptr) {
            *wasNull = true;
        }
        return QList<T>{};
    }
    Q_UNUSED(nullable);
    const json::Array* array = json::asArray(*value);
    if (array == nullptr) {
        return std::unexpected(key + QStringLiteral(": not a list"));
    }
    QList<T> entries;
    for (std::size_t i = 0; i < array->size(); ++i) {
        auto entry = T::fromJson((*array)[i]);
        if (!entry) {
            return std::unexpected(key + QLatin1Char('[') + QString::number(i) + QStringLiteral("].") + entry.error());
        }
        entries.append(std::move(*entry));
    }
    return entries;
}

}  // namespace

// The members are checked one after another and the first error ends the reading, so no
// half-filled action gets out. The type is taken as any text; it is the sender that acts on
// "click" and passes over other types.
std::expected<CdpPreSendAction, QString> CdpPreSendAction::fromJson(const json::Value& value)
{
    const Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("not an object"));
    }
    CdpPreSendAction action;
    auto type = requiredText(*object, QStringLiteral("type"));
    if (!type) {
        return std::unexpected(type.error());
    }
    auto selector = requiredText(*object, QStringLiteral("selector"));
    if (!selector) {
        return std::unexpected(selector.error());
    }
    auto wait = waitValue(*object, QStringLiteral("waitMs"));
    if (!wait) {
        return std::unexpected(wait.error());
    }
    action.type = *type;
    action.selector = *selector;
    action.waitMs = *wait;
    return action;
}

json::Object CdpPreSendAction::toJson() const
{
    return Object{{QStringLiteral("type"), type}, {QStringLiteral("selector"), selector}, {QStringLiteral("waitMs"), waitMs}};
}

QString CdpPreSendAction::toString() const
{
    return QStringLiteral("CdpPreSendAction(type: ") + type + QStringLiteral(", selector: ") + selector +
           QStringLiteral(", waitMs: ") + QString::number(waitMs) + QLatin1Char(')');
}

// The key list has to be present but may be empty. Such a step still has its tab clicked by the
// sender, although nothing is filled there.
std::expected<CdpTabStep, QString> CdpTabStep::fromJson(const json::Value& value)
{
    const Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("not an object"));
    }
    auto name = requiredText(*object, QStringLiteral("tabName"));
    if (!name) {
        return std::unexpected(name.error());
    }
    auto click = requiredText(*object, QStringLiteral("tabClickSelector"));
    if (!click) {
        return std::unexpected(click.error());
    }
    auto wait = waitValue(*object, QStringLiteral("waitAfterClickMs"));
    if (!wait) {
        return std::unexpected(wait.error());
    }
    auto keys = textList(*object, QStringLiteral("fieldKeys"), true);
    if (!keys) {
        return std::unexpected(keys.error());
    }
    // Aggregate initialisation goes by position, so this order has to follow the order in which
    // the members of CdpTabStep are declared. Two texts swapped here would still compile.
    return CdpTabStep{*name, *click, *wait, *keys};
}

json::Object CdpTabStep::toJson() const
{
    return Object{{QStringLiteral("tabName"), tabName},
                  {QStringLiteral("tabClickSelector"), tabClickSelector},
                  {QStringLiteral("waitAfterClickMs"), waitAfterClickMs},
                  {QStringLiteral("fieldKeys"), textArray(fieldKeys)}};
}

QString CdpTabStep::toString() const
{
    return QStringLiteral("CdpTabStep(tabName: ") + tabName + QStringLiteral(", tabClickSelector: ") + tabClickSelector +
           QStringLiteral(", waitAfterClickMs: ") + QString::number(waitAfterClickMs) + QStringLiteral(", fieldKeys: [") +
           fieldKeys.join(QStringLiteral(", ")) + QStringLiteral("])");
}

// No member is required: an empty object reads as a configuration made of defaults, while a member
// that is present with the wrong type refuses the whole configuration. Keys that are not looked up
// here are ignored and are gone after the next toJson.
std::expected<BrowserEmrConfig, QString> BrowserEmrConfig::fromJson(const json::Value& value)
{
    const Object* object = json::asObject(value);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("not an object"));
    }
    BrowserEmrConfig config;
    auto preset = optionalText(*object, QStringLiteral("preset"));
    if (!preset) {
        return std::unexpected(preset.error());
    }
    // An absent name is passed on as an empty text, so the name lookup decides which preset that
    // stands for; the writeMode below is handled the same way.
    config.preset = cdpPresetFromName(preset->value_or(QString()));
    auto url = optionalText(*object, QStringLiteral("defaultEmrUrl"));
    if (!url) {
        return std::unexpected(url.error());
    }
    config.defaultEmrUrl = url->value_or(QString());
    auto mode = optionalText(*object, QStringLiteral("writeMode"));
    if (!mode) {
        return std::unexpected(mode.error());
    }
    config.writeMode = cdpWriteModeFromName(mode->value_or(QString()));
    // Only a JSON true or false is accepted, not 1 or "true". When the member is absent the
    // default from the struct, true, stays in place.
    if (const Value* fill = member(*object, QStringLiteral("fillDuplicateFields"))) {
        const bool* flag = std::get_if<bool>(&fill->storage());
        if (flag == nullptr) {
            return std::unexpected(QStringLiteral("fillDuplicateFields: not a truth value"));
        }
        config.fillDuplicateFields = *flag;
    }
    auto actions = entryList<CdpPreSendAction>(*object, QStringLiteral("preSendActions"), false, nullptr);
    if (!actions) {
        return std::unexpected(actions.error());
    }
    config.preSendActions = *actions;
    // Keeps null and [] apart: null leaves additionalTabSteps unset, [] stores an empty list.
    // toJson writes the two differently again, and operator== treats them as different.
    bool stepsNull = false;
    auto steps = entryList<CdpTabStep>(*object, QStringLiteral("additionalTabSteps"), true, &stepsNull);
    if (!steps) {
        return std::unexpected(steps.error());
    }
    if (!stepsNull) {
        config.additionalTabSteps = *steps;
    }
    if (const Value* mappings = member(*object, QStringLiteral("fieldMappings"))) {
        const Object* map = json::asObject(*mappings);
        if (map == nullptr) {
            return std::unexpected(QStringLiteral("fieldMappings: not an object"));
        }
        // Mappings are appended in the order of the JSON object, which is why they are kept in a
        // list of pairs and not in a sorted map.
        for (const auto& [key, selector] : map->fields()) {
            const QString* text = json::asString(selector);
            if (text == nullptr) {
                return std::unexpected(QStringLiteral("fieldMappings.") + key + QStringLiteral(": not a text"));
            }
            config.fieldMappings.append({key, *text});
        }
    }
    auto names = textList(*object, QStringLiteral("patientNameSelectors"), false);
    if (!names) {
        return std::unexpected(names.error());
    }
    config.patientNameSelectors = *names;
    auto separator = optionalText(*object, QStringLiteral("patientNameSeparator"));
    if (!separator) {
        return std::unexpected(separator.error());
    }
    // The single blank stands in only for an absent separator. A stored empty text stays empty and
    // joins the name parts without a gap.
    config.patientNameSeparator = separator->value_or(QStringLiteral(" "));
    // Each pair carries a key and a pointer to the matching member of config, so assigning through
    // slot fills config itself although the pairs are copies. A further optional selector needs
    // just another pair here and its line in toJson.
    for (auto [key, slot] : {std::pair{QStringLiteral("emailSelector"), &config.emailSelector},
                             std::pair{QStringLiteral("emailTabClickSelector"), &config.emailTabClickSelector},
                             std::pair{QStringLiteral("returnTabClickSelector"), &config.returnTabClickSelector}}) {
        auto text = optionalText(*object, key);
        if (!text) {
            return std::unexpected(text.error());
        }
        *slot = *text;
    }
    return config;
}

// The prefix "not JSON: " marks text that does not parse; an error without it comes from the
// typing checks in fromJson.
std::expected<BrowserEmrConfig, QString> BrowserEmrConfig::fromStoredText(const QString& text)
{
    auto parsed = json::parse(text.toUtf8());
    if (!parsed) {
        return std::unexpected(QStringLiteral("not JSON: ") + parsed.error().toString());
    }
    return fromJson(*parsed);
}

json::Object BrowserEmrConfig::toJson() const
{
    json::Array actions;
    for (const CdpPreSendAction& action : preSendActions) {
        actions.emplace_back(action.toJson());
    }
    // Starts as null and is replaced only when steps are set, so an empty list is written as []
    // and an unset one as null.
    Value steps(nullptr);
    if (additionalTabSteps) {
        json::Array list;
        for (const CdpTabStep& step : *additionalTabSteps) {
            list.emplace_back(step.toJson());
        }
        steps = Value(std::move(list));
    }
    Object mappings;
    for (const auto& [key, selector] : fieldMappings) {
        mappings.set(key, selector);
    }
    return Object{{QStringLiteral("preset"), enumStoredName(preset)},
                  {QStringLiteral("defaultEmrUrl"), defaultEmrUrl},
                  {QStringLiteral("writeMode"), enumStoredName(writeMode)},
                  {QStringLiteral("fillDuplicateFields"), fillDuplicateFields},
                  {QStringLiteral("preSendActions"), std::move(actions)},
                  {QStringLiteral("additionalTabSteps"), std::move(steps)},
                  {QStringLiteral("fieldMappings"), std::move(mappings)},
                  {QStringLiteral("patientNameSelectors"), textArray(patientNameSelectors)},
                  {QStringLiteral("patientNameSeparator"), patientNameSeparator},
                  {QStringLiteral("emailSelector"), optionalValue(emailSelector)},
                  {QStringLiteral("emailTabClickSelector"), optionalValue(emailTabClickSelector)},
                  {QStringLiteral("returnTabClickSelector"), optionalValue(returnTabClickSelector)}};
}

QString BrowserEmrConfig::toStoredText() const
{
    // If writing fails the stored text becomes "{}", which fromStoredText accepts as a
    // configuration with default values and no mappings.
    return QString::fromUtf8(json::write(Value(toJson())).value_or(QByteArray("{}")));
}

// Meant for reading by people, not for parsing back: actions, tab steps and name selectors appear
// as counts, and of the mappings only the keys are shown.
QString BrowserEmrConfig::toString() const
{
    QStringList mappingKeys;
    for (const auto& mapping : fieldMappings) {
        mappingKeys.append(mapping.first);
    }
    return QStringLiteral("BrowserEmrConfig(preset: ") + enumStoredName(preset) + QStringLiteral(", defaultEmrUrl: ") +
           defaultEmrUrl + QStringLiteral(", writeMode: ") + enumStoredName(writeMode) +
           QStringLiteral(", fillDuplicateFields: ") + (fillDuplicateFields ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", preSendActions: ") + QString::number(preSendActions.size()) +
           QStringLiteral(", additionalTabSteps: ") +
           (additionalTabSteps ? QString::number(additionalTabSteps->size()) : QStringLiteral("null")) +
           QStringLiteral(", fieldMappings: [") + mappingKeys.join(QStringLiteral(", ")) +
           QStringLiteral("], patientNameSelectors: ") + QString::number(patientNameSelectors.size()) +
           QStringLiteral(", patientNameSeparator: \"") + patientNameSeparator + QStringLiteral("\", emailSelector: ") +
           quoted(emailSelector) + QStringLiteral(", emailTabClickSelector: ") + quoted(emailTabClickSelector) +
           QStringLiteral(", returnTabClickSelector: ") + quoted(returnTabClickSelector) + QLatin1Char(')');
}

// Works on a copy and replaces two settings; the preset, selectors and steps are carried over and
// the argument stays unchanged. fillAllTabs ends in fillDuplicateFields, the switch the sender
// tests before it visits additional tabs.
BrowserEmrConfig createBrowserEmrConfig(const BrowserEmrConfig& config, CDPWriteMode writeMode, bool fillAllTabs)
{
    BrowserEmrConfig copy = config;
    copy.writeMode = writeMode;
    copy.fillDuplicateFields = fillAllTabs;
    return copy;
}

BrowserEmrConfig libreOsteoPreset()
{
    BrowserEmrConfig config;
    config.preset = CDPPreset::libreOsteo;
    config.defaultEmrUrl = QStringLiteral("localhost:8085");
    config.writeMode = CDPWriteMode::append;
    config.fillDuplicateFields = true;
    // One click on the edit control, followed by a wait of 500 ms before the sender goes on.
    config.preSendActions = {{QStringLiteral("click"), QStringLiteral(R"(button[ng-click*="editFormManager.call_action"])"), 500}};
    // The four keys have to match keys of fieldMappings below letter for letter, since the sender
    // assigns fields to a tab by key. A key misspelt here would leave its field among those
    // written before the tab is opened.
    config.additionalTabSteps = QList<CdpTabStep>{
        {QStringLiteral("History"), QStringLiteral("text:History"), 500,
         {QStringLiteral("surgical_history"), QStringLiteral("medical_history"), QStringLiteral("family_history"),
          QStringLiteral("trauma_history")}}};
    // Limits each selector to the tab pane that is active, for example .tab-pane.active
    // [ng-model="patient.hobbies"], so an element of the same model in a hidden pane is not
    // matched.
    const auto pane = [](const QString& inner) { return QStringLiteral(".tab-pane.active ") + inner; };
    config.fieldMappings = {
        {QStringLiteral("reason"), pane(QStringLiteral(R"(input[placeholder="Reason"])"))},
        {QStringLiteral("reason_description"), pane(QStringLiteral(R"([ng-model="model.reason_description"])"))},
        {QStringLiteral("medical_examination"), pane(QStringLiteral(R"([ng-model="model.medical_examination"])"))},
        {QStringLiteral("diagnosis"), pane(QStringLiteral(R"([ng-model="model.diagnosis"])"))},
        {QStringLiteral("treatments"), pane(QStringLiteral(R"([ng-model="model.treatments"])"))},
        {QStringLiteral("conclusion"), pane(QStringLiteral(R"([ng-model="model.conclusion"])"))},
        {QStringLiteral("current_treatment"), pane(QStringLiteral(R"([ng-model="patient.current_treatment"])"))},
        {QStringLiteral("important_info"), pane(QStringLiteral(R"([ng-model="patient.important_info"])"))},
        {QStringLiteral("hobbies"), pane(QStringLiteral(R"([ng-model="patient.hobbies"])"))},
        {QStringLiteral("surgical_history"), pane(QStringLiteral(R"([ng-model="patient.surgical_history"])"))},
        {QStringLiteral("medical_history"), pane(QStringLiteral(R"([ng-model="patient.medical_history"])"))},
        {QStringLiteral("family_history"), pane(QStringLiteral(R"([ng-model="patient.family_history"])"))},
        {QStringLiteral("trauma_history"), pane(QStringLiteral(R"([ng-model="patient.trauma_history"])"))},
    };
    // The list order is the order of the name parts, here the family name before the first name.
    // The selectors for the email tab and the way back stay unset in this preset and are written
    // as null.
    config.patientNameSelectors = {QStringLiteral(R"([editable-text="patient.family_name"])"),
                                   QStringLiteral(R"([editable-text="patient.first_name"])")};
    config.patientNameSeparator = QStringLiteral(" ");
    config.emailSelector = QStringLiteral(R"([editable-email="patient.email"])");
    return config;
}

}  // namespace nuvra
