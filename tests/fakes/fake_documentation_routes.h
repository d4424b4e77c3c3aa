#pragma once

#include "fakes/fake_backend.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvra::fakes {

class FakeSpeechBackend;

// What a documentation route answers instead of its normal work.
enum class DocumentationFault { none, unauthorized, notFound, rateLimited, serverError, garbage, hang };

// The backend's re-sort and fill routes on a FakeBackend:
// - POST "/categorize/{id}": records the query; answers the patient's categorised row (set, or what
//   the live session streamed), only the requested "categories" (plus "patientID") when the query
//   names some, 404 without a row;
// - POST "/template-fill/{id}": fills the open gaps of {"data": {key: text}} from the patient's last
//   streamed transcript ("[[Label]]" takes the rest of the transcript's sentence after "Label"), 400
//   without a transcript.
// Each route can be made to fail: 401, 404, 429, 500 with an HTML page, a 200 that is no JSON, or no
// answer at all.
class FakeDocumentationRoutes {
public:
    // Installs the routes on the backend, which must outlive this. With a speech backend, the last
    // "transcript" it streamed on "/stream-ambient/{id}" counts as the patient's transcript.
    explicit FakeDocumentationRoutes(FakeBackend& backend, const FakeSpeechBackend* speech = nullptr);

    void setCategorizedRow(const QString& patientId, QJsonObject row) { rows_.insert(patientId, std::move(row)); }
    void setTranscript(const QString& patientId, QString transcript) { transcripts_.insert(patientId, std::move(transcript)); }
    void setCategorizeFault(DocumentationFault fault) { categorizeFault_ = fault; }
    void setFillFault(DocumentationFault fault) { fillFault_ = fault; }

    // The transcript a fill of the patient works from: the one set, else the last one streamed.
    QString transcriptFor(const QString& patientId) const;
    // The row a re-sort of the patient answers: the one set, else the sections the live session
    // streamed (none without a streamed transcript).
    std::optional<QJsonObject> categorizedRowFor(const QString& patientId) const;
    // The raw query of every "/categorize/" request, in order.
    QList<QByteArray> categorizeQueries() const;

    // The fill of one text: every open gap whose label the transcript names is replaced.
    static QString fillGaps(const QString& text, const QString& transcript);

private:
    static std::optional<FakeResponse> faultResponse(DocumentationFault fault);
    FakeResponse categorize(const RecordedRequest& request) const;
    FakeResponse fill(const RecordedRequest& request) const;

    FakeBackend& backend_;
    const FakeSpeechBackend* speech_;
    QHash<QString, QJsonObject> rows_;
    QHash<QString, QString> transcripts_;
    DocumentationFault categorizeFault_ = DocumentationFault::none;
    DocumentationFault fillFault_ = DocumentationFault::none;
};

}  // namespace nuvra::fakes
