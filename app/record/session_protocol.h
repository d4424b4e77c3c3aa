#pragma once

#include "platform/ordered_json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <optional>
#include <utility>

namespace nuvra {

// Where one suggested ICD code came from.
struct IcdProvenanceEntry {
    QString source;
    QString rule;

    bool operator==(const IcdProvenanceEntry&) const = default;
    QString toString() const;
};

using IcdProvenanceMap = std::map<QString, IcdProvenanceEntry>;

// The "icd_provenance" value of a result frame: an object, or a text holding one, from code to
// {"rule", "source"}. Entries without a code or a rule are skipped; nothing is returned when the value
// as a whole is malformed.
std::optional<IcdProvenanceMap> parseIcdProvenance(const json::Value& value);

// What the client sends on the live session socket, and its address.
namespace session_protocol {

inline constexpr int kDefaultSampleRate = 16000;
inline constexpr int kDefaultChannels = 1;
inline constexpr int kDefaultBitRate = 128000;

struct SessionQuery {
    std::optional<QString> outputMode;
    std::optional<QString> outputModeRecommendation;
    std::optional<QString> translate;
};

// The base's own path segments, then "stream-ambient" and the patient id as one encoded segment.
QUrl sessionUrl(const QString& webSocketBase, const QString& patientId, const SessionQuery& query = {});
// The test stream's address: only the translation is asked for, so a translated consultation stays translated.
QUrl testAudioSessionUrl(const QString& webSocketBase, const QString& patientId,
                         const std::optional<QString>& translate = std::nullopt);

QString defaultAudioConfig();
// The measured format; a missing channel count is 1, a missing sample width 16.
QString measuredAudioConfig(int sampleRate, std::optional<int> channels, std::optional<int> bitsPerSample);
QString recordingStoppedText();
// The UTF-8 bytes of the stop message, for the binary frame that keeps its place among the audio.
QByteArray recordingStoppedFrame();
QString templateApplied(const QString& templateId, const QString& name,
                        const QList<std::pair<QString, QString>>& data);
QString templateCleared();
QString templateFieldUpdated(const QString& key, const QString& text);
QString fieldEdited(const QString& key);
QString fieldUnlocked(const QString& key);

}  // namespace session_protocol

}  // namespace nuvra
