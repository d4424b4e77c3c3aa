// The frame of the conversation page: header, recording bar, side panel, and what the page does when
// the recording, the record or the view state changes.
#include "conversation/conversation_page.h"

#include "content/gender_toggle_segment.h"
#include "content/quick_template_bar.h"
#include "export/file_transfer_configuration_screen.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/record_stamp.h"
#include "record/field_protection.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"
#include "record/patient_import_result.h"
#include "record/record_providers.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "settings/feedback_dialog.h"
#include "settings/help_button.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/elided_label.h"
#include "ui/snack_bar_messenger.h"
#include "ui/status_dot.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "conversation/conversation_view_state.h"
#include "conversation/no_audio_warning.h"
#include "patients/patient_tables.h"
#include "conversation/section_card_list.h"
#include "conversation/session_phase_card_slot.h"
#include "conversation/soft_cue_player.h"
#include "conversation/transcript_panel.h"
#include "conversation/transcript_sidebar.h"
#include "conversation/translation_language_picker.h"
#include "patients/usage_events_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace nuvra {
namespace {

// Lays out the conversation page and keeps its visible parts in step with three sources: the view
// state, the recording controller and the record holder. buildFrame runs first, since the update
// methods use the widgets it creates without checking them. User actions go into the view state or
// the form, and the update methods read the result back to set the widgets.
// onRecordingStateChanged and onFormChanged compare new values with ones remembered from the last
// call, so that a notice appears on a change and not on each notification. Code that waits for a
// dialog or a database reply checks afterwards that the page still exists.
constexpr int kRailWidth = 56;
// Compared with the panel's target width in updateSidePanel. It does not limit how narrow the
// panel may be dragged, only when the title and controls in its header are shown.
constexpr int kSideHeaderMinWidth = 280;
// The warning needs more markers than this: 15 stay silent, the 16th triggers it.
constexpr int kAudioQualityThreshold = 15;
// Travels through selectMicrophone in the same string slot as a device id, so it has to differ
// from any real id. It is never stored: choosing the default removes the preference instead.
const QString kSystemDefaultMicrophone = QStringLiteral("system_default_microphone");
// An int on purpose. selectMicrophone tests the variant's type before its value, so even a device
// whose id is the text "-1" cannot be taken for the sample entry.
constexpr int kSampleDataChoice = -1;

// Pads to at least two digits and does not cut: 7 gives "07", 125 gives "125". Callers keep the
// value between 0 and 59.
QString twoDigits(qint64 n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The grip between the side panel and the cards: dragging moves the panel's edge.
class ResizeHandle : public QWidget {
public:
    // The page is kept as a plain pointer. It is also passed as the parent in buildFrame, so the
    // handle is destroyed with the page and does not outlive it.
    ResizeHandle(ConversationPage* page, QWidget* parent) : QWidget(parent), page_(page)
    {
        setObjectName(QStringLiteral("sidePanelResizeHandle"));
        setCursor(Qt::SplitHCursor);
        setFixedWidth(8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Paints a line one pixel wide in the middle of the 8 pixel grip (at x = 4), so the area
        // to grab is wider than what is seen.
        painter.fillRect(QRect(width() / 2, 0, 1, height()), theme::kGrey.lighter(140));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Global coordinates are needed because the handle itself moves while the panel grows. A
        // position relative to the handle would shift under the pointer and distort the next step.
        last_ = event->globalPosition().x();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Moves count only while the left button is down. A press with another button is accepted
        // too, but drags nothing.
        if (!(event->buttons() & Qt::LeftButton))
            return;
        const double x = event->globalPosition().x();
        page_->dragSidePanelBy(x - last_);
        // Each move passes on just the distance since the previous one, so the reference point has
        // to advance every time. Pointer positions 300, 310, 315 give steps of 10 and 5, not 10
        // and 15.
        last_ = x;
    }

private:
    ConversationPage* page_;
    double last_ = 0;
};

// Builds one checkable button of a pair. The buttons share no exclusive group, so a click flips
// only the clicked one; updatePatientTypeSelector then sets both from the stored type.
QToolButton* pill(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 8px; padding: 4px 10px; color: %1; background: transparent;"
        " font-size: 13px; font-weight: 600; }"
        "QToolButton:checked { background: %2; color: white; }")
                              .arg(theme::kText.name(), theme::kPrimary.name()));
    return button;
}

// Takes over both widgets: they become children of the box and are shown, hidden, disabled and
// destroyed with it. Callers therefore switch the box as a whole and not the two halves.
QWidget* pillBox(QWidget* parent, QWidget* first, QWidget* second)
{
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("background: white; border: 1px solid %1; border-radius: 10px;")
                           .arg(theme::kGrey.lighter(140).name()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    first->setParent(box);
    second->setParent(box);
    row->addWidget(first);
    row->addWidget(second);
    return box;
}

}  // namespace

// Cuts to whole seconds, then shows hours only when there are any: 59999 ms gives "00:59", 3725 s
// gives "1:02:05". Hours are not padded and have no upper limit.
QString formatRecordingDuration(std::chrono::milliseconds duration)
{
    const qint64 total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    // Minutes and seconds stay between 0 and 59, also for a negative duration.
    const qint64 hours = total / 3600;
    // The remainder of a negative number is negative in C++, so 60 is added and the remainder
    // taken again. For -5 seconds, -5 % 60 is -5, and (-5 + 60) % 60 gives 55.
    const qint64 minutes = ((total / 60) % 60 + 60) % 60;
    const qint64 seconds = (total % 60 + 60) % 60;
    if (hours == 0 && total >= 0 && total < 3600)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
    if (total < 0 && hours == 0)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
    return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
}

// Picks the largest unit that divides the period without remainder, then the singular or plural
// text: 1440 gives 1 day, 2880 gives 2 days, 120 gives 2 hours, 90 stays 90 minutes. Zero falls
// through to the plural of minutes. The context object only serves to find the translator.
QString formatRetentionPeriod(qint64 minutes, const QObject* context)
{
    const AppTranslator tr = AppTranslator::of(context);
    qint64 n = minutes;
    QString unit = QStringLiteral("minute");
    if (minutes >= 1440 && minutes % 1440 == 0) {
        n = minutes / 1440;
        unit = QStringLiteral("day");
    } else if (minutes >= 60 && minutes < 1440 && minutes % 60 == 0) {
        // A day and more that is no whole number of days reads in minutes (1500 minutes, not 25 hours).
        n = minutes / 60;
        unit = QStringLiteral("hour");
    }
    const QString number = QString::number(n);
    if (unit == QLatin1String("day"))
        return n == 1 ? tr.translateWith("patient.expiration.day", {{"n", number}})
                      : tr.translateWith("patient.expiration.days", {{"n", number}});
    if (unit == QLatin1String("hour"))
        return n == 1 ? tr.translateWith("patient.expiration.hour", {{"n", number}})
                      : tr.translateWith("patient.expiration.hours", {{"n", number}});
    return n == 1 ? tr.translateWith("patient.expiration.minute", {{"n", number}})
                  : tr.translateWith("patient.expiration.minutes", {{"n", number}});
}

// Counts occurrences of both marker words and adds them up. The search is case-sensitive and also
// finds a marker inside a longer word, so "unklar" in ordinary speech does not count, while
// "[UNKLAR]" does.
int countUnclearMarkers(const QString& transcript)
{
    return int(transcript.count(QStringLiteral("UNKLAR")) + transcript.count(QStringLiteral("INCOMPREHENSIBLE")));
}

// The keys are column names of a patient row, because the result goes through the same paths as a
// stored row: fromDatabaseRow for the export sample and loadFromRow for the microphone menu's test
// entry. A renamed column has to be renamed here too.
QJsonObject sampleConsultationRow()
{
    const QString transcript = QStringLiteral(
        "Doc: Guten Tag, was führt Sie heute zu mir?\n"
        "Pat: Ich habe seit zehn Tagen Halsschmerzen, vor allem rechts beim Schlucken.\n"
        "Doc: Haben Sie Fieber gehabt?\n"
        "Pat: Nein, aber ich habe so weiße, übel riechende Krümel im Hals.\n"
        "Doc: Ich schaue mir das einmal an. Die rechte Mandel ist etwas zerklüftet, in den Krypten sieht man "
        "Mandelsteine, keine Rötung, keine Schwellung der Lymphknoten.\n"
        "Pat: Ist das gefährlich?\n"
        "Doc: Nein, das sind Tonsillensteine. Gurgeln Sie mit Salzwasser, und wenn es nicht besser wird, sehen "
        "wir uns in drei Wochen wieder.");
    return QJsonObject{
        {QStringLiteral("transcript"), transcript},
        {QStringLiteral("history"),
         QStringLiteral("Seit 10 Tagen Halsschmerzen rechtsbetont, Schluckbeschwerden. Kein Fieber. Weißliche, "
                        "übel riechende Beläge im Rachen bemerkt.")},
        {QStringLiteral("findings"),
         QStringLiteral("Oropharynx: **Tonsille rechts zerklüftet**, *Tonsillensteine in den Krypten*, keine "
                        "Rötung, keine Beläge. Halslymphknoten nicht vergrößert.")},
        {QStringLiteral("recommendation"),
         QStringLiteral("Gurgeln mit Salzwasser 3x täglich. Wiedervorstellung in 3 Wochen bei Persistenz, dann "
                        "Besprechung einer Tonsillotomie.")},
    };
}

namespace {

// The exchange-file page's test export writes this consultation.
const bool sampleOffered = [] {
    // Runs during static initialisation, before main; the constant exists only to trigger it. Just
    // the function is registered here. The record is built when that function is called, so no
    // form data is created at start-up.
    setFileTransferSampleRecord([] { return PatientFormData::fromDatabaseRow(sampleConsultationRow()); });
    return true;
}();

}  // namespace

// May return null, and the methods here test for that on each use. They then fall back to a
// collapsed panel, statutory insurance (gkv) and no gender.
ConversationViewStateNotifier* ConversationPage::view() const
{
    return view_.data();
}

NoAudioWarning* ConversationPage::noAudioWarning() const
{
    return noAudio_.data();
}

// Preferences passed in through the options take precedence over the global instance. The instance
// is asked for only after hasInstance, and the result can be null, in which case choices live in
// memory alone.
Preferences* ConversationPage::preferences() const
{
    if (options_.preferences)
        return options_.preferences;
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

// Any value other than "m", an empty one included, yields the female segment.
GenderToggleSegment* ConversationPage::genderButton(const QString& value) const
{
    return value == QLatin1String("m") ? genderMale_ : genderFemale_;
}

QToolButton* ConversationPage::patientTypeButton(PatientType type) const
{
    return type == PatientType::privat ? typePrivat_ : typeGkv_;
}

// Hands the dialog a copy of the record as it is at the click, so edits made while the dialog is
// open do not reach it. Without a record holder or a patient id the matching argument stays empty,
// and feedback can still be opened.
void ConversationPage::openFeedback()
{
    std::optional<PatientFormData> record;
    if (PatientFormNotifier* form = holder())
        record = form->state();
    auto* dialog = new FeedbackDialog(std::move(record),
                                      patientId_.isEmpty() ? std::nullopt : std::optional<QString>(patientId_), this);
    dialog->setObjectName(QStringLiteral("feedbackDialog"));
    // The page keeps no pointer to the dialog, so it has to delete itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDismissibleDialog(dialog);
}

// Builds the widgets once and connects them. The back button, name label, record button, notice
// and error labels, problem widget and loading bar are used here without being created, so they
// must exist before the call. Parts that depend on the record start hidden and are switched by the
// update methods later.
void ConversationPage::buildFrame(QWidget* editorArea)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    backButton_->setIcon(theme::icon(QStringLiteral("back")));
    header->addWidget(backButton_);
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setMinimumWidth(40);
    // With the Ignored policy the label's text does not influence the width of the header, so a
    // long name cannot push the window wider. updateHeader elides the text to whatever width the
    // label was given.
    nameLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(nameLabel_, 1);
    consentBox_ = new QCheckBox(this);
    consentBox_->setObjectName(QStringLiteral("consentCheckbox"));
    consentBox_->hide();
    // The box is the input for consentGiven_, which follows each toggle, also one made by code.
    connect(consentBox_, &QCheckBox::toggled, this, [this](bool on) { consentGiven_ = on; });
    header->addWidget(consentBox_);
    helpButton_ = new HelpButton(HelpMode::patientPage, std::nullopt, true, this);
    header->addWidget(helpButton_);
    feedbackButton_ = new QToolButton(this);
    feedbackButton_->setObjectName(QStringLiteral("feedbackButton"));
    feedbackButton_->setAutoRaise(true);
    feedbackButton_->setIcon(theme::icon(QStringLiteral("feedback")));
    feedbackButton_->setIconSize(QSize(24, 24));
    {
        const QString tip = AppTranslator::of(this).translate("feedback.tooltip");
        feedbackButton_->setToolTip(tip);
        feedbackButton_->setAccessibleName(tip);
    }
    connect(feedbackButton_, &QToolButton::clicked, this, &ConversationPage::openFeedback);
    header->addWidget(feedbackButton_);
    {
        const AppTranslator tr = AppTranslator::of(this);
        genderMale_ = new GenderToggleSegment(QStringLiteral("m"), tr.translate("conversation.patientGender.male"), false,
                                              [this] { setPatientGenderFromToggle(QStringLiteral("m")); }, {}, this);
        genderFemale_ = new GenderToggleSegment(QStringLiteral("w"), tr.translate("conversation.patientGender.female"),
                                                false, [this] { setPatientGenderFromToggle(QStringLiteral("f")); }, {}, this);
    }
    genderToggle_ = pillBox(this, genderMale_, genderFemale_);
    genderToggle_->setObjectName(QStringLiteral("genderToggle"));
    // Hidden until updateGenderToggle has looked at the gender and the templates; otherwise the
    // control could flash up for a record that does not need it.
    genderToggle_->hide();
    header->addWidget(genderToggle_);
    typeGkv_ = pill(QStringLiteral("GKV"), this);
    typePrivat_ = pill(QStringLiteral("Privat"), this);
    typeSelector_ = pillBox(this, typeGkv_, typePrivat_);
    typeSelector_->setObjectName(QStringLiteral("patientTypeSelector"));
    connect(typeGkv_, &QToolButton::clicked, this, [this] { setPatientTypeFromSelector(PatientType::gkv); });
    connect(typePrivat_, &QToolButton::clicked, this, [this] { setPatientTypeFromSelector(PatientType::privat); });
    typeSelector_->hide();
    header->addWidget(typeSelector_);
    layout->addLayout(header);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(10);
    bar->addWidget(recordButton_);
    noAudioIndicator_ = new QLabel(this);
    noAudioIndicator_->setObjectName(QStringLiteral("noAudioIndicator"));
    noAudioIndicator_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 2px 8px;")
                                         .arg(theme::kOrange.name(), theme::kOrange.lighter(185).name()));
    noAudioIndicator_->hide();
    bar->addWidget(noAudioIndicator_);
    micButton_ = new QToolButton(this);
    micButton_->setObjectName(QStringLiteral("microphoneButton"));
    micButton_->setPopupMode(QToolButton::InstantPopup);
    micButton_->setIconSize(QSize(20, 20));
    micMenu_ = new QMenu(micButton_);
    micMenu_->setMinimumWidth(280);
    micMenu_->setMaximumWidth(400);
    micButton_->setMenu(micMenu_);
    bar->addWidget(micButton_);
    {
        GlobalProviderContainer* container = globalProviderContainer();
        // A supplier in the options wins, then the global container, then null. The ternary calls
        // the supplier once, here, so the card slot stays with the notifier it gets now. The voice
        // mode below is resolved the same way.
        SessionPhaseNotifier* phase = options_.sessionPhase ? options_.sessionPhase()
                                      : container ? container->read<SessionPhaseNotifier>(providers::sessionPhase)
                                                  : nullptr;
        VoiceModeNotifier* voice = options_.voiceMode ? options_.voiceMode()
                                   : container ? container->read<VoiceModeNotifier>(providers::voiceMode)
                                               : nullptr;
        phaseSlot_ = new SessionPhaseCardSlot(phase, voice, recording(), this);
        bar->addWidget(phaseSlot_);
    }
    bar->addStretch(1);
    // Created here, but placed in the footer further down; it is not added to this bar.
    deleteButton_ = new QPushButton(theme::icon(QStringLiteral("delete"), theme::kRed),
                                    AppTranslator::of(this).translate("common.delete"), this);
    deleteButton_->setObjectName(QStringLiteral("deletePatientButton"));
    deleteButton_->setStyleSheet(QStringLiteral("QPushButton { color: #F44336; border: 1px solid #F44336; border-radius: 8px; "
                                                "padding: 6px 12px; background: transparent; }"));
    connect(deleteButton_, &QPushButton::clicked, this, [this] { confirmDeletePatient(); });
    statusDot_ = new StatusDot(StatusDotState::off, this);
    bar->addWidget(statusDot_);
    layout->addLayout(bar);
    // The practice's quick templates, one tap each, under the recording controls.
    if (quickTemplates_ != nullptr) {
        layout->addWidget(quickTemplates_);
    }

    // These widgets were made elsewhere and are only given their place here, between the controls
    // and the body. The casts bring the different label types to one pointer type for the list.
    for (QWidget* w : {static_cast<QWidget*>(noticeLabel_), static_cast<QWidget*>(errorLabel_), problem_})
        layout->addWidget(w);

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    sidePanel_ = new QWidget(this);
    sidePanel_->setObjectName(QStringLiteral("sidePanel"));
    auto* sideLayout = new QVBoxLayout(sidePanel_);
    sideLayout->setContentsMargins(0, 0, 8, 0);
    // The side panel holds two alternatives, the narrow rail and the expanded view.
    // updateSidePanel shows exactly one of them, and both buttons only change the collapsed flag
    // in the view state.
    sideRail_ = new QWidget(sidePanel_);
    auto* railLayout = new QVBoxLayout(sideRail_);
    railLayout->setContentsMargins(8, 8, 8, 8);
    sidePanelToggle_ = new QToolButton(sideRail_);
    sidePanelToggle_->setObjectName(QStringLiteral("expandSidebar"));
    sidePanelToggle_->setIcon(theme::icon(QStringLiteral("sidebar")));
    sidePanelToggle_->setIconSize(QSize(22, 22));
    connect(sidePanelToggle_, &QToolButton::clicked, this, [this] {
        if (ConversationViewStateNotifier* v = view())
            v->setSidebarCollapsed(false);
    });
    railLayout->addWidget(sidePanelToggle_, 0, Qt::AlignHCenter);
    // The sidebar gets functions instead of pointers, so it asks the page for the current holder,
    // controller and patient id each time. A pointer stored at this moment would go stale when the
    // page switches to another one.
    transcriptSidebar_ = new TranscriptSidebar({.view = [this] { return view(); },
                                                .holder = [this] { return holder(); },
                                                .recording = [this] { return recording(); },
                                                .translation = [this] { return translation(); },
                                                .patientId = [this] { return patientId_; }},
                                               sidePanel_);
    // The sidebar creates this button, but the rail's layout takes it in, so it stays visible
    // while the sidebar itself is hidden with the expanded view. The same split applies to
    // headerControls below.
    railLayout->addWidget(transcriptSidebar_->railLanguageButton(), 0, Qt::AlignHCenter);
    transcriptSidebar_->railLanguageButton()->show();
    railLayout->addStretch(1);
    sideExpanded_ = new QWidget(sidePanel_);
    auto* expandedLayout = new QVBoxLayout(sideExpanded_);
    expandedLayout->setContentsMargins(0, 0, 0, 0);
    sideHeaderRow_ = new QWidget(sideExpanded_);
    // Holds the row's height when updateSidePanel hides its contents, so the transcript below does
    // not jump upwards in a narrow panel.
    sideHeaderRow_->setMinimumHeight(48);
    auto* sideHeader = new QHBoxLayout(sideHeaderRow_);
    sideHeader->setContentsMargins(0, 0, 0, 0);
    transcriptTitle_ = new ElidedLabel(2, sideExpanded_);
    transcriptTitle_->setObjectName(QStringLiteral("transcriptTitle"));
    transcriptTitle_->setFont(theme::font(13, QFont::DemiBold));
    sideHeader->addWidget(transcriptTitle_, 1);
    sideHeader->addWidget(transcriptSidebar_->headerControls());
    sidePanelCollapse_ = new QToolButton(sideExpanded_);
    sidePanelCollapse_->setObjectName(QStringLiteral("collapseSidebar"));
    sidePanelCollapse_->setIcon(theme::icon(QStringLiteral("sidebar")));
    connect(sidePanelCollapse_, &QToolButton::clicked, this, [this] {
        if (ConversationViewStateNotifier* v = view())
            v->setSidebarCollapsed(true);
    });
    sideHeader->addWidget(sidePanelCollapse_);
    expandedLayout->addWidget(sideHeaderRow_);
    // The sidebar started out as a child of the panel. It has to move under the expanded view, so
    // that collapsing hides it together with the header.
    transcriptSidebar_->setParent(sideExpanded_);
    expandedLayout->addWidget(transcriptSidebar_, 1);
    sideLayout->addWidget(sideRail_);
    sideLayout->addWidget(sideExpanded_);
    body->addWidget(sidePanel_);
    resizeHandle_ = new ResizeHandle(this, this);
    body->addWidget(resizeHandle_);

    auto* main = new QVBoxLayout();
    main->addWidget(loadingBar_);
    main->addWidget(editorArea, 1);
    body->addLayout(main, 1);
    layout->addLayout(body, 1);

    // Footer: delete at the left, the send area in the centre, an empty slot at the right.
    auto* footer = new QHBoxLayout();
    footer->addWidget(deleteButton_);
    footer->addStretch(1);
    footer->addWidget(buildSendArea());
    footer->addStretch(1);
    footer->addSpacing(72);
    layout->addLayout(footer);
}

// Gives the width the panel should have, which during a glide differs from the width it has.
// Collapsed or without a view state that is the 56 pixel rail; otherwise the state's width and the
// live translation's target language decide.
int ConversationPage::sidePanelExtent() const
{
    const ConversationViewStateNotifier* v = view();
    if (!v || v->state().sidebarCollapsed)
        return kRailWidth;
    // The live translation needs room for two columns.
    const TranslationNotifier* live = translation();
    return int(sidePanelWidth(v->state(), live ? live->state().targetLanguage : std::nullopt));
}

void ConversationPage::dragSidePanelBy(double dx)
{
    // A collapsed panel has no edge to drag, so its remembered width stays untouched and is there
    // again on expanding.
    ConversationViewStateNotifier* v = view();
    if (!v || v->state().sidebarCollapsed)
        return;
    // The flag covers just the call below. An updateSidePanel that runs inside it sets the width
    // at once; without the flag each small step of the drag would start its own 220 ms glide and
    // the edge would lag behind the pointer.
    followPointer_ = true;
    // The step is added to the width in the state, not to the widget's current width, which may
    // still be gliding.
    v->setSidePanelWidth(v->state().sidePanelWidth + dx);
    followPointer_ = false;
}

// Brings the panel in line with the view state: which of the two views shows, how wide it is and
// whether its header has room. Calling it again with nothing changed does no harm, so any handler
// may do so.
void ConversationPage::updateSidePanel()
{
    const ConversationViewStateNotifier* v = view();
    const bool collapsed = !v || v->state().sidebarCollapsed;
    sideRail_->setVisible(collapsed);
    sideExpanded_->setVisible(!collapsed);
    resizeHandle_->setVisible(!collapsed);
    const int target = sidePanelExtent();
    // A glide needs a real change and a visible panel. A hidden page gets its final width
    // directly, so it does not open with a movement left over from before.
    if (target != sidePanel_->width() && theme::animationsEnabled() && !followPointer_ && sidePanel_->isVisible()) {
        // Opening, closing and the room of the live translation glide; a drag follows the pointer.
        if (!sideAnimation_) {
            sideAnimation_ = new QVariantAnimation(this);
            sideAnimation_->setDuration(220);
            QEasingCurve curve(QEasingCurve::BezierSpline);
            curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
            sideAnimation_->setEasingCurve(curve);
            connect(sideAnimation_, &QVariantAnimation::valueChanged, this,
                    [this](const QVariant& value) { sidePanel_->setFixedWidth(value.toInt()); });
        }
        sideAnimation_->stop();
        // Starts from the width on screen, not from the previous target. If a glide from 56 to 320
        // is reversed at 200, the new one runs from 200 back to 56 without a jump.
        sideAnimation_->setStartValue(sidePanel_->width());
        sideAnimation_->setEndValue(target);
        sideAnimation_->start();
    } else if (!sideAnimation_ || sideAnimation_->state() != QAbstractAnimation::Running ||
               sideAnimation_->endValue().toInt() != target) {
        if (sideAnimation_)
            sideAnimation_->stop();
        sidePanel_->setFixedWidth(target);
    }
    // Narrower than this the header keeps its room but shows nothing.
    const bool roomy = target >= kSideHeaderMinWidth;
    for (QWidget* piece : {static_cast<QWidget*>(transcriptTitle_), transcriptSidebar_->headerControls(),
                           static_cast<QWidget*>(sidePanelCollapse_)})
        piece->setVisible(roomy);
    transcriptSidebar_->refresh();
}

// Chooses the name text in order: loading, name with an error notice, plain name, and finally a
// fallback. It measures the label's present width, so it has to run again after a resize.
void ConversationPage::updateHeader()
{
    const AppTranslator tr = AppTranslator::of(this);
    const ConversationViewStateNotifier* v = view();
    const QString name = v ? v->state().patientName : QString();
    const QString notice = v ? v->state().patientNameNotice : QString();
    QString shown;
    // Loading hides a notice only as long as no name is known; once there is one, the cases below
    // apply even if loading goes on.
    if (loading_ && name.isEmpty()) {
        shown = tr.translate("conversation.loadingName");
    } else if (!notice.isEmpty()) {
        shown = tr.translateWith("conversation.patientNameWithError",
                                 {{"name", patientDisplayName(name.isEmpty() ? storedPatientName_ : name)},
                                  {"error", notice.size() > 20 ? notice.left(20) : notice}});
    } else if (!name.isEmpty()) {
        shown = patientDisplayName(name);
    } else {
        // A stored name that has not reached the view state yet means the record is still on its
        // way. Only without any stored name is this a new patient.
        shown = storedPatientName_.isEmpty() ? tr.translate("conversation.newPatient")
                                             : tr.translate("conversation.loadingName");
    }
    // The floor of 40 matches the label's minimum width and covers a call before the first layout.
    // The tooltip below keeps the full text.
    const QString elided = nameLabel_->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(nameLabel_->width(), 40));
    nameLabel_->setText(elided);
    nameLabel_->setToolTip(shown);
    consentBox_->setVisible(showConsentCheckbox_);
    updateGenderToggle();
    updatePatientTypeSelector();
}

void ConversationPage::updateGenderToggle()
{
    const ConversationViewStateNotifier* v = view();
    const std::optional<QString> gender = v ? v->state().patientGender : std::nullopt;
    // Whether the toggle shows depends on the gender and on the Word templates together, so this
    // must run again when either of them changes.
    genderToggle_->setVisible(showGenderSelector(gender, hasWordTemplates_));
    genderMale_->setSelected(GenderToggleSegment::selectedFor(gender.value_or(QString()), QStringLiteral("m")));
    genderFemale_->setSelected(GenderToggleSegment::selectedFor(gender.value_or(QString()), QStringLiteral("f")));
    genderToggle_->setEnabled(!isEditingLocked());
}

void ConversationPage::updateCardInputs()
{
    const ConversationViewStateNotifier* v = view();
    // Works on a copy of the current inputs and writes it back whole. Fields not set here keep
    // their values, so this method does not undo what other code has put there.
    SectionCardInputs inputs = cards_->inputs();
    inputs.readOnly = isEditingLocked();
    // The gender resolves the cards' gaps; the insurance decides which fee card shows.
    inputs.gender = v ? v->state().patientGender : std::nullopt;
    inputs.patientType = v ? v->state().patientType : PatientType::gkv;
    inputs.retryEnabled = canRecategorize();
    cards_->setInputs(inputs);
}

void ConversationPage::updatePatientTypeSelector()
{
    const ConversationViewStateNotifier* v = view();
    const PatientType type = v ? v->state().patientType : PatientType::gkv;
    // The selector matters only for fee categories, so it shows when at least one of the two is in
    // the template. As long as the categories are not loaded it stays hidden.
    const bool billing = categoryKeys_ && (categoryKeys_->contains(QStringLiteral("ebmleistung")) ||
                                           categoryKeys_->contains(QStringLiteral("privatleistung")));
    typeSelector_->setVisible(billing);
    // Clicking the button that is already checked unchecks it, since the pair has no group.
    // Setting both from the state puts the check back. setChecked does not emit clicked, so this
    // does not call the selector's handler again.
    typeGkv_->setChecked(type == PatientType::gkv);
    typePrivat_->setChecked(type == PatientType::privat);
}

// Updates the view state and the toggle at once and saves in the background, so the control reacts
// without waiting for the database. Without a patient id in the recording state the gender remains
// in the view state only.
void ConversationPage::setPatientGenderFromToggle(const QString& value)
{
    ConversationViewStateNotifier* v = view();
    if (!v)
        return;
    // A click on the selected gender clears it: with "m" set, another "m" gives no gender, while
    // "f" switches to "f".
    const std::optional<QString> next =
        v->state().patientGender == value ? std::nullopt : std::optional<QString>(value);
    v->setPatientGender(next);
    updateGenderToggle();
    const RecordingSessionController* controller = recording();
    const QString id = controller ? controller->state().patientId.value_or(QString()) : QString();
    if (id.isEmpty())
        return;
    bool ok = false;
    // The id must be a whole number. The save uses the number turned back into text, so "007"
    // addresses row "7".
    const qint64 number = id.toLongLong(&ok);
    if (!ok) {
        log(QStringLiteral("[PATIENT_GENDER] Error saving gender for ") + id + QStringLiteral(": not a row id"));
        return;
    }
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's own frame, whereas captures would vanish with the temporary lambda at the
    // first suspension. The page comes as a QPointer because it may be closed before the reply
    // arrives; the save itself does not need it.
    [](QPointer<ConversationPage> self, QString rowId, std::optional<QString> gender) -> QCoro::Task<void> {
        json::Object row;
        if (gender)
            row.set(QStringLiteral("patient_gender"), *gender);
        else
            row.set(QStringLiteral("patient_gender"), nullptr);
        PatientTables* tables = PatientTables::instance();
        if (!tables)
            co_return;
        const auto saved = co_await tables->updatePatient(rowId, std::move(row));
        if (saved)
            log(QStringLiteral("[PATIENT_GENDER] Saved gender=") + gender.value_or(QStringLiteral("null")) +
                QStringLiteral(" for patient ") + rowId);
        else {
            log(QStringLiteral("[PATIENT_GENDER] Error saving gender for ") + rowId + QStringLiteral(": ") +
                saved.error().toString());
            // The failure is logged in any case, but shown only if the page still exists and is on
            // screen. The null test has to come first.
            if (self && self->isVisible())
                showErrorSnackBar(self, AppTranslator::of(self).translate("error.save"));
        }
    }(QPointer<ConversationPage>(this), QString::number(number), next);
}

// Sets the type in the view state whatever the page's condition, and reports it as a usage event
// only for a visible page with a patient id.
void ConversationPage::setPatientTypeFromSelector(PatientType type)
{
    if (ConversationViewStateNotifier* v = view())
        v->setPatientType(type);
    // Needed even if the type did not change, because the click has already flipped the button's
    // check mark.
    updatePatientTypeSelector();
    if (!isVisible() || patientId_.isEmpty())
        return;
    reportPatientType();
}

void ConversationPage::reportPatientType()
{
    // Repeats the id check for callers other than the selector and adds the test for a page that
    // is shutting down.
    if (disposed_ || patientId_.isEmpty())
        return;
    const ConversationViewStateNotifier* v = view();
    const PatientType type = v ? v->state().patientType : PatientType::gkv;
    logUsageEvent(json::Object{{QStringLiteral("event_type"), QStringLiteral("patient_type_set")},
                               {QStringLiteral("patient_id"), patientId_},
                               {QStringLiteral("patient_type"),
                                type == PatientType::privat ? QStringLiteral("privat") : QStringLiteral("gkv")}});
}

// Rebuilds the whole menu from microphones_ and selectedMicrophone_, then icon and tooltip from
// the same two values. It has to run after either of them changes, since the check marks are not
// updated on their own.
void ConversationPage::rebuildMicrophoneMenu()
{
    const AppTranslator tr = AppTranslator::of(this);
    log(QStringLiteral("[MIC_SELECTOR] Building menu with %1 mics").arg(microphones_.size()));
    micMenu_->clear();
    QAction* header = micMenu_->addAction(tr.translate("microphone.header"));
    header->setEnabled(false);
    // The system default is offered only if at least one device was found. Otherwise the list
    // shows a disabled "not found" entry, while the test data entry stays available.
    if (!microphones_.isEmpty()) {
        QAction* system = micMenu_->addAction(tr.translate("microphone.systemDefault"));
        system->setObjectName(kSystemDefaultMicrophone);
        system->setCheckable(true);
        system->setChecked(!selectedMicrophone_);
        connect(system, &QAction::triggered, this, [this] { selectMicrophone(kSystemDefaultMicrophone); });
    }
    for (const InputDevice& device : std::as_const(microphones_)) {
        log(QStringLiteral("[MIC_SELECTOR] Adding menu item for: ") + device.label);
        QAction* item = micMenu_->addAction(device.label);
        item->setObjectName(QStringLiteral("microphone:") + device.id);
        item->setCheckable(true);
        item->setChecked(selectedMicrophone_ && selectedMicrophone_->id == device.id);
        // The device is captured by value, because the loop variable ends with the loop and
        // microphones_ may be replaced while the menu exists.
        connect(item, &QAction::triggered, this, [this, device] { selectMicrophone(QVariant::fromValue(device.id)); });
    }
    if (microphones_.isEmpty()) {
        QAction* none = micMenu_->addAction(tr.translate("microphone.notFound"));
        none->setEnabled(false);
    }
    micMenu_->addSeparator();
    QAction* sample = micMenu_->addAction(tr.translate("form.testData"));
    sample->setObjectName(QStringLiteral("testData"));
    connect(sample, &QAction::triggered, this, [this] { selectMicrophone(kSampleDataChoice); });

    // Crossed out only if nothing is selected and no device is listed. A selected device missing
    // from an empty list keeps the normal icon, and its label stays in the tooltip.
    const bool crossed = !selectedMicrophone_ && microphones_.isEmpty();
    micButton_->setIcon(theme::icon(crossed ? QStringLiteral("microphoneOff") : QStringLiteral("microphone"),
                                    crossed ? theme::kError : theme::kPrimary));
    micButton_->setToolTip(tr.translateWith(
        "microphone.tooltip",
        {{"device", selectedMicrophone_ ? selectedMicrophone_->label
                                        : (microphones_.isEmpty() ? tr.translate("microphone.notFound")
                                                                  : tr.translate("microphone.systemDefault"))}}));
    micButton_->setAccessibleName(micButton_->toolTip());
}

// Handles two kinds of choice: the int for the sample record, and a string for the system default
// or a device id. As a coroutine it can wait for the overwrite question without blocking the page,
// which is why the state is checked again afterwards.
QCoro::Task<void> ConversationPage::selectMicrophone(QVariant choice)
{
    QPointer<ConversationPage> self(this);
    if (choice.typeId() == QMetaType::Int && choice.toInt() == kSampleDataChoice) {
        PatientFormNotifier* form = holder();
        // The sample replaces the whole record, so it is refused while no record is loaded, while
        // the holder still has another patient's record, or while editing is locked.
        if (!form || form->patientId() != patientId_ || isEditingLocked()) {
            showSnackBar(this, AppTranslator::of(this).translate("conversation.recordNotLoaded"), SnackBarColour::orange);
            co_return;
        }
        if (form->state().hasAnyContent()) {
            // Marks the state of the record the question is about. It must be taken before the
            // dialog opens, as only then can a change made in the meantime be noticed.
            const RecordStamp asked(form);
            const AppTranslator tr = AppTranslator::of(this);
            auto* dialog = new QDialog(this);
            dialog->setObjectName(QStringLiteral("overwriteConfirmDialog"));
            dialog->setWindowTitle(tr.translate("form.overwriteConfirm.title"));
            auto* column = new QVBoxLayout(dialog);
            auto* text = new QLabel(tr.translate("form.overwriteConfirm.body"), dialog);
            text->setWordWrap(true);
            column->addWidget(text);
            auto* buttons = new QDialogButtonBox(dialog);
            buttons->addButton(tr.translate("common.cancel"), QDialogButtonBox::RejectRole);
            QPushButton* overwrite = buttons->addButton(tr.translate("form.overwriteConfirm.overwrite"),
                                                        QDialogButtonBox::AcceptRole);
            overwrite->setObjectName(QStringLiteral("overwrite"));
            connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
            connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
            column->addWidget(buttons);
            const int answer = co_await showDismissibleDialog(dialog);
            // The page can be destroyed or shut down while the dialog is open, so no member may be
            // touched before this test. In that case the dialog, a child of the page, goes with
            // it.
            if (!self || self->disposed_)
                co_return;
            dialog->deleteLater();
            // The holder is fetched again, as the earlier pointer may be outdated. The yes counts
            // only for the record that was asked about: another patient or a stamp that is no
            // longer current drops the answer without loading anything.
            form = holder();
            if (answer != QDialog::Accepted || !form || form->patientId() != patientId_ || !asked.isCurrentIn(form))
                co_return;
        }
        // A record without content gets here directly, with no question asked.
        form->loadFromRow(sampleConsultationRow());
        co_return;
    }
    Preferences* prefs = preferences();
    const QString value = choice.toString();
    if (value == kSystemDefaultMicrophone) {
        // No selection stands for the system default, both in memory and in the preferences, where
        // the key is removed.
        selectedMicrophone_.reset();
        if (prefs)
            prefs->remove(QStringLiteral("selected_mic_id"));
        log(QStringLiteral("[MIC_SELECTOR] Selected system default microphone"));
    } else {
        const auto found = std::find_if(microphones_.cbegin(), microphones_.cend(),
                                        [&](const InputDevice& d) { return d.id == value; });
        // An id that is no longer in the list changes nothing: the previous choice, the stored
        // preference and the menu stay as they are.
        if (found == microphones_.cend())
            co_return;
        selectedMicrophone_ = *found;
        if (prefs)
            prefs->setString(QStringLiteral("selected_mic_id"), found->id);
        log(QStringLiteral("[MIC_SELECTOR] Selected: ") + found->label);
    }
    // Moves the check mark and refreshes icon and tooltip for the new choice.
    rebuildMicrophoneMenu();
}

void ConversationPage::updateNoAudioIndicator()
{
    const RecordingSessionController* controller = recording();
    const NoAudioWarning* warning = noAudioWarning();
    const bool silent = controller && controller->state().silentAudioDetected;
    // Without a warning object the indicator counts as enabled; only an explicit switch-off hides
    // it during silence. showNoAudioNotice follows the same rule.
    noAudioIndicator_->setVisible(silent && (!warning || warning->enabled()));
}

// Reacts to each change of the controller: carries out a requested stop, announces silence once,
// and refreshes the recording bar.
void ConversationPage::onRecordingStateChanged()
{
    QPointer<RecordingSessionController> controller = recording();
    if (!controller || disposed_)
        return;
    // A copy, since the stop started below can change the controller's state before this method
    // ends. The remaining steps then all work with the same values.
    const RecordingStateData data = controller->state();
    if (data.pendingAction == RecordingAction::shouldStop) {
        log(QStringLiteral("[ConversationPage] Handling shouldStop action"));
        [](QPointer<RecordingSessionController> c) -> QCoro::Task<void> {
            // The request is cleared only after the stop has finished. The controller may be gone
            // by then, hence the second test on the guarded pointer.
            co_await c->stopRecording(false);
            if (c)
                c->setPendingAction(RecordingAction::none);
        }(controller);
    }
    const bool silent = data.silentAudioDetected;
    // Only the change from sound to silence opens the notice. The sequence no, yes, yes, no, yes
    // shows it twice, because the remembered value follows in both directions.
    if (silent && !lastSilentAudio_)
        showNoAudioNotice();
    lastSilentAudio_ = silent;
    updateRecordButton();
    updateNoAudioIndicator();
    // A recording aimed at a single field does not count as busy here; the dot lights only for a
    // recording of the whole consultation.
    const bool busy = data.state == RecordingState::recording && !data.targetFieldName;
    statusDot_->setState(busy ? StatusDotState::busy : StatusDotState::off);
    updateRecategorizeControls();
}

// Follows each change of the record: send area, transcript quality, failed saves, side panel. All
// but the send area is skipped while the holder has another patient's record, so no warning
// appears for the wrong patient.
void ConversationPage::onFormChanged()
{
    updateSendAreaLook();
    PatientFormNotifier* form = holder();
    if (!form || form->patientId() != patientId_)
        return;
    if (!audioQualityWarningShown_) {
        const int count = countUnclearMarkers(form->state().transcript);
        // Fires when the count crosses the threshold, for example from 12 to 16. The remembered
        // count has to be at or below 15, so a transcript already known to be above it does not
        // warn.
        if (count > kAudioQualityThreshold && audioQualityMarkerCount_ <= kAudioQualityThreshold) {
            log(QStringLiteral("[AUDIO_QUALITY] Quality threshold exceeded: %1 markers").arg(count));
            // Set before the warning is shown, so that a further change arriving meanwhile cannot
            // raise a second one. From then on the markers are no longer counted.
            audioQualityWarningShown_ = true;
            showAudioQualityWarning(count);
        }
        audioQualityMarkerCount_ = count;
    }
    // Whatever the warning above did, a failed save is always told: the doctor must know that her
    // text is not in the row yet.
    const bool failed = form->lastSaveFailed();
    // Reports the step from success to failure, not each failed attempt. After a save that works,
    // the next failure is reported again.
    if (failed && !lastSaveFailedSeen_ && isVisible()) {
        const AppTranslator tr = AppTranslator::of(this);
        showTitledNotice(this, SnackBar{.title = tr.translate("error.autoSave"),
                                        .message = tr.translate("conversation.saveFailed"),
                                        .colour = SnackBarColour::red,
                                        .errorIcon = true,
                                        .duration = std::chrono::seconds(5)});
    }
    lastSaveFailedSeen_ = failed;
    updateSidePanel();
    updateRecategorizeControls();
}

// The beep comes before the visibility test, so it sounds even when the page is hidden; the toast
// needs the visible page. The count is used for the log only.
void ConversationPage::showAudioQualityWarning(int count)
{
    log(QStringLiteral("[AUDIO_QUALITY] Showing UNKLAR warning: %1 markers").arg(count));
    QApplication::beep();
    log(QStringLiteral("[AUDIO_QUALITY] Played warning beep"));
    if (!isVisible())
        return;
    const AppTranslator tr = AppTranslator::of(this);
    showToast(this, Toast{.kind = ToastKind::warning,
                          .title = tr.translate("audioQuality.warningTitle"),
                          .description = tr.translate("audioQuality.warningDescription"),
                          .duration = std::chrono::seconds(5),
                          .entrance = ToastEntrance::fromTop});
}

void ConversationPage::showNoAudioNotice()
{
    // Switching the warning off on this device suppresses sound and dialog alike, and a hidden
    // page triggers neither. This differs from the audio quality warning, which still beeps.
    const NoAudioWarning* warning = noAudioWarning();
    if (warning && !warning->enabled()) {
        log(QStringLiteral("[AUDIO_QUALITY] No-audio cue suppressed (disabled on this device)"));
        return;
    }
    if (!isVisible())
        return;
    log(QStringLiteral("[AUDIO_QUALITY] Showing no-audio notice"));
    SoftCuePlayer::play();
    const AppTranslator tr = AppTranslator::of(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("noAudioDialog"));
    // Nothing holds on to this dialog, so each notice creates a new one, and accepting or
    // dismissing it deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr.translate("noAudio.title"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr.translate("noAudio.title"), dialog);
    title->setFont(theme::font(15, QFont::DemiBold));
    column->addWidget(title);
    auto* body = new QLabel(tr.translate("noAudio.body"), dialog);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* still = new QLabel(tr.translate("noAudio.stillRecording"), dialog);
    still->setFont(theme::font(13, QFont::DemiBold));
    column->addWidget(still);
    auto* ok = new QPushButton(tr.translate("noAudio.acknowledge"), dialog);
    ok->setObjectName(QStringLiteral("acknowledge"));
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(ok, 0, Qt::AlignRight);
    // The recording goes on behind it; a click outside closes it like the button.
    openDismissibleDialog(dialog);
}

}  // namespace nuvra
