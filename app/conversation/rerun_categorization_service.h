#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class HttpClient;

// The one error the categorisation client lets out; its message is shown inside a translated frame.
struct RecategorizationError {
    QString message;
    bool operator==(const RecategorizationError&) const = default;
};

// POST address of a re-run: "categories" once per key (only for a non-empty list), then both output
// modes, each "prosaic" or "short". Built with QUrlQuery, so a key holding "&" or "=" stays one value.
QUrl buildCategorizeRequest(const QString& baseUrl, const QString& patientId, const std::optional<QStringList>& keys,
                            const QString& outputMode, const QString& outputModeRecommendation);

struct RerunCategorizationOptions {
    std::chrono::milliseconds timeout{30000};
    // The selected backend's HTTP base when empty.
    std::function<QString()> backendBase{};
    // getValidToken when empty.
    std::function<QCoro::Task<std::optional<QString>>()> token{};
    // The process-wide client when null (a client of its own when there is none).
    HttpClient* http = nullptr;
};

// Asks the backend to sort the stored transcript into the sections again, for some keys or all.
class RerunCategorizationService {
public:
    explicit RerunCategorizationService(RerunCategorizationOptions options = {});

    QCoro::Task<std::expected<QJsonObject, RecategorizationError>>
    rerun(QString patientId, QString outputMode, QString outputModeRecommendation,
          std::optional<QStringList> keys = std::nullopt);

    static RerunCategorizationService& instance();

private:
    RerunCategorizationOptions options_;
};

}  // namespace nuvra
