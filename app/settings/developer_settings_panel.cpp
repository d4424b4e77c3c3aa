#include "settings/developer_settings_panel.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "settings/test_audio_asset.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace nuvra {
namespace {

const QString kUseTestAudio = QStringLiteral("use_test_audio");
const QString kSelected = QStringLiteral("selected_test_audio");
const QString kAutoGain = QStringLiteral("audio_auto_gain");
const QString kClearCache = QStringLiteral("automation_clear_cache_before_execution");
const QString kDefaultSample = QStringLiteral("test_audio.pcm");
constexpr std::chrono::milliseconds kMessage{2000};

Preferences* store()
{
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QCheckBox* addSwitch(QVBoxLayout* layout, QWidget* parent, const QString& key, const QString& title, const QString& description)
{
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->addWidget(plain(title, parent));
    QLabel* hint = plain(description, parent);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    texts->addWidget(hint);
    row->addLayout(texts, 1);
    auto* toggle = new QCheckBox(parent);
    toggle->setObjectName(QStringLiteral("switch:") + key);
    toggle->setAccessibleName(title);
    row->addWidget(toggle);
    layout->addLayout(row);
    return toggle;
}

}  // namespace

const QList<TestAudioSample>& builtInTestAudioSamples()
{
    static const QList<TestAudioSample> samples{
        {QStringLiteral("test_audio.pcm"), QStringLiteral("Test Audio (Default)"), QStringLiteral("Standard test audio sample")},
        {QStringLiteral("osteo.pcm"), QStringLiteral("Osteopathie Sample"), QStringLiteral("Osteopathie consultation sample")},
    };
    return samples;
}

QJsonObject loadTestAudioInfo(const QString& fileName)
{
    const std::expected<QByteArray, QString> bytes = loadTestAudioAsset(fileName);
    if (!bytes) {
        return QJsonObject{{QStringLiteral("filename"), fileName},
                           {QStringLiteral("error"), QStringLiteral("Could not load audio info: ") + bytes.error()}};
    }
    return testAudioInfo(fileName, bytes->size());
}

QJsonObject testAudioInfo(const QString& fileName, qint64 size)
{
    return QJsonObject{{QStringLiteral("filename"), fileName},
                       {QStringLiteral("sizeBytes"), size},
                       {QStringLiteral("sizeKB"), double(size) / 1024.0},
                       {QStringLiteral("durationSeconds"), double(size) / 32000.0},
                       {QStringLiteral("chunkCount"), (size + 1023) / 1024}};
}

DeveloperSettingsPanel::DeveloperSettingsPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DeveloperSettingsPanel"));
    const AppTranslator tr = AppTranslator::of(parent);
    if (Preferences* preferences = store()) {
        useTestAudio_ = preferences->getBool(kUseTestAudio).value_or(false);
        selectedTestAudio_ = preferences->getString(kSelected).value_or(kDefaultSample);
        autoGain_ = preferences->getBool(kAutoGain).value_or(false);
        clearCache_ = preferences->getBool(kClearCache).value_or(true);
    } else {
        selectedTestAudio_ = kDefaultSample;
    }
    const bool known = std::any_of(builtInTestAudioSamples().begin(), builtInTestAudioSamples().end(),
                                   [this](const TestAudioSample& s) { return s.fileName == selectedTestAudio_; });
    if (!known) {
        selectedTestAudio_ = kDefaultSample;
        if (Preferences* preferences = store()) {
            if (!preferences->setString(kSelected, kDefaultSample)) {
                log(QStringLiteral("DeveloperSettingsPanel: resetting the test recording failed"));
            }
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    testAudio_ = addSwitch(layout, this, kUseTestAudio, tr.translate("audio.testAudio.title"),
                           tr.translate("audio.testAudio.description"));
    sampleRow_ = new QWidget(this);
    auto* sampleLayout = new QHBoxLayout(sampleRow_);
    sampleLayout->setContentsMargins(0, 0, 0, 0);
    sampleLayout->addWidget(plain(QStringLiteral("Select Audio File"), sampleRow_), 1);
    samples_ = new QComboBox(sampleRow_);
    samples_->setObjectName(QStringLiteral("test-audio-sample"));
    for (const TestAudioSample& sample : builtInTestAudioSamples()) {
        samples_->addItem(sample.title, sample.fileName);
        samples_->setItemData(samples_->count() - 1, sample.description, Qt::ToolTipRole);
    }
    sampleLayout->addWidget(samples_);
    layout->addWidget(sampleRow_);
    autoGainSwitch_ = addSwitch(layout, this, kAutoGain, tr.translate("audio.autoGain.title"),
                                tr.translate("audio.autoGain.description"));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    clearCacheSwitch_ = addSwitch(layout, this, kClearCache, QStringLiteral("Clear Cache Before Execution"),
                                  QStringLiteral("Clear coordinate cache before each automation run. Improves reliability "
                                                 "but slightly slower. Recommended: ON"));
    connect(testAudio_, &QCheckBox::clicked, this, [this](bool on) { setSwitch(kUseTestAudio, on); });
    connect(autoGainSwitch_, &QCheckBox::clicked, this, [this](bool on) { setSwitch(kAutoGain, on); });
    connect(clearCacheSwitch_, &QCheckBox::clicked, this, [this](bool on) { setSwitch(kClearCache, on); });
    connect(samples_, &QComboBox::activated, this,
            [this](int index) { selectTestAudio(samples_->itemData(index).toString()); });
    refresh();
}

void DeveloperSettingsPanel::setSwitch(const QString& key, bool value)
{
    Preferences* preferences = store();
    const Preferences::Result written =
        preferences != nullptr ? preferences->setBool(key, value)
                               : std::unexpected(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("no preferences store")});
    const AppTranslator tr = AppTranslator::of(this);
    if (!written) {
        log(QStringLiteral("DeveloperSettingsPanel: saving ") + key + QStringLiteral(" failed: ") + written.error().toString());
        refresh();
        showErrorSnackBar(this, tr.translate("error.save"));
        return;
    }
    QString message;
    if (key == kUseTestAudio) {
        useTestAudio_ = value;
        message = tr.translate(value ? TextKey("audio.testAudio.enabled") : TextKey("audio.testAudio.disabled"));
    } else if (key == kAutoGain) {
        autoGain_ = value;
        message = tr.translate(value ? TextKey("audio.autoGain.enabled") : TextKey("audio.autoGain.disabled"));
    } else if (key == kClearCache) {
        clearCache_ = value;
        message = value ? QStringLiteral("Cache clearing enabled (reliability mode)")
                        : QStringLiteral("Cache clearing disabled (performance mode)");
    }
    refresh();
    showSnackBar(this, message, SnackBarColour::neutral, kMessage);
}

void DeveloperSettingsPanel::selectTestAudio(const QString& fileName)
{
    if (fileName.isEmpty()) {
        return;
    }
    Preferences* preferences = store();
    if (preferences == nullptr || !preferences->setString(kSelected, fileName)) {
        refresh();
        showErrorSnackBar(this, AppTranslator::of(this).translate("error.save"));
        return;
    }
    selectedTestAudio_ = fileName;
    refresh();
    for (const TestAudioSample& sample : builtInTestAudioSamples()) {
        if (sample.fileName == fileName) {
            showSnackBar(this, QStringLiteral("Audio file selected: ") + sample.title, SnackBarColour::neutral, kMessage);
            break;
        }
    }
}

QCheckBox* DeveloperSettingsPanel::switchFor(const QString& key) const
{
    if (key == kUseTestAudio) {
        return testAudio_;
    }
    if (key == kAutoGain) {
        return autoGainSwitch_;
    }
    return key == kClearCache ? clearCacheSwitch_ : nullptr;
}

void DeveloperSettingsPanel::refresh()
{
    testAudio_->setChecked(useTestAudio_);
    autoGainSwitch_->setChecked(autoGain_);
    clearCacheSwitch_->setChecked(clearCache_);
    sampleRow_->setVisible(useTestAudio_);
    samples_->setCurrentIndex(std::max(0, samples_->findData(selectedTestAudio_)));
}

}  // namespace nuvra
