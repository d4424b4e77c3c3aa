/*
 * Runs the stored automation sequence as a test against a made-up patient record and shows the
 * outcome. setState() stores the page's state, and refresh() derives labels and visibility from
 * the fields. Construction queues initializeAndLoad(), which needs the service ready before
 * loadSequence() splits the sequence into groups; execute() then finds the target window and hands
 * the selected groups to SequenceExecutor. These coroutines can outlive the page, so they hold a
 * QPointer and stop once it is null. Escape, hiding or destroying the page during a run sets the
 * shared flag SequenceExecutor::cancelRequested, which setState() clears when a run begins.
 */
#include "automation/sequence_execution_page.h"

#include "automation/automation_page_parts.h"
#include "automation/automation_service.h"
#include "automation/group_configuration_page.h"
#include "automation/patient_form_data_adapter.h"
#include "automation/sequence_builder_page.h"
#include "automation/sequence_executor.h"
#include "platform/automation_log.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/url_opener.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// The constant exists for its initialiser, which registers the route during static initialisation,
// so no explicit call is needed. The route's argument is ignored: the page loads what it needs
// from storage.
const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kSequenceExecutionRoute),
                              [](const QVariant&) -> QWidget* { return new SequenceExecutionPage(); });
    return true;
}();

// Shared by the title bar and the scrolling column so that their edges line up.
constexpr int kMaxWidth = 800;
// Read at the start of each run; an unset preference counts as true.
constexpr const char* kClearCacheKey = "automation_clear_cache_before_execution";

using automation_parts::plain;

using automation_parts::leaveTo;
using automation_parts::titleBarBackToSetup;

// The delay action that selectGroupsToRun() puts between two groups, because a run is one flat
// list and would otherwise lose the border between them.
SequenceAction insertedDelimiter()
{
    SequenceAction delimiter;
    delimiter.type = QStringLiteral("delay");
    delimiter.parameters = json::Object{{QStringLiteral("milliseconds"), 123}};
    return delimiter;
}

}  // namespace

// Joins the selected groups into one run, in list order. With groups A, B, C and the selection {0,
// 2}, the actions are A, a delimiter, C; the settings stored under index 2 move to index 1, and
// those of B are dropped.
GroupSelectionRun selectGroupsToRun(const std::vector<std::vector<SequenceAction>>& groups,
                                    const std::set<int>& selected, const std::optional<GroupExecutionConfig>& config)
{
    GroupSelectionRun run;
    GroupExecutionConfig moved;
    int position = 0;
    for (int index = 0; index < int(groups.size()); ++index) {
        // The loop goes over the groups and not over the selection, so a selected index beyond the
        // last group has no effect.
        if (!selected.contains(index))
            continue;
        // Tests the place in the run, not the index in the list: if group 0 is left out, the run
        // still does not begin with a delimiter. Three selected groups get two delimiters.
        if (position > 0)
            run.actions.push_back(insertedDelimiter());
        const auto& group = groups[std::size_t(index)];
        run.actions.insert(run.actions.end(), group.begin(), group.end());
        // A group's settings follow it to the place it has in this run.
        if (config) {
            // A group without settings gets no entry at its new place, so an empty entry cannot
            // make the moved configuration look filled.
            if (config->groupConfigs.contains(index))
                moved.groupConfigs[position] = config->groupConfigs.at(index);
            if (config->groupSkipConditions.contains(index))
                moved.groupSkipConditions[position] = config->groupSkipConditions.at(index);
        }
        // Counts selected groups only, which is what closes the gaps left by the others.
        ++position;
    }
    // When none of the selected groups has settings, the run carries no configuration at all
    // instead of an empty one.
    if (moved.isNotEmpty())
        run.groups = moved;
    return run;
}

// Fixed texts marked TEST, so whatever a run pastes can be recognised as test data. The services
// for both patient types are filled in, because applyPatientType() adapts the record to the chosen
// type only afterwards.
PatientFormData sequenceTestRecord()
{
    PatientFormData form;
    form.transcript = QStringLiteral("TEST Gesprächsmitschrift");
    form.temporaryTranscript = QStringLiteral("TEST Ergänzung");
    form.history = QStringLiteral("TEST Anamnese");
    form.findings = QStringLiteral("TEST Befund");
    form.procedures = QStringLiteral("TEST Prozeduren");
    form.recommendation = QStringLiteral("TEST Empfehlung");
    form.diagnosis = QStringLiteral("TEST Diagnose");
    form.rezept = QStringLiteral("TEST Rezept");
    // The three code fields hold JSON text, an array of objects with code and description, and not
    // plain words like the other fields.
    form.icd = QStringLiteral("[{\"code\":\"J32.9\",\"description\":\"TEST Sinusitis\"}]");
    form.ebmleistung = QStringLiteral("[{\"code\":\"09220\",\"description\":\"TEST Grundpauschale\"}]");
    form.privatleistung = QStringLiteral("[{\"code\":\"1\",\"description\":\"TEST Beratung\"}]");
    form.therapy = QStringLiteral("TEST Therapie");
    form.ultrasound = QStringLiteral("TEST Sonographie");
    form.opIndikation = QStringLiteral("TEST OP-Indikation");
    form.roentgen = QStringLiteral("TEST Röntgen");
    form.allergies = QStringLiteral("TEST Allergien");
    form.vorderabschnitt = QStringLiteral("TEST Vorderabschnitt");
    form.augenhintergrund = QStringLiteral("TEST Augenhintergrund");
    return form;
}

// build() has to come before refresh(), which writes to the widgets it creates.
SequenceExecutionPage::SequenceExecutionPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sequenceExecutionPage"));
    setFocusPolicy(Qt::StrongFocus);
    build();
    refresh();
    // Waits for the event loop, so the constructor returns before any state change is signalled
    // and a caller can connect first. With the page as context object, the call is dropped if the
    // page is destroyed before then.
    QTimer::singleShot(0, this, [this] {
        initializeAndLoad();
        // The log path, looked up beside the start.
        if (const auto path = automationLogFilePath())
            logPath_ = *path;
        refresh();
    });
    // Installed on the application because a key press goes to the focused widget, which may be a
    // button in the title bar or footer. Qt removes the filter when the page is destroyed.
    qApp->installEventFilter(this);
}

SequenceExecutionPage::~SequenceExecutionPage()
{
    // Leaving during a run stops it before its next step.
    if (state_ == ExecutionState::executing)
        SequenceExecutor::cancelRequested = true;
}

// A hidden page can no longer show or stop the run, so hiding counts as leaving. The kind of hide
// is not distinguished: one caused by the window system has the same effect as a change of page.
void SequenceExecutionPage::hideEvent(QHideEvent* event)
{
    if (state_ == ExecutionState::executing)
        SequenceExecutor::cancelRequested = true;
    QWidget::hideEvent(event);
}

// Sees the events of the whole application, so it takes only an Escape press during a run and
// passes the rest on.
bool SequenceExecutionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && state_ == ExecutionState::executing && isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Key presses also arrive here with a QWindow as target, for which the cast gives null.
        // The window comparison leaves Escape alone in other windows, such as a dialog that closes
        // on it.
        if (key->key() == Qt::Key_Escape && widget && widget->window() == window()) {
            SequenceExecutor::cancelRequested = true;
            // Consumes the key, so the focused widget does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Describes a group by its first paste or key sequence action, skipping delays and other types
// before it. A text "Re: {history}" in a paste action gives "Paste: {history}".
QString SequenceExecutionPage::groupSummary(const std::vector<SequenceAction>& group)
{
    // The fallback at the end reads the first action, which an empty group does not have.
    if (group.empty())
        return QStringLiteral("Empty group");
    static const QStringList pastes{"pasteToTargetSimple", "pasteToTargetWithVerify", "pasteShiftInsert",
                                    "pasteToTargetDirect", "pasteToFocused",          "pasteToFocusedShiftInsert"};
    for (const SequenceAction& action : group) {
        QString prefix, parameter;
        if (pastes.contains(action.type)) {
            prefix = QStringLiteral("Paste: ");
            parameter = QStringLiteral("text");
        } else if (action.type == u"sendKeySequence") {
            prefix = QStringLiteral("Send: ");
            parameter = QStringLiteral("sequence");
        } else {
            continue;
        }
        const QString text = action.textParameter(parameter).value_or(QString());
        // Needs at least one character between the braces. A text with only "{}" passes the test
        // for braces below but does not match, and is then shown like ordinary text.
        static const QRegularExpression placeholder(QStringLiteral("\\{[^}]+\\}"));
        if (text.contains(QLatin1Char('{')) && text.contains(QLatin1Char('}')))
            if (const auto match = placeholder.match(text); match.hasMatch())
                return prefix + match.captured(0);
        // Keeps the result within 30 characters: a text of 30 stays whole, one of 31 becomes its
        // first 27 and three dots.
        return prefix + (text.size() > 30 ? text.left(27) + QStringLiteral("...") : text);
    }
    // Reached when the group has neither a paste nor a key sequence; a group of nothing but delays
    // is shown as "delay".
    return group.front().type;
}

// Creates the widgets once and wires them up. Texts and visibility that depend on the state are
// left to refresh(), and the group rows to rebuildGroups().
void SequenceExecutionPage::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(titleBarBackToSetup(this, QStringLiteral("Execute Sequence"), kMaxWidth));

    const ScrollingColumn scroll = buildScrollingColumn(kMaxWidth, 24);
    auto* column = new QVBoxLayout(scroll.column);
    column->setSpacing(14);
    auto* statusCard = new QFrame(scroll.column);
    statusCard->setStyleSheet(theme::cardStyle());
    auto* statusLayout = new QVBoxLayout(statusCard);
    status_ = plain(QString(), statusCard, 15, QFont::DemiBold);
    status_->setObjectName(QStringLiteral("executionStatus"));
    status_->setAlignment(Qt::AlignCenter);
    statusLayout->addWidget(status_);
    column->addWidget(statusCard);

    patientRow_ = new QWidget(scroll.column);
    patientRow_->setObjectName(QStringLiteral("execution_patient_type_selector"));
    auto* patientLayout = new QHBoxLayout(patientRow_);
    patientLayout->setContentsMargins(0, 0, 0, 0);
    patientLayout->addWidget(plain(QStringLiteral("Test patient:"), patientRow_, 12, QFont::DemiBold));
    gkv_ = new QRadioButton(QStringLiteral("GKV"), patientRow_);
    privat_ = new QRadioButton(QStringLiteral("Privat"), patientRow_);
    gkv_->setChecked(true);
    auto* patientGroup = new QButtonGroup(patientRow_);
    patientGroup->addButton(gkv_);
    patientGroup->addButton(privat_);
    patientLayout->addWidget(gkv_);
    patientLayout->addWidget(privat_);
    patientHint_ = plain(QString(), patientRow_, 11);
    patientHint_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    patientLayout->addWidget(patientHint_, 1);
    // The two buttons exclude each other, so listening to one covers both directions: switching to
    // GKV turns this one off and arrives here as false.
    connect(privat_, &QRadioButton::toggled, this, [this](bool on) {
        patientType_ = on ? PatientType::privat : PatientType::gkv;
        refresh();
    });
    column->addWidget(patientRow_);

    groupCard_ = new QFrame(scroll.column);
    groupCard_->setStyleSheet(theme::cardStyle());
    auto* groupLayout = new QVBoxLayout(groupCard_);
    groupHeading_ = plain(QString(), groupCard_, 13, QFont::Bold);
    groupLayout->addWidget(groupHeading_);
    auto* selection = new QHBoxLayout;
    selectAll_ = new QPushButton(QStringLiteral("Select All"), groupCard_);
    deselectAll_ = new QPushButton(QStringLiteral("Deselect All"), groupCard_);
    selection->addWidget(selectAll_);
    selection->addWidget(deselectAll_);
    selection->addStretch(1);
    groupLayout->addLayout(selection);
    groupRows_ = new QVBoxLayout;
    groupLayout->addLayout(groupRows_);
    // Changes the selection first and then recreates the rows from it, so the check boxes need no
    // update one by one, which would call their handlers for each row.
    connect(selectAll_, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < int(groups_.size()); ++i)
            selected_.insert(i);
        rebuildGroups();
        refresh();
    });
    connect(deselectAll_, &QPushButton::clicked, this, [this] {
        selected_.clear();
        rebuildGroups();
        refresh();
    });
    column->addWidget(groupCard_);

    retry_ = new QPushButton(theme::icon(QStringLiteral("update"), Qt::white), QStringLiteral("Retry Initialization"),
                             scroll.column);
    retry_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 10px; padding: 10px 18px; }")
                              .arg(theme::kOrange.name()));
    connect(retry_, &QPushButton::clicked, this, [this] {
        // A start that succeeds now also loads the sequence, else the page would stay initialising.
        [](QPointer<SequenceExecutionPage> self) -> QCoro::Task<void> {
            // The page comes in as a parameter and not as a capture, because parameters are copied
            // into the coroutine's frame, while captures would vanish with the temporary lambda at
            // the first suspension.
            co_await self->initializeAutomation();
            if (self && self->initialized_)
                co_await self->loadSequence();
        }(this);
    });
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    play_ = new QPushButton(theme::icon(QStringLiteral("forward"), Qt::white), QStringLiteral("Play"), scroll.column);
    play_->setObjectName(QStringLiteral("playButton"));
    play_->setStyleSheet(theme::filledButtonStyle());
    connect(play_, &QPushButton::clicked, this, [this] { execute(); });
    column->addWidget(play_, 0, Qt::AlignHCenter);

    logSection_ = new QWidget(scroll.column);
    auto* logLayout = new QVBoxLayout(logSection_);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(plain(QStringLiteral("Logs saved to:"), logSection_, 12, QFont::DemiBold));
    logLine_ = new QPushButton(theme::icon(QStringLiteral("document"), theme::kText), QString(), logSection_);
    logLine_->setObjectName(QStringLiteral("logPath"));
    logLine_->setFont(QFont(QStringLiteral("monospace"), 10));
    logLine_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: 1px solid #BDBDBD; border-radius: 8px; padding: 8px; }"));
    connect(logLine_, &QPushButton::clicked, this, &SequenceExecutionPage::openLogFile);
    logLayout->addWidget(logLine_);
    auto* hint = plain(QStringLiteral("Click to open in a text editor"), logSection_, 11);
    QFont italic = hint->font();
    italic.setItalic(true);
    hint->setFont(italic);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    logLayout->addWidget(hint);
    column->addWidget(logSection_);
    column->addStretch(1);
    outer->addWidget(buildGradientPageBackground(scroll.scrollArea), 1);

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 8, 16, 8);
    auto* back = new QPushButton(theme::icon(QStringLiteral("back")), QStringLiteral("Back to Configuration"), footer);
    back->setStyleSheet(theme::textButtonStyle());
    connect(back, &QPushButton::clicked, this, [this] {
        // Goes back to whichever page lies below this one. Only without such a page, or without a
        // Navigator as parent, does it go to the sequence builder.
        auto* nav = qobject_cast<Navigator*>(parentWidget());
        if (nav && nav->canPop())
            nav->pop();
        else
            leaveTo(this, QLatin1String(kSequenceBuilderRoute));
    });
    footerLayout->addWidget(back);
    footerLayout->addStretch(1);
    auto* home = new QPushButton(QStringLiteral("Back to Automatisierung"), footer);
    home->setStyleSheet(theme::textButtonStyle());
    connect(home, &QPushButton::clicked, this, [this] { leaveTo(this, QLatin1String(kAutomationSetupRoute)); });
    footerLayout->addWidget(home);
    outer->addWidget(footer);
}

// Finds the box by the object name that rebuildGroups() gives it, counted from 0. The result is
// null when there is no such row.
QCheckBox* SequenceExecutionPage::groupBox(int group) const
{
    return groupCard_->findChild<QCheckBox*>(QStringLiteral("group_%1").arg(group));
}

// message_ replaces the standard text only for a missing sequence and for a failure, so a leftover
// message cannot show up in the other states.
QString SequenceExecutionPage::statusText() const
{
    switch (state_) {
    case ExecutionState::noSequence: return message_.value_or(QStringLiteral("No sequence saved"));
    case ExecutionState::initializing: return QStringLiteral("Initializing Automation Service...");
    case ExecutionState::ready: return QStringLiteral("Ready to execute %1 actions").arg(sequence_.size());
    case ExecutionState::executing: return QStringLiteral("Executing...");
    case ExecutionState::completed: return QStringLiteral("Execution complete");
    case ExecutionState::failed: return message_.value_or(QStringLiteral("Execution failed"));
    }
    return {};
}

// The cancel flag is cleared only on the change into executing, so setting that state again would
// not lose a cancel already requested. Widgets are refreshed before the signal, so listeners find
// the page up to date.
void SequenceExecutionPage::setState(ExecutionState state)
{
    // An Escape from here on counts, also during the window search.
    if (state == ExecutionState::executing && state_ != ExecutionState::executing)
        SequenceExecutor::cancelRequested = false;
    state_ = state;
    refresh();
    emit stateChanged();
}

// Holds no state of its own and can be called after any change to the fields, as often as needed,
// once build() has run.
void SequenceExecutionPage::refresh()
{
    // The states in which a sequence is at rest and the user may choose a patient type, groups or
    // a new run.
    const bool settled = state_ == ExecutionState::ready || state_ == ExecutionState::completed
        || state_ == ExecutionState::failed;
    status_->setText(statusText());
    patientRow_->setVisible(settled);
    patientHint_->setText(patientType_ == PatientType::gkv ? QStringLiteral("{leistung} = EBM, GOÄ removed")
                                                           : QStringLiteral("{leistung} = GOÄ, EBM removed"));
    // With a single group there is nothing to choose; execute() then runs the whole sequence
    // without looking at the selection.
    groupCard_->setVisible(settled && groups_.size() > 1);
    groupHeading_->setText(QStringLiteral("Select Groups to Execute (%1 of %2 selected)").arg(selected_.size()).arg(groups_.size()));
    // Retry is for a failed start of the service. After a failed run initialized_ is still true,
    // so Play is offered again instead.
    retry_->setVisible(state_ == ExecutionState::failed && !initialized_);
    play_->setVisible(initialized_);
    play_->setEnabled(settled);
    logSection_->setVisible(state_ == ExecutionState::completed || state_ == ExecutionState::failed);
    logLine_->setText(logPath_.value_or(QStringLiteral("Loading...")));
}

void SequenceExecutionPage::rebuildGroups()
{
    // takeAt() hands over the layout item, which has to be deleted here. The widget in it belongs
    // to its parent and is removed separately.
    while (QLayoutItem* item = groupRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the page at once, so that no lookup finds the old rows.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < int(groups_.size()); ++i) {
        auto* row = new QWidget(groupCard_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("group_%1").arg(i));
        // Set before the handler is connected, so building a row does not count as a click.
        box->setChecked(selected_.contains(i));
        // The captured index refers to groups_, so the rows must be rebuilt whenever that list is
        // replaced, as loadSequence() does.
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            if (on)
                selected_.insert(i);
            else
                selected_.erase(i);
            refresh();
        });
        layout->addWidget(box);
        // Shown from 1, although indices and object names count from 0.
        auto* badge = plain(QStringLiteral("Group %1").arg(i + 1), row, 11, QFont::Bold);
        badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 6px; padding: 2px 6px; }")
                                 .arg(theme::kPrimary.name()));
        layout->addWidget(badge);
        layout->addWidget(plain(groupSummary(groups_[std::size_t(i)]), row, 12), 1);
        auto* count = plain(QString::number(groups_[std::size_t(i)].size()), row, 10);
        count->setStyleSheet(QStringLiteral("QLabel { background: #EEEEEE; border-radius: 6px; padding: 2px 6px; }"));
        layout->addWidget(count);
        groupRows_->addWidget(row);
    }
}

QCoro::Task<void> SequenceExecutionPage::initializeAndLoad()
{
    QPointer<SequenceExecutionPage> self(this);
    co_await initializeAutomation();
    if (self && initialized_)
        co_await loadSequence();
}

// Success leaves the state at initializing, since only loadSequence() can tell whether there is
// something to run. Callers therefore have to go on with it when initialized_ is true.
QCoro::Task<void> SequenceExecutionPage::initializeAutomation()
{
    QPointer<SequenceExecutionPage> self(this);
    setState(ExecutionState::initializing);
    const bool ready = co_await AutomationService::initialize();
    if (!self)
        co_return;
    initialized_ = ready;
    if (!ready) {
        message_ = QStringLiteral("Failed to initialize Automation Service: ")
            + AutomationService::lastError().value_or(QStringLiteral("Unknown error"));
        setState(ExecutionState::failed);
    } else {
        refresh();
    }
}

// Replaces the sequence, its groups and the selection together, because the selection holds
// indices into the groups. All groups start out selected.
QCoro::Task<void> SequenceExecutionPage::loadSequence()
{
    QPointer<SequenceExecutionPage> self(this);
    const AutomationSequenceLoad loaded = co_await loadAutomationSequence();
    if (!self)
        co_return;
    message_.reset();
    sequence_ = loaded.actions;
    groups_.clear();
    selected_.clear();
    // Unreadable and empty storage end in the same state, but only the first sets a message; an
    // empty one falls back to the text for no saved sequence.
    if (loaded.status == AutomationSequenceLoad::Status::unreadable) {
        sequence_.clear();
        message_ = QStringLiteral("Error loading sequence: ") + loaded.failureMessage();
        setState(ExecutionState::noSequence);
    } else if (sequence_.empty()) {
        setState(ExecutionState::noSequence);
    } else {
        groups_ = buildGroups(sequence_);
        for (int i = 0; i < int(groups_.size()); ++i)
            selected_.insert(i);
        setState(ExecutionState::ready);
    }
    // Also needed when nothing was loaded, because it clears away the rows of an earlier sequence.
    rebuildGroups();
    refresh();
}

void SequenceExecutionPage::appendDebugLog(const QString& message)
{
    const auto path = automationLogFilePath();
    // The path is used only if the lookup succeeded. A failure is reported in the application log,
    // with the path if writing failed and the lookup error otherwise, and does not stop the
    // caller.
    if (!path || !appendExecutionLogLine(*path, QStringLiteral("DEBUG: ") + message, QDateTime::currentDateTime()))
        log(QStringLiteral("Failed to write debug log: ") + (path ? *path : path.error()));
}

// Checks the selection, loads the group settings, finds the window and runs the sequence. After
// each wait the page may be gone, so self is tested before members are used again.
QCoro::Task<void> SequenceExecutionPage::execute()
{
    QPointer<SequenceExecutionPage> self(this);
    if (!initialized_) {
        showSnackBar(this, QStringLiteral("Automation service not initialized. Please retry."), SnackBarColour::red);
        co_return;
    }
    // An empty selection matters only with several groups, as the selection card is hidden
    // otherwise.
    if (groups_.size() > 1 && selected_.empty()) {
        showSnackBar(this, QStringLiteral("Please select at least one group to execute."), SnackBarColour::orange);
        co_return;
    }
    std::optional<GroupExecutionConfig> config;
    // Group settings are optional for a run: if loading them throws, the user gets a notice and
    // config stays unset, but the run goes on.
    try {
        config = co_await loadGroupExecutionConfig();
        if (config && config->isNotEmpty())
            appendDebugLog(QStringLiteral("Automation ready: %1 groups configured").arg(config->groupIndices().size()));
    } catch (const std::exception& error) {
        showSnackBar(this, QStringLiteral("Error loading group configuration: ") + QString::fromUtf8(error.what()),
                     SnackBarColour::orange);
    }
    if (!self)
        co_return;
    // Removes the text of an earlier failure, which would otherwise be shown again if this run
    // failed without its own message.
    message_.reset();
    // Comes before the window search so that Escape already works there and the page shows that it
    // is busy.
    setState(ExecutionState::executing);
    logPath_ = cachedLogFilePath();
    try {
        AutomationService::log(QStringLiteral("[SEQUENCE] Test run started from the execution page"));
        AutomationService::log(QStringLiteral("[SEQUENCE] Test patient type: ") + toString(patientType_));
        AutomationService::log(QStringLiteral("Sequence contains %1 actions").arg(sequence_.size()));
        const std::optional<SetupData> setup = co_await ConfigPaths::instance().loadSetupData();
        if (!self)
            co_return;
        // This and the next two checks end in the failed state with a message of their own. As
        // initialized_ stays true, Play can be used again once the cause is removed.
        if (!setup || !setup->emrWindow) {
            AutomationService::log(QStringLiteral("[SEQUENCE] No EMR window in the configuration"));
            message_ = QStringLiteral("No target window configured");
            setState(ExecutionState::failed);
            co_return;
        }
        const QString criteria = setup->emrWindow->value(QStringLiteral("searchCriteria")).toString();
        if (criteria.isEmpty()) {
            AutomationService::log(QStringLiteral("[SEQUENCE] The EMR window has no search criteria"));
            message_ = QStringLiteral("No search criteria for EMR window in configuration");
            setState(ExecutionState::failed);
            co_return;
        }
        AutomationService::log(QStringLiteral("Searching for EMR window with criteria: \"%1\"").arg(criteria));
        const std::optional<FoundWindow> window = co_await AutomationService::backend().findWindow(criteria);
        if (!self)
            co_return;
        if (!window) {
            AutomationService::log(QStringLiteral("ERROR: EMR window not found with criteria: \"%1\"").arg(criteria));
            message_ = QStringLiteral("EMR window not found. Make sure it is running.");
            setState(ExecutionState::failed);
            co_return;
        }
        GroupSelectionRun run;
        // Only a choice among several groups needs new positions. A single group runs the sequence
        // as stored, with the settings under their original indices; sequence_ is copied, so it
        // remains for the next run.
        if (groups_.size() > 1) {
            run = selectGroupsToRun(groups_, selected_, config);
        } else {
            run.actions = sequence_;
            run.groups = config;
        }
        const bool clearCache = Preferences::instance().getBool(QLatin1String(kClearCacheKey)).value_or(true);
        const PatientFormData form =
            PatientFormDataAdapter::applyPatientType(sequenceTestRecord(), patientType_, IcdProvenanceMap{});
        const ExecutionResult result = co_await SequenceExecutor::instance().executeSequence(
            std::move(run.actions), window->handle, clearCache, form, std::move(run.groups), patientType_);
        if (!self)
            co_return;
        // A run that reports no log file keeps the path set at its start.
        if (!result.logFilePath.isEmpty())
            logPath_ = result.logFilePath;
        if (result.success) {
            setState(ExecutionState::completed);
        } else {
            message_ = result.errorMessage.value_or(QStringLiteral("Execution failed"));
            setState(ExecutionState::failed);
        }
    } catch (const std::exception& error) {
        // Logged before the test of self, because logging does not need the page and the error is
        // recorded even if the page is gone.
        AutomationService::log(QStringLiteral("UNEXPECTED ERROR: ") + QString::fromUtf8(error.what()));
        if (!self)
            co_return;
        message_ = QStringLiteral("Unexpected error: ") + QString::fromUtf8(error.what());
        setState(ExecutionState::failed);
    }
}

// Looks the path up afresh instead of using logPath_, which may still be unset while the button
// reads "Loading...".
void SequenceExecutionPage::openLogFile()
{
    const auto path = automationLogFilePath();
    if (!path) {
        showSnackBar(this, QStringLiteral("Failed to open log file: ") + path.error(), SnackBarColour::red);
        return;
    }
    // False for a missing file as well as for a folder, so both end here with a message instead of
    // being passed on to be opened.
    if (!QFileInfo(*path).isFile()) {
        showSnackBar(this, QStringLiteral("Failed to open log file: not a file: ") + *path, SnackBarColour::red);
        return;
    }
    if (const auto opened = openLocalPath(*path); !opened)
        showSnackBar(this, QStringLiteral("Failed to open log file: ") + opened.error(), SnackBarColour::red);
}

}  // namespace nuvra
