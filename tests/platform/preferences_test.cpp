#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using nuvra::FilePreferences;
using nuvra::InMemoryPreferences;
using nuvra::LogCapture;
using nuvra::Preferences;
using nuvra::PreferencesError;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QJsonObject readJsonObject(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

std::shared_ptr<FilePreferences> openOrFail(const QString& path)
{
    auto opened = FilePreferences::open(path);
    if (!opened) {
        ADD_FAILURE() << opened.error().toString().toStdString();
        return nullptr;
    }
    return *opened;
}

// What every getter gives for one key; a stored value must show through exactly one of them.
struct Reading {
    std::optional<QString> string;
    std::optional<bool> flag;
    std::optional<qint64> integer;
    std::optional<double> number;
    std::optional<QStringList> list;
    bool operator==(const Reading&) const = default;

    static Reading none() { return {}; }
    static Reading ofString(QString v) { return {std::move(v), {}, {}, {}, {}}; }
    static Reading ofBool(bool v) { return {{}, v, {}, {}, {}}; }
    static Reading ofInt(qint64 v) { return {{}, {}, v, {}, {}}; }
    static Reading ofDouble(double v) { return {{}, {}, {}, v, {}}; }
    static Reading ofList(QStringList v) { return {{}, {}, {}, {}, std::move(v)}; }
};

Reading readAll(const Preferences& preferences, const QString& key)
{
    return {preferences.getString(key), preferences.getBool(key), preferences.getInt(key),
            preferences.getDouble(key), preferences.getStringList(key)};
}

QString awkwardItem()
{
    return QString::fromUtf8("[ng-model=\"x\"] ü\n");
}

std::ostream& operator<<(std::ostream& out, const Reading& r)
{
    out << "{string: " << (r.string ? r.string->toStdString() : "-")
        << ", bool: " << (r.flag ? (*r.flag ? "true" : "false") : "-")
        << ", int: " << (r.integer ? std::to_string(*r.integer) : "-")
        << ", double: " << (r.number ? std::to_string(*r.number) : "-")
        << ", list: " << (r.list ? r.list->join(QLatin1Char('|')).toStdString() : "-") << "}";
    return out;
}

// ---------------------------------------------------------------------------------------------
// The behaviours every Preferences shares. reopen() gives the store a new process would see.

struct InMemoryBackend {
    std::shared_ptr<Preferences> current = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<Preferences> open() { return current; }
    std::shared_ptr<Preferences> reopen() { return current; }
};

struct FileBackend {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Quorvel Labs/Quorvel/preferences.json"));
    std::shared_ptr<Preferences> open() { return openOrFail(path); }
    std::shared_ptr<Preferences> reopen() { return openOrFail(path); }
};

template <typename Backend> class PreferencesContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        preferences_ = backend_.open();
        ASSERT_NE(preferences_, nullptr);
    }
    void reopen()
    {
        preferences_ = backend_.reopen();
        ASSERT_NE(preferences_, nullptr);
    }

    Backend backend_;
    std::shared_ptr<Preferences> preferences_;
};

struct BackendNames {
    template <typename T> static std::string GetName(int)
    {
        return std::is_same_v<T, InMemoryBackend> ? "InMemory" : "File";
    }
};

using Backends = ::testing::Types<InMemoryBackend, FileBackend>;
TYPED_TEST_SUITE(PreferencesContract, Backends, BackendNames);

TYPED_TEST(PreferencesContract, eachValueReadsBackOnlyThroughItsOwnType)
{
    struct Case {
        const char* key;
        std::function<Preferences::Result(Preferences&, const QString&)> set;
        Reading expected;
    };
    const qint64 maxInt = std::numeric_limits<qint64>::max();
    const qint64 minInt = std::numeric_limits<qint64>::min();
    const QString awkward = QString::fromUtf8("Grüße ✓ \"quoted\" \\ back\nnew line\ttab \x01 end");
    const Case cases[] = {
        {"server_mode", [](auto& p, auto& k) { return p.setString(k, QStringLiteral("staging")); },
         Reading::ofString(QStringLiteral("staging"))},
        {"empty_text", [](auto& p, auto& k) { return p.setString(k, QString()); },
         Reading::ofString(QString())},
        {"number_like_text", [](auto& p, auto& k) { return p.setString(k, QStringLiteral("5")); },
         Reading::ofString(QStringLiteral("5"))},
        {"bool_like_text", [](auto& p, auto& k) { return p.setString(k, QStringLiteral("true")); },
         Reading::ofString(QStringLiteral("true"))},
        {"awkward_text", [&](auto& p, auto& k) { return p.setString(k, awkward); },
         Reading::ofString(awkward)},
        {"dev_mode_enabled", [](auto& p, auto& k) { return p.setBool(k, true); }, Reading::ofBool(true)},
        {"flag_off", [](auto& p, auto& k) { return p.setBool(k, false); }, Reading::ofBool(false)},
        {"zero", [](auto& p, auto& k) { return p.setInt(k, 0); }, Reading::ofInt(0)},
        {"negative", [](auto& p, auto& k) { return p.setInt(k, -7); }, Reading::ofInt(-7)},
        {"int_max", [&](auto& p, auto& k) { return p.setInt(k, maxInt); }, Reading::ofInt(maxInt)},
        {"int_min", [&](auto& p, auto& k) { return p.setInt(k, minInt); }, Reading::ofInt(minInt)},
        {"half", [](auto& p, auto& k) { return p.setDouble(k, 0.5); }, Reading::ofDouble(0.5)},
        {"whole_double", [](auto& p, auto& k) { return p.setDouble(k, 5.0); }, Reading::ofDouble(5.0)},
        {"tiny", [](auto& p, auto& k) { return p.setDouble(k, -1.25e-300); }, Reading::ofDouble(-1.25e-300)},
        {"third", [](auto& p, auto& k) { return p.setDouble(k, 1.0 / 3.0); }, Reading::ofDouble(1.0 / 3.0)},
        {"no_items", [](auto& p, auto& k) { return p.setStringList(k, {}); }, Reading::ofList(QStringList())},
        {"one_item", [](auto& p, auto& k) { return p.setStringList(k, {QStringLiteral("5")}); },
         Reading::ofList(QStringList{QStringLiteral("5")})},
        {"cdp_patient_name_selectors",
         [](auto& p, auto& k) {
             return p.setStringList(k, {QStringLiteral("#a, .b"), QString(), awkwardItem()});
         },
         Reading::ofList(QStringList{QStringLiteral("#a, .b"), QString(), awkwardItem()})},
    };
    for (const Case& c : cases) {
        const auto written = c.set(*this->preferences_, QString::fromLatin1(c.key));
        ASSERT_TRUE(written.has_value()) << c.key << ": " << written.error().toString().toStdString();
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            EXPECT_EQ(readAll(*this->preferences_, QString::fromLatin1(c.key)), c.expected)
                << c.key << (pass == 0 ? " (as written)" : " (after reopening)");
        }
        this->reopen();
    }
}

TYPED_TEST(PreferencesContract, writingAnotherTypeReplacesTheValue)
{
    ASSERT_TRUE(this->preferences_->setInt(QStringLiteral("k"), 1));
    ASSERT_TRUE(this->preferences_->setString(QStringLiteral("k"), QStringLiteral("one")));
    EXPECT_EQ(readAll(*this->preferences_, QStringLiteral("k")), Reading::ofString(QStringLiteral("one")));
    ASSERT_TRUE(this->preferences_->setStringList(QStringLiteral("k"), {QStringLiteral("one")}));
    this->reopen();
    EXPECT_EQ(readAll(*this->preferences_, QStringLiteral("k")), Reading::ofList({QStringLiteral("one")}));
}

TYPED_TEST(PreferencesContract, removeDeletesOnlyItsKeyAndAnAbsentKeyIsNoError)
{
    ASSERT_TRUE(this->preferences_->setString(QStringLiteral("server_mode"), QStringLiteral("dev")));
    ASSERT_TRUE(this->preferences_->setBool(QStringLiteral("pending_config_sync"), true));
    ASSERT_TRUE(this->preferences_->setInt(QStringLiteral("local_action_count"), 3));
    EXPECT_EQ(this->preferences_->keys(),
              (QStringList{"local_action_count", "pending_config_sync", "server_mode"}));

    for (const char* key : {"pending_config_sync", "local_action_count", "supabase_action_count"}) {
        const auto removed = this->preferences_->remove(QString::fromLatin1(key));
        EXPECT_TRUE(removed.has_value()) << key;
    }
    this->reopen();
    EXPECT_EQ(this->preferences_->keys(), QStringList{QStringLiteral("server_mode")});
    EXPECT_FALSE(this->preferences_->contains(QStringLiteral("pending_config_sync")));
    EXPECT_TRUE(this->preferences_->contains(QStringLiteral("server_mode")));
    EXPECT_EQ(this->preferences_->getString(QStringLiteral("server_mode")), QStringLiteral("dev"));
}

TYPED_TEST(PreferencesContract, nonFiniteNumbersAreRefusedAndTheOldValueStays)
{
    ASSERT_TRUE(this->preferences_->setDouble(QStringLiteral("ratio"), 1.5));
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        const auto written = this->preferences_->setDouble(QStringLiteral("ratio"), bad);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind, PreferencesError::Kind::invalidValue);
    }
    this->reopen();
    EXPECT_EQ(this->preferences_->getDouble(QStringLiteral("ratio")), 1.5);
}

TEST(InMemoryPreferencesTest, injectedFailureFailsEveryChangeAndChangesNothing)
{
    InMemoryPreferences preferences;
    ASSERT_TRUE(preferences.setString(QStringLiteral("language"), QStringLiteral("de")));
    const PreferencesError failure{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")};
    preferences.setFailure(failure);

    EXPECT_EQ(preferences.setString(QStringLiteral("language"), QStringLiteral("fr")).error(), failure);
    EXPECT_EQ(preferences.setBool(QStringLiteral("new_flag"), true).error(), failure);
    EXPECT_EQ(preferences.remove(QStringLiteral("language")).error(), failure);
    EXPECT_EQ(preferences.getString(QStringLiteral("language")), QStringLiteral("de"));
    EXPECT_EQ(preferences.keys(), QStringList{QStringLiteral("language")});
}

// ---------------------------------------------------------------------------------------------
// The file.

class FilePreferencesTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("preferences.json")) const
    {
        return dir_.filePath(name);
    }

    QTemporaryDir dir_;
};

TEST_F(FilePreferencesTest, defaultPathIsTheQuorvelConfigurationFolder)
{
    nuvra::test::IsolatedHome home;
    EXPECT_EQ(FilePreferences::defaultPath(),
              home.configHome() + QStringLiteral("/Quorvel Labs/Quorvel/preferences.json"));
}

TEST_F(FilePreferencesTest, storedFormNamesEveryType)
{
    auto preferences = openOrFail(path());
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(preferences->setInt(QStringLiteral("as_int"), 5));
    ASSERT_TRUE(preferences->setDouble(QStringLiteral("as_double"), 5.0));
    ASSERT_TRUE(preferences->setString(QStringLiteral("as_string"), QStringLiteral("5")));
    ASSERT_TRUE(preferences->setStringList(QStringLiteral("as_list"), {QStringLiteral("5")}));
    ASSERT_TRUE(preferences->setBool(QStringLiteral("as_bool"), true));

    const QJsonObject stored = readJsonObject(path());
    const auto entry = [](const char* type, QJsonValue value) {
        return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)},
                           {QStringLiteral("value"), value}};
    };
    EXPECT_EQ(stored, (QJsonObject{
                          {QStringLiteral("as_int"), entry("int", 5)},
                          {QStringLiteral("as_double"), entry("double", 5.0)},
                          {QStringLiteral("as_string"), entry("string", QStringLiteral("5"))},
                          {QStringLiteral("as_list"), entry("stringList", QJsonArray{QStringLiteral("5")})},
                          {QStringLiteral("as_bool"), entry("bool", true)},
                      }));
}

// Restores the process umask, which the permission tests widen so that a missing chmod shows.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

TEST_F(FilePreferencesTest, fileIsOwnerOnlyAndCreatedFoldersToo)
{
    UmaskGuard umask(0);
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    const QString file = path(QStringLiteral("Quorvel Labs/Quorvel/preferences.json"));
    auto preferences = openOrFail(file);
    ASSERT_TRUE(preferences);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Quorvel Labs")))) << "opening alone creates nothing";

    ASSERT_TRUE(preferences->setString(QStringLiteral("user_email"), QStringLiteral("a@b.de")));
    EXPECT_EQ(modeOf(file), mode_t(0600));
    EXPECT_EQ(modeOf(path(QStringLiteral("Quorvel Labs"))), mode_t(0700));
    EXPECT_EQ(modeOf(path(QStringLiteral("Quorvel Labs/Quorvel"))), mode_t(0700));
    EXPECT_EQ(modeOf(dir_.path()), mode_t(0755)) << "an existing folder keeps its mode";

    // A file left readable by others is narrowed by the next write.
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ASSERT_TRUE(preferences->setString(QStringLiteral("user_email"), QStringLiteral("c@d.de")));
    EXPECT_EQ(modeOf(file), mode_t(0600));
}

const QByteArray kStoredDocument = R"({"server_mode": {"type": "string", "value": "dev"}})";

QByteArray nulBytes(qsizetype count)
{
    return QByteArray(count, '\0');
}

// The damaged files a crash, a full disk or a hand edit leave behind.
TEST_F(FilePreferencesTest, unparsableFileIsMovedAsideWithItsBytesAndTheStoreStartsEmpty)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut short", QByteArray("{\"server_mode\": {\"type\": \"string\", \"value\": \"dev\"")},
        {"an array", QByteArray("[1, 2, 3]")},
        {"a bare text", QByteArray("\"just text\"")},
        {"empty", QByteArray()},
        {"junk", QByteArray("\xff\xfe{garbage\x00\x01", 12)},
        {"only NUL bytes", nulBytes(4096)},
        {"cut short, then NUL bytes", kStoredDocument.left(30) + nulBytes(100)},
        {"NUL bytes, then the document", nulBytes(16) + kStoredDocument},
        {"the document, NUL bytes, then junk", kStoredDocument + nulBytes(8) + "x"},
        {"an array, then NUL bytes", QByteArray("[1]") + nulBytes(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.json"));
        ASSERT_TRUE(writeBytes(file, c.bytes));
        LogCapture capture;

        auto preferences = openOrFail(file);
        ASSERT_TRUE(preferences);
        EXPECT_TRUE(preferences->keys().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("preferences.json.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^preferences\\.json\\.corrupt-\\d{8}T\\d{6}Z$"))
                        .match(aside.first())
                        .hasMatch())
            << aside.first().toStdString();
        // Start-up tells the user where the old file went.
        EXPECT_EQ(preferences->movedAsideTo(), dir.filePath(aside.first()));
        EXPECT_EQ(capture.count(QStringLiteral("Preferences: ")), 1);
        EXPECT_EQ(capture.count(aside.first()), 1);

        // The next write makes a new file and leaves the old bytes alone.
        ASSERT_TRUE(preferences->setBool(QStringLiteral("flag"), true));
        EXPECT_EQ(readBytes(dir.filePath(aside.first())), c.bytes);
        auto reopened = openOrFail(file);
        EXPECT_EQ(reopened->getBool(QStringLiteral("flag")), true);
        EXPECT_FALSE(reopened->movedAsideTo().has_value());
    }
}

// A crash while the file grows leaves the whole document followed by NUL bytes: nothing is lost.
TEST_F(FilePreferencesTest, documentFollowedByNulBytesIsReadUpToThem)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"one NUL byte", kStoredDocument + nulBytes(1)},
        {"a block of them", kStoredDocument + nulBytes(4096)},
        {"after a line break", kStoredDocument + "\n" + nulBytes(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.json"));
        ASSERT_TRUE(writeBytes(file, c.bytes));
        LogCapture capture;

        auto preferences = openOrFail(file);
        ASSERT_TRUE(preferences);
        EXPECT_EQ(preferences->getString(QStringLiteral("server_mode")), QStringLiteral("dev"));
        EXPECT_FALSE(preferences->movedAsideTo().has_value());
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
        EXPECT_EQ(capture.count(QStringLiteral("Preferences: Read ") + file + QStringLiteral(" up to the")), 1);

        // The next write leaves a clean file.
        ASSERT_TRUE(preferences->setBool(QStringLiteral("flag"), true));
        EXPECT_FALSE(readBytes(file).contains('\0'));
        EXPECT_EQ(openOrFail(file)->getString(QStringLiteral("server_mode")), QStringLiteral("dev"));
    }
}

TEST_F(FilePreferencesTest, aSecondCorruptFileDoesNotReplaceTheFirstOneSetAside)
{
    ASSERT_TRUE(writeBytes(path(), "first {"));
    ASSERT_TRUE(openOrFail(path()));
    ASSERT_TRUE(writeBytes(path(), "second {"));
    ASSERT_TRUE(openOrFail(path()));

    QStringList contents;
    for (const QString& name : QDir(dir_.path()).entryList({QStringLiteral("preferences.json.corrupt-*")})) {
        contents.append(QString::fromUtf8(readBytes(path(name))));
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList{"first {", "second {"}));
}

TEST_F(FilePreferencesTest, fileThatCannotBeReadIsAnErrorAndIsLeftAlone)
{
    ASSERT_TRUE(
        QDir(dir_.path()).mkdir(QStringLiteral("preferences.json")));  // a folder where the file belongs
    const auto opened = FilePreferences::open(path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, PreferencesError::Kind::readFailed);
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_TRUE(QDir(dir_.path()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
}

TEST_F(FilePreferencesTest, entriesInAnUnknownFormReadAsAbsentAndAreKeptOnRewrite)
{
    const QJsonObject unknown{
        {QStringLiteral("future_colour"), QJsonObject{{QStringLiteral("type"), QStringLiteral("colour")},
                                                      {QStringLiteral("value"), QStringLiteral("red")}}},
        {QStringLiteral("hand_written"), 5},
        {QStringLiteral("int_with_fraction"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("int")}, {QStringLiteral("value"), 5.5}}},
        {QStringLiteral("list_with_number"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("stringList")},
                     {QStringLiteral("value"), QJsonArray{QStringLiteral("a"), 1}}}},
    };
    QJsonObject stored = unknown;
    stored.insert(QStringLiteral("language"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                                          {QStringLiteral("value"), QStringLiteral("fr")}});
    ASSERT_TRUE(writeBytes(path(), QJsonDocument(stored).toJson()));

    auto preferences = openOrFail(path());
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->getString(QStringLiteral("language")), QStringLiteral("fr"));
    for (auto it = unknown.begin(); it != unknown.end(); ++it) {
        EXPECT_EQ(readAll(*preferences, it.key()), Reading::none()) << it.key().toStdString();
        EXPECT_TRUE(preferences->contains(it.key()));
    }

    ASSERT_TRUE(preferences->setString(QStringLiteral("language"), QStringLiteral("de")));
    const QJsonObject rewritten = readJsonObject(path());
    for (auto it = unknown.begin(); it != unknown.end(); ++it) {
        EXPECT_EQ(rewritten.value(it.key()), it.value()) << it.key().toStdString();
    }
}

// A failed write returns an error and leaves both the store and the file as they were.
enum class WriteFailure { readOnlyFolder, diskFull, folderIsAFile };

class FilePreferencesWriteFailureTest : public ::testing::TestWithParam<WriteFailure> {};

// RLIMIT_FSIZE stands in for a full disk, which also stops root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

TEST_P(FilePreferencesWriteFailureTest, failedWriteChangesNothing)
{
    if (GetParam() == WriteFailure::readOnlyFolder && ::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders; the disk-full case covers root";
    }
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Quorvel"));
    if (GetParam() == WriteFailure::folderIsAFile) {
        ASSERT_TRUE(writeBytes(folder, "in the way"));
    } else {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    const QString file = folder + QStringLiteral("/preferences.json");
    auto preferences = openOrFail(file);
    ASSERT_TRUE(preferences);
    if (GetParam() != WriteFailure::folderIsAFile) {
        ASSERT_TRUE(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("production")));
    }
    const QByteArray bytesBefore = readBytes(GetParam() == WriteFailure::folderIsAFile ? folder : file);
    const QStringList listingBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden);
    const QStringList keysBefore = preferences->keys();
    const auto valueBefore = preferences->getString(QStringLiteral("server_mode"));

    LogCapture capture;
    std::vector<Preferences::Result> results;
    {
        std::optional<FileSizeLimit> limit;
        if (GetParam() == WriteFailure::readOnlyFolder) {
            ::chmod(QFile::encodeName(folder).constData(), 0500);
        } else if (GetParam() == WriteFailure::diskFull) {
            limit.emplace(1);
        }
        results.push_back(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("dev")));
        results.push_back(preferences->setInt(QStringLiteral("new_key"), 1));
        results.push_back(preferences->remove(QStringLiteral("server_mode")));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    // Removing a key that is not there writes nothing, so that one cannot fail.
    const bool removeWrites = GetParam() != WriteFailure::folderIsAFile;
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < results.size(); ++i) {
        if (i == 2 && !removeWrites) {
            EXPECT_TRUE(results[i].has_value());
            continue;
        }
        ASSERT_FALSE(results[i].has_value()) << i;
        EXPECT_EQ(results[i].error().kind, PreferencesError::Kind::writeFailed);
    }
    EXPECT_EQ(capture.count(QStringLiteral("Preferences: Failed to write ")), removeWrites ? 3 : 2);
    EXPECT_EQ(preferences->keys(), keysBefore);
    EXPECT_EQ(preferences->getString(QStringLiteral("server_mode")), valueBefore);
    EXPECT_EQ(readBytes(GetParam() == WriteFailure::folderIsAFile ? folder : file), bytesBefore);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden), listingBefore)
        << "no temporary file left";

    // Once writing works again, the store carries on from its unchanged state.
    if (GetParam() != WriteFailure::folderIsAFile) {
        ASSERT_TRUE(preferences->setInt(QStringLiteral("new_key"), 2));
        auto reopened = openOrFail(file);
        EXPECT_EQ(reopened->getString(QStringLiteral("server_mode")), QStringLiteral("production"));
        EXPECT_EQ(reopened->getInt(QStringLiteral("new_key")), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(File, FilePreferencesWriteFailureTest,
                         ::testing::Values(WriteFailure::readOnlyFolder, WriteFailure::diskFull,
                                           WriteFailure::folderIsAFile),
                         [](const auto& info) {
                             switch (info.param) {
                             case WriteFailure::readOnlyFolder:
                                 return std::string("readOnlyFolder");
                             case WriteFailure::diskFull:
                                 return std::string("diskFull");
                             case WriteFailure::folderIsAFile:
                                 return std::string("folderIsAFile");
                             }
                             return std::string("unknown");
                         });

}  // namespace
