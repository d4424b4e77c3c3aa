#pragma once

#include "platform/app_config.h"
#include "ui/app_page.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace nuvra {

// What the settings page needs of the account layer, which it does not include; start-up sets it.
struct SettingsAccountActions {
    std::function<QString()> currentEmail;  // "" without a signed-in user
    // The typed confirmation; true: delete, false or none: keep.
    std::function<QCoro::Task<std::optional<bool>>(QWidget* parent, QString email)> confirmDeletion;
    // On success, what of the account's local data could not be removed (empty: all of it).
    std::function<QCoro::Task<std::expected<QStringList, QString>>()> deleteAccount;
    std::function<void(QWidget* page)> signOut;
};

// "App-Version: " text of a version: "1.4.0+28" reads 1.4.28; anything else as it stands.
QString versionDisplayText(const QString& version);

// The hub of the doctor's preferences at "/settings".
class SettingsPage : public AppPage {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/settings";
    static void setAccountActions(SettingsAccountActions actions);

    explicit SettingsPage(QWidget* parent = nullptr);

    void registerVersionTap();
    bool developerOptionsUnlocked() const { return developerOptionsUnlocked_; }
    QCoro::Task<void> setAutoRecord(bool value);
    void setPreferenceSwitch(const QString& key, bool value);
    QCoro::Task<void> selectServerMode(ServerMode mode);
    QCoro::Task<void> confirmAccountDeletion();

    // For tests: the switch bound to a preference key, an entry by its route, the version label.
    QCheckBox* switchFor(const QString& key) const;
    QWidget* entryFor(const QString& route) const;
    QLabel* versionLabel() const { return version_; }
    QWidget* developerCard() const { return developerCard_; }
    QComboBox* languageChoice() const { return language_; }
    void setAdvancedExpanded(bool expanded);

    static constexpr std::chrono::milliseconds kSwitchMessage{2000};

protected:
    void startPage() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* addEntry(QVBoxLayout* layout, const QString& icon, const QString& title, const QString& subtitle,
                      const QString& route, bool danger = false, std::function<void()> action = {});
    QCheckBox* addSwitch(QVBoxLayout* layout, const QString& icon, const QString& key, const QString& title,
                         const QString& subtitle);
    void addHeader(QVBoxLayout* layout, const QString& title);
    void refreshSwitches();
    void showSwitch(const QString& key, bool value);
    void writeSwitch(const QString& key, bool value, const QString& failureLog);
    QCoro::Task<void> deleteAccount();

    bool autoRecordOnHotkey_ = false;
    int versionTapCount_ = 0;
    bool developerOptionsUnlocked_ = false;
    ServerMode serverMode_ = ServerMode::production;
    std::map<QString, QCheckBox*> switches_;
    std::map<QString, QWidget*> entries_;
    QWidget* advancedBody_ = nullptr;
    QComboBox* language_ = nullptr;
    QLabel* version_ = nullptr;
    QWidget* developerCard_ = nullptr;
    QLabel* serverLabel_ = nullptr;
    QList<class QPushButton*> serverSegments_;
};

}  // namespace nuvra
