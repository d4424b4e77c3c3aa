#pragma once

#include "ui/state_holder.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace nuvra {

// The latest T2med FHIR send of this process.
struct ExportResult {
    bool success = false;
    QString message;                    // empty on success
    std::optional<int> resourceCount;  // on success
    QDateTime at;
    bool operator==(const ExportResult&) const = default;
};

// The process-wide holder of the latest T2med send result, none at first; pages listen to it.
class ExportStatus : public StateHolder<std::optional<ExportResult>> {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static ExportStatus& instance();
    void setClock(Clock clock) { clock_ = std::move(clock); }
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

private:
    Clock clock_;
};

using ExportResultState = ExportStatus;

void setExportResultState(int resourceCount);
void setExportResultFailure(const QString& message);

}  // namespace nuvra
