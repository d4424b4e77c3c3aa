#pragma once

#include "cdp/browser_emr_config.h"
#include "platform/json_writer.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

class CdpConfigurationPage;

// The "Field Mappings" list of the configuration page: the patient-name card, then one row per
// field key. It changes only the page's state.
class CdpFieldMappingEditor : public QWidget {
    Q_OBJECT
public:
    explicit CdpFieldMappingEditor(CdpConfigurationPage* page, QWidget* parent = nullptr);

    // Item 0 is the patient-name card, item i the row of the i-th mapping.
    QWidget* mappingRow(int index) const;
    void rebuild();

    // At most two chip texts, or, without any, the selector as the summary shows it.
    static QStringList fieldSummary(const json::Object& field);
    static QStringList selectedFieldSummary(const QList<json::Object>& fields, const QString& selector);
    static QString patientNamePreview(const QList<json::Object>& fields, const QList<std::optional<QString>>& nameSlots,
                                      const QString& separator);
    // The first field whose stable selector or selector is the value.
    static const json::Object* matchingField(const QList<json::Object>& fields, const QString& selector);

private:
    QWidget* patientNameCard();
    QWidget* choiceBox(const QString& title, const std::optional<QString>& current, const QStringList& summary,
                       std::function<void(std::optional<QString>)> apply, QWidget* parent);

    CdpConfigurationPage* page_;
    QVBoxLayout* layout_ = nullptr;
    QList<QWidget*> items_;
};

// A searchable list of the discovered fields to choose one from.
class CdpFieldPickerDialog : public QDialog {
    Q_OBJECT
public:
    using OnSelected = std::function<void(std::optional<json::Object>)>;
    CdpFieldPickerDialog(QString title, QList<json::Object> fields, std::optional<QString> current, OnSelected onSelected,
                         QWidget* parent = nullptr);

    static QList<json::Object> filteredFields(const QList<json::Object>& fields, const QString& query);

    void setQuery(const QString& query);
    void select(const std::optional<QString>& selector);
    void confirm();
    std::optional<QString> selection() const { return selection_; }
    QString confirmLabel() const;
    int shownFields() const { return int(filteredFields(fields_, query_).size()); }

private:
    void rebuild();

    QString title_;
    QList<json::Object> fields_;
    OnSelected onSelected_;
    QString query_;
    std::optional<QString> selection_;
    QLineEdit* search_ = nullptr;
    QLabel* info_ = nullptr;
    QPushButton* clearSelection_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
};

}  // namespace nuvra
