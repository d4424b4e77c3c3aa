#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <utility>

namespace nuvra {

class SupabaseClient;

// "prosaic" stays, anything else is "short".
QString normalizeOutputMode(const QString& mode);
bool isKnownOutputMode(const QString& mode);

struct OutputModeSettings {
    QString outputMode = QStringLiteral("short");
    QString outputModeRecommendation = QStringLiteral("short");
    bool loading = false;
    bool saving = false;
    bool operator==(const OutputModeSettings&) const = default;
};

// The writing style of the signed-in user's sections, from their `users` row.
class OutputModeService {
public:
    // The process-wide client unless one is given.
    explicit OutputModeService(SupabaseClient* client = nullptr) : client_(client) {}
    // (output mode, recommendation mode); never fails.
    QCoro::Task<std::pair<QString, QString>> fetch() const;

private:
    SupabaseClient* client_;
};

class OutputModeNotifier : public QObject {
    Q_OBJECT
public:
    explicit OutputModeNotifier(OutputModeService service = OutputModeService(), QObject* parent = nullptr)
        : QObject(parent), service_(service)
    {
    }

    const OutputModeSettings& state() const { return state_; }
    bool busy() const { return busy_; }
    bool loaded() const { return loaded_; }
    QCoro::Task<void> load();

signals:
    void changed();

private:
    void store(OutputModeSettings next);

    OutputModeService service_;
    OutputModeSettings state_;
    bool busy_ = false;
    bool loaded_ = false;
};

}  // namespace nuvra
