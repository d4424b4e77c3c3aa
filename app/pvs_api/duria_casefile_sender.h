#pragma once

#include "integration/api_integration_configuration.h"
#include "pvs_api/duria_client.h"
#include "pvs_api/pvs_deep_link_parser.h"
#include "record/patient_form_data.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

// One case-file entry of a send and how it ended. Two sections on one topic stay apart by key.
struct DuriaCasefileEntryResult {
    QString sectionKey;
    QString topic;
    std::optional<DuriaClientError> error;  // none: written
    bool operator==(const DuriaCasefileEntryResult&) const = default;
};

struct DuriaCasefileOutcome {
    int attempted = 0;
    QStringList written;                           // topics, in the order their writes completed
    std::vector<std::pair<QString, QString>> failures;  // (error text, topic), in completion order
    std::vector<DuriaCasefileEntryResult> entries;  // in completion order

    bool isFullSuccess() const { return !written.isEmpty() && failures.empty(); }
    bool isPartial() const { return !written.isEmpty() && !failures.empty(); }
    // The section keys whose entries failed: what a resend passes back.
    QStringList failedSections() const;
    // Failed entries that may have reached Duria all the same (an answer lost after sending).
    QStringList possiblyArrivedSections() const;
};

struct DuriaCasefileSenderOptions {
    std::function<QDate()> today;  // the local date; the system's when empty
    std::chrono::milliseconds timeout = DuriaClient::kPageTimeout;
    std::function<QDateTime()> clock;  // handed to the client
};

class DuriaCasefileSender {
public:
    explicit DuriaCasefileSender(DuriaCasefileSenderOptions options = {}) : options_(std::move(options)) {}

    // One entry per mapped, non-empty section; `onlySections` limits a resend to those keys.
    // Never fails for an entry; a settings record that cannot build a client fails as a whole.
    QCoro::Task<DuriaResult<DuriaCasefileOutcome>> sendTopics(PatientFormData record, QString patientId,
                                                              DuriaConnectionSettings settings,
                                                              std::optional<QStringList> onlySections = std::nullopt);

    static QCoro::Task<DuriaResult<void>> writeEntry(DuriaClient client, QString date, QString patientId,
                                                     QString practitionerId, QString text, QString topic);
    // true, or {"output": true}; anything else is a rejection.
    static bool isAccepted(const QByteArray& body);

private:
    DuriaCasefileSenderOptions options_;
};

// The record's text for "transcript" and the sixteen sections; "" for any other key.
QString sectionTextByKey(const PatientFormData& record, const QString& key);

}  // namespace nuvra
