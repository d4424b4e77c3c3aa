// A user's register cache file with arbitrary bytes, read as the app reads it at start. It holds
// rows with distinct codes or says why it is unusable; what is read writes back to a file that reads
// the same.
#include "content/register_vocabulary_cache.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const QString kUser = QStringLiteral("7c1f0d2e-5b8a-4c3e-9f61-2a4b6c8d0e1f");

QTemporaryDir& folder()
{
    // In memory where the system has it: every input is a file.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/nuvra-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/nuvra-fuzz-XXXXXX"));
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RegisterVocabularyCache cache(folder().path());
    {
        QFile file(cache.filePath(kUser));
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    const auto read = cache.read(kUser);
    if (!read) {
        check(!read.error().isEmpty());
        return 0;
    }
    check(read->has_value());
    const CachedRegisterVocabulary& cached = **read;
    check(!cached.rows.isEmpty());
    QSet<QString> codes;
    for (const auto& [code, description] : cached.rows) {
        check(!codes.contains(code));
        codes.insert(code);
    }
    check(cache.write(kUser, cached.rows, cached.promptHash, cached.rowStrict).has_value());
    const auto again = cache.read(kUser);
    check(again.has_value() && again->has_value() && **again == cached);
    return 0;
}
