#include "export/file_transfer_configuration_screen.h"

#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/dialog_support.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QButtonGroup>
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

const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(kFileTransferConfigurationRoute),
                              [](const QVariant&) -> QWidget* { return new FileTransferConfigurationScreen(); });
    return true;
}();

const QString kLog = QStringLiteral("FileTransferConfigurationScreen: ");
constexpr int kMaxWidth = 1000;

struct FormatSegment {
    const char* label;
    FileTransferFormat format;
};
const FormatSegment kSegments[] = {
    {"GDT", FileTransferFormat::gdt},         {"tomedo", FileTransferFormat::tomedo},
    {"Falkert", FileTransferFormat::isynetKelmon}, {"Interarzt", FileTransferFormat::interarzt},
    {"Medisoftware", FileTransferFormat::medisoftware}, {"PegaMed", FileTransferFormat::pegamed},
    {"S3", FileTransferFormat::s3},           {"DBI", FileTransferFormat::dbi},
};

const char* const kFolderLabels[] = {"Import Folder", "Export Folder", "Archive Folder"};
const char* const kFolderHints[] = {"Folder to monitor for incoming files", "Folder to save exported files",
                                    "Folder to move processed files"};
const QStringList kImportExtensions{QStringLiteral(".gdt"), QStringLiteral(".txt"), QString()};
const QStringList kExportExtensions{QStringLiteral(".gdt"), QStringLiteral(".xml"), QStringLiteral(".txt"), QString()};
const QStringList kEncodings{QStringLiteral("iso-8859-1"), QStringLiteral("utf-8")};

QFrame* card(QWidget* parent, const QString& title, QVBoxLayout** body, QLabel** titleLabel = nullptr)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("fileTransferCard"));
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
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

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
    const QSignalBlocker blocker(group);
    if (index < 0) {
        group->setExclusive(false);
        for (QAbstractButton* button : group->buttons()) {
            button->setChecked(false);
        }
        group->setExclusive(true);
        return;
    }
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
    }
}

}  // namespace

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

Preferences* FileTransferConfigurationScreen::preferences() const
{
    if (options_.preferences != nullptr) {
        return options_.preferences;
    }
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

void FileTransferConfigurationScreen::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    titleBar_ = buildPageTitleBar(QStringLiteral("File Transfer Configuration"), kMaxWidth);
    outer->addWidget(titleBar_);
    stack_ = new QStackedWidget(this);
    auto* loading = new QWidget(stack_);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar(loading);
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
    notice_ = plainLabel(QString(), column);
    notice_->setObjectName(QStringLiteral("fileTransferNotice"));
    notice_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
    notice_->hide();
    layout->addWidget(notice_);

    // 1. Transfer format.
    QVBoxLayout* section = nullptr;
    layout->addWidget(card(column, QStringLiteral("Transfer Format"), &section));
    section->addWidget(plainLabel(QStringLiteral("Select Transfer Format"), column));
    auto* segments = new QHBoxLayout;
    formats_ = new QButtonGroup(this);
    for (const FormatSegment& segment : kSegments) {
        auto* button = new QPushButton(QString::fromLatin1(segment.label), column);
        button->setCheckable(true);
        button->setAutoDefault(false);
        formats_->addButton(button, int(segment.format));
        segments->addWidget(button);
    }
    segments->addStretch(1);
    section->addLayout(segments);
    description_ = plainLabel(QString(), column);
    section->addWidget(description_);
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
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            (i == 0 ? state_.importFolder : i == 1 ? state_.exportFolder : state_.archiveFolder) = text;
            refresh();
        });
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
    receiver_ = labelledField(section, idsCard_, QString(), QString(), &receiverLabel_);
    sender_ = labelledField(section, idsCard_, QString(), QString(), &senderLabel_);
    satzartRow_ = new QWidget(idsCard_);
    auto* satzartLayout = new QVBoxLayout(satzartRow_);
    satzartLayout->setContentsMargins(0, 0, 0, 0);
    satzart_ = labelledField(satzartLayout, satzartRow_, QStringLiteral("Satzart (Record Type)"),
                             QStringLiteral("Default: 6310"));
    section->addWidget(satzartRow_);
    layout->addWidget(idsCard_);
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
    save_->setAutoDefault(false);
    save_->setStyleSheet(theme::filledButtonStyle());
    layout->addWidget(save_, 0, Qt::AlignLeft);
    connect(save_, &QPushButton::clicked, this, [this] { saveConfiguration(); });
    layout->addStretch(1);
}

void FileTransferConfigurationScreen::setText(QLineEdit* edit, const QString& text)
{
    // Only a real change is written: the field being typed in keeps its caret and input method.
    if (edit->text() != text) {
        const QSignalBlocker blocker(edit);
        edit->setText(text);
    }
}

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
    importPattern_->setText((state_.filePrefix.isEmpty() ? QStringLiteral("GDT") : state_.filePrefix)
                            + QStringLiteral("*") + state_.importExtension);
    filenamePreview_->setText((state_.exportPrefix.isEmpty() ? QStringLiteral("NUVRA") : state_.exportPrefix)
                              + state_.exportExtension);
    encodingRow_->setVisible(format != FileTransferFormat::tomedo);
    checkOnly(encodings_, int(kEncodings.indexOf(state_.encoding)));

    const bool tomedo = format == FileTransferFormat::tomedo;
    const bool gdt = format == FileTransferFormat::gdt || format == FileTransferFormat::isynetKelmon;
    const bool bdt = format == FileTransferFormat::interarzt || format == FileTransferFormat::s3
                     || format == FileTransferFormat::dbi;
    idsCard_->setVisible(tomedo || gdt || bdt);
    satzartRow_->setVisible(bdt);
    if (tomedo) {
        idsTitle_->setText(QStringLiteral("GDT-Kennungen"));
        receiverLabel_->setText(QStringLiteral("Empfänger (FK 8315)"));
        receiver_->setPlaceholderText(QStringLiteral("_TOMEDO_"));
        senderLabel_->setText(QStringLiteral("Absender (FK 8316)"));
        sender_->setPlaceholderText(QStringLiteral("NUVRA007"));
    } else if (gdt || bdt) {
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
    retranslate();
}

void FileTransferConfigurationScreen::retranslate()
{
    if (save_ != nullptr) {
        save_->setText(saving_ ? text("common.saving") : text("common.save"));
        save_->setEnabled(!saving_);
    }
}

void FileTransferConfigurationScreen::startPage()
{
    loadConfiguration();
}

void FileTransferConfigurationScreen::selectFormat(FileTransferFormat format)
{
    state_.selectFormat(format, options_.home.value_or(qEnvironmentVariable("HOME")));
    refresh();
}

QCoro::Task<void> FileTransferConfigurationScreen::loadConfiguration()
{
    Preferences* store = preferences();
    QStringList notices;
    if (store != nullptr) {
        stored_ = readStoredFileTransferSettings(*store);
        switch (stored_.kind) {
        case StoredFileTransferSettings::Kind::configuration: {
            const QStringList unread = state_.applyLoadedConfiguration(*stored_.configuration);
            if (!unread.isEmpty()) {
                notices << QStringLiteral("These settings could not be read and show their defaults: ")
                               + unread.join(QStringLiteral(", "));
            }
            break;
        }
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
    loading_ = false;
    notice_->setText(notices.join(QLatin1Char('\n')));
    notice_->setVisible(!notices.isEmpty());
    refresh();
    co_return;
}

QCoro::Task<void> FileTransferConfigurationScreen::saveConfiguration()
{
    if (saving_) {
        co_return;
    }
    QPointer<FileTransferConfigurationScreen> self(this);
    Preferences* store = preferences();
    const AppTranslator tr = AppTranslator::of(this);
    const FileTransferConfiguration configuration = state_.collectConfiguration();
    const auto checked = checkConfigurationForSave(configuration);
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
            log(kLog + QStringLiteral("No configuration folder: ") + QString::fromUtf8(error.what()));
        }
    }
    saving_ = true;
    refresh();
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
    const auto saved = co_await saveFileTransferSettings(configuration, *store, stored_, folder, now);
    if (!self) {
        co_return;
    }
    saving_ = false;
    if (!saved) {
        showSnackBar(this, tr.translate("common.error") + QStringLiteral(": ") + saved.error(), SnackBarColour::red,
                     std::chrono::milliseconds(3000));
        refresh();
        co_return;
    }
    stored_ = readStoredFileTransferSettings(*store);
    notice_->hide();
    QString message = tr.translate("common.success") + QStringLiteral(" - Configuration applied");
    if (*saved) {
        message += QStringLiteral(". The unreadable configuration was kept in ") + **saved;
    }
    showSnackBar(this, message, SnackBarColour::green,
                 std::chrono::milliseconds(*saved ? 6000 : 2000));
    refresh();
}

QCoro::Task<void> FileTransferConfigurationScreen::browseFolder(int row)
{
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
        if (guard) {
            if (result == QDialog::Accepted && !guard->selectedFiles().isEmpty()) {
                chosen = guard->selectedFiles().first();
            }
            guard->deleteLater();
        }
    }
    if (!self || !chosen) {
        co_return;
    }
    (row == 0 ? state_.importFolder : row == 1 ? state_.exportFolder : state_.archiveFolder) = *chosen;
    refresh();
}

QList<QAbstractButton*> FileTransferConfigurationScreen::formatButtons() const
{
    return formats_->buttons();
}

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
    for (QAbstractButton* button : encodings_->buttons()) {
        radios.append(qobject_cast<QRadioButton*>(button));
    }
    return radios;
}

}  // namespace nuvra
