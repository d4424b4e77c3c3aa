#pragma once

#include "platform/ui_automation/ui_automation.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QListWidget;

namespace nuvra {

// One PVS window the flows offer for a patient.
struct EmrWindowCandidate {
    WindowHandle windowHandle = 0;
    QString windowTitle;
    QString processName;
    std::optional<QString> patientName;
    bool operator==(const EmrWindowCandidate&) const = default;
};

// The index of the candidate title that best matches the recorded title, or none when the choice is
// not clear (best score under 0.5, or a lead under 0.15 over the runner-up).
std::optional<qsizetype> patientNameSimilarity(const QStringList& candidates, const std::optional<QString>& reference);
// The score of one candidate against the reference, for the choice above.
double patientNameScore(const QString& candidate, const QString& reference);

// Lets the user pick the patient's window. Rows show window titles as plain text: any program can set
// a title, so markup in one is shown as it stands. Cancel, or a click beside the dialog, closes it
// with none.
class EmrWindowPickerDialog : public QDialog {
    Q_OBJECT
public:
    EmrWindowPickerDialog(QWidget* parent, std::vector<EmrWindowCandidate> candidates,
                          std::optional<QString> message);

    std::optional<EmrWindowCandidate> chosen() const { return chosen_; }
    QListWidget* list() const { return list_; }

    // Shown over the context's window; completes with the chosen candidate or none.
    static QCoro::Task<std::optional<EmrWindowCandidate>> pick(QWidget* context,
                                                               std::vector<EmrWindowCandidate> candidates,
                                                               std::optional<QString> message = std::nullopt);

private:
    std::vector<EmrWindowCandidate> candidates_;
    std::optional<EmrWindowCandidate> chosen_;
    QListWidget* list_ = nullptr;
};

}  // namespace nuvra
