// preferences.json with arbitrary bytes, opened as the app opens it at start. The store opens (empty
// when the file is moved aside) or says why not; every key reads without a crash; after a change
// the file reopens with the same entries, unrecognised ones included.
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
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

QTemporaryDir& folder()
{
    // In memory where the system has it: every input is a file.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/nuvra-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/nuvra-fuzz-XXXXXX"));
    return dir;
}

struct Entry {
    std::optional<QString> text;
    std::optional<bool> flag;
    std::optional<qint64> integer;
    std::optional<double> number;
    std::optional<QStringList> list;
    bool operator==(const Entry& other) const
    {
        // NaN is never stored, so == on the double is exact.
        return text == other.text && flag == other.flag && integer == other.integer &&
               number == other.number && list == other.list;
    }
};

Entry entryOf(const Preferences& preferences, const QString& key)
{
    return {preferences.getString(key), preferences.getBool(key), preferences.getInt(key),
            preferences.getDouble(key), preferences.getStringList(key)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = folder().filePath(QStringLiteral("preferences.json"));
    // What an earlier input left: the file and anything moved aside.
    for (const QString& name : QDir(folder().path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder().filePath(name));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    const auto opened = FilePreferences::open(path);
    if (!opened) {
        check(!opened.error().detail.isEmpty());
        return 0;
    }
    Preferences& preferences = **opened;
    const QStringList keys = preferences.keys();
    std::map<QString, Entry> before;
    for (const QString& key : keys) {
        check(preferences.contains(key));
        before[key] = entryOf(preferences, key);
    }
    // A change writes the whole store; the entries read before come back after a reopen.
    const QString probe = QStringLiteral("fuzz.probe");
    check(preferences.setString(probe, QStringLiteral("x")).has_value());
    const auto reopened = FilePreferences::open(path);
    check(reopened.has_value());
    check((*reopened)->getString(probe) == QStringLiteral("x"));
    for (const auto& [key, entry] : before) {
        if (key != probe)
            check(entryOf(**reopened, key) == entry);
    }
    QStringList expected = keys;
    if (!expected.contains(probe)) {
        expected.append(probe);
        expected.sort();
    }
    check((*reopened)->keys() == expected);
    return 0;
}
