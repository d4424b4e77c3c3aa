#pragma once

#include "integration/api_integration_configuration.h"
#include "settings/category_configuration_service.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace nuvra {

struct DuriaTopicMappingOptions {
    std::function<void()> changed;    // after every stored change
    std::function<void()> afterSave;  // the cloud backup's "api_integration" trigger
    // The user's report categories; the category service's cache or load when empty.
    std::function<QCoro::Task<QList<CategoryConfiguration>>()> categories;
};

// Which Duria topic each documentation section is written under; every change is stored at once.
class DuriaTopicMappingPanel : public QWidget {
    Q_OBJECT
public:
    explicit DuriaTopicMappingPanel(int version, DuriaTopicMappingOptions options = {}, QWidget* parent = nullptr);

    // A new version reads the stored state again.
    void setVersion(int version);
    QCoro::Task<void> loadConfiguration();
    QCoro::Task<void> saveMapping();
    // Sets (or, with an empty topic, removes) a section's topic and stores the mapping.
    void chooseTopic(const QString& sectionKey, const QString& topicId);

    static QString fallbackLabel(const QString& key);

    bool isLoading() const { return loading_; }
    const QList<CategoryConfiguration>& categories() const { return categories_; }
    const OrderedTextMap& mapping() const { return mapping_; }
    QComboBox* choiceFor(const QString& sectionKey) const;
    QLabel* noTopicsNote() const { return noTopics_; }

private:
    void rebuild();

    DuriaTopicMappingOptions options_;
    int version_;
    bool loading_ = true;
    bool savingMapping_ = false;
    QList<CategoryConfiguration> categories_;
    OrderedTextMap topics_;
    OrderedTextMap mapping_;

    QLabel* title_;
    QProgressBar* saving_;
    QLabel* hint_;
    QLabel* noTopics_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QProgressBar* spinner_;
};

}  // namespace nuvra
