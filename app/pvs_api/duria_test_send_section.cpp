#include "pvs_api/duria_test_send_section.h"

#include "platform/ordered_json.h"
#include "pvs_api/test_send_widgets.h"
#include "ui/form_fields.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {

namespace {

QString textAt(const json::Object& object, const char* key)
{
    const json::Value* value = object.find(QLatin1String(key));
    return value ? json::textOf(*value).trimmed() : QString();
}

}  // namespace

DuriaPatientHit DuriaPatientHit::fromSearchResult(const json::Object& result)
{
    json::Object nested;
    if (const json::Value* patient = result.find(QStringLiteral("patient")); patient && json::asObject(*patient))
        nested = *json::asObject(*patient);
    const auto field = [&](const char* key) {
        const QString top = textAt(result, key);
        return top.isEmpty() ? textAt(nested, key) : top;
    };
    return DuriaPatientHit{field("patient_id"), field("first_name"), field("last_name"), field("birth_date")};
}

QString DuriaPatientHit::displayName() const
{
    QStringList parts;
    if (!lastName.isEmpty())
        parts.append(lastName);
    if (!firstName.isEmpty())
        parts.append(firstName);
    return parts.isEmpty() ? QStringLiteral("(unnamed)") : parts.join(QStringLiteral(", "));
}

std::vector<std::pair<QString, QString>> mappedCategories(const DuriaConnectionSettings& settings)
{
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [key, topic] : settings.categoryTopicMap) {
        if (!topic.trimmed().isEmpty())
            out.emplace_back(key, topic);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

PatientFormData buildDuriaMockRecord(const QStringList& keys, const QString& text)
{
    PatientFormData record;
    for (const QString& key : keys) {
        if (key == QLatin1String("transcript") || PatientFormData::sectionKeys().contains(key))
            record.setKnownField(key, text);
    }
    return record;
}

DuriaTestSendSection::DuriaTestSendSection(DuriaTestSendOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("⚗ Test Send"), this);
    title->setFont(theme::font(11, QFont::DemiBold));
    layout->addWidget(title);
    auto* explanation = new QLabel(
        QStringLiteral("Search a Duria test patient and send mock documentation through the real casefile path. Save the "
                       "settings once; the app auto-logs-in from stored credentials. This writes real casefile entries "
                       "into the checked-off topics below."),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    noTopics_ = new QLabel(QStringLiteral("No category is mapped to a topic yet. Use \"Fetch Topics\" and the category "
                                          "mapping above first."),
                           this);
    noTopics_->setWordWrap(true);
    noTopics_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(noTopics_);
    topics_ = new TestSendTickList(QStringLiteral("Topics to send"), this);
    connect(topics_, &TestSendTickList::toggled, this, &DuriaTestSendSection::toggleCategory);
    connect(topics_, &TestSendTickList::toggleAllClicked, this, &DuriaTestSendSection::toggleAll);
    layout->addWidget(topics_);

    auto* searchRow = new QHBoxLayout;
    lastName_ = new QLineEdit(this);
    lastName_->setPlaceholderText(QStringLiteral("Last name"));
    firstName_ = new QLineEdit(this);
    firstName_->setPlaceholderText(QStringLiteral("First name"));
    searchButton_ = new BusyButton(QStringLiteral("Search"), this);
    searchRow->addWidget(lastName_, 1);
    searchRow->addWidget(firstName_, 1);
    searchRow->addWidget(searchButton_);
    layout->addLayout(searchRow);
    connect(searchButton_, &BusyButton::clicked, this, [this] { search(); });
    for (QLineEdit* field : {lastName_, firstName_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (!searching_)
                search();
        });
    }

    resultsBox_ = framedBox(this);
    resultsLayout_ = new QVBoxLayout(resultsBox_);
    layout->addWidget(resultsBox_);

    patientId_ = new QLineEdit(this);
    patientId_->setPlaceholderText(QStringLiteral("patient_id (e.g. 7)"));
    connect(patientId_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    layout->addWidget(patientId_);
    testText_ = new QPlainTextEdit(QStringLiteral("Nuvra Testeintrag — bitte ignorieren."), this);
    testText_->setPlaceholderText(QStringLiteral("Test text"));
    testText_->setMaximumHeight(60);
    layout->addWidget(testText_);
    sendButton_ = new BusyButton(QStringLiteral("Test Send"), this);
    connect(sendButton_, &BusyButton::clicked, this, [this] { testSend(); });
    layout->addWidget(sendButton_);

    outcomeBox_ = framedBox(this);
    auto* outcomeLayout = new QVBoxLayout(outcomeBox_);
    outcomeHeadline_ = new QLabel(outcomeBox_);
    outcomeHeadline_->setFont(theme::font(10, QFont::DemiBold));
    outcomeDetails_ = new QLabel(outcomeBox_);
    outcomeDetails_->setWordWrap(true);
    outcomeDetails_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outcomeLayout->addWidget(outcomeHeadline_);
    outcomeLayout->addWidget(outcomeDetails_);
    layout->addWidget(outcomeBox_);

    errorBox_ = copyBox(this, errorLabel_, [this] { return errorText_; }, theme::kError);
    layout->addWidget(errorBox_);

    load();
}

void DuriaTestSendSection::load()
{
    reloadSettings();
    ticked_.clear();
    for (const auto& [key, topic] : mappedCategories(settings_))
        ticked_.insert(key);
    loading_ = false;
    rebuild();
}

void DuriaTestSendSection::reloadSettings()
{
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    settings_ = configuration && configuration->duria ? *configuration->duria : DuriaConnectionSettings{};
}

void DuriaTestSendSection::message(const QString& text, SnackBarColour colour, std::chrono::milliseconds duration)
{
    lastMessage_ = text;
    lastColour_ = colour;
    showSnackBar(this, text, colour, duration);
}

void DuriaTestSendSection::toggleCategory(const QString& key, bool ticked)
{
    if (ticked)
        ticked_.insert(key);
    else
        ticked_.remove(key);
    rebuild();
}

void DuriaTestSendSection::toggleAll()
{
    QStringList keys;
    for (const auto& [key, topic] : mappedCategories(settings_))
        keys.append(key);
    toggleAllTicked(ticked_, keys);
    rebuild();
}

void DuriaTestSendSection::pickHit(int index)
{
    if (index >= 0 && index < int(results_.size()))
        patientId_->setText(results_[std::size_t(index)].patientId);
}

void DuriaTestSendSection::rebuild()
{
    const auto mapped = mappedCategories(settings_);
    noTopics_->setVisible(!loading_ && mapped.empty());
    topics_->setVisible(!loading_ && !mapped.empty());
    QList<std::pair<QString, QString>> entries;
    for (const auto& [key, topic] : mapped)
        entries.emplace_back(key, key + QStringLiteral("  →  ") + topic);
    topics_->setEntries(entries, ticked_);

    clearLayout(resultsLayout_);
    resultsBox_->setVisible(!results_.empty());
    const QString chosen = patientId_->text().trimmed();
    for (int i = 0; i < int(results_.size()); ++i) {
        const DuriaPatientHit& hit = results_[std::size_t(i)];
        auto* row = new QPushButton(resultsBox_);
        row->setFlat(true);
        row->setText(QStringLiteral("👤 %1\nDOB %2 · patient_id %3   %4")
                         .arg(hit.displayName(), hit.birthDate.isEmpty() ? QStringLiteral("—") : hit.birthDate, hit.patientId,
                              hit.patientId == chosen ? QStringLiteral("✓") : QStringLiteral("→")));
        connect(row, &QPushButton::clicked, this, [this, i] { pickHit(i); });
        resultsLayout_->addWidget(row);
    }

    searchButton_->setBusy(searching_);
    searchButton_->setEnabledWhenIdle(!searching_);
    sendButton_->setBusy(sending_);
    sendButton_->setEnabledWhenIdle(!sending_);

    outcomeBox_->setVisible(lastOutcome_.has_value());
    if (lastOutcome_) {
        const DuriaCasefileOutcome& outcome = *lastOutcome_;
        const QString sign = outcome.attempted == 0 ? QStringLiteral("ⓘ ")
                             : outcome.isFullSuccess() ? QStringLiteral("✓ ")
                                                       : QStringLiteral("⚠ ");
        outcomeHeadline_->setText(sign + (outcome.attempted == 0 ? QStringLiteral("Nothing to send")
                                                                 : QStringLiteral("%1/%2 topic(s) written")
                                                                       .arg(outcome.written.size())
                                                                       .arg(outcome.attempted)));
        QStringList lines;
        if (!outcome.written.isEmpty())
            lines.append(QStringLiteral("OK: ") + outcome.written.join(QStringLiteral(", ")));
        for (const DuriaCasefileEntryResult& entry : outcome.entries) {
            if (!entry.error)
                continue;
            // A lost answer may hide a written entry: sending again could write it twice.
            lines.append(QStringLiteral("FAILED ") + entry.topic + QStringLiteral(": ") + entry.error->message +
                         (entry.error->mayHaveArrived ? QStringLiteral(" (may have reached Duria)") : QString()));
        }
        outcomeDetails_->setText(lines.join(u'\n'));
    }
    errorBox_->setVisible(errorText_.has_value());
    errorLabel_->setText(errorText_.value_or(QString()));
}

QCoro::Task<void> DuriaTestSendSection::search()
{
    if (searching_)
        co_return;
    QPointer<DuriaTestSendSection> self(this);
    DuriaQuery query;
    if (const QString last = lastName_->text().trimmed(); !last.isEmpty())
        query.emplace_back(QStringLiteral("last_name"), last);
    if (const QString first = firstName_->text().trimmed(); !first.isEmpty())
        query.emplace_back(QStringLiteral("first_name"), first);
    if (query.empty()) {
        message(QStringLiteral("Enter a last and/or first name to search."), SnackBarColour::red, std::chrono::seconds(3));
        co_return;
    }
    searching_ = true;
    results_.clear();
    rebuild();
    reloadSettings();
    DuriaClientOptions clientOptions = DuriaClientOptions::fromSettings(settings_, options_.sender.timeout);
    clientOptions.clock = options_.sender.clock;
    const auto found = co_await DuriaClient(clientOptions).searchPatients(query);
    if (!self)
        co_return;
    if (found) {
        for (const json::Object& result : *found)
            results_.push_back(DuriaPatientHit::fromSearchResult(result));
        errorText_.reset();
        message(QStringLiteral("Found %1 patient(s).").arg(results_.size()), SnackBarColour::neutral, std::chrono::seconds(2));
    } else {
        errorText_ = found.error().message;
        message(QStringLiteral("Patient search failed: ") + found.error().message, SnackBarColour::red, std::chrono::seconds(6));
    }
    searching_ = false;
    rebuild();
}

QCoro::Task<void> DuriaTestSendSection::testSend()
{
    if (sending_)
        co_return;
    QPointer<DuriaTestSendSection> self(this);
    const QString patientId = patientId_->text().trimmed();
    if (patientId.isEmpty()) {
        message(QStringLiteral("Enter (or search + select) a patient_id first."), SnackBarColour::red, std::chrono::seconds(3));
        co_return;
    }
    const QString text = testText_->toPlainText().trimmed();
    if (text.isEmpty()) {
        message(QStringLiteral("Enter some test text to send."), SnackBarColour::red, std::chrono::seconds(3));
        co_return;
    }
    reloadSettings();
    const auto mapped = mappedCategories(settings_);
    if (mapped.empty()) {
        message(QStringLiteral("No category is mapped to a topic. Configure the mapping above (and \"Fetch Topics\") first."),
                SnackBarColour::red, std::chrono::seconds(5));
        rebuild();
        co_return;
    }
    QStringList keys;
    for (const auto& [key, topic] : mapped) {
        if (ticked_.contains(key))
            keys.append(key);
    }
    if (keys.isEmpty()) {
        message(QStringLiteral("Check off at least one topic to send."), SnackBarColour::red, std::chrono::seconds(3));
        rebuild();
        co_return;
    }
    sending_ = true;
    lastOutcome_.reset();
    rebuild();
    const auto outcome =
        co_await DuriaCasefileSender(options_.sender).sendTopics(buildDuriaMockRecord(keys, text), patientId, settings_);
    if (!self)
        co_return;
    if (outcome) {
        lastOutcome_ = *outcome;
        if (outcome->failures.empty())
            errorText_.reset();
        const QString summary = outcome->attempted > 0
                                    ? QStringLiteral("Sent %1/%2 topic(s) to patient %3.")
                                          .arg(outcome->written.size())
                                          .arg(outcome->attempted)
                                          .arg(patientId)
                                    : QStringLiteral("Nothing to send (no mapped, non-empty category).");
        message(summary, outcome->isFullSuccess() ? SnackBarColour::neutral : SnackBarColour::orange, std::chrono::seconds(4));
    } else {
        errorText_ = outcome.error().message;
        message(QStringLiteral("Test send failed: ") + outcome.error().message, SnackBarColour::red, std::chrono::seconds(6));
    }
    sending_ = false;
    rebuild();
}

}  // namespace nuvra
