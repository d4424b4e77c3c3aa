#pragma once

#include "integration/pvs_preset_store.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace nuvra {

// Loads the preset's configuration document and applies it with its type and mode.
QCoro::Task<std::expected<void, QString>> applyPvsPreset(PvsPreset preset);

struct PvsTemplatePickerOptions {
    // The active presets; the preset store's when empty.
    std::function<QCoro::Task<QList<PvsPreset>>()> loadPresets{};
    // Applies a preset, failing with the reason; applyPvsPreset when empty.
    std::function<QCoro::Task<std::expected<void, QString>>(PvsPreset)> apply{};
    // Asked before applying; the confirmation dialog when empty.
    std::function<QCoro::Task<bool>(QWidget* dialog, PvsPreset preset)> confirm{};
};

// Picks and applies a ready-made integration configuration for the practice's PVS. Each opening
// is a new dialog: no list, not applying, no error of an earlier opening.
class PvsTemplatePickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit PvsTemplatePickerDialog(PvsTemplatePickerOptions options, QWidget* parent = nullptr);

    QCoro::Task<void> start();
    QCoro::Task<void> applyTemplate(PvsPreset preset);
    // The lines of the confirmation: body, the mode line when the mode has a title, the caveat
    // for a native configuration.
    static QStringList confirmationLines(const QObject* context, const PvsPreset& preset);

    std::optional<PvsPreset> applied() const { return applied_; }
    std::optional<QList<PvsPreset>> presets() const { return presets_; }
    bool isApplying() const { return applying_; }
    std::optional<QString> errorText() const { return errorText_; }
    QListWidget* list() const { return list_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool showsProgress() const;
    bool showsEmpty() const;

private:
    void rebuild();

    PvsTemplatePickerOptions options_;
    std::optional<QList<PvsPreset>> presets_;
    bool applying_ = false;
    std::optional<QString> errorText_;
    std::optional<PvsPreset> applied_;
    QProgressBar* progress_;
    QLabel* empty_;
    QLabel* intro_;
    QLabel* error_;
    QListWidget* list_;
    QPushButton* cancel_;
};

// Shows the picker and answers the applied preset, none when it was closed without applying.
QCoro::Task<std::optional<PvsPreset>> showPvsTemplatePicker(QWidget* context, PvsTemplatePickerOptions options);

}  // namespace nuvra
