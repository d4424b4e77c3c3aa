// Gives the settings page what it needs of the account layer, which it must not include.
#include "shell/settings_account_actions.h"

#include "accounts/auth_service.h"
#include "accounts/delete_account_confirm_dialog.h"
#include "accounts/legal_service.h"
#include "dictation/linux_dictation_service.h"
#include "platform/config_paths.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "pvs_api/duria_client.h"
#include "pvs_api/fhir_client.h"
#include "settings/account_local_data.h"
#include "settings/settings_page.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "patients/patient_list_screen.h"

#include <QPointer>

namespace nuvra {
namespace {

QCoro::Task<void> confirmAndSignOut(QPointer<QWidget> page)
{
    const AppTranslator tr = AppTranslator::of(page);
    const bool yes = co_await ConfirmationDialog::ask(page, tr.translate("logout.confirmTitle"),
                                                      tr.translate("logout.confirmMessage"), tr.translate("common.cancel"),
                                                      tr.translate("logout.confirmButton"), true);
    if (!page || !yes) {
        co_return;
    }
    QPointer<Navigator> nav = appNavigator();
    co_await AuthService().signOut();
    if (nav && !nav->pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const RouteInfo&) { return false; })) {
        log(QStringLiteral("SettingsPage: no login page to go to"));
    }
}

QCoro::Task<std::optional<bool>> askDeletion(QWidget* parent, QString email)
{
    QPointer<DeleteAccountConfirmDialog> dialog = new DeleteAccountConfirmDialog(email, parent);
    co_await showDialog(dialog);
    const std::optional<bool> answer = dialog ? dialog->answer() : std::nullopt;
    if (dialog) {
        dialog->deleteLater();
    }
    co_return answer;
}

const bool registered = [] {
    SettingsPage::setAccountActions(SettingsAccountActions{
        .currentEmail = [] {
            const auto user = AuthService().currentUser();
            return user ? user->email : QString();
        },
        .confirmDeletion = askDeletion,
        .deleteAccount = deleteAccountWithLocalData,
        .signOut = [](QWidget* page) { fireAndForget(confirmAndSignOut(page)); },
    });
    return true;
}();

}  // namespace

QStringList accountSecretKeys()
{
    QStringList keys = DuriaCredentialStore::keys() + FhirSecureSettings::keys();
    keys << QString::fromLatin1(LinuxDictationService::kRestoreTokenKey);
    return keys;
}

QCoro::Task<std::expected<QStringList, QString>> deleteAccountWithLocalData()
{
    const auto user = AuthService().currentUser();
    const QString userId = user ? user->id : QString();
    const std::expected<void, AppError> result = co_await deleteCurrentAccount(AuthService());
    if (!result) {
        co_return std::unexpected(result.error().message);
    }
    // The dialog promised that local settings and integration configurations go too.
    AccountLocalData local{userId, {}, {}};
    try {
        local.configFolder = ConfigPaths::instance().configDirectory();
        local.automationConfigFile = ConfigPaths::instance().cachedConfigFilePath();
    } catch (const std::exception& error) {
        log(QStringLiteral("[AccountDeletion] no configuration folder: ") + QString::fromUtf8(error.what()));
    }
    QStringList failures = removeAccountLocalData(local, Preferences::hasInstance() ? &Preferences::instance() : nullptr);
    failures += co_await removeAccountSecrets(SecureStore::instance(), accountSecretKeys());
    co_return failures;
}

}  // namespace nuvra
