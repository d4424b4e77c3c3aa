/*
 * Holds the one process-wide pair of load and restore functions, which stay empty until install
 * replaces both together.
 */
#include "integration/file_transfer_config_access.h"

namespace nuvra {
namespace {

FileTransferConfigAccess& slot()
{
    static FileTransferConfigAccess access;
    return access;
}

}  // namespace

const FileTransferConfigAccess& FileTransferConfigAccess::installed()
{
    return slot();
}

void FileTransferConfigAccess::install(FileTransferConfigAccess access)
{
    slot() = std::move(access);
}

}  // namespace nuvra
