#include "pvs_api/duria_topic_mapping_panel.h"

#include "platform/log.h"
#include "record/patient_form_data.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {

namespace {

const std::vector<std::pair<QString, QString>>& labels()
{
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("transcript"), QStringLiteral("Transcript")},
        {QStringLiteral("history"), QStringLiteral("History")},
        {QStringLiteral("findings"), QStringLiteral("Findings")},
        {QStringLiteral("procedures"), QStringLiteral("Procedures")},
        {QStringLiteral("recommendation"), QStringLiteral("Recommendation")},
        {QStringLiteral("diagnosis"), QStringLiteral("Diagnosis")},
        {QStringLiteral("rezept"), QStringLiteral("Prescription")},
        {QStringLiteral("icd"), QStringLiteral("ICD Codes")},
        {QStringLiteral("ebmleistung"), QStringLiteral("EBM Services")},
        {QStringLiteral("privatleistung"), QStringLiteral("Private Services")},
        {QStringLiteral("therapy"), QStringLiteral("Therapy")},
        {QStringLiteral("ultrasound"), QStringLiteral("Ultrasound")},
        {QStringLiteral("opIndikation"), QStringLiteral("OP Indication")},
        {QStringLiteral("roentgen"), QStringLiteral("X-Ray")},
        {QStringLiteral("allergies"), QStringLiteral("Allergies")},
        {QStringLiteral("vorderabschnitt"), QStringLiteral("Anterior Segment")},
        {QStringLiteral("augenhintergrund"), QStringLiteral("Fundus")},
    };
    return table;
}

QCoro::Task<QList<CategoryConfiguration>> serviceCategories()
{
    CategoryConfigurationService& service = CategoryConfigurationService::instance();
    if (const auto cached = service.cachedCategories(); cached && !cached->isEmpty())
        co_return *cached;
    co_return co_await service.loadCategories();
}

}  // namespace

QString DuriaTopicMappingPanel::fallbackLabel(const QString& key)
{
    for (const auto& [k, label] : labels()) {
        if (k == key)
            return label;
    }
    return key;
}

DuriaTopicMappingPanel::DuriaTopicMappingPanel(int version, DuriaTopicMappingOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), version_(version)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setFont(theme::font(11, QFont::DemiBold));
    saving_ = new QProgressBar(this);
    saving_->setRange(0, 0);
    saving_->setMaximumWidth(40);
    titleRow->addWidget(title_);
    titleRow->addWidget(saving_);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);
    hint_ = new QLabel(this);
    hint_->setWordWrap(true);
    layout->addWidget(hint_);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setMaximumWidth(80);
    layout->addWidget(spinner_);
    noTopics_ = new QLabel(this);
    noTopics_->setWordWrap(true);
    noTopics_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(noTopics_);
    rows_ = new QWidget(this);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows_);
    rebuild();
    loadConfiguration();
}

void DuriaTopicMappingPanel::setVersion(int version)
{
    if (version == version_)
        return;
    version_ = version;
    loadConfiguration();
}

QCoro::Task<void> DuriaTopicMappingPanel::loadConfiguration()
{
    QPointer<DuriaTopicMappingPanel> self(this);
    loading_ = true;
    rebuild();
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    const DuriaConnectionSettings settings =
        configuration && configuration->duria ? *configuration->duria : DuriaConnectionSettings{};
    // Not in one conditional expression: GCC mishandles co_await inside "?:".
    QList<CategoryConfiguration> all;
    if (options_.categories)
        all = co_await options_.categories();
    else
        all = co_await serviceCategories();
    if (!self)
        co_return;
    QList<CategoryConfiguration> kept;
    for (const CategoryConfiguration& category : all) {
        if (category.enabled && category.key != QLatin1String("transcript"))
            kept.append(category);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    if (kept.isEmpty()) {
        for (const QString& key : PatientFormData::sectionKeys()) {
            CategoryConfiguration row;
            row.key = key;
            row.displayName = fallbackLabel(key);
            row.enabled = true;
            row.order = 0;
            kept.append(row);
        }
    }
    categories_ = kept;
    topics_ = settings.availableTopics;
    mapping_ = settings.categoryTopicMap;
    loading_ = false;
    rebuild();
}

QComboBox* DuriaTopicMappingPanel::choiceFor(const QString& sectionKey) const
{
    return rows_->findChild<QComboBox*>(QStringLiteral("topic-") + sectionKey);
}

void DuriaTopicMappingPanel::rebuild()
{
    const AppTranslator tr = AppTranslator::of(this);
    title_->setText(tr.translate("api.config.duriaMappingTitle"));
    hint_->setText(tr.translate("api.config.duriaMappingHint"));
    noTopics_->setText(QStringLiteral("ⓘ ") + tr.translate("api.config.duriaMappingNoTopics"));
    spinner_->setVisible(loading_);
    saving_->setVisible(savingMapping_);
    noTopics_->setVisible(!loading_ && topics_.empty());
    rows_->setVisible(!loading_ && !topics_.empty());

    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (loading_ || topics_.empty())
        return;
    OrderedTextMap sorted = topics_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const CategoryConfiguration& category : categories_) {
        auto* row = new QWidget(rows_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(row);
        name->setText(QFontMetrics(name->font()).elidedText(category.displayName, Qt::ElideRight, 200));
        rowLayout->addWidget(name, 2);
        rowLayout->addWidget(new QLabel(QStringLiteral("→"), row));
        auto* choice = new QComboBox(row);
        choice->setObjectName(QStringLiteral("topic-") + category.key);
        choice->addItem(tr.translate("api.config.duriaMappingNone"), QString());
        for (const auto& [id, topicName] : sorted)
            choice->addItem(id + QStringLiteral(" — ") + topicName, id);
        QString mapped;
        for (const auto& [key, topic] : mapping_) {
            if (key == category.key)
                mapped = topic;
        }
        if (!mapped.isEmpty() && choice->findData(mapped) < 0)
            choice->addItem(mapped + QStringLiteral(" (?)"), mapped);
        choice->setCurrentIndex(mapped.isEmpty() ? 0 : choice->findData(mapped));
        const QString key = category.key;
        connect(choice, &QComboBox::activated, this, [this, choice, key](int index) {
            chooseTopic(key, choice->itemData(index).toString());
        });
        rowLayout->addWidget(choice, 3);
        rowsLayout_->addWidget(row);
    }
}

void DuriaTopicMappingPanel::chooseTopic(const QString& sectionKey, const QString& topicId)
{
    auto it = std::find_if(mapping_.begin(), mapping_.end(), [&](const auto& e) { return e.first == sectionKey; });
    if (topicId.isEmpty()) {
        if (it != mapping_.end())
            mapping_.erase(it);
    } else if (it != mapping_.end()) {
        it->second = topicId;
    } else {
        mapping_.emplace_back(sectionKey, topicId);
    }
    saveMapping();
}

QCoro::Task<void> DuriaTopicMappingPanel::saveMapping()
{
    savingMapping_ = true;
    saving_->setVisible(true);
    ApiIntegrationConfiguration configuration =
        ApiIntegrationConfiguration::load().value_or(ApiIntegrationConfiguration::defaults());
    DuriaConnectionSettings settings = configuration.duria.value_or(DuriaConnectionSettings{});
    const OrderedTextMap stored = settings.categoryTopicMap;
    settings.categoryTopicMap = mapping_;
    configuration.duria = settings;
    const auto saved = ApiIntegrationConfiguration::save(configuration);
    if (!saved) {
        log(QStringLiteral("DuriaTopicMappingPanel: could not save the mapping: ") + saved.error());
        // A choice on screen that was not stored would send her sections under the old topics unnoticed.
        mapping_ = stored;
        savingMapping_ = false;
        rebuild();
        showSnackBar(this, AppTranslator::of(this).translate("api.config.duriaMappingSaveFailed"), SnackBarColour::red,
                     std::chrono::seconds(4));
    } else {
        if (options_.afterSave)
            options_.afterSave();
        if (options_.changed)
            options_.changed();
    }
    savingMapping_ = false;
    saving_->setVisible(false);
    co_return;
}

}  // namespace nuvra
