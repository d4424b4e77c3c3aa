#pragma once

#include "platform/ordered_json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

// Why a backed-up file-transfer configuration was not restored.
struct FileTransferRestoreFailure {
    bool unreadable = false;  // the body is no configuration; else saving it failed
    QString message;
};

// The file-transfer configuration as backup and restore reach it. The record lives with the export,
// which installs its access when the library loads, so that the configuration types need no export
// header. Not installed: nothing is backed up and nothing restored.
struct FileTransferConfigAccess {
    // The stored configuration as its JSON body; none when nothing is stored.
    std::function<QCoro::Task<std::optional<json::Object>>()> load;
    // Reads a body as a configuration and saves it.
    std::function<QCoro::Task<std::expected<void, FileTransferRestoreFailure>>(json::Object body)> restore;

    static const FileTransferConfigAccess& installed();
    static void install(FileTransferConfigAccess access);
};

}  // namespace nuvra
