/*
 * Gives the backup and restore code access to the file transfer settings through two coroutines:
 * one yields the stored settings as JSON, the other checks a JSON body and saves it. The pair is
 * installed during static initialisation, so no explicit call is needed.
 */
#include "export/file_transfer_configuration.h"
#include "integration/file_transfer_config_access.h"

namespace nuvra {
namespace {

QCoro::Task<std::optional<json::Object>> loadBody()
{
    const std::optional<FileTransferConfiguration> configuration = co_await FileTransferConfiguration::load();
    if (!configuration)
        co_return std::nullopt;
    co_return configuration->toJson();
}

QCoro::Task<std::expected<void, FileTransferRestoreFailure>> restoreBody(json::Object body)
{
    auto config = FileTransferConfiguration::fromJson(body);
    // The flag separates the two failures: true when the body itself was refused and nothing was
    // written, false when saving failed.
    if (!config)
        co_return std::unexpected(FileTransferRestoreFailure{true, config.error().message});
    const auto saved = co_await FileTransferConfiguration::save(*config);
    if (!saved)
        co_return std::unexpected(FileTransferRestoreFailure{false, saved.error().message});
    co_return {};
}

// Backup and restore of the configuration types reach the file transfer through this.
const bool accessInstalled = [] {
    FileTransferConfigAccess::install({loadBody, restoreBody});
    return true;
}();

}  // namespace
}  // namespace nuvra
