/*
 * Sends the sections of a documentation to Duria as separate case-file entries, one for each
 * section that has both a topic and text. sendTopics selects the entries, starts a writeEntry for
 * each without waiting in between, and returns once the last has reported. The runs share one
 * outcome object and a counter, which are plain data and rely on all of them resuming on the same
 * thread. A failed entry does not stop the others; it is recorded in the outcome, from which the
 * section lists for a resend are taken.
 */
#include "pvs_api/duria_casefile_sender.h"

#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/shared_task.h"

#include <QRegularExpression>

#include <memory>

namespace nuvra {

// Keys of the entries that carry an error, in a form that fits the onlySections argument of
// sendTopics.
QStringList DuriaCasefileOutcome::failedSections() const
{
    QStringList out;
    for (const DuriaCasefileEntryResult& entry : entries) {
        if (entry.error)
            out.append(entry.sectionKey);
    }
    return out;
}

// A subset of failedSections: errors after which the entry may still be in the case file, so that
// sending it again could write it twice.
QStringList DuriaCasefileOutcome::possiblyArrivedSections() const
{
    QStringList out;
    for (const DuriaCasefileEntryResult& entry : entries) {
        if (entry.error && entry.error->mayHaveArrived)
            out.append(entry.sectionKey);
    }
    return out;
}

QString sectionTextByKey(const PatientFormData& record, const QString& key)
{
    if (key == QLatin1String("transcript"))
        return record.transcript;
    // Keeps unknown keys away from sectionByKey. They yield an empty text, which sendTopics then
    // skips.
    if (!PatientFormData::sectionKeys().contains(key))
        return {};
    return record.sectionByKey(key);
}

// Accepts a bare true or an object whose output is true. A body of {"output": "true"}, an empty
// object or text that is not JSON counts as a rejection.
bool DuriaCasefileSender::isAccepted(const QByteArray& body)
{
    const auto parsed = json::parse(body);
    if (!parsed)
        return false;
    if (const bool* flag = std::get_if<bool>(&parsed->storage()))
        return *flag;
    if (const json::Object* object = json::asObject(*parsed)) {
        const json::Value* output = object->find(QStringLiteral("output"));
        const bool* flag = output ? std::get_if<bool>(&output->storage()) : nullptr;
        return flag && *flag;
    }
    return false;
}

// An entry counts as written only after three checks: a response came, its status is a success,
// and its body accepts the entry. The parameters are taken by value because the coroutine still
// needs them after it suspends.
QCoro::Task<DuriaResult<void>> DuriaCasefileSender::writeEntry(DuriaClient client, QString date, QString patientId,
                                                               QString practitionerId, QString text, QString topic)
{
    json::Object body{{QStringLiteral("patient_id"), patientId},
                      {QStringLiteral("topic"), topic},
                      {QStringLiteral("text"), encodeDuriaText(client.options().textEncoding, text)},
                      {QStringLiteral("on_date"), date}};
    // A blank practitioner id leaves the field out instead of sending an empty one.
    if (const QString practitioner = practitionerId.trimmed(); !practitioner.isEmpty())
        body.set(QStringLiteral("practicioner_id"), practitioner);
    const auto response = co_await client.send("POST", QStringLiteral("write-casefile"), {}, std::move(body));
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->isSuccess())
        co_return std::unexpected(DuriaClient::errorFromResponse(QStringLiteral("Duria write-casefile failed"), *response));
    if (!isAccepted(response->body)) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria write-casefile rejected the entry (output != true).");
        // This is a success status such as 200, so the message has to carry the reason for the
        // failure.
        error.status = response->status;
        error.operation = QStringLiteral("write-casefile");
        co_return std::unexpected(error);
    }
    co_return DuriaResult<void>{};
}

// Returns an error only if the address cannot be built; failures of single entries are in the
// outcome. Of three mapped sections, one with a blank topic and one without text, a single entry
// is attempted.
QCoro::Task<DuriaResult<DuriaCasefileOutcome>> DuriaCasefileSender::sendTopics(PatientFormData record, QString patientId,
                                                                              DuriaConnectionSettings settings,
                                                                              std::optional<QStringList> onlySections)
{
    struct Entry {
        QString sectionKey;
        QString text;
        QString topic;
    };
    std::vector<Entry> entries;
    for (const auto& [sectionKey, rawTopic] : settings.categoryTopicMap) {
        const QString topic = rawTopic.trimmed();
        if (topic.isEmpty())
            continue;
        // No list means all sections, whereas an empty list means none.
        if (onlySections && !onlySections->contains(sectionKey))
            continue;
        const QString text = sectionTextByKey(record, sectionKey).trimmed();
        if (text.isEmpty())
            continue;
        entries.push_back(Entry{sectionKey, text, topic});
    }

    auto outcome = std::make_shared<DuriaCasefileOutcome>();
    // Comes before the address check, so having nothing to send is not an error even with an
    // unusable address.
    if (entries.empty())
        co_return *outcome;

    DuriaClientOptions clientOptions = DuriaClientOptions::fromSettings(settings, options_.timeout);
    clientOptions.clock = options_.clock;
    const DuriaClient client(clientOptions);
    // Checked once up front, so a bad address gives one error rather than one for each entry.
    if (auto url = client.joinPath(QStringLiteral("write-casefile")); !url)
        co_return std::unexpected(url.error());

    // Taken once, so all entries bear the same date even if the send runs past midnight.
    const QDate today = options_.today ? options_.today() : QDate::currentDate();
    const QString date = today.toString(QStringLiteral("yyyy-MM-dd"));
    outcome->attempted = int(entries.size());

    // All at once; each records itself as it completes, so the lists follow completion order.
    auto remaining = std::make_shared<int>(int(entries.size()));
    auto allDone = std::make_shared<SharedTaskSignal>();
    // Captures nothing on purpose: captures live in the lambda object, not in the coroutine's
    // frame, while parameters are copied into the frame and last until it ends.
    const auto runOne = [](DuriaClient client, QString date, QString patientId, QString practitioner, Entry entry,
                           std::shared_ptr<DuriaCasefileOutcome> outcome, std::shared_ptr<int> remaining,
                           std::shared_ptr<SharedTaskSignal> allDone) -> QCoro::Task<void> {
        const auto written = co_await writeEntry(client, date, patientId, practitioner, entry.text, entry.topic);
        if (written) {
            outcome->written.append(entry.topic);
            outcome->entries.push_back(DuriaCasefileEntryResult{entry.sectionKey, entry.topic, std::nullopt});
        } else {
            const DuriaClientError& error = written.error();
            log(QStringLiteral("DuriaCasefileSender: topic %1 failed: status=%2 kind=%3")
                    .arg(entry.topic, error.status ? QString::number(*error.status) : QStringLiteral("none"),
                         error.failureKind.value_or(QStringLiteral("rejected_or_response"))));
            outcome->failures.emplace_back(error.message, entry.topic);
            outcome->entries.push_back(DuriaCasefileEntryResult{entry.sectionKey, entry.topic, error});
        }
        // Counts down after the result is recorded, so the outcome is complete when the last run
        // signals. Three entries go 2, 1, 0, and the third emits.
        if (--*remaining == 0)
            emit allDone->finished();
    };
    // The returned tasks are dropped; QCoro coroutines start at once and run on without them.
    for (const Entry& entry : entries)
        runOne(client, date, patientId, settings.practicionerId, entry, outcome, remaining, allDone);
    // If every run finished without suspending, the signal has already been emitted and waiting
    // for it would not end.
    if (*remaining > 0)
        co_await qCoro(allDone.get(), &SharedTaskSignal::finished);
    co_return *outcome;
}

}  // namespace nuvra
