#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class HttpClient;
class SecureStore;
class SupabaseClient;

// What the report e-mail dialog returns: both trimmed, the doctor name may be empty.
struct ReportEmailRequest {
    QString email;
    QString doctorName;
    bool operator==(const ReportEmailRequest&) const = default;
};

struct ReportEmailResult {
    QString password;  // never empty
    bool operator==(const ReportEmailResult&) const = default;
};

// A failed report e-mail; the message is shown to the user as it stands.
struct ReportEmailException {
    QString message;
    bool operator==(const ReportEmailException&) const = default;
};

// The last report e-mail of one patient, kept in the secure key store.
struct ReportEmailMeta {
    QString password;
    QString email;
    std::optional<QDateTime> sentAt;

    // None when the object holds no password.
    static std::optional<ReportEmailMeta> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    // Reads the stored text; the error says why it is not the JSON object.
    static std::expected<std::optional<ReportEmailMeta>, QString> parse(const QString& text);
    QString toString() const;  // names the fields, never the password
    bool operator==(const ReportEmailMeta&) const = default;
};

// The secure key store's entry of a patient's last report e-mail.
QString reportEmailMetaKey(const QString& patientId);
// The custom field of the patients table where earlier releases kept it, password in the clear.
inline constexpr const char* kLegacyReportEmailMetaField = "report_email_meta";

// The address check of the dialog, on the trimmed text.
bool isValidReportEmail(const QString& email);

struct ReportEmailServiceOptions {
    // The backend's HTTP base; the selected backend's when empty.
    std::function<QString()> backendBase{};
    // The signed-in session's token; getValidToken when empty.
    std::function<QCoro::Task<std::optional<QString>>()> token{};
    // The process-wide client when null.
    HttpClient* http = nullptr;
    std::chrono::milliseconds timeout{30000};
};

// Has the maker's backend e-mail the patient a report of the consultation.
class ReportEmailService {
public:
    explicit ReportEmailService(ReportEmailServiceOptions options = {});
    QCoro::Task<std::expected<ReportEmailResult, ReportEmailException>> send(QString patientId, QString email,
                                                                             QString doctorName, QString language);

private:
    ReportEmailServiceOptions options_;
};

struct DoctorNameHistoryOptions {
    // The process-wide client when null.
    SupabaseClient* client = nullptr;
    std::function<QDateTime()> now{};  // UTC; the system clock when empty
};

// The doctor names the signed-in user typed into report e-mails, most recent first.
class DoctorNameHistory {
public:
    static constexpr int kLimit = 10;
    explicit DoctorNameHistory(DoctorNameHistoryOptions options = {});
    // An empty list on any failure.
    QCoro::Task<QStringList> load();
    // Never fails; a blank name or no user does nothing.
    QCoro::Task<void> add(QString name);

private:
    DoctorNameHistoryOptions options_;
};

// One row of the user's doctor names, merged into the row with the same name key so that a name used
// again moves to the top instead of being stored twice.
QCoro::Task<std::expected<void, QString>> upsertDoctorName(SupabaseClient& client, QString userId, QString name,
                                                           QDateTime lastUsedAt);

// What the conversation page's report e-mail uses; tests replace the parts.
struct ReportEmailOptions {
    ReportEmailServiceOptions service{};
    DoctorNameHistoryOptions history{};
    // The process-wide store when null.
    SecureStore* store = nullptr;
    // The patient's address in the browser practice system; empty: read over DevTools when a
    // browser preset is configured.
    std::function<QCoro::Task<std::optional<QString>>()> browserEmail{};
    std::chrono::milliseconds passwordDuration{8000};
};

// A patient's stored record, none when there is none or it cannot be read (logged).
QCoro::Task<std::optional<ReportEmailMeta>> readReportEmailMeta(SecureStore& store, QString patientId);
QCoro::Task<std::expected<void, QString>> storeReportEmailMeta(SecureStore& store, QString patientId,
                                                               ReportEmailMeta meta);

}  // namespace nuvra
