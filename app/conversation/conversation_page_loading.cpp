// What the conversation page loads besides the record: microphones, the user's specialty and
// categories, the stored duration, the patient's gender and bound template.
#include "conversation/conversation_page.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "platform/supabase/supabase_client.h"
#include "recording/recording_session_controller.h"
#include "settings/category_configuration_service.h"
#include "ui/app_translator.h"
#include "conversation/conversation_view_state.h"
#include "patients/patient_tables.h"
#include "conversation/section_card_list.h"

#include <QJsonArray>
#include <QPointer>

namespace nuvra {
namespace {

// A row id in `patients` is an integer: "42" is one, " 42", "4.2" or "42a" are not.
std::optional<qint64> strictRowId(const QString& id)
{
    // toLongLong ignores surrounding whitespace and takes a leading plus, so without these tests "
    // 42" and "+42" would both pass as 42. The empty test has to come first, since front() and
    // back() need at least one character. A leading minus is let through: "-5" gives -5.
    if (id.isEmpty() || id.front() == QLatin1Char('+') || id.front().isSpace() || id.back().isSpace())
        return std::nullopt;
    bool ok = false;
    // Base 10 is given outright, so a prefix such as 0x is not read as hexadecimal. A value too
    // large for 64 bits clears ok just as stray letters do.
    const qint64 value = id.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QCoro::Task<std::expected<QList<InputDevice>, QString>> listWithRecorder()
{
    // A recorder of its own for the listing, released in every case.
    auto recorder = std::make_unique<NativeRecorder>();
    const auto devices = co_await recorder->listInputDevices();
    // Awaited before the listing result is looked at, so a failed listing releases the recorder as
    // well. A failed release is only logged and does not cost the caller the devices.
    const auto released = co_await recorder->dispose();
    if (!released)
        log(QStringLiteral("[MIC_SELECTOR] Releasing the device-listing recorder failed: ") +
            released.error().toString());
    if (!devices)
        co_return std::unexpected(devices.error().toString());
    co_return *devices;
}

// The patient's optional row with the given columns; none when it has none or the id is no row id.
QCoro::Task<std::expected<std::optional<QJsonObject>, QString>> optionalPatientRow(QString patientId, QString columns)
{
    // Parsed before a client is asked for, so an id like "42a" comes back as an error without any
    // request. The filter below then gets the integer, not the text.
    const std::optional<qint64> rowId = strictRowId(patientId);
    if (!rowId)
        co_return std::unexpected(QStringLiteral("not a row id: ") + patientId);
    SupabaseClient* client = SupabaseClient::instance();
    if (!client)
        co_return std::unexpected(QStringLiteral("no hosted client"));
    const TableQuery query = client->from(QStringLiteral("patients")).select(columns).eq(QStringLiteral("id"), *rowId);
    const auto row = co_await query.maybeSingle();
    if (!row)
        co_return std::unexpected(row.error().toString());
    // Two levels reach the caller: an error means the request could not be made or failed, while
    // an empty optional means it succeeded and found no row.
    co_return *row;
}

// The part of a template row that a patient's record is bound to. The keys mix top-level and
// custom field names, and documentMap stays none unless the row holds a JSON object there, so an
// empty map and no map remain distinct.
struct FetchedBinding {
    QString name;
    QStringList keys;
    std::optional<QJsonObject> documentMap;
};

// The keys of a stored template map whose value is a non-empty text; none when it is no map.
std::optional<QStringList> filledKeys(const QJsonValue& value, const QStringList& skipped)
{
    // A missing map counts as an empty one, not as an error. Only a value of another kind, such as
    // a number or an array, gives none, and the caller logs that.
    if (value.isNull() || value.isUndefined())
        return QStringList{};
    if (!value.isObject())
        return std::nullopt;
    QStringList keys;
    const QJsonObject map = value.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // With {"a": "x", "b": "", "c": 3} only "a" is returned. The text is not trimmed, so a
        // value of blanks counts as filled.
        if (!skipped.contains(it.key()) && it.value().isString() && !it.value().toString().isEmpty())
            keys << it.key();
    }
    return keys;
}

// The quick template's name, filled keys and Word map; none when it fills nothing or is gone.
// Only the keys it fills are bound: applying another template later empties the bound keys.
QCoro::Task<std::optional<FetchedBinding>> fetchTemplateBinding(QString templateId)
{
    // Logs and gives none, so the caller cannot tell a failed fetch from a template with nothing
    // to bind; the log line is the only difference.
    const auto failed = [](const QString& error) {
        log(QStringLiteral("[WORD_TEMPLATE] Error fetching template binding: ") + error);
        return std::optional<FetchedBinding>();
    };
    SupabaseClient* client = SupabaseClient::instance();
    if (!client)
        co_return std::nullopt;
    const TableQuery query = client->from(QStringLiteral("user_schnellvorlagen"))
                                 .select(QStringLiteral("name, data, doc_map"))
                                 .eq(QStringLiteral("id"), templateId);
    const auto row = co_await query.maybeSingle();
    if (!row)
        co_return failed(row.error().toString());
    if (!row->has_value())
        co_return std::nullopt;
    const QJsonObject values = **row;
    FetchedBinding binding;
    binding.name = values.value(QLatin1String("name")).toString();
    const QJsonValue data = values.value(QLatin1String("data"));
    // The transcript is never bound, even when the template holds text for it. The custom fields
    // are a nested map and are read on their own below.
    const std::optional<QStringList> keys =
        filledKeys(data, {QStringLiteral("transcript"), QStringLiteral("custom_fields")});
    if (!keys)
        co_return failed(QStringLiteral("data is not a map"));
    // When data is null, toObject() gives an empty object and the lookup an undefined value, which
    // filledKeys turns into an empty list. A template without custom fields is therefore no error.
    const std::optional<QStringList> custom =
        filledKeys(data.toObject().value(QLatin1String("custom_fields")), {});
    if (!custom)
        co_return failed(QStringLiteral("custom_fields is not a map"));
    binding.keys = *keys + *custom;
    // A name filled both at the top level and among the custom fields would otherwise be listed
    // twice.
    binding.keys.removeDuplicates();
    const QJsonValue map = values.value(QLatin1String("doc_map"));
    if (map.isObject())
        binding.documentMap = map.toObject();
    // A template that fills no field is still bound when it has a Word map; only one with neither
    // is dropped.
    if (binding.keys.isEmpty() && !binding.documentMap)
        co_return std::nullopt;
    co_return binding;
}

}  // namespace

// Replaces the device list and the selection together, then rebuilds the menu. When the listing
// fails, the earlier list, selection and menu stay as they were.
QCoro::Task<void> ConversationPage::loadMicrophones()
{
    QPointer<ConversationPage> self(this);
    std::expected<QList<InputDevice>, QString> listed = std::unexpected(QString());
    if (options_.listMicrophones) {
        auto fromOption = co_await options_.listMicrophones();
        listed = std::move(fromOption);
    } else {
        auto fromRecorder = co_await listWithRecorder();
        listed = std::move(fromRecorder);
    }
    // The page can be destroyed or disposed while the listing is awaited. The pointer is tested
    // first because disposed_ may only be read on a living page; the other loaders here repeat
    // this test after their awaits.
    if (!self || self->disposed_)
        co_return;
    if (!listed) {
        log(QStringLiteral("[MIC_SELECTOR] Error loading microphones: ") + listed.error());
        co_return;
    }
    const QList<InputDevice> devices = *listed;
    Preferences* prefs = preferences();
    const std::optional<QString> saved = prefs ? prefs->getString(QStringLiteral("selected_mic_id")) : std::nullopt;
    std::optional<InputDevice> selected;
    // A saved id that matches no listed device leaves the selection empty, and the stored
    // preference is not changed, so the same microphone is found again once it is listed.
    if (saved && !devices.isEmpty()) {
        for (const InputDevice& device : devices) {
            if (device.id == *saved) {
                selected = device;
                break;
            }
        }
    }
    microphones_ = devices;
    selectedMicrophone_ = selected;
    rebuildMicrophoneMenu();
    log(QStringLiteral("[MIC_SELECTOR] Loaded %1 microphones, selected: ").arg(devices.size()) +
        (selected ? selected->label : QStringLiteral("none")));
    for (qsizetype i = 0; i < devices.size(); ++i)
        log(QStringLiteral("[MIC_SELECTOR] Mic %1: id=\"%2\", label=\"%3\"").arg(i).arg(devices[i].id, devices[i].label));
}

QCoro::Task<void> ConversationPage::loadSpecialty()
{
    QPointer<ConversationPage> self(this);
    const QString specialty = co_await CategoryConfigurationService::instance().getUserSpecialty();
    if (!self || self->disposed_)
        co_return;
    // Stored even when there are no cards yet to pass it to.
    specialty_ = specialty;
    if (cards_)
        cards_->setSpecialty(specialty_);
}

QCoro::Task<void> ConversationPage::loadCategories()
{
    QPointer<ConversationPage> self(this);
    // Copied into the coroutine, so the callable lives through its own await even if the page and
    // its options go away.
    const auto loader = options_.categories;
    QList<CategoryConfiguration> categories;
    bool failed = false;
    if (loader) {
        categories = co_await loader();
    } else {
        CategoryConfigurationService& service = CategoryConfigurationService::instance();
        categories = co_await service.loadCategories();
        // A failed load answers with an empty list and caches nothing: say so rather than show a
        // page without its sections.
        SupabaseClient* hosted = SupabaseClient::instance();
        const std::optional<SupabaseUser> user = hosted ? hosted->auth().currentUser() : std::nullopt;
        // An empty list alone is no failure: a signed-in user whose id is the cached one simply
        // has no categories. Without a signed-in user, or with a loader from the options, failed
        // stays false.
        failed = categories.isEmpty() && user && service.cachedUserId() != user->id;
    }
    if (!self || self->disposed_)
        co_return;
    if (failed) {
        // None means the categories are unknown, which differs from the empty list stored after a
        // successful load without categories.
        categoryKeys_.reset();
        cards_->setCategories({false, AppTranslator::of(this).translate("error.loadingDataError"), {}});
    } else {
        // The keys are collected before the list is moved into the cards' state below; afterwards
        // it could no longer be relied on.
        QStringList keys;
        for (const CategoryConfiguration& category : categories)
            keys << category.key;
        categoryKeys_ = keys;
        cards_->setCategories(ReportCategoriesState{false, std::nullopt, std::move(categories)});
    }
    updatePatientTypeSelector();
}

QCoro::Task<void> ConversationPage::loadHasWordTemplates()
{
    QPointer<ConversationPage> self(this);
    // The namespace is needed: inside the class the bare name finds this method, not the free
    // function.
    const std::optional<bool> has = co_await nuvra::loadHasWordTemplates();
    if (!self || self->disposed_)
        co_return;
    hasWordTemplates_ = has;
    updateGenderToggle();
}

QCoro::Task<void> ConversationPage::loadInitialDuration(QString patientId)
{
    QPointer<ConversationPage> self(this);
    QPointer<RecordingSessionController> controller = recording();
    // Remembered before the fetch and compared after it, so a duration that arrives once the
    // controller has moved to another generation is dropped and does not land in the wrong
    // session.
    const quint64 generation = controller ? controller->generation() : 0;
    const auto row = co_await optionalPatientRow(patientId, QStringLiteral("dauer"));
    if (!self || disposed_ || !controller || controller->generation() != generation)
        co_return;
    if (!row) {
        log(QStringLiteral("[TIMER] Could not fetch initial dauer: ") + row.error());
        co_return;
    }
    const QJsonValue dauer = row->value_or(QJsonObject()).value(QLatin1String("dauer"));
    // The fraction is cut off, so 95.7 becomes 95. A missing row, a null or a number stored as
    // text gives 0, and that 0 is still passed on.
    const qint64 seconds = dauer.isDouble() ? qint64(dauer.toDouble()) : 0;
    controller->setElapsedIfIdle(std::chrono::seconds(seconds));
}

QCoro::Task<void> ConversationPage::loadGenderAndTemplate(QString patientId)
{
    QPointer<ConversationPage> self(this);
    QPointer<RecordingSessionController> controller = recording();
    const quint64 generation = controller ? controller->generation() : 0;
    // Used after both awaits. The captured references point at locals of this coroutine, which
    // live as long as it does. A missing controller does not stop the load, because the gender can
    // be set without one.
    const auto still = [&] {
        return self && !self->disposed_ && (!controller || controller->generation() == generation);
    };
    const auto row = co_await optionalPatientRow(patientId, QStringLiteral("patient_gender, word_template_id"));
    if (!still())
        co_return;
    if (!row) {
        log(QStringLiteral("[PATIENT_GENDER] Could not fetch gender: ") + row.error());
        co_return;
    }
    const QJsonObject values = row->value_or(QJsonObject());
    const QJsonValue gender = values.value(QLatin1String("patient_gender"));
    // Any other value, null included, leaves the gender in the view state untouched.
    if (gender == QJsonValue(QStringLiteral("m")) || gender == QJsonValue(QStringLiteral("f"))) {
        if (ConversationViewStateNotifier* v = view())
            v->setPatientGender(gender.toString());
    }
    const QJsonValue templateId = values.value(QLatin1String("word_template_id"));
    if (templateId.isNull() || templateId.isUndefined())
        co_return;
    // The id may be stored as a number or as text; 17 and "17" both end as "17".
    const QString id = templateId.isDouble() ? QString::number(templateId.toInteger()) : templateId.toString();
    const std::optional<FetchedBinding> binding = co_await fetchTemplateBinding(id);
    // The second fetch is another chance for page or session to change, so the test is repeated.
    // Here the controller is required, as it receives the binding.
    if (!still() || !binding || !controller)
        co_return;
    controller->restoreTemplateBinding(binding->keys, binding->documentMap, id, binding->name);
}

}  // namespace nuvra
