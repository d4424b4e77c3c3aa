#pragma once

#include "ui/app_translator.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QStackedWidget;
class QTabBar;

namespace nuvra {

class SupabaseClient;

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

    bool isLoading() const { return loading_; }
    bool hasSavedMode() const { return hasSavedMode_; }
    QString selectedMode() const;
    QTabBar* tabBar() const { return tabBar_; }
    QWidget* firstRunCard() const { return firstRunCard_; }

    // Runs again after a template was applied.
    QCoro::Task<void> detectPvsFromProfile();

signals:
    void loadFinished();

private:
    void build();
    QWidget* buildTabBody(const Tab& tab);
    QWidget* buildGeneralCard();
    QWidget* buildNativeCard();
    void selectMode(const QString& mode);

    bool loading_ = true;
    bool hasSavedMode_ = true;
    QStackedWidget* states_ = nullptr;
    QTabBar* tabBar_ = nullptr;
    QStackedWidget* bodies_ = nullptr;
    QWidget* firstRunCard_ = nullptr;
};

inline constexpr const char* kAutomationSettingsRoute = "/automatisierung";

}  // namespace nuvra
