#pragma once

#include "cdp/browser_emr_config.h"
#include "cdp/cdp_client.h"
#include "export/documentation_export_service.h"
#include "record/patient_form_data.h"
#include "record/session_protocol.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

class Preferences;

// One field to write.
struct CdpFieldTarget {
    QString selector;
    QString value;
    std::optional<QString> stableSelector{};

    json::Object toJson() const;
    bool operator==(const CdpFieldTarget&) const = default;
};

// Field key to target, in the order they are written.
using CdpTargets = QList<std::pair<QString, CdpFieldTarget>>;

// The outcome of one field.
struct CdpFieldResult {
    QString setStatus;
    bool verified = false;
    bool success = false;
    std::optional<bool> isXEditable{};
    std::optional<QString> error{};

    bool operator==(const CdpFieldResult&) const = default;
};

using CdpResults = QMap<QString, CdpFieldResult>;

// What one write answered: a status per field and, for each field written, the text it should
// read back (cleaned as the read cleans).
struct CdpWriteAnswer {
    QMap<QString, QString> statuses;
    QMap<QString, QString> written;
};

// What the send needs beyond the record: the store, the session's ICD provenance, the dispatch's
// ending, and the patient name the confirmation checked (none when the name is not configured).
struct CdpSendContext {
    Preferences* preferences = nullptr;
    IcdProvenanceMap provenance{};
    FinishAfterSend finish{};
    std::optional<QString> checkedPatientName{};
};

// Writes a finished documentation into the mapped fields of the practice system's browser tab.
class CdpBrowserSender {
public:
    // Never fails silently: its outcome is the message it shows and, on success, the ending. True
    // only when every field was written and reads back as meant.
    static QCoro::Task<bool> send(QPointer<ExportPageView> page, PatientFormData form, std::shared_ptr<CdpClient> client,
                                  CdpFieldMapping mapping, std::chrono::minutes expiration, CdpSendContext context);

    // The targets of a record: one per mapped key with content, in the mapping's order. Tab keys
    // are left out when `skipKeys` holds them.
    static CdpTargets buildTargets(const PatientFormData& form, const CdpFieldMapping& mapping,
                                   std::optional<PatientType> type, const QString& gender);

    static QCoro::Task<std::expected<QMap<QString, QString>, QString>> setFields(std::shared_ptr<CdpClient> client,
                                                                                 CdpTargets targets, CDPWriteMode mode);
    static QCoro::Task<std::expected<CdpWriteAnswer, QString>> writeFields(std::shared_ptr<CdpClient> client,
                                                                          CdpTargets targets, CDPWriteMode mode);
    static QCoro::Task<std::expected<CdpResults, QString>> setFieldsWithVerification(std::shared_ptr<CdpClient> client,
                                                                                     CdpTargets targets,
                                                                                     CDPWriteMode mode, int retries = 2);
    // A field verifies when it reads exactly what its write produced (`written`), or, without
    // that, exactly its target's value.
    static QCoro::Task<std::expected<QMap<QString, bool>, QString>> verifyFields(std::shared_ptr<CdpClient> client,
                                                                                 CdpTargets targets,
                                                                                 QMap<QString, QString> written = {});
    static QCoro::Task<CdpResults> fillTab(std::shared_ptr<CdpClient> client, CdpTargets targets, QList<CdpTabStep> steps,
                                           CDPWriteMode mode);
    static QCoro::Task<bool> runPreSendAction(std::shared_ptr<CdpClient> client, QList<CdpPreSendAction> actions);

    // The fields of the open form (of its active tab pane), each with its stable selector.
    static QCoro::Task<std::expected<QList<json::Object>, QString>> discoverFields(std::shared_ptr<CdpClient> client,
                                                                                  std::chrono::milliseconds settle =
                                                                                      std::chrono::milliseconds(500));
};

// A selector for a discovered field that survives changes of the page's structure: its model,
// placeholder or editor attribute, else its nearest id, else its structural path.
QString buildStableSelector(const json::Object& field);
// Sets every record's stable selector; records that would share one (repeated rows) keep their
// structural path, so that no two fields map to the first of them.
void assignStableSelectors(QList<json::Object>& fields);

// The text a mapped value is written as: code sections (stored as JSON) one entry a line.
QString cdpSectionText(const QString& key, const QString& stored);

}  // namespace nuvra
