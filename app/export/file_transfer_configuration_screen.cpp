/*
 * Lets the user edit, test, save and restore the exchange settings on one page. The page state
 * state_ is the single source: edit handlers write into it and call refresh(), which pushes the
 * state back into the widgets and decides which sections show. Inputs made in loops add a function
 * to refreshers_, so refresh() reaches them as well. build() must run before the first refresh(),
 * which uses the widgets untested. Saving, presets and cloud restore are coroutines that check
 * after a suspension whether the page still exists; stored_ tells them what the store held.
 */
#include "export/file_transfer_configuration_screen.h"

#include "export/export_settings_panel.h"
#include "export/gdt_file_watcher_service.h"
#include "integration/config_backup_trigger.h"
#include "integration/config_dialogs.h"
#include "integration/config_restore.h"
#include "integration/pvs_preset_store.h"
#include "integration/supabase_config_store.h"
#include "platform/config_paths.h"
#include "platform/json_values.h"
#include "platform/supabase/supabase_client.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/dialog_support.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include "export/documentation_export_service.h"
#include "export/export_strategy.h"
#include "platform/text_codec.h"
#include "platform/url_opener.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QUrl>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// Runs during static initialisation and makes the page reachable through the route table. The
// watcher reload is supplied here and not inside the page, so a page built with empty options
// saves without touching a watcher.
const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(kFileTransferConfigurationRoute),
                              [](const QVariant&) -> QWidget* {
                                  FileTransferScreenOptions options;
                                  options.reloadWatcher = [] { return GDTFileWatcherService::instance().reload(); };
                                  return new FileTransferConfigurationScreen(std::move(options));
                              });
    return true;
}();

const QString kLog = QStringLiteral("FileTransferConfigurationScreen: ");
constexpr int kMaxWidth = 1000;

// The label and format behind one selectable button. custom has no entry in the table below, which
// is why refresh() leaves all buttons unchecked for it.
struct FormatSegment {
    const char* label;
    FileTransferFormat format;
};
// The button id is the enumerator's number, not the position, so reordering this table moves the
// buttons without changing what they select.
const FormatSegment kSegments[] = {
    {"GDT", FileTransferFormat::gdt},         {"tomedo", FileTransferFormat::tomedo},
    {"Falkert", FileTransferFormat::isynetKelmon}, {"Interarzt", FileTransferFormat::interarzt},
    {"Medisoftware", FileTransferFormat::medisoftware}, {"PegaMed", FileTransferFormat::pegamed},
    {"S3", FileTransferFormat::s3},           {"DBI", FileTransferFormat::dbi},
};

// Index 0 is import, 1 export and 2 archive. build(), refresh() and browseFolder() rely on the
// same numbering for folders_ and for the fields of the state.
const char* const kFolderLabels[] = {"Import Folder", "Export Folder", "Archive Folder"};
const char* const kFolderHints[] = {"Folder to monitor for incoming files", "Folder to save exported files",
                                    "Folder to move processed files"};
// The position is the button id, so the order must match the button texts given to choice() in
// build(). The last entry, an empty text, belongs to the button "None".
const QStringList kImportExtensions{QStringLiteral(".gdt"), QStringLiteral(".txt"), QString()};
// Same rule as for the import list, but with ".xml" in second place: id 1 means ".xml" here and
// ".txt" there.
const QStringList kExportExtensions{QStringLiteral(".gdt"), QStringLiteral(".xml"), QStringLiteral(".txt"), QString()};
// The order matches encodingTexts in build(). A configuration may hold encodings that are not
// listed here, such as "ibm850"; indexOf() then gives -1, no radio button is checked, and the
// value stays until one is clicked.
const QStringList kEncodings{QStringLiteral("iso-8859-1"), QStringLiteral("utf-8")};

// Returns the frame and hands its layout out through body, so that callers add their rows there.
// titleLabel is for a heading whose text changes later, as on the identifiers card.
QFrame* card(QWidget* parent, const QString& title, QVBoxLayout** body, QLabel** titleLabel = nullptr)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("fileTransferCard"));
    // The selector ties the style to the frame's object name. Without it, Qt would pass the card's
    // look on to the widgets inside.
    frame->setStyleSheet(QStringLiteral("#fileTransferCard { %1 }").arg(theme::cardStyle()));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);
    auto* heading = new QLabel(title, frame);
    heading->setFont(theme::font(14, QFont::DemiBold));
    layout->addWidget(heading);
    if (titleLabel != nullptr) {
        *titleLabel = heading;
    }
    *body = layout;
    return frame;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without this, QLabel guesses whether a text is markup. Texts such as "<befehl>" or "&#10;"
    // have to appear as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// For notes and examples under a setting.
QLabel* italicLabel(const QString& text, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-style: italic;"));
    return label;
}

// Adds the caption and the input but connects nothing: the caller has to handle textEdited and
// give the field a line in refresh(), or it would neither store nor show a value.
QLineEdit* labelledField(QVBoxLayout* layout, QWidget* parent, const QString& label, const QString& hint,
                         QLabel** labelOut = nullptr)
{
    auto* caption = plainLabel(label, parent);
    layout->addWidget(caption);
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    edit->setStyleSheet(theme::inputStyle());
    layout->addWidget(edit);
    if (labelOut != nullptr) {
        *labelOut = caption;
    }
    return edit;
}

// GDT and BDT files break multiline text the same way.
QList<std::tuple<QString, QString, GdtMultilineMode>> gdtMultilineModes()
{
    return {{QStringLiteral("Separate Fields"), QStringLiteral("Each line becomes a separate GDT field entry"),
             GdtMultilineMode::separateFields},
            {QStringLiteral("Join with Double Space"),
             QStringLiteral("Join all lines with \"  \" (two spaces) into one field"),
             GdtMultilineMode::joinWithDoubleSpace}};
}

// A single choice whose buttons carry the value's index as id.
QButtonGroup* choice(QVBoxLayout* layout, QWidget* parent, const QString& label, const QStringList& texts)
{
    layout->addWidget(plainLabel(label, parent));
    auto* row = new QHBoxLayout;
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new QPushButton(texts.at(i), parent);
        button->setCheckable(true);
        button->setAutoDefault(false);
        group->addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch(1);
    layout->addLayout(row);
    return group;
}

// Checks the button of the index, or none: an exclusive group cannot show none checked, so its
// exclusivity is lifted while clearing.
void checkOnly(QButtonGroup* group, int index)
{
    // This silences the group, not its buttons. The group handlers on this page listen to
    // idClicked, which comes from clicks and not from setChecked().
    const QSignalBlocker blocker(group);
    // A negative index comes from indexOf() for a value without a button, for example a stored
    // import extension ".xml".
    if (index < 0) {
        group->setExclusive(false);
        for (QAbstractButton* button : group->buttons()) {
            button->setChecked(false);
        }
        group->setExclusive(true);
        return;
    }
    // An index beyond the buttons finds none and leaves the current choice alone.
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
    }
}

}  // namespace

// The order matters: refresh() writes into widgets that build() creates. The stored settings are
// not read here but in startPage().
FileTransferConfigurationScreen::FileTransferConfigurationScreen(FileTransferScreenOptions options, QWidget* parent)
    : AppPage(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("FileTransferConfigurationScreen"));
    build();
    refresh();
}

FileTransferConfigurationScreen::~FileTransferConfigurationScreen()
{
    *alive_ = false;
}

// A store given in the options wins over the global one. Null is a normal answer when neither
// exists: loading then keeps the state as it is, and saving reports "no settings store".
Preferences* FileTransferConfigurationScreen::preferences() const
{
    if (options_.preferences != nullptr) {
        return options_.preferences;
    }
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

// Creates the sections of the different formats once, from top to bottom. Switching the format
// later shows and hides them in refresh() and builds nothing new.
void FileTransferConfigurationScreen::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    titleBar_ = buildPageTitleBar(QStringLiteral("File Transfer Configuration"), kMaxWidth);
    outer->addWidget(titleBar_);
    // The order of adding fixes the indices refresh() uses: 0 is the progress page and 1 the form.
    stack_ = new QStackedWidget(this);
    auto* loading = new QWidget(stack_);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar(loading);
    // A range from 0 to 0 makes Qt show a busy bar instead of a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(200);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    stack_->addWidget(loading);

    const ScrollingColumn body = buildScrollingColumn(kMaxWidth, 24);
    stack_->addWidget(buildGradientPageBackground(body.scrollArea));
    outer->addWidget(stack_, 1);
    QWidget* column = body.column;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    layout->addWidget(plainLabel(QStringLiteral("Configure file transfer settings for medical documentation exchange. "
                                                "Select your EMR system format and customize import/export behavior."),
                                 column));
    // Filled by loadConfiguration() with what could not be read, and hidden again once a save has
    // succeeded.
    notice_ = plainLabel(QString(), column);
    notice_->setObjectName(QStringLiteral("fileTransferNotice"));
    notice_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
    notice_->hide();
    layout->addWidget(notice_);
    // Whether the banner shows depends on pvsPreset_, which loadConfiguration() fills when no
    // configuration is stored yet.
    presetBanner_ = new QFrame(column);
    presetBanner_->setObjectName(QStringLiteral("presetBanner"));
    {
        auto* banner = new QHBoxLayout(presetBanner_);
        banner->addWidget(plainLabel(QStringLiteral("Für Ihr Praxisverwaltungssystem liegt eine fertige "
                                                    "Übertragungs-Konfiguration bereit."),
                                     presetBanner_),
                          1);
        presetButton_ = new QPushButton(QStringLiteral("PVS-Einstellungen übernehmen"), presetBanner_);
        presetButton_->setAutoDefault(false);
        banner->addWidget(presetButton_);
        connect(presetButton_, &QPushButton::clicked, this, [this] { applyPreset(); });
    }
    layout->addWidget(presetBanner_);

    // 1. Transfer format.
    QVBoxLayout* section = nullptr;
    // section is reused: the card() calls that follow point it at the newest card, so a row lands
    // in whichever card was made last before it.
    layout->addWidget(card(column, QStringLiteral("Transfer Format"), &section));
    section->addWidget(plainLabel(QStringLiteral("Select Transfer Format"), column));
    auto* segments = new QHBoxLayout;
    formats_ = new QButtonGroup(this);
    for (const FormatSegment& segment : kSegments) {
        auto* button = new QPushButton(QString::fromLatin1(segment.label), column);
        button->setCheckable(true);
        button->setAutoDefault(false);
        // The enumerator's number serves as id, so the click handler can cast it back and
        // refresh() can pass the format to checkOnly().
        formats_->addButton(button, int(segment.format));
        segments->addWidget(button);
    }
    segments->addStretch(1);
    section->addLayout(segments);
    description_ = plainLabel(QString(), column);
    section->addWidget(description_);
    // A click on the button that is already checked arrives here too, so selectFormat() also runs
    // for the format in use.
    connect(formats_, &QButtonGroup::idClicked, this,
            [this](int id) { selectFormat(static_cast<FileTransferFormat>(id)); });

    // 2. Directories.
    layout->addWidget(card(column, QStringLiteral("Directory Configuration"), &section));
    for (int i = 0; i < 3; ++i) {
        section->addWidget(plainLabel(QString::fromLatin1(kFolderLabels[i]), column));
        auto* row = new QHBoxLayout;
        auto* edit = new QLineEdit(column);
        edit->setPlaceholderText(QString::fromLatin1(kFolderHints[i]));
        edit->setStyleSheet(theme::inputStyle());
        auto* browse = new QToolButton(column);
        browse->setText(QStringLiteral("…"));
        browse->setToolTip(QStringLiteral("Browse"));
        row->addWidget(edit, 1);
        row->addWidget(browse);
        section->addLayout(row);
        folders_.append(edit);
        browse_.append(browse);
        // textEdited comes from typing and not from setText(), so the refresh() called here cannot
        // start this handler again. The row number is captured by value and picks the field of the
        // state.
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            (i == 0 ? state_.importFolder : i == 1 ? state_.exportFolder : state_.archiveFolder) = text;
            refresh();
        });
        // browseFolder() is a coroutine and its task is dropped here. QCoro starts it at once and
        // lets it run on, so the click handler returns while the dialog is still open.
        connect(browse, &QToolButton::clicked, this, [this, i] { browseFolder(i); });
    }

    // 3. Common settings.
    layout->addWidget(card(column, QStringLiteral("Common Settings"), &section));
    filePrefix_ = labelledField(section, column, QStringLiteral("Import File Prefix"),
                                QStringLiteral("Prefix for incoming files (e.g., GDT, MEDATIX)"));
    importExtensions_ = choice(section, column, QStringLiteral("Import File Extension"),
                               {QStringLiteral(".gdt"), QStringLiteral(".txt"), QStringLiteral("None")});
    importPattern_ = plainLabel(QString(), column);
    section->addWidget(plainLabel(QStringLiteral("Import Pattern"), column));
    section->addWidget(importPattern_);
    exportPrefix_ = labelledField(section, column, QStringLiteral("Export Prefix"),
                                  QStringLiteral("Prefix for exported filenames (e.g., NUVRA)"));
    exportExtensions_ = choice(section, column, QStringLiteral("Export File Extension"),
                               {QStringLiteral(".gdt"), QStringLiteral(".xml"), QStringLiteral(".txt"), QStringLiteral("None")});
    filenamePreview_ = plainLabel(QString(), column);
    section->addWidget(plainLabel(QStringLiteral("Filename Preview"), column));
    section->addWidget(filenamePreview_);
    // A widget of its own, so that refresh() can hide the caption and radio buttons together for
    // tomedo, whose panel reports its encoding through encodingChanged.
    encodingRow_ = new QWidget(column);
    auto* encodingLayout = new QVBoxLayout(encodingRow_);
    encodingLayout->setContentsMargins(0, 0, 0, 0);
    encodingLayout->addWidget(plainLabel(QStringLiteral("File Encoding"), encodingRow_));
    encodings_ = new QButtonGroup(this);
    const QStringList encodingTexts{QStringLiteral("ISO-8859-1 · Latin-1 (German standard)"),
                                    QStringLiteral("UTF-8 · Universal encoding")};
    for (int i = 0; i < encodingTexts.size(); ++i) {
        auto* radio = new QRadioButton(encodingTexts.at(i), encodingRow_);
        encodings_->addButton(radio, i);
        encodingLayout->addWidget(radio);
    }
    section->addWidget(encodingRow_);
    connect(filePrefix_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.filePrefix = text;
        refresh();
    });
    connect(exportPrefix_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.exportPrefix = text;
        refresh();
    });
    // value() gives an empty text for an unknown id, which is also the value of "None". The ids
    // here run from 0 to 2 and so stay within the list.
    connect(importExtensions_, &QButtonGroup::idClicked, this, [this](int id) {
        state_.importExtension = kImportExtensions.value(id);
        refresh();
    });
    connect(exportExtensions_, &QButtonGroup::idClicked, this, [this](int id) {
        state_.exportExtension = kExportExtensions.value(id);
        refresh();
    });
    connect(encodings_, &QButtonGroup::idClicked, this, [this](int id) {
        state_.encoding = kEncodings.value(id);
        refresh();
    });

    // 4.-6. The identifiers of the GDT family; their titles, labels and hints follow the format.
    idsCard_ = card(column, QString(), &section, &idsTitle_);
    // Title, captions and hints start empty because tomedo, the GDT and the BDT formats share
    // these two inputs; refresh() fills in the wording of the current format.
    receiver_ = labelledField(section, idsCard_, QString(), QString(), &receiverLabel_);
    sender_ = labelledField(section, idsCard_, QString(), QString(), &senderLabel_);
    satzartRow_ = new QWidget(idsCard_);
    auto* satzartLayout = new QVBoxLayout(satzartRow_);
    satzartLayout->setContentsMargins(0, 0, 0, 0);
    satzart_ = labelledField(satzartLayout, satzartRow_, QStringLiteral("Satzart (Record Type)"),
                             QStringLiteral("Default: 6310"));
    section->addWidget(satzartRow_);
    // Both blocks of extra settings are built into the same card. refresh() shows at most one of
    // them, since no format belongs to both groups.
    gdtExtras_ = new QWidget(idsCard_);
    gdtExtras_->setObjectName(QStringLiteral("gdtSettings"));
    buildGdtExtras(gdtExtras_);
    section->addWidget(gdtExtras_);
    bdtExtras_ = new QWidget(idsCard_);
    bdtExtras_->setObjectName(QStringLiteral("bdtSettings"));
    buildBdtExtras(bdtExtras_);
    section->addWidget(bdtExtras_);
    layout->addWidget(idsCard_);
    // The panel reports changes through these two callbacks instead of writing into the state.
    // refresh() then hands the new values back to it through showSettings(), so it follows the
    // same round trip as the other inputs.
    ExportSettingsPanel::Callbacks panelCallbacks;
    panelCallbacks.settingsChanged = [this](TomedoExportSettings settings) {
        state_.tomedoSettings = std::move(settings);
        refresh();
    };
    panelCallbacks.encodingChanged = [this](QString encoding) {
        state_.encoding = std::move(encoding);
        refresh();
    };
    tomedoPanel_ = new ExportSettingsPanel(panelCallbacks, column);
    layout->addWidget(tomedoPanel_);
    medisoftwareCard_ = buildMedisoftwareCard(column);
    layout->addWidget(medisoftwareCard_);
    pegamedCard_ = buildPegamedCard(column);
    layout->addWidget(pegamedCard_);
    connect(receiver_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.receiverId = text;
        refresh();
    });
    connect(sender_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.senderId = text;
        refresh();
    });
    connect(satzart_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.satzart = text;
        refresh();
    });

    // 7. Save.
    save_ = new QPushButton(column);
    // The button has no text yet: retranslate() writes it, because it depends on the language and
    // on whether a save is running.
    save_->setAutoDefault(false);
    save_->setStyleSheet(theme::filledButtonStyle());
    layout->addWidget(save_, 0, Qt::AlignLeft);
    connect(save_, &QPushButton::clicked, this, [this] { saveConfiguration(); });
    // Filled by retranslate() from emptyFolders_, separately from notice_, which reports on
    // reading the stored settings.
    sendReadiness_ = plainLabel(QString(), column);
    sendReadiness_->setObjectName(QStringLiteral("sendReadinessNotice"));
    sendReadiness_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
    sendReadiness_->hide();
    layout->addWidget(sendReadiness_);
    // 8. Test export.
    testCard_ = buildTestExportCard(column);
    layout->addWidget(testCard_);
    // 9. Cloud sync.
    QVBoxLayout* cloud = nullptr;
    cloudCard_ = card(column, QStringLiteral("Cloud Sync"), &cloud);
    cloudText_ = plainLabel(QString(), cloudCard_);
    cloud->addWidget(cloudText_);
    restoreButton_ = new QPushButton(QStringLiteral("Restore from Cloud"), cloudCard_);
    restoreButton_->setAutoDefault(false);
    cloud->addWidget(restoreButton_, 0, Qt::AlignLeft);
    connect(restoreButton_, &QPushButton::clicked, this, [this] { restoreCloudBackup(); });
    layout->addWidget(cloudCard_);
    // Takes up the spare height at the bottom, so the cards keep their own height and stay at the
    // top.
    layout->addStretch(1);
}

namespace {

// The static inside the function is created at first use, so the setter below also works while
// other static objects are still being initialised.
std::function<PatientFormData()>& sampleSlot()
{
    static std::function<PatientFormData()> sample;
    return sample;
}

}  // namespace

// Sets a source shared by the pages of the process. An open page picks it up at its next
// refresh(), which asks sampleRecord() anew. Passing an empty function removes the source again.
void setFileTransferSampleRecord(std::function<PatientFormData()> sample)
{
    sampleSlot() = std::move(sample);
}

// The option wins over the shared source. Without either there is no record, and refresh() hides
// the test card. Since refresh() calls this too, the sample function runs on each keystroke on the
// page and has to be quick.
std::optional<PatientFormData> FileTransferConfigurationScreen::sampleRecord() const
{
    if (options_.sampleRecord) {
        return options_.sampleRecord();
    }
    if (sampleSlot()) {
        return sampleSlot()();
    }
    return std::nullopt;
}

// Builds the inputs, the button and two result areas. Which area shows is decided in refresh()
// from testMessage_ and testError_, so testExport() sets values and touches no widget.
QFrame* FileTransferConfigurationScreen::buildTestExportCard(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QFrame* frame = card(parent, QStringLiteral("Test Export"), &layout);
    layout->addWidget(plainLabel(
        QStringLiteral("Generate a test export file with mock patient data to verify your configuration."), frame));
    layout->addWidget(plainLabel(QStringLiteral("Test Patient Data"), frame));
    // Pointers to members tie a caption to its field in the state, so one loop can build and
    // connect the four inputs.
    const std::pair<const char*, QString FileTransferPageState::*> fields[] = {
        {"Patient ID", &FileTransferPageState::testPatientId},
        {"Date of Birth (DD.MM.YYYY)", &FileTransferPageState::testDateOfBirth},
        {"Lastname", &FileTransferPageState::testLastname},
        {"Firstname", &FileTransferPageState::testFirstname}};
    auto* grid = new QGridLayout;
    int index = 0;
    for (const auto& [label, item] : fields) {
        auto* holder = new QWidget(frame);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(plainLabel(QString::fromLatin1(label), holder));
        QLineEdit* edit = boundField(holder, QString(), [this, member = item]() -> QString* { return &(state_.*member); });
        holderLayout->addWidget(edit);
        testFields_.append(edit);
        // Fills two columns row by row: index 0 and 1 go into the first row, and index 2, the last
        // name, starts the second at row 1, column 0.
        grid->addWidget(holder, index / 2, index % 2);
        ++index;
    }
    layout->addLayout(grid);
    testButton_ = new QPushButton(QStringLiteral("Test Export"), frame);
    testButton_->setAutoDefault(false);
    connect(testButton_, &QPushButton::clicked, this, [this] { testExport(); });
    layout->addWidget(testButton_, 0, Qt::AlignLeft);
    testSuccess_ = new QWidget(frame);
    auto* successLayout = new QVBoxLayout(testSuccess_);
    successLayout->setContentsMargins(0, 0, 0, 0);
    testMessageLabel_ = plainLabel(QString(), testSuccess_);
    testMessageLabel_->setObjectName(QStringLiteral("testExportMessage"));
    testMessageLabel_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    testMessageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    successLayout->addWidget(testMessageLabel_);
    auto* buttons = new QHBoxLayout;
    auto* openFolder = new QPushButton(QStringLiteral("Open Folder"), testSuccess_);
    auto* viewFile = new QPushButton(QStringLiteral("View File"), testSuccess_);
    openFolder->setObjectName(QStringLiteral("openFolder"));
    viewFile->setObjectName(QStringLiteral("viewFile"));
    for (QPushButton* button : {openFolder, viewFile}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    successLayout->addLayout(buttons);
    connect(openFolder, &QPushButton::clicked, this, &FileTransferConfigurationScreen::openExportFolder);
    connect(viewFile, &QPushButton::clicked, this, &FileTransferConfigurationScreen::viewTestFile);
    layout->addWidget(testSuccess_);
    testErrorLabel_ = plainLabel(QString(), frame);
    testErrorLabel_->setObjectName(QStringLiteral("testExportError"));
    testErrorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    layout->addWidget(testErrorLabel_);
    return frame;
}

// Exports the sample record with the settings as they stand on the page, saved or not. For formats
// other than tomedo the lambda writes one file itself. For tomedo it makes the checks and returns
// an empty list, and the files are written after it.
QCoro::Task<void> FileTransferConfigurationScreen::testExport()
{
    // A click during a running test is ignored. refresh() also disables the button, but this test
    // holds for callers other than the button too.
    if (testExporting_) {
        co_return;
    }
    // The page may be closed while the tomedo files are being written. The pointer then turns
    // null, which can still be asked when the page itself is gone.
    QPointer<FileTransferConfigurationScreen> self(this);
    testExporting_ = true;
    // The results of the previous run go first, so that an old success cannot stand beside a new
    // error and "View File" cannot open an earlier file.
    testMessage_.reset();
    testError_.reset();
    lastTestPath_.reset();
    refresh();
    // Gathers the many early exits into one result: a list of paths, an error text, or an empty
    // list that stands for tomedo. Writing those files needs co_await, which belongs in the
    // surrounding coroutine and not in this plain lambda.
    const auto outcome = [this]() -> std::expected<QStringList, QString> {
        const std::optional<PatientFormData> sample = sampleRecord();
        if (!sample) {
            return std::unexpected(QStringLiteral("no sample documentation"));
        }
        const FileTransferConfiguration configuration = state_.collectConfiguration();
        // The patient's data is added to a copy. saveConfiguration() collects its own
        // configuration from the state, so the test patient does not end up in the stored
        // settings.
        json::Object settings = configuration.formatSettings;
        settings.set(QStringLiteral("dateOfBirth"), stripDots(state_.testDateOfBirth));
        settings.set(QStringLiteral("lastname"), state_.testLastname);
        settings.set(QStringLiteral("firstname"), state_.testFirstname);
        auto strategy = createExportStrategy(configuration.format);
        if (!strategy) {
            return std::unexpected(strategy.error().message);
        }
        auto files = (*strategy)->buildFiles(configuration.encoding, settings, *sample, state_.testPatientId);
        if (!files) {
            return std::unexpected(files.error().message);
        }
        // A writer may succeed with no files. Refusing that here gives the user a reason, keeps
        // the empty list free to mean tomedo, and makes sure front() below has an element.
        if (files->isEmpty()) {
            return std::unexpected(QStringLiteral("Nothing to export: every category is empty or disabled"));
        }
        const bool tomedo = configuration.format == FileTransferFormat::tomedo;
        // The prefix is checked for all formats. For tomedo an empty extension is passed in place
        // of the configured one.
        if (auto named = DocumentationExportService::checkFileNameParts(
                configuration.exportPrefix, tomedo ? QString() : configuration.exportExtension);
            !named) {
            return std::unexpected(named.error().message);
        }
        // mkpath() creates missing parent folders as well and succeeds when the folder is already
        // there, so repeated tests pass this step.
        if (!QDir().mkpath(configuration.exportFolder)) {
            return std::unexpected(QStringLiteral("The export folder cannot be created: ") + configuration.exportFolder);
        }
        const TextCodec& codec = textCodecForEncoding(configuration.encoding);
        if (configuration.format != FileTransferFormat::tomedo) {
            // Written like every export: under a free name, never replacing a file, never seen half-written.
            auto path = DocumentationExportService::writeExportBytes(codec.encode(files->front().content),
                                                                     configuration.exportExtension,
                                                                     configuration.exportFolder, configuration.exportPrefix);
            if (!path) {
                return std::unexpected(path.error().message);
            }
            return QStringList{*path};
        }
        return QStringList();
    }();
    std::expected<QStringList, QString> written = outcome;
    // tomedo's numbered files come from the export's own writer.
    if (written && written->isEmpty()) {
        const FileTransferConfiguration configuration = state_.collectConfiguration();
        json::Object settings = configuration.formatSettings;
        settings.set(QStringLiteral("dateOfBirth"), stripDots(state_.testDateOfBirth));
        settings.set(QStringLiteral("lastname"), state_.testLastname);
        settings.set(QStringLiteral("firstname"), state_.testFirstname);
        auto strategy = createExportStrategy(configuration.format);
        auto files = (*strategy)->buildFiles(configuration.encoding, settings, *sampleRecord(), state_.testPatientId);
        DocumentationExportService service(DocumentationExportService::Options{});
        const QList<ExportFileContent> contents = files.value_or(QList<ExportFileContent>{});
        auto tomedo = co_await service.writeTomedoFiles(textCodecForEncoding(configuration.encoding), configuration,
                                                        contents);
        // The members used from here on belong to the page, which may have been closed during the
        // await.
        if (!self) {
            co_return;
        }
        written = tomedo ? std::expected<QStringList, QString>(*tomedo)
                         : std::expected<QStringList, QString>(std::unexpected(tomedo.error().message));
    }
    testExporting_ = false;
    // Catches an error as well as a writer that reports success without a path. This also
    // guarantees that first() and last() below have an element.
    if (!written || written->isEmpty()) {
        testError_ = QStringLiteral("Export failed: ") + (written ? QStringLiteral("nothing was written") : written.error());
        refresh();
        co_return;
    }
    lastTestPath_ = written->last();
    const QFileInfo last(*lastTestPath_);
    // Bytes to kilobytes with two decimals: 1536 bytes show as "1.50", and a file that cannot be
    // found shows as "0.00".
    const QString size = QString::number(last.exists() ? double(last.size()) / 1024.0 : 0.0, 'f', 2);
    // A single path gets the short wording. Several are listed one per line, and the size then
    // refers to the last one, the file "View File" opens.
    if (written->size() == 1) {
        testMessage_ = QStringLiteral("Success! Test file created:\n") + written->first() + QStringLiteral("\n\nSize: ") + size
                       + QStringLiteral(" KB");
    } else {
        testMessage_ = QStringLiteral("Success! ") + QString::number(written->size())
                       + QStringLiteral(" files written in sequence:\n") + written->join(QLatin1Char('\n'))
                       + QStringLiteral("\n\nLast file size: ") + size + QStringLiteral(" KB");
    }
    refresh();
}

void FileTransferConfigurationScreen::openExportFolder()
{
    // The folder as it stands on the page at this moment, saved or not. Without one there is
    // nothing to open.
    const QString folder = state_.exportFolder;
    if (folder.isEmpty()) {
        return;
    }
    // A file address of the absolute path: a text such as "-x" can never become an option.
    UrlOpener& opener = options_.opener != nullptr ? *options_.opener : UrlOpener::instance();
    opener.open(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}

void FileTransferConfigurationScreen::viewTestFile()
{
    // Set by the last successful test and cleared when a new one starts, so it can be empty.
    if (!lastTestPath_) {
        return;
    }
    // A read-only viewer in the file's own charset: a .gdt file has no text application of its own here.
    QFile file(*lastTestPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const auto text = textCodecForEncoding(state_.encoding).decode(file.readAll());
    auto* viewer = new QDialog(this);
    viewer->setObjectName(QStringLiteral("testFileViewer"));
    // Nothing keeps a pointer to the viewer, so it has to delete itself when closed. Otherwise
    // closed viewers would pile up as children of the page.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle(QFileInfo(*lastTestPath_).fileName());
    auto* layout = new QVBoxLayout(viewer);
    auto* edit = new QPlainTextEdit(viewer);
    edit->setReadOnly(true);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // When decoding gives no text the viewer still opens, but empty.
    edit->setPlainText(text.value_or(QString()));
    layout->addWidget(edit);
    viewer->resize(700, 500);
    // open() returns at once and blocks just the parent window, so no nested event loop runs
    // inside this handler.
    viewer->open();
}

// Makes an input tied to a text in the state. The target is looked up through item at each
// keystroke and each refresh(), not kept as a pointer, because a pointer into a list of the state
// would dangle once that list is rebuilt. item may return null; typed text then goes nowhere.
QLineEdit* FileTransferConfigurationScreen::boundField(QWidget* parent, const QString& hint,
                                                       std::function<QString*()> item)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    edit->setStyleSheet(theme::inputStyle());
    connect(edit, &QLineEdit::textEdited, this, [this, item](const QString& text) {
        if (QString* target = item()) {
            *target = text;
        }
        refresh();
    });
    // The opposite direction, from the state to the input, run by refresh(). Without a target the
    // input keeps its text.
    refreshers_.push_back([this, edit, item] {
        if (QString* target = item()) {
            setText(edit, *target);
        }
    });
    return edit;
}

// One mapping row: a check box for whether the section is exported, its caption and the field id.
// gdt picks the list in the state and key the entry in it.
QWidget* FileTransferConfigurationScreen::mappingRow(QWidget* parent, const QString& label, const QString& note,
                                                     bool gdt, const QString& key)
{
    const auto find = [this, gdt, key]() -> FileTransferMappingRow* {
        // Both operands are members of the state, so the loop runs over the chosen list itself and
        // the returned pointer addresses the real row, not a copy.
        for (FileTransferMappingRow& row : gdt ? state_.gdtMappings : state_.bdtMappings) {
            if (row.key == key) {
                return &row;
            }
        }
        return nullptr;
    };
    auto* row = new QWidget(parent);
    // The GDT and BDT blocks both contain rows such as "mappingRow_history". A search by this name
    // has to start at "gdtSettings" or "bdtSettings" to find the right one.
    row->setObjectName(QStringLiteral("mappingRow_") + key);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* box = new QCheckBox(row);
    box->setToolTip(label);
    box->setAccessibleName(label);
    auto* caption = plainLabel(note.isEmpty() ? label : label + QStringLiteral(" (") + note + QStringLiteral(")"), row);
    // The box's label stands beside it; screen readers and tooltips get it on the box itself.
    box->setAccessibleName(caption->text());
    box->setToolTip(caption->text());
    auto* arrow = new QLabel(QStringLiteral("→"), row);
    // Missing rows are passed on as null, which boundField() accepts.
    QLineEdit* field = boundField(row, QString(), [find]() -> QString* {
        FileTransferMappingRow* r = find();
        return r == nullptr ? nullptr : &r->fieldId;
    });
    field->setObjectName(QStringLiteral("fieldId"));
    field->setAlignment(Qt::AlignCenter);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    field->setMaximumWidth(90);
    line->addWidget(box);
    line->addWidget(caption, 1);
    line->addWidget(arrow);
    line->addWidget(field);
    connect(box, &QCheckBox::toggled, this, [this, find](bool on) {
        if (FileTransferMappingRow* r = find()) {
            r->enabled = on;
        }
        refresh();
    });
    refreshers_.push_back([find, box, caption, arrow, field] {
        const FileTransferMappingRow* r = find();
        // A key that is missing from the list counts as on: the box is checked and the field
        // enabled, although edits have no target.
        const bool on = r == nullptr || r->enabled;
        // setChecked() emits toggled, and the handler above answers with refresh(). Without the
        // blocker a refresh could start another one from within itself.
        const QSignalBlocker blocker(box);
        box->setChecked(on);
        // The id stays as typed while the row is off, only greyed.
        field->setEnabled(on);
        caption->setEnabled(on);
        arrow->setEnabled(on);
    });
    return row;
}

// One template serves the multiline enums of the different formats. entries gives title,
// explanation and value in button order, and item points to the field of the state that holds the
// choice.
template <typename Mode>
QWidget* FileTransferConfigurationScreen::multilineChoice(QWidget* parent,
                                                          const QList<std::tuple<QString, QString, Mode>>& entries,
                                                          Mode FileTransferPageState::*item)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("multilineChoice"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = plainLabel(QStringLiteral("Multiline Text Handling"), box);
    heading->setFont(theme::font(12, QFont::DemiBold));
    layout->addWidget(heading);
    layout->addWidget(plainLabel(QStringLiteral("How to handle line breaks in text fields"), box));
    auto* group = new QButtonGroup(box);
    QList<Mode> values;
    for (const auto& [title, explanation, value] : entries) {
        auto* radio = new QRadioButton(title, box);
        // The size before appending is the index the value is about to get, so the button with id
        // 0 belongs to values[0], and so on.
        group->addButton(radio, int(values.size()));
        values.append(value);
        layout->addWidget(radio);
        auto* detail = plainLabel(explanation, box);
        detail->setStyleSheet(QStringLiteral("color: %1; margin-left: 24px;").arg(theme::kSecondaryText.name()));
        layout->addWidget(detail);
    }
    connect(group, &QButtonGroup::idClicked, this, [this, values, item](int id) {
        state_.*item = values.value(id);
        refresh();
    });
    // A mode that is not among the entries gives -1, and then no radio button is checked.
    refreshers_.push_back([this, group, values, item] { checkOnly(group, int(values.indexOf(state_.*item))); });
    return box;
}

// Fills the block that gdt and isynetKelmon share. The widgets are made once; what depends on the
// settings, such as the examples and the visible ICD fields, is left to functions added to
// refreshers_.
void FileTransferConfigurationScreen::buildGdtExtras(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        multilineChoice<GdtMultilineMode>(parent, gdtMultilineModes(), &FileTransferPageState::gdtMultilineMode));
    layout->addWidget(plainLabel(QStringLiteral("Field Mappings"), parent));
    // The first text is the key of the mapping, the second its caption. "icd" is missing from this
    // table and the next because its field id belongs to the ICD export mode further down.
    const std::pair<const char*, const char*> main[] = {{"history", "Anamnese"},
                                                        {"findings", "Befund"},
                                                        {"recommendation", "Empfehlung"},
                                                        {"ebmleistung", "EBM Leistungen"},
                                                        {"privatleistung", "Privatleistungen"}};
    for (const auto& [key, label] : main) {
        // The true selects the GDT list of the state; buildBdtExtras() passes false for the other
        // one.
        layout->addWidget(mappingRow(parent, QString::fromUtf8(label), QString(), true, QString::fromLatin1(key)));
    }
    // The position is the button id: 0 for the comma, 1 for the hyphen.
    const QStringList separatorValues{QStringLiteral(","), QStringLiteral("-")};
    QButtonGroup* separators = choice(layout, parent, QStringLiteral("Leistungen-Trennzeichen:"),
                                      {QStringLiteral("Komma (,)"), QStringLiteral("Bindestrich (-)")});
    auto* separatorExample = italicLabel(QString(), parent);
    separatorExample->setObjectName(QStringLiteral("separatorExample"));
    layout->addWidget(separatorExample);
    connect(separators, &QButtonGroup::idClicked, this, [this, separatorValues](int id) {
        state_.codeSeparator = separatorValues.value(id);
        refresh();
    });
    // A separator other than these two checks no button, while the example falls back to the comma
    // form.
    refreshers_.push_back([this, separators, separatorValues, separatorExample] {
        checkOnly(separators, int(separatorValues.indexOf(state_.codeSeparator)));
        separatorExample->setText(state_.codeSeparator == QLatin1String("-")
                                      ? QStringLiteral("Isynet-Format: 09210-09211-09212")
                                      : QStringLiteral("Standard-Format: 09210,09211,09212"));
    });
    layout->addWidget(plainLabel(QStringLiteral("Weitere Felder"), parent));
    layout->addWidget(italicLabel(QStringLiteral("Diese Felder sind standardmassig deaktiviert"), parent));
    const std::pair<const char*, const char*> further[] = {{"procedures", "Medizintechnik/Funktionsdiagnostik"},
                                                           {"ultrasound", "Sonographie"},
                                                           {"opIndikation", "OP Indikation"},
                                                           {"therapy", "Therapie"},
                                                           {"roentgen", "Rontgen"},
                                                           {"allergies", "Allergien"},
                                                           {"rezept", "Rezept"}};
    for (const auto& [key, label] : further) {
        layout->addWidget(mappingRow(parent, QString::fromUtf8(label), QString(), true, QString::fromLatin1(key)));
    }

    layout->addWidget(plainLabel(QStringLiteral("ICD Exportmodus"), parent));
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(plainLabel(QStringLiteral("Modus:"), parent));
    auto* mode = new QComboBox(parent);
    mode->setObjectName(QStringLiteral("icdExportMode"));
    // Stored values and shown names run in parallel: index 1 is stored as "simple_split" and shown
    // as "ICD + Diagnosetexte". A new mode needs an entry in both lists.
    const QStringList modeValues{QStringLiteral("icd_only"), QStringLiteral("simple_split"), QStringLiteral("full_bdt_split")};
    mode->addItems({QStringLiteral("Nur ICD"), QStringLiteral("ICD + Diagnosetexte"), QStringLiteral("Volle BDT Trennung")});
    modeRow->addWidget(mode);
    modeRow->addStretch(1);
    layout->addLayout(modeRow);
    // activated is emitted when the user picks an entry, even the current one, and not by
    // setCurrentIndex(), so the refresher below does not come back through here.
    connect(mode, &QComboBox::activated, this, [this, modeValues](int index) {
        if (index >= 0 && index < modeValues.size()) {
            state_.icdExportMode = modeValues.at(index);
        }
        refresh();
    });
    // In the modes "icd_only" and "simple_split" the field id of the codes is the "icd" entry of
    // the GDT mappings. Two inputs edit this one value, but at most one of them shows at a time.
    const auto icdRow = [this]() -> QString* { return mappingField(QStringLiteral("icd")); };
    // Makes a lookup for one entry of icdFieldIds. The inner function keeps the bare pointer key,
    // which works because the callers pass string literals; a temporary text would be gone by the
    // time the lookup runs.
    const auto icdField = [this](const char* key) {
        return [this, key]() -> QString* {
            for (auto& [k, v] : state_.icdFieldIds) {
                if (k == QLatin1String(key)) {
                    return &v;
                }
            }
            return nullptr;
        };
    };
    // One ICD input: its caption, its placeholder, the lookup of the text it edits and the export
    // mode in which it shows.
    struct ModeField {
        const char* label;
        const char* hint;
        std::function<QString*()> item;
        QString mode;
    };
    // One input shows in "icd_only", two in "simple_split" and four in "full_bdt_split". The
    // numbers are placeholders; the actual ids come from the lookups.
    const std::vector<ModeField> modeFields{
        {"ICD FK", "6331", icdRow, QStringLiteral("icd_only")},
        {"ICD Codes FK", "6331", icdRow, QStringLiteral("simple_split")},
        {"Diagnosetexte FK", "6000", icdField("diagnosetexteField"), QStringLiteral("simple_split")},
        {"Basiscode FK", "6001", icdField("bdtBaseCodeField"), QStringLiteral("full_bdt_split")},
        {"Diagnosesicherheit FK", "6003", icdField("bdtCertaintyField"), QStringLiteral("full_bdt_split")},
        {"Seitenlokalisation FK", "6004", icdField("bdtLateralityField"), QStringLiteral("full_bdt_split")},
        {"Diagnoseerlaeuterung FK", "6006", icdField("bdtDescriptionField"), QStringLiteral("full_bdt_split")},
    };
    auto* fieldsRow = new QHBoxLayout;
    for (const ModeField& entry : modeFields) {
        auto* holder = new QWidget(parent);
        holder->setObjectName(QString::fromLatin1(entry.label));
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(plainLabel(QString::fromLatin1(entry.label), holder));
        holderLayout->addWidget(boundField(holder, QString::fromLatin1(entry.hint), entry.item));
        fieldsRow->addWidget(holder);
        // The refresher outlives this function, so it takes copies of the holder pointer and the
        // mode. A reference to entry would point into the local table.
        refreshers_.push_back([this, holder, forMode = entry.mode] { holder->setVisible(state_.icdExportMode == forMode); });
    }
    fieldsRow->addStretch(1);
    layout->addLayout(fieldsRow);
    auto* modeExample = italicLabel(QString(), parent);
    modeExample->setObjectName(QStringLiteral("icdModeExample"));
    layout->addWidget(modeExample);
    // The lookups are captured by copy for the same reason: this function runs long after the
    // building is done.
    refreshers_.push_back([this, mode, modeValues, modeExample, icdRow, icdField] {
        const QSignalBlocker blocker(mode);
        // An unknown mode gives -1: the combo box shows no selection, none of the ICD inputs is
        // visible and the example below is cleared.
        mode->setCurrentIndex(int(modeValues.indexOf(state_.icdExportMode)));
        // The "icd" mapping may be missing. The example then ends after the arrow instead of
        // reading through a null pointer.
        const QString icd = icdRow() != nullptr ? *icdRow() : QString();
        if (state_.icdExportMode == QLatin1String("icd_only")) {
            modeExample->setText(QStringLiteral("Format: Nur ICD-Codes (z.B. J32.0GR, H90.0) -> FK ") + icd);
        } else if (state_.icdExportMode == QLatin1String("simple_split")) {
            const QString* texts = icdField("diagnosetexteField")();
            modeExample->setText(QStringLiteral("ICD codes (ohne +) -> FK ") + icd + QStringLiteral(", Texte -> FK ")
                                 + (texts != nullptr ? *texts : QString()));
        } else if (state_.icdExportMode == QLatin1String("full_bdt_split")) {
            modeExample->setText(QStringLiteral("J32.0+G+R -> Basiscode: J32.0, Sicherheit: G, Seite: R"));
        } else {
            modeExample->clear();
        }
    });
    layout->addWidget(plainLabel(QStringLiteral("ICD, EBM, and Private fields export as comma-separated values. Admins "
                                                "can customize GDT field numbers to match their EMR system."),
                                 parent));
}

// Fills the block for interarzt, s3 and dbi. Its rows use the BDT list of the state, so "history"
// here and in the GDT block are two separate ids, even though the keys are equal.
void FileTransferConfigurationScreen::buildBdtExtras(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* identifier = new QCheckBox(QStringLiteral("Include NUVRA Identifier (FK 8402)"), parent);
    identifier->setObjectName(QStringLiteral("includeNuvraIdentifier"));
    layout->addWidget(identifier);
    layout->addWidget(plainLabel(QStringLiteral("Adds FK 8402 = \"NUVRA\" to export"), parent));
    connect(identifier, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeNuvraIdentifier = on;
        refresh();
    });
    // As with the mapping rows, setChecked() would emit toggled and start another refresh()
    // without the blocker.
    refreshers_.push_back([this, identifier] {
        const QSignalBlocker blocker(identifier);
        identifier->setChecked(state_.includeNuvraIdentifier);
    });
    // Uses the same field of the state as the GDT block, so both groups of radio buttons show one
    // shared choice.
    layout->addWidget(
        multilineChoice<GdtMultilineMode>(parent, gdtMultilineModes(), &FileTransferPageState::gdtMultilineMode));
    layout->addWidget(plainLabel(QStringLiteral("Field Mappings"), parent));
    // Key, caption and a note that mappingRow() puts in brackets when it is not empty: the fourth
    // row reads "ICD Codes (codes only, + removed)".
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"history", "History (Anamnese)", ""},
        {"findings", "Findings (Befund)", ""},
        {"recommendation", "Recommendation (Empfehlung)", ""},
        {"icd", "ICD Codes", "codes only, + removed"},
        {"diagnosetexte", "Diagnosis Texts", "texts only"},
        {"ebmleistung", "EBM Services", "separate entry"},
        {"privatleistung", "Private Services (GOA)", "separate entry"}};
    for (const auto& [key, label, note] : rows) {
        layout->addWidget(mappingRow(parent, QString::fromUtf8(label), QString::fromUtf8(note), false, QString::fromLatin1(key)));
    }
    auto* info = plainLabel(QString(), parent);
    info->setObjectName(QStringLiteral("bdtInfo"));
    layout->addWidget(info);
    // The second branch is meant for s3 and dbi. It also runs for formats that hide this block,
    // where the text it sets is not seen.
    refreshers_.push_back([this, info] {
        if (state_.format == FileTransferFormat::interarzt) {
            info->setText(QStringLiteral("EBM and GOA are exported as separate GDT entries. ICD codes and diagnosis texts "
                                         "are split automatically. Plus signs (+) are removed from ICD codes."));
        } else {
            info->setText((state_.format == FileTransferFormat::s3 ? QStringLiteral("S3") : QStringLiteral("DBI"))
                          + QStringLiteral(" uses full BDT ICD splitting: base code (6001), certainty G/V/A/Z (6003), "
                                           "side R/L/B (6004), and description (6006) for each diagnosis."));
        }
    });
}

// The multiline choice is the one setting that can be changed on this card; the mappings below it
// are for information.
QFrame* FileTransferConfigurationScreen::buildMedisoftwareCard(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QFrame* frame = card(parent, QStringLiteral("Medisoftware-Specific Settings"), &layout);
    frame->setObjectName(QStringLiteral("fileTransferCard"));
    layout->addWidget(multilineChoice<MedisoftwareMultilineMode>(
        frame,
        {{QStringLiteral("Separate Calls"), QStringLiteral("Each line becomes a separate <befehl> element"),
          MedisoftwareMultilineMode::separateCalls},
         {QStringLiteral("Double Space"), QStringLiteral("Replace line breaks with \"  \" (two spaces)"),
          MedisoftwareMultilineMode::doubleSpace},
         {QStringLiteral("XML Entity (&#10;)"), QStringLiteral("Replace line breaks with &#10; XML entity"),
          MedisoftwareMultilineMode::xmlEntity},
         {QStringLiteral("Preserve Newlines"), QStringLiteral("Keep line breaks as-is in XML"),
          MedisoftwareMultilineMode::preserveNewlines}},
        &FileTransferPageState::medisoftwareMultilineMode));
    layout->addWidget(plainLabel(QStringLiteral("Field Mappings"), frame));
    const std::pair<const char*, const char*> rows[] = {{"History", "anamnese"},         {"Findings", "befund"},
                                                        {"Recommendation", "therapie"},  {"EBM Services", "kassenleistung"},
                                                        {"Private Services", "privatleistung"}, {"ICD Codes", "icd_codes"}};
    // The commands are plain labels and not boundField() inputs, so they take no edits and need no
    // refresher.
    for (const auto& [label, command] : rows) {
        auto* line = new QHBoxLayout;
        line->addWidget(plainLabel(QString::fromLatin1(label), frame), 1);
        line->addWidget(new QLabel(QStringLiteral("→"), frame));
        auto* value = plainLabel(QString::fromLatin1(command), frame);
        value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        line->addWidget(value);
        layout->addLayout(line);
    }
    for (const char* text : {"ICD codes are exported as one entry per diagnosis, but only when the ICD category is active "
                             "on the conversation page.",
                             "Patientennummer (plfnr) is automatically extracted from patient data during export."}) {
        layout->addWidget(italicLabel(QString::fromLatin1(text), frame));
    }
    return frame;
}

// Unlike the previous card, the codes here can be edited: each row gets an input bound to its
// entry in the sparten list of the state.
QFrame* FileTransferConfigurationScreen::buildPegamedCard(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QFrame* frame = card(parent, QStringLiteral("PegaMed-Specific Settings"), &layout);
    layout->addWidget(multilineChoice<PegamedMultilineMode>(
        frame,
        {{QStringLiteral("Separate Lines"), QStringLiteral("Each line becomes a separate 6331 field entry"),
          PegamedMultilineMode::separateLines},
         {QStringLiteral("Join with Double Space"), QStringLiteral("Join all lines with \"  \" (two spaces)"),
          PegamedMultilineMode::joinWithDoubleSpace}},
        &FileTransferPageState::pegamedMultilineMode));
    layout->addWidget(plainLabel(QStringLiteral("Sparten Mappings"), frame));
    const std::pair<const char*, const char*> rows[] = {{"history", "History (Anamnese)"},
                                                        {"findings", "Findings (Befund)"},
                                                        {"recommendation", "Recommendation (Empfehlung)"},
                                                        {"icd", "ICD Codes"},
                                                        {"ebmleistung", "EBM Services"},
                                                        {"privatleistung", "Private Services (GOA)"}};
    for (const auto& [key, label] : rows) {
        auto* line = new QHBoxLayout;
        line->addWidget(plainLabel(QString::fromLatin1(label), frame), 1);
        line->addWidget(new QLabel(QStringLiteral("→"), frame));
        // The key is copied into the lookup as a QString and searched anew at each use. An entry
        // that is missing gives null, and the input then has no target.
        QLineEdit* code = boundField(frame, QString(), [this, key = QString::fromLatin1(key)]() -> QString* {
            for (auto& [k, v] : state_.sparten) {
                if (k == key) {
                    return &v;
                }
            }
            return nullptr;
        });
        code->setObjectName(QStringLiteral("sparte_") + QString::fromLatin1(key));
        code->setAlignment(Qt::AlignCenter);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setBold(true);
        code->setFont(mono);
        code->setMaximumWidth(70);
        line->addWidget(code);
        layout->addLayout(line);
    }
    layout->addWidget(italicLabel(QStringLiteral("PegaMed uses FK 6330 for Sparte code and FK 6331 for content. "
                                                 "Patient ID is sent via FK 3000."),
                                  frame));
    return frame;
}

void FileTransferConfigurationScreen::setText(QLineEdit* edit, const QString& text)
{
    // Only a real change is written: the field being typed in keeps its caret and input method.
    if (edit->text() != text) {
        // setText() emits textChanged. Handlers on this page use textEdited, but the blocker also
        // keeps a future listener from taking a refresh for typing.
        const QSignalBlocker blocker(edit);
        edit->setText(text);
    }
}

// Writes the whole state into the widgets and decides what is visible. The edit handlers end here,
// so it runs on each keystroke and may be repeated freely: it changes no setting, and the widgets
// it sets must not trigger handlers that call it again.
void FileTransferConfigurationScreen::refresh()
{
    stack_->setCurrentIndex(loading_ ? 0 : 1);
    const FileTransferFormat format = state_.format;
    const bool known = format != FileTransferFormat::custom;
    checkOnly(formats_, known ? int(format) : -1);
    description_->setText(fileTransferFormatDescription(format));
    description_->setVisible(!description_->text().isEmpty());
    setText(folders_[0], state_.importFolder);
    setText(folders_[1], state_.exportFolder);
    setText(folders_[2], state_.archiveFolder);
    setText(filePrefix_, state_.filePrefix);
    setText(exportPrefix_, state_.exportPrefix);
    checkOnly(importExtensions_, int(kImportExtensions.indexOf(state_.importExtension)));
    checkOnly(exportExtensions_, int(kExportExtensions.indexOf(state_.exportExtension)));
    // An empty prefix is previewed with its default while the state stays empty: no prefix with
    // extension ".txt" shows "GDT*.txt".
    importPattern_->setText((state_.filePrefix.isEmpty() ? QStringLiteral("GDT") : state_.filePrefix)
                            + QStringLiteral("*") + state_.importExtension);
    filenamePreview_->setText((state_.exportPrefix.isEmpty() ? QStringLiteral("NUVRA") : state_.exportPrefix)
                              + state_.exportExtension);
    encodingRow_->setVisible(format != FileTransferFormat::tomedo);
    checkOnly(encodings_, int(kEncodings.indexOf(state_.encoding)));

    const bool tomedo = format == FileTransferFormat::tomedo;
    // gdt stands for two formats and bdt for three. medisoftware, pegamed and custom belong to
    // neither and are not tomedo, so the identifiers card disappears for them.
    const bool gdt = format == FileTransferFormat::gdt || format == FileTransferFormat::isynetKelmon;
    const bool bdt = format == FileTransferFormat::interarzt || format == FileTransferFormat::s3
                     || format == FileTransferFormat::dbi;
    idsCard_->setVisible(tomedo || gdt || bdt);
    satzartRow_->setVisible(bdt);
    // For a format outside these groups the texts of the previous one remain, which does not show
    // because the card is hidden.
    if (tomedo) {
        idsTitle_->setText(QStringLiteral("GDT-Kennungen"));
        receiverLabel_->setText(QStringLiteral("Empfänger (FK 8315)"));
        receiver_->setPlaceholderText(QStringLiteral("_TOMEDO_"));
        senderLabel_->setText(QStringLiteral("Absender (FK 8316)"));
        sender_->setPlaceholderText(QStringLiteral("NUVRA007"));
    } else if (gdt || bdt) {
        // The last alternative means dbi: this branch is entered for five formats, and the other
        // four are tested before it.
        idsTitle_->setText(format == FileTransferFormat::gdt            ? QStringLiteral("GDT-Specific Settings")
                           : format == FileTransferFormat::isynetKelmon ? QStringLiteral("Falkert GDT Settings")
                           : format == FileTransferFormat::interarzt    ? QStringLiteral("Interarzt-Specific Settings")
                           : format == FileTransferFormat::s3           ? QStringLiteral("S3-Specific Settings")
                                                                        : QStringLiteral("DBI-Specific Settings"));
        receiverLabel_->setText(QStringLiteral("PVS Empfanger-ID (Receiver)"));
        receiver_->setPlaceholderText(gdt ? QStringLiteral("Default: 8315")
                                      : format == FileTransferFormat::interarzt ? QStringLiteral("Default: PRAX_EDV")
                                      : format == FileTransferFormat::s3        ? QStringLiteral("Default: S3_EMR")
                                                                                : QStringLiteral("Default: DBI_EMR"));
        senderLabel_->setText(QStringLiteral("PVS Sender-ID"));
        sender_->setPlaceholderText(gdt ? QStringLiteral("Default: 8316") : QStringLiteral("Default: NUVRA007"));
    }
    setText(receiver_, state_.receiverId);
    setText(sender_, state_.senderId);
    setText(satzart_, state_.satzart);
    gdtExtras_->setVisible(gdt);
    bdtExtras_->setVisible(bdt);
    medisoftwareCard_->setVisible(format == FileTransferFormat::medisoftware);
    tomedoPanel_->setVisible(tomedo);
    // Called for the other formats too, so the panel already holds the current values when tomedo
    // is chosen.
    tomedoPanel_->showSettings(state_.tomedoSettings, state_.tomedoSettingsRevision, state_.encoding);
    pegamedCard_->setVisible(format == FileTransferFormat::pegamed);
    // Covers the inputs made in boundField(), mappingRow(), multilineChoice() and the builders. A
    // widget that depends on the state needs either an entry here or a line in this method.
    for (const auto& refresher : refreshers_) {
        refresher();
    }
    // Without a sample record a test could only fail, so the card is not offered.
    testCard_->setVisible(sampleRecord().has_value());
    presetBanner_->setVisible(pvsPreset_.has_value());
    presetButton_->setEnabled(!applyingPreset_);
    SupabaseClient* hosted = client();
    // Restoring needs both a client and a signed-in user. If either is missing, the text asks to
    // sign in and the button is hidden.
    const bool signedIn = hosted != nullptr && hosted->auth().currentUser().has_value();
    cloudText_->setText(signedIn ? QStringLiteral("Your file transfer configuration is backed up to the cloud "
                                                  "automatically. Restore a backup from any of your devices here.")
                                 : QStringLiteral("Sign in to sync your configuration to the cloud."));
    restoreButton_->setVisible(signedIn);
    testButton_->setEnabled(!testExporting_);
    // The dots stand in for a progress sign while the test runs.
    testButton_->setText(testExporting_ ? QStringLiteral("…") : QStringLiteral("Test Export"));
    testSuccess_->setVisible(testMessage_.has_value());
    testMessageLabel_->setText(testMessage_.value_or(QString()));
    testErrorLabel_->setVisible(testError_.has_value());
    testErrorLabel_->setText(testError_.value_or(QString()));
    retranslate();
}

// Sets the texts that depend on the language and on the save. The null tests let it run before
// build() has made the two widgets.
void FileTransferConfigurationScreen::retranslate()
{
    if (save_ != nullptr) {
        save_->setText(saving_ ? text("common.saving") : text("common.save"));
        save_->setEnabled(!saving_);
    }
    if (sendReadiness_ != nullptr) {
        // An incomplete set-up may be stored, but every send would stop at it: say what it lacks.
        QStringList names;
        // The entries are configuration keys, not words for the user. emptyFolders() returns no
        // more than three different keys, so the last alternative stands for "archiveFolder".
        for (const QString& folder : emptyFolders_) {
            names << (folder == u"importFolder"   ? text("export.folder.import")
                      : folder == u"exportFolder" ? text("export.folder.export")
                                                  : text("export.folder.archive"));
        }
        // With the import and archive folders empty, "missing" is filled with their two translated
        // names joined by a comma.
        sendReadiness_->setText(AppTranslator::of(this).translateWith(
            "export.notReadyToSend", {{"missing", names.join(QStringLiteral(", "))}}));
        // emptyFolders_ is set when loading and after saving, so the notice describes the stored
        // configuration and does not change while the user types.
        sendReadiness_->setVisible(!emptyFolders_.isEmpty());
    }
}

void FileTransferConfigurationScreen::startPage()
{
    loadConfiguration();
}

void FileTransferConfigurationScreen::selectFormat(FileTransferFormat format)
{
    // The state does the actual switching. The page contributes the home folder, from the options
    // if given, else from the HOME variable.
    state_.selectFormat(format, options_.home.value_or(qEnvironmentVariable("HOME")));
    refresh();
}

// Brings the page to what the store holds and then, if no configuration exists, looks for a ready
// preset. It runs when the page starts and again after a preset or a cloud restore, so those show
// what was really stored.
QCoro::Task<void> FileTransferConfigurationScreen::loadConfiguration()
{
    Preferences* store = preferences();
    QStringList notices;
    // Without a store the state stays as it is, and the page still leaves the progress view below.
    if (store != nullptr) {
        // Kept as a member because saving passes it on, and the cloud restore asks it whether the
        // stored text was unreadable.
        stored_ = readStoredFileTransferSettings(*store);
        switch (stored_.kind) {
        case StoredFileTransferSettings::Kind::configuration: {
            // Opened after a send stopped at the set-up: what it lacks shows at once.
            emptyFolders_ = stored_.configuration->emptyFolders();
            // Returns the settings that could not be read. They do not stop the loading but are
            // named in the notice, so that the user can set them again before saving.
            const QStringList unread = state_.applyLoadedConfiguration(*stored_.configuration);
            if (!unread.isEmpty()) {
                notices << QStringLiteral("These settings could not be read and show their defaults: ")
                               + unread.join(QStringLiteral(", "));
            }
            break;
        }
        // The older values fill the page, but the kind stays legacy. Such a user therefore does
        // not count as configured below and is still offered a preset.
        case StoredFileTransferSettings::Kind::legacy:
            state_.applyLegacyConfiguration(*stored_.legacy);
            log(kLog + QStringLiteral("Migrated from old GDT configuration"));
            break;
        case StoredFileTransferSettings::Kind::unreadable:
            notices << QStringLiteral("The stored configuration could not be read. The page shows the defaults; "
                                      "saving keeps a copy of the stored text in the configuration folder first.");
            break;
        case StoredFileTransferSettings::Kind::absent:
            break;
        }
    }
    // Set before the await further down, so a slow preset lookup does not keep the user on the
    // progress view.
    loading_ = false;
    notice_->setText(notices.join(QLatin1Char('\n')));
    notice_->setVisible(!notices.isEmpty());
    // Legacy, unreadable and absent settings all count as not configured.
    const bool configured = stored_.kind == StoredFileTransferSettings::Kind::configuration;
    if (configured) {
        // Dropped before refresh(), so an offer made earlier disappears together with its banner.
        pvsPreset_.reset();
    }
    refresh();
    if (configured) {
        co_return;
    }
    // Offered only, never applied without the doctor's choice.
    QPointer<FileTransferConfigurationScreen> self(this);
    std::optional<json::Object> preset = co_await PvsPresetStore::presetForPvs(QStringLiteral("file_transfer"), client());
    // The lookup may take a while. A page that was closed or is no longer visible by then ignores
    // the answer.
    if (!self || !isVisible()) {
        co_return;
    }
    // May be empty when there is no preset; refresh() then keeps the banner hidden.
    pvsPreset_ = std::move(preset);
    refresh();
}

// A client given in the options wins over the shared one. The result may be null, which refresh()
// treats as not signed in.
SupabaseClient* FileTransferConfigurationScreen::client() const
{
    return options_.client != nullptr ? options_.client : SupabaseClient::instance();
}

// An exception from ConfigPaths is logged and becomes an empty text, so callers get no exception.
// They pass the folder on as the place for a copy of an unreadable configuration.
QString FileTransferConfigurationScreen::configFolder() const
{
    if (!options_.configFolder.isEmpty()) {
        return options_.configFolder;
    }
    try {
        return ConfigPaths::instance().configDirectory();
    } catch (const std::exception& error) {
        log(kLog + QStringLiteral("No configuration folder: ") + QString::fromUtf8(error.what()));
    }
    return QString();
}

void FileTransferConfigurationScreen::showMessage(const QString& text, bool error, std::chrono::milliseconds duration)
{
    showSnackBar(this, text, error ? SnackBarColour::red : SnackBarColour::green, duration);
}

// Reads the offered document, saves it through the function the Save button also uses, and then
// loads the page from the store instead of copying the values into the state.
QCoro::Task<void> FileTransferConfigurationScreen::applyPreset()
{
    // Without an offer there is nothing to do, and a second click while one is being applied must
    // not save twice.
    if (!pvsPreset_ || applyingPreset_) {
        co_return;
    }
    QPointer<FileTransferConfigurationScreen> self(this);
    applyingPreset_ = true;
    refresh();
    // A missing section and one that is not an object end alike: object is null and preset keeps
    // the error it starts with.
    const json::Value* section = pvsPreset_->find(QStringLiteral("fileTransferConfig"));
    const json::Object* object = section == nullptr ? nullptr : json::asObject(*section);
    std::expected<FileTransferConfiguration, QString> preset = std::unexpected(QStringLiteral("Preset is not a file transfer config"));
    if (object != nullptr) {
        auto read = FileTransferConfiguration::fromJson(*object);
        preset = read ? std::expected<FileTransferConfiguration, QString>(*read)
                      : std::expected<FileTransferConfiguration, QString>(std::unexpected(read.error().message));
    }
    // Holds an error, or success with an optional place where a copy of an unreadable text was
    // kept. The empty error is a start value that each path below replaces.
    std::expected<std::optional<QString>, QString> saved = std::unexpected(QString());
    if (preset) {
        Preferences* store = preferences();
        if (store == nullptr) {
            saved = std::unexpected(QStringLiteral("no settings store"));
        } else {
            // The time can be supplied through the options; otherwise the current UTC time is
            // used.
            const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
            saved = co_await saveFileTransferSettings(*preset, *store, stored_, configFolder(), now);
        }
    } else {
        saved = std::unexpected(preset.error());
    }
    if (!self) {
        co_return;
    }
    applyingPreset_ = false;
    // pvsPreset_ is kept on this path, so the banner stays and the user can try again.
    if (!saved) {
        showMessage(QStringLiteral("Übernahme fehlgeschlagen: ") + saved.error(), true, std::chrono::milliseconds(4000));
        refresh();
        co_return;
    }
    // Follows the successful save, so a failed one does not start a backup.
    triggerConfigBackup(QStringLiteral("file_transfer"));
    pvsPreset_.reset();
    // *saved is the optional and **saved the place inside it. The sentence about the copy appears
    // when one was made.
    showMessage(QStringLiteral("PVS-Einstellungen übernommen")
                    + (*saved ? QStringLiteral(". The unreadable configuration was kept in ") + **saved : QString()),
                false, std::chrono::milliseconds(4000));
    // The save has written a configuration, so this load counts the page as configured and does
    // not ask for a preset again.
    loadConfiguration();
}

namespace {

// Whether the restore will write: a readable file-transfer section.
bool restorable(const json::Object& document)
{
    // Reads the section in the way applyPreset() does. A missing section, one of another type and
    // one that fromJson() refuses all give false.
    const json::Value* section = document.find(QStringLiteral("fileTransferConfig"));
    const json::Object* object = section == nullptr ? nullptr : json::asObject(*section);
    return object != nullptr && FileTransferConfiguration::fromJson(*object).has_value();
}

// "Restore from Cloud?" with Cancel and Restore; any other way out is a no.
QCoro::Task<bool> confirmRestoreDialog(QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("restoreConfirm"));
    dialog->setWindowTitle(QStringLiteral("Restore from Cloud?"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(plainLabel(QStringLiteral("Restore from Cloud?"), dialog));
    layout->addWidget(plainLabel(
        QStringLiteral("This will replace your local file transfer configuration with the selected cloud backup."), dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto* restore = new QPushButton(QStringLiteral("Restore"), dialog);
    for (QPushButton* button : {cancel, restore}) {
        // Without auto-default, Enter does not press either button by itself, so replacing the
        // settings takes a deliberate choice.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(restore, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog is a child of the page and is destroyed with it if the page closes during the
    // wait. The guard then keeps deleteLater() from touching it.
    QPointer<QDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    if (guard) {
        guard->deleteLater();
    }
    co_return result == QDialog::Accepted;
}

}  // namespace

// Goes through choosing, confirming, loading and applying, and checks after each wait whether the
// page is still there. failure holds the error that stops the later steps, and copy the place of a
// kept text; both feed the message at the end.
QCoro::Task<void> FileTransferConfigurationScreen::restoreCloudBackup()
{
    QPointer<FileTransferConfigurationScreen> self(this);
    std::optional<QString> chosen;
    // The options can stand in for both dialogs; without them the page's own ones are used.
    if (options_.chooseBackup) {
        chosen = co_await options_.chooseBackup(this, QStringLiteral("file_transfer"));
    } else {
        chosen = co_await restoreFromCloud(this, QStringLiteral("file_transfer"));
    }
    // Closing the chooser without a backup ends here without a message, since nothing was started.
    if (!self || !chosen) {
        co_return;
    }
    bool confirmed = false;
    if (options_.confirmRestore) {
        confirmed = co_await options_.confirmRestore(this);
    } else {
        confirmed = co_await confirmRestoreDialog(this);
    }
    if (!self || !confirmed) {
        co_return;
    }
    auto* progress = new QProgressDialog(this);
    progress->setObjectName(QStringLiteral("restoreProgress"));
    progress->setRange(0, 0);
    // Passing null removes the cancel button, as nothing in this method would react to it.
    progress->setCancelButton(nullptr);
    progress->setWindowModality(Qt::WindowModal);
    progress->show();
    QPointer<QProgressDialog> progressGuard(progress);
    std::optional<json::Object> document = co_await SupabaseConfigStore::loadBackup(*chosen, client());
    std::optional<QString> failure;
    std::optional<QString> copy;
    if (!self) {
        co_return;
    }
    if (!document) {
        // The order is deliberate: the copy must exist before applyConfigDocument() replaces the
        // text. stored_ is what the page read at its last load or save.
        failure = QStringLiteral("Failed to load cloud config");
    } else if (stored_.kind == StoredFileTransferSettings::Kind::unreadable && restorable(*document)) {
        // The restore replaces the stored text: keep a copy of an unreadable one first. A document
        // that will be refused writes nothing and needs none.
        const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
        auto made = backUpUnreadableFileTransferText(stored_.unreadableText, configFolder(), now);
        if (made) {
            copy = *made;
        } else {
            // With failure set, the document is not applied. If no copy can be made, the
            // unreadable text thus stays in the store instead of being lost.
            failure = made.error();
        }
    }
    if (!failure) {
        // Applies just the "file_transfer" part, which is checked again on the way; an error from
        // there ends up in the same message as the others.
        auto applied = co_await applyConfigDocument(*document, QStringLiteral("file_transfer"));
        if (!self) {
            co_return;
        }
        if (!applied) {
            failure = applied.error().message;
        }
    }
    // Success and failure both pass here, before the message shows. The exits for a closed page
    // skip it, because the progress dialog is a child of the page and goes with it.
    if (progressGuard) {
        progressGuard->close();
        progressGuard->deleteLater();
    }
    if (failure) {
        showMessage(QStringLiteral("Restore failed: ") + *failure, true, std::chrono::milliseconds(4000));
        co_return;
    }
    showMessage(QStringLiteral("Configuration restored from cloud")
                    + (copy ? QStringLiteral(". The unreadable configuration was kept in ") + *copy : QString()),
                false, std::chrono::milliseconds(4000));
    // The restore wrote to the store and not to the page, so the page has to be read anew.
    loadConfiguration();
}

// Checks the settings, stores them, starts a backup and reloads the watcher, in that order, since
// the later steps build on what was stored. At the end the page takes over the new state of the
// store.
QCoro::Task<void> FileTransferConfigurationScreen::saveConfiguration()
{
    // A second click during a save is ignored, so two saves from this page do not overlap.
    if (saving_) {
        co_return;
    }
    QPointer<FileTransferConfigurationScreen> self(this);
    Preferences* store = preferences();
    const AppTranslator tr = AppTranslator::of(this);
    // A snapshot: what the user types while the save is running is not part of it, and
    // emptyFolders_ below is computed from the same snapshot that was stored.
    const FileTransferConfiguration configuration = state_.collectConfiguration();
    const auto checked = checkConfigurationForSave(configuration);
    // Leaves before saving_ is set, so the button stays usable after a refusal. The error from the
    // check takes precedence over a missing store.
    if (!checked || store == nullptr) {
        showSnackBar(this, tr.translate("common.error") + QStringLiteral(": ")
                               + (checked ? QStringLiteral("no settings store") : checked.error()),
                     SnackBarColour::red, std::chrono::milliseconds(3000));
        co_return;
    }
    QString folder = options_.configFolder;
    if (folder.isEmpty()) {
        try {
            folder = ConfigPaths::instance().configDirectory();
        } catch (const std::exception& error) {
            // The folder stays empty and the save goes on; the folder is handed over together with
            // what stored_ says about the former text.
            log(kLog + QStringLiteral("No configuration folder: ") + QString::fromUtf8(error.what()));
        }
    }
    // Set before the first await, so the button is disabled for the whole time the coroutine is
    // waiting.
    saving_ = true;
    refresh();
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
    const auto saved = co_await saveFileTransferSettings(configuration, *store, stored_, folder, now);
    if (!self) {
        co_return;
    }
    // Reset before the outcome is looked at, so the button returns after a failure as well as
    // after a success.
    saving_ = false;
    if (!saved) {
        showSnackBar(this, tr.translate("common.error") + QStringLiteral(": ") + saved.error(), SnackBarColour::red,
                     std::chrono::milliseconds(3000));
        refresh();
        co_return;
    }
    triggerConfigBackup(QStringLiteral("file_transfer"));
    // The reload is optional, and its failure is just logged: the settings are already stored at
    // this point, so the message below still reports success.
    if (options_.reloadWatcher) {
        try {
            co_await options_.reloadWatcher();
            log(kLog + QStringLiteral("GDT service reloaded successfully"));
        } catch (const std::exception& error) {
            log(kLog + QStringLiteral("Error reloading GDT service: ") + QString::fromUtf8(error.what()));
        }
        // The reload was a second wait in which the page may have been closed.
        if (!self) {
            co_return;
        }
    }
    // stored_ has to follow the store. If it still said unreadable, a later save or restore would
    // treat the text just written as one that needs a copy.
    stored_ = readStoredFileTransferSettings(*store);
    // A configuration now exists, so a preset is no longer offered, the same rule as in
    // loadConfiguration().
    pvsPreset_.reset();
    notice_->hide();
    emptyFolders_ = configuration.emptyFolders();
    retranslate();
    QString message = tr.translate("common.success") + QStringLiteral(" - Configuration applied");
    if (*saved) {
        message += QStringLiteral(". The unreadable configuration was kept in ") + **saved;
    }
    // The message stays longer when it also names the place of the copy, which takes time to read.
    showSnackBar(this, message, SnackBarColour::green,
                 std::chrono::milliseconds(*saved ? 6000 : 2000));
    refresh();
}

// Lets the user pick a folder and writes it into the state; like typed text, it is not stored
// until the user saves.
QCoro::Task<void> FileTransferConfigurationScreen::browseFolder(int row)
{
    // Protects the label lookup below and the choice of the field, where a number other than 0 or
    // 1 would mean the archive folder.
    if (row < 0 || row >= folders_.size()) {
        co_return;
    }
    QPointer<FileTransferConfigurationScreen> self(this);
    const QString prompt = QStringLiteral("Select ") + QString::fromLatin1(kFolderLabels[row]);
    std::optional<QString> chosen;
    if (options_.pickFolder) {
        chosen = co_await options_.pickFolder(this, prompt);
    } else {
        auto* dialog = new QFileDialog(this, prompt);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        QPointer<QFileDialog> guard(dialog);
        const int result = co_await showDialog(dialog);
        // The dialog is a child of the page and may be gone after the wait. The selection has to
        // be read before the dialog is handed over for deletion.
        if (guard) {
            if (result == QDialog::Accepted && !guard->selectedFiles().isEmpty()) {
                chosen = guard->selectedFiles().first();
            }
            guard->deleteLater();
        }
    }
    // Cancelling leaves the folder as it was.
    if (!self || !chosen) {
        co_return;
    }
    (row == 0 ? state_.importFolder : row == 1 ? state_.exportFolder : state_.archiveFolder) = *chosen;
    // The path went into the state and not into the input; this call makes it visible.
    refresh();
}

QList<QAbstractButton*> FileTransferConfigurationScreen::formatButtons() const
{
    return formats_->buttons();
}

// value() gives null for a row outside 0 to 2 instead of failing.
QLineEdit* FileTransferConfigurationScreen::folderField(int row) const
{
    return folders_.value(row);
}

QAbstractButton* FileTransferConfigurationScreen::browseButton(int row) const
{
    return browse_.value(row);
}

QList<QAbstractButton*> FileTransferConfigurationScreen::importExtensionButtons() const
{
    return importExtensions_->buttons();
}

QList<QAbstractButton*> FileTransferConfigurationScreen::exportExtensionButtons() const
{
    return exportExtensions_->buttons();
}

QList<QRadioButton*> FileTransferConfigurationScreen::encodingButtons() const
{
    QList<QRadioButton*> radios;
    // build() puts nothing but radio buttons into this group, so the cast yields no null entries.
    for (QAbstractButton* button : encodings_->buttons()) {
        radios.append(qobject_cast<QRadioButton*>(button));
    }
    return radios;
}

}  // namespace nuvra

namespace nuvra {

// The pointer leads into the list of the state and must not be kept: icdRow in buildGdtExtras()
// asks for it anew at each use and allows for null.
QString* FileTransferConfigurationScreen::mappingField(const QString& gdtKey)
{
    return state_.mappingField(state_.gdtMappings, gdtKey);
}

}  // namespace nuvra
