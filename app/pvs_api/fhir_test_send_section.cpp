/*
 * Lets a user send mock documentation for chosen categories through the same bundle builder and
 * FHIR client types that the options and settings describe. load() fetches the categories and
 * ticks them, testSend() turns the ticked keys into a record, builds a bundle and either describes
 * it or posts it, and checkPatient() names the patient behind the current context. Both actions
 * begin with freshContext() and stop with an error text if there is none. State lives in members
 * such as ticked_, dryRun_, resultText_ and errorText_, and rebuild() carries it to the widgets.
 * After a wait the coroutines test a QPointer before using a member.
 */
#include "pvs_api/fhir_test_send_section.h"

#include "export/export_status.h"
#include "integration/api_integration_configuration.h"
#include "platform/log.h"
#include "pvs_api/t2med_context_store.h"
#include "pvs_api/test_send_widgets.h"
#include "ui/form_fields.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {

namespace {

// Names both causes because freshContext() returns nullopt for a missing and for an expired
// context alike.
const QString kNoContext =
    QStringLiteral("T2Med session context is expired or missing - re-open the patient in T2Med before testing.");

// Takes the cached list when there is one and waits for a load only otherwise.
QCoro::Task<QList<CategoryConfiguration>> serviceCategories()
{
    CategoryConfigurationService& service = CategoryConfigurationService::instance();
    if (const auto cached = service.cachedCategories())
        co_return *cached;
    co_return co_await service.loadCategories();
}

}  // namespace

// Puts the same text under each key, by one of three routes: icd as a coded list, known sections
// as plain fields, everything else as custom fields. The keys "icd" and an unknown "foo" with text
// "Test" give icd the value [{"code":"J06.9+G","description":"Test"}] and customFields the member
// "foo": "Test".
PatientFormData buildFhirMockRecord(const QStringList& keys, const QString& text)
{
    PatientFormData record;
    QJsonObject custom;
    for (const QString& key : keys) {
        // Tested before the section keys, because icd needs the JSON list and must not end up as
        // plain text.
        if (key == QLatin1String("icd")) {
            // Qt writes the members sorted, which is the wanted order: code, then description.
            record.icd = QString::fromUtf8(
                QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("J06.9+G")},
                                                     {QStringLiteral("description"), text}}})
                    .toJson(QJsonDocument::Compact));
        } else if (PatientFormData::sectionKeys().contains(key)) {
            record.setKnownField(key, text);
        } else {
            custom.insert(key, text);
        }
    }
    // customFields is assigned only if there is something to put in it, so a record without custom
    // keys keeps its initial value.
    if (!custom.isEmpty())
        record.customFields = custom;
    return record;
}

// Gives a one-line summary for dry runs and real sends alike. Three resources counted as Condition
// 1 and Observation 2, with one skipped field, read "3 resource(s) (Condition x1, Observation x2),
// 1 billing field(s) skipped"; the last two parts are left out when there is nothing to report.
QString describeFhirBundle(const FhirBundleBuild& build)
{
    QString summary = QString::number(build.resourceCount()) + QStringLiteral(" resource(s)");
    if (!build.counts.isEmpty()) {
        QStringList parts;
        for (auto it = build.counts.constBegin(); it != build.counts.constEnd(); ++it)
            parts.append(it.key() + QStringLiteral(" x") + QString::number(it.value()));
        summary += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
    }
    if (build.skipped >= 1)
        summary += QStringLiteral(", %1 billing field(s) skipped").arg(build.skipped);
    return summary;
}

// Uses only the first entry of the patient's name list and leaves out what is missing. Family
// "Muster", given names "Anna" and "Maria" and birth date "1980-05-01" become "Muster, Anna Maria
// *1980-05-01"; with the birth date alone the label is "*1980-05-01".
QString formatFhirPatientLabel(const QJsonObject& patient)
{
    QString family;
    QString given;
    const QJsonArray names = patient.value(QStringLiteral("name")).toArray();
    if (!names.isEmpty() && names.first().isObject()) {
        const QJsonObject name = names.first().toObject();
        // Going through QVariant turns a missing member into an empty string and a number into its
        // digits, so odd data does not need a branch of its own.
        family = name.value(QStringLiteral("family")).toVariant().toString();
        QStringList parts;
        for (const QJsonValue& part : name.value(QStringLiteral("given")).toArray())
            parts.append(part.toVariant().toString());
        given = parts.join(u' ');
    }
    const QString birth = patient.value(QStringLiteral("birthDate")).toVariant().toString();
    QStringList nameParts;
    // Empty parts are dropped before joining, otherwise a patient without given names would be
    // shown with a trailing comma.
    for (const QString& part : {family, given}) {
        if (!part.isEmpty())
            nameParts.append(part);
    }
    QStringList parts;
    if (!nameParts.isEmpty())
        parts.append(nameParts.join(QStringLiteral(", ")));
    if (!birth.isEmpty())
        parts.append(u'*' + birth);
    return parts.isEmpty() ? QStringLiteral("(unnamed patient)") : parts.join(u' ');
}

FhirTestSendSection::FhirTestSendSection(FhirTestSendOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // An inner container lets rebuild() disable all controls at once while the categories are
    // loading.
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("⚗ Test Send"), content_);
    title->setFont(theme::font(11, QFont::DemiBold));
    layout->addWidget(title);
    auto* explanation = new QLabel(
        QStringLiteral("Builds mock documentation for the checked categories through the real FHIR bundle path. Dry run "
                       "(default) only reports the bundle contents. Live mode POSTs the bundle and writes REAL entries "
                       "into the chart of the patient currently open in T2Med."),
        content_);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    QFrame* contextBox = framedBox(content_);
    auto* contextLayout = new QVBoxLayout(contextBox);
    contextLabel_ = new QLabel(contextBox);
    contextLabel_->setWordWrap(true);
    check_ = new BusyButton(QStringLiteral("Check patient"), contextBox);
    connect(check_, &BusyButton::clicked, this, [this] { checkPatient(); });
    patientLabelView_ = new QLabel(contextBox);
    patientLabelView_->setFont(theme::font(10, QFont::DemiBold));
    patientLabelView_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contextLayout->addWidget(contextLabel_);
    contextLayout->addWidget(check_, 0, Qt::AlignLeft);
    contextLayout->addWidget(patientLabelView_);
    layout->addWidget(contextBox);

    noCategories_ = new QLabel(QStringLiteral("No active categories found (are you logged in?)."), content_);
    noCategories_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(noCategories_);
    categoriesBox_ = new TestSendTickList(QStringLiteral("Categories to send"), content_);
    connect(categoriesBox_, &TestSendTickList::toggled, this, &FhirTestSendSection::toggleCategory);
    connect(categoriesBox_, &TestSendTickList::toggleAllClicked, this, &FhirTestSendSection::toggleAll);
    layout->addWidget(categoriesBox_);

    testText_ = new QPlainTextEdit(QStringLiteral("Nuvra Testeintrag - bitte ignorieren."), content_);
    testText_->setPlaceholderText(QStringLiteral("Test text"));
    testText_->setMaximumHeight(60);
    layout->addWidget(testText_);
    auto* icdNote = new QLabel(QStringLiteral("icd is sent as a coded test diagnosis (J06.9+G) with this text as its description."), content_);
    icdNote->setWordWrap(true);
    layout->addWidget(icdNote);
    dryRunSwitch_ = new QCheckBox(QStringLiteral("Dry run (build bundle only, no network)"), content_);
    // Checked before the signal is connected. The other way round, toggled would call setDryRun()
    // and with it rebuild(), which uses widgets that are created further down.
    dryRunSwitch_->setChecked(true);
    connect(dryRunSwitch_, &QCheckBox::toggled, this, &FhirTestSendSection::setDryRun);
    dryRunLine_ = new QLabel(content_);
    layout->addWidget(dryRunSwitch_);
    layout->addWidget(dryRunLine_);
    // Created without text because rebuild() words the button according to the dry-run state.
    send_ = new BusyButton(QString(), content_);
    connect(send_, &BusyButton::clicked, this, [this] { testSend(); });
    layout->addWidget(send_);
    // The callback returns the bare result text, without the tick that rebuild() puts in front of
    // it in the view.
    resultBox_ = copyBox(content_, resultView_, [this] { return resultText_; }, theme::kText);
    errorBox_ = copyBox(content_, errorView_, [this] { return errorText_; }, theme::kError);
    layout->addWidget(resultBox_);
    layout->addWidget(errorBox_);

    // A new context or the expiry of the old one is noticed by this timer, as no signal of the
    // context store is connected here.
    refresh_.setInterval(options_.refreshInterval);
    connect(&refresh_, &QTimer::timeout, this, &FhirTestSendSection::rebuild);
    refresh_.start();
    rebuild();
    load();
}

// Returns the latest context only if it can be parsed and has not expired. The result is a copy,
// so callers can keep it across a wait while the store moves on to another patient.
std::optional<FreshT2medContext> FhirTestSendSection::freshContext() const
{
    const std::optional<QJsonObject> stored = T2medContextStore::instance().lastStored();
    if (!stored)
        return std::nullopt;
    const std::optional<T2medSessionContext> context = T2medSessionContext::fromJson(*stored);
    if (!context || context->isExpired(now()))
        return std::nullopt;
    // The patient id is taken from the stored JSON itself; if it is missing there, the string is
    // empty.
    return FreshT2medContext{*context, stored->value(QStringLiteral("patientId")).toString()};
}

QCoro::Task<void> FhirTestSendSection::load()
{
    QPointer<FhirTestSendSection> self(this);
    QList<CategoryConfiguration> all;
    // A source given in the options takes the place of the category service.
    if (options_.categories)
        all = co_await options_.categories();
    else
        all = co_await serviceCategories();
    if (!self)
        co_return;
    // Transcript and billing keys are kept out of the tick list and therefore also out of the mock
    // record.
    static const QStringList excluded = {QStringLiteral("transcript"),           QStringLiteral("temporaryTranscript"),
                                         QStringLiteral("ebmleistung"),          QStringLiteral("privatleistung"),
                                         QStringLiteral("billing_messages"),     QStringLiteral("ebm_billing_messages"),
                                         QStringLiteral("privat_billing_messages")};
    categories_.clear();
    for (const CategoryConfiguration& category : all) {
        if (category.enabled && !excluded.contains(category.key))
            categories_.append(category);
    }
    // The stable sort keeps categories with equal order values in the sequence in which they were
    // delivered.
    std::stable_sort(categories_.begin(), categories_.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    // Each load starts with everything ticked and discards an earlier selection.
    ticked_.clear();
    for (const CategoryConfiguration& category : categories_)
        ticked_.insert(category.key);
    loading_ = false;
    rebuild();
}

void FhirTestSendSection::message(const QString& text, SnackBarColour colour, std::chrono::milliseconds duration)
{
    lastMessage_ = text;
    showSnackBar(this, text, colour, duration);
}

// Changes the set first and then rebuilds, since rebuild() hands ticked_ back to the list as what
// it should show.
void FhirTestSendSection::toggleCategory(const QString& key, bool ticked)
{
    if (ticked)
        ticked_.insert(key);
    else
        ticked_.remove(key);
    rebuild();
}

void FhirTestSendSection::toggleAll()
{
    // Only the keys of the categories on display are handed over, in display order.
    QStringList keys;
    for (const CategoryConfiguration& category : categories_)
        keys.append(category.key);
    toggleAllTicked(ticked_, keys);
    rebuild();
}

void FhirTestSendSection::setDryRun(bool dryRun)
{
    dryRun_ = dryRun;
    rebuild();
}

// Carries the state to all widgets without changing that state, so the timer can run it at any
// moment, also while a check or send is under way.
void FhirTestSendSection::rebuild()
{
    content_->setEnabled(!loading_);
    const std::optional<FreshT2medContext> fresh = freshContext();
    // Tells the two cases without a fresh context apart: something stored is reported as expired,
    // nothing stored as not yet received.
    const bool anyContext = T2medContextStore::instance().lastStored().has_value();
    if (fresh) {
        const QUrl base(fresh->context.fhirBaseUrl);
        // Whole minutes, rounded down: 150 seconds are shown as 2 min.
        const qint64 minutes = fresh->context.receivedAt.secsTo(now()) / 60;
        contextLabel_->setText(QStringLiteral("☁✓ Target: %1:%2 (context received %3 min ago). A live send writes to "
                                              "whichever patient this kontext belongs to.")
                                   .arg(base.host())
                                   .arg(base.port(base.scheme() == QLatin1String("https") ? 443 : 80))
                                   .arg(minutes));
    } else {
        contextLabel_->setText(anyContext ? QStringLiteral("☁✕ T2Med session context is EXPIRED - re-open the patient in T2Med before testing.")
                                          : QStringLiteral("☁✕ No T2Med session context yet - open a patient in T2Med first "
                                                           "(or parse a debug deep link above)."));
    }
    check_->setVisible(fresh.has_value());
    check_->setBusy(checking_);
    check_->setEnabledWhenIdle(!checking_);
    // A label from an earlier check is hidden as soon as the context is no longer fresh, though
    // the text itself is kept.
    patientLabelView_->setVisible(fresh.has_value() && patientLabel_.has_value());
    patientLabelView_->setText(patientLabel_.value_or(QString()));

    // Not shown during loading, when the list is empty simply because it has not arrived.
    noCategories_->setVisible(!loading_ && categories_.isEmpty());
    categoriesBox_->setVisible(!categories_.isEmpty());
    QList<std::pair<QString, QString>> entries;
    for (const CategoryConfiguration& category : categories_)
        entries.emplace_back(category.key, category.displayName + QStringLiteral("  (") + category.key + u')');
    categoriesBox_->setEntries(entries, ticked_);

    dryRunLine_->setText(dryRun_ ? QStringLiteral("Safe: nothing is sent.") : QStringLiteral("LIVE: the send writes into the open patient's chart!"));
    dryRunLine_->setStyleSheet(dryRun_ ? QString() : QStringLiteral("color: %1;").arg(theme::kError.name()));
    send_->setText(dryRun_ ? QStringLiteral("Preview Bundle") : QStringLiteral("Test Send (writes to chart!)"));
    send_->setBusy(sending_);
    // A dry run needs a fresh context too, because testSend() takes the kontext and patient ids
    // for the bundle from it.
    send_->setEnabledWhenIdle(fresh.has_value() && !sending_);
    resultBox_->setVisible(resultText_.has_value());
    resultView_->setText(QStringLiteral("✓ ") + resultText_.value_or(QString()));
    errorBox_->setVisible(errorText_.has_value());
    errorView_->setText(errorText_.value_or(QString()));
}

// Looks up the patient for the current context and shows the name, so that the user can see whose
// chart a live send would reach. The context copy taken at the start is used for the request,
// whatever the store holds by then.
QCoro::Task<void> FhirTestSendSection::checkPatient()
{
    const std::optional<FreshT2medContext> fresh = freshContext();
    if (!fresh) {
        errorText_ = kNoContext;
        rebuild();
        co_return;
    }
    if (checking_)
        co_return;
    QPointer<FhirTestSendSection> self(this);
    checking_ = true;
    // Old label and error go first, so that neither can be read as the outcome of the check now
    // running.
    patientLabel_.reset();
    errorText_.reset();
    rebuild();
    const std::optional<QString> key = co_await FhirSecureSettings::readApiKey();
    if (!self)
        co_return;
    // This exit has to clear checking_ itself, otherwise the button would stay busy.
    if (!key) {
        errorText_ = QStringLiteral("FHIR API key missing.");
        checking_ = false;
        rebuild();
        co_return;
    }
    const auto found = co_await FhirClient(options_.fhir).searchPatientByContext(*key, fresh->context);
    if (!self)
        co_return;
    if (!found)
        errorText_ = found.error().message;
    else
        patientLabel_ = found->has_value() ? formatFhirPatientLabel(**found) : QStringLiteral("(no patient for this kontext)");
    checking_ = false;
    rebuild();
}

// Builds the bundle from the ticked categories and, unless this is a dry run, posts it to T2med.
// Context, text and selection are checked before sending_ is set, so those early exits have no
// flag to reset. From there on the coroutine either reaches the end, where the flag is cleared, or
// finds the section destroyed.
QCoro::Task<void> FhirTestSendSection::testSend()
{
    const std::optional<FreshT2medContext> fresh = freshContext();
    if (!fresh) {
        errorText_ = kNoContext;
        rebuild();
        co_return;
    }
    if (sending_)
        co_return;
    const QString text = testText_->toPlainText().trimmed();
    if (text.isEmpty()) {
        message(QStringLiteral("Enter some test text to send."), SnackBarColour::red, std::chrono::seconds(3));
        co_return;
    }
    // Walks through categories_ and not ticked_, which gives the keys in display order and passes
    // over a ticked key that is no longer listed.
    QStringList keys;
    for (const CategoryConfiguration& category : categories_) {
        if (ticked_.contains(category.key))
            keys.append(category.key);
    }
    if (keys.isEmpty()) {
        message(QStringLiteral("Check off at least one category to send."), SnackBarColour::red, std::chrono::seconds(3));
        co_return;
    }
    QPointer<FhirTestSendSection> self(this);
    const bool dryRun = dryRun_;
    sending_ = true;
    resultText_.reset();
    errorText_.reset();
    rebuild();

    // The settings are loaded for each send, so a Kürzel or ICD mode saved just before is already
    // applied.
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    const T2medSettings settings = configuration && configuration->t2med ? *configuration->t2med : T2medSettings{};
    FhirBundleInput input;
    // All listed categories are passed with their display names, ticked or not; what is actually
    // filled in is decided by the record, which holds only the ticked keys.
    for (const CategoryConfiguration& category : categories_)
        input.reportCategories.emplace_back(category.key, category.displayName);
    input.ebmKuerzel = settings.ebmKuerzel;
    input.privatKuerzel = settings.privatKuerzel;
    input.icdDescriptionMode = settings.icdDescriptionMode;
    // The ids come from the same copy of the context that is later given to postBundle(). Reading
    // the store again after the wait could pair this bundle with another patient's context.
    input.kontextId = fresh->context.kontextId;
    input.patientId = fresh->patientId;
    input.record = buildFhirMockRecord(keys, text);
    const FhirBundleBuild build = FhirBundleBuilder().build(input);
    const QString summary = describeFhirBundle(build);

    // Tested before the mode, so a dry run reports an empty bundle as an error just as a live send
    // does.
    if (build.resourceCount() == 0) {
        errorText_ = QStringLiteral("Bundle is empty - nothing to send.");
    } else if (dryRun) {
        // No wait lies between the click and this point, so a dry run completes in one go and
        // needs neither key nor network.
        resultText_ = QStringLiteral("DRY RUN (no network) - ") + summary;
    } else {
        const std::optional<QString> key = co_await FhirSecureSettings::readApiKey();
        // If the section is closed while the key is being read, the send ends here and nothing is
        // posted.
        if (!self)
            co_return;
        if (!key) {
            setExportResultFailure(QStringLiteral("FHIR API key missing."));
            errorText_ = QStringLiteral("FHIR API key missing.");
        } else {
            const auto posted =
                co_await FhirClient(options_.fhir).postBundle(*key, build.bundle, fresh->context, settings.treatWarningAsError);
            if (posted) {
                // Recorded before the test of self: the entries have been written even if the
                // section was closed meanwhile, and this call uses no member.
                setExportResultState(posted->resourceCount);
                if (!self)
                    co_return;
                resultText_ = QStringLiteral("SENT (status %1) - ").arg(posted->status) + summary +
                              QStringLiteral(" - written to the chart of the patient open in T2Med.");
                message(QStringLiteral("Test send OK: %1 resource(s) written.").arg(posted->resourceCount),
                        SnackBarColour::neutral, std::chrono::seconds(4));
            } else {
                // As with success, the failure is recorded first and shown only if the section
                // still exists.
                setExportResultFailure(posted.error().message);
                if (!self)
                    co_return;
                errorText_ = posted.error().message;
            }
        }
    }
    // All outcomes with a living section meet here, so the flag is cleared in one place and the
    // final rebuild() shows the result or the error.
    sending_ = false;
    rebuild();
}

}  // namespace nuvra
