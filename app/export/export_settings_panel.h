#pragma once

#include "export/tomedo_export_settings.h"

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

// The sections a tomedo record entry can draw on, in their order, with their labels.
const QList<std::pair<QString, QString>>& tomedoSourceSections();
// The record's sources as the row shows them: labels joined by " + ", "–" for none.
QString tomedoSourcesLabel(const QStringList& sources);

// The card "tomedo GDT-Export" of the exchange-file page: charset, code lines, booking into tomedo
// with its delays, and the record entries. It holds no settings of its own: every change goes to
// the page as a new settings record. Rows follow their records in place; after a row is added or
// removed every row shows its own record again, so that no field writes into the record that moved
// up into its place.
class ExportSettingsPanel : public QFrame {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(TomedoExportSettings)> settingsChanged;
        std::function<void(QString)> encodingChanged;
        // The section chooser, given the record's sources; the chosen ones, or none. Empty: the dialog.
        std::function<QCoro::Task<std::optional<QStringList>>(QWidget*, QStringList)> chooseSections;
    };
    explicit ExportSettingsPanel(Callbacks callbacks, QWidget* parent = nullptr);

    void showSettings(const TomedoExportSettings& settings, int revision, const QString& encoding);

    // For tests.
    QList<QAbstractButton*> encodingButtons() const;
    QComboBox* codeLineFormat() const { return codeFormat_; }
    QCheckBox* nativeBilling() const { return native_; }
    QWidget* delays() const { return delays_; }
    QList<QSlider*> delaySliders() const { return sliders_; }
    QPushButton* restoreDelays() const { return restoreDelays_; }
    int rowCount() const { return int(rows_.size()); }
    QLineEdit* kuerzelField(int row) const;
    QCheckBox* enabledBox(int row) const;
    QPushButton* sourcesButton(int row) const;
    QToolButton* removeButton(int row) const;
    QPushButton* addButton() const { return add_; }

private:
    struct Row {
        QWidget* widget = nullptr;
        QCheckBox* enabled = nullptr;
        QLineEdit* kuerzel = nullptr;
        QPushButton* sources = nullptr;
        QToolButton* remove = nullptr;
    };
    void rebuildRows();
    void send(TomedoExportSettings next);
    void replaceRecord(int index, const TomedoCategoryRecord& record);
    QCoro::Task<void> chooseSources(int index);

    Callbacks callbacks_;
    TomedoExportSettings settings_;
    int revision_ = -1;
    QString encoding_;
    QButtonGroup* encodings_ = nullptr;
    QComboBox* codeFormat_ = nullptr;
    QCheckBox* native_ = nullptr;
    QWidget* delays_ = nullptr;
    QList<QSlider*> sliders_;
    QList<QLabel*> sliderLabels_;
    QPushButton* restoreDelays_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<Row> rows_;
    QPushButton* add_ = nullptr;
};

// "Quellen für diesen Eintrag": one checkbox per section; the chosen keys in section order, or none.
QCoro::Task<std::optional<QStringList>> chooseTomedoSections(QWidget* parent, QStringList sources);

}  // namespace nuvra
