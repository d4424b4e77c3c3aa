#pragma once

#include "integration/pvs_preset_store.h"
#include "ui/app_translator.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QStackedWidget;
class QPushButton;
class QTabBar;

namespace nuvra {

class SupabaseClient;

struct AutomationSettingsPageOptions {
    // The PVS template picker: the applied preset, none when it was closed. The picker dialog when empty.
    std::function<QCoro::Task<std::optional<PvsPreset>>(QWidget* page)> pickTemplate{};
    // The ICD register offer for a PVS; the installed offer when empty.
    std::function<QCoro::Task<void>(QWidget* page, QString pvs)> offerRegister{};
};

// The ICD register offer of pages whose options give none: the clinical content installs its nudge
// when the library loads. None: nothing is offered.
void setDefaultIcdRegisterOffer(std::function<QCoro::Task<void>(QWidget* page, QString pvs)> offer);

// "/automatisierung": how the app reaches the practice system. One tab per mode that sends by
// itself; only a tap on a tab saves its mode.
class AutomationSettingsPage : public QWidget {
    Q_OBJECT
public:
    struct Tab {
        QString mode;
        TextKey titleKey;
        TextKey descriptionKey;
        struct Card {
            TextKey titleKey;
            TextKey descriptionKey;
            QString route;
        };
        std::vector<Card> cards;
    };
    static const std::vector<Tab>& tabs();

    explicit AutomationSettingsPage(QWidget* parent = nullptr);
    explicit AutomationSettingsPage(AutomationSettingsPageOptions options, QWidget* parent = nullptr);

    bool isLoading() const { return loading_; }
    bool hasSavedMode() const { return hasSavedMode_; }
    QString selectedMode() const;
    QTabBar* tabBar() const { return tabBar_; }
    QWidget* firstRunCard() const { return firstRunCard_; }
    QPushButton* firstRunPickerButton() const { return firstRunPicker_; }
    QPushButton* templatePickerEntry() const { return pickerEntry_; }

    // Runs again after a template was applied.
    QCoro::Task<void> detectPvsFromProfile();
    // Picks and applies a PVS template; a Medistar template then offers the ICD register.
    QCoro::Task<void> applyPvsTemplateSelection();
    static void persistAutomationModeChoice(const QString& mode);

signals:
    void loadFinished();

private:
    void build();
    QWidget* buildTabBody(const Tab& tab);
    QWidget* buildGeneralCard();
    QWidget* buildNativeCard();
    void selectMode(const QString& mode);
    QCoro::Task<void> offerRegister(QString pvs);

    AutomationSettingsPageOptions options_;
    bool loading_ = true;
    bool picking_ = false;
    // The register offer runs at most once per opening of the page.
    bool offerScheduled_ = false;
    bool hasSavedMode_ = true;
    QStackedWidget* states_ = nullptr;
    QTabBar* tabBar_ = nullptr;
    QStackedWidget* bodies_ = nullptr;
    QWidget* firstRunCard_ = nullptr;
    QPushButton* firstRunPicker_ = nullptr;
    QPushButton* pickerEntry_ = nullptr;
};

inline constexpr const char* kAutomationSettingsRoute = "/automatisierung";

}  // namespace nuvra
