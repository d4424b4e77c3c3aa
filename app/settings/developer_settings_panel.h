#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;

namespace nuvra {

class Preferences;

struct TestAudioSample {
    QString fileName;
    QString title;
    QString description;
};

// The built-in recordings offered in place of the microphone.
const QList<TestAudioSample>& builtInTestAudioSamples();

// File name, size and duration of a built-in recording (16 kHz mono 16-bit), or the file name and
// an "error" entry; never fails.
QJsonObject loadTestAudioInfo(const QString& fileName);
// The same from a byte count.
QJsonObject testAudioInfo(const QString& fileName, qint64 bytes);

// Per-device switches for testing and tuning: test audio instead of the microphone (with the
// recording to use), automatic gain, and clearing the automation target cache before each run.
class DeveloperSettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit DeveloperSettingsPanel(QWidget* parent = nullptr);

    void setSwitch(const QString& key, bool value);
    void selectTestAudio(const QString& fileName);

    QCheckBox* switchFor(const QString& key) const;
    QComboBox* sampleChoice() const { return samples_; }
    QWidget* sampleRow() const { return sampleRow_; }

private:
    void refresh();

    bool useTestAudio_ = false;
    QString selectedTestAudio_;
    bool autoGain_ = false;
    bool clearCache_ = true;
    QCheckBox* testAudio_ = nullptr;
    QCheckBox* autoGainSwitch_ = nullptr;
    QCheckBox* clearCacheSwitch_ = nullptr;
    QWidget* sampleRow_ = nullptr;
    QComboBox* samples_ = nullptr;
};

}  // namespace nuvra
