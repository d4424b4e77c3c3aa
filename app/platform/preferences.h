#pragma once

#include "platform/json_writer.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace nuvra {

struct PreferencesError {
    enum class Kind {
        writeFailed,   // the file (or its folder) could not be written
        readFailed,    // the file exists but could not be read
        corruptFile,   // the file could not be parsed and could not be moved aside either
        invalidValue,  // the value has no stored form (a NaN or infinite double)
    };

    Kind kind = Kind::writeFailed;
    QString detail;  // for the log; never holds a stored value

    QString toString() const;
    bool operator==(const PreferencesError&) const = default;
};

QString toString(PreferencesError::Kind kind);

// The user settings: a typed key-value store. Reads are synchronous and never fail; a key that is
// absent or holds a value of another type reads as nullopt. Every change is persisted before it
// becomes visible, so a failed write leaves the store as it was. Main thread only.
class Preferences {
public:
    // An entry whose stored form this version does not understand (a newer type, a hand edit). It is
    // kept and written back unchanged so that it is never silently dropped, but reads as absent.
    struct UnrecognisedEntry {
        json::Value raw;
        bool operator==(const UnrecognisedEntry&) const = default;
    };
    using Value = std::variant<bool, qint64, double, QString, QStringList, UnrecognisedEntry>;
    using Values = std::map<QString, Value>;
    using Result = std::expected<void, PreferencesError>;

    virtual ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    Result setString(const QString& key, const QString& value);
    Result setBool(const QString& key, bool value);
    Result setInt(const QString& key, qint64 value);
    Result setDouble(const QString& key, double value);
    Result setStringList(const QString& key, const QStringList& value);
    // Removing an absent key succeeds without writing.
    Result remove(const QString& key);
    // Several changes in one write: all of them are stored, or none (none as the value removes).
    Result setMany(const std::vector<std::pair<QString, std::optional<Value>>>& changes);

    bool contains(const QString& key) const;
    QStringList keys() const;  // sorted

    // Set by start-up (tests set an in-memory store). Using it before it is set is a programming
    // error and aborts, so that nothing silently reads or writes the real home folder.
    static Preferences& instance();
    // Whether start-up (or a test) has set the store; lets optional readers stay away from it.
    static bool hasInstance();
    static void setInstance(std::shared_ptr<Preferences> preferences);

protected:
    Preferences() = default;
    explicit Preferences(Values initial) : values_(std::move(initial)) {}

    // Stores the complete next state; the in-memory state changes only when this succeeds.
    virtual Result persist(const Values& next) = 0;

private:
    Result change(const QString& key, std::optional<Value> value);

    Values values_;
};

// Keeps everything in memory. A failure can be injected so that callers can test their error paths.
class InMemoryPreferences final : public Preferences {
public:
    InMemoryPreferences() = default;
    explicit InMemoryPreferences(Values initial) : Preferences(std::move(initial)) {}

    // While set, every change fails with this error and changes nothing.
    void setFailure(std::optional<PreferencesError> failure) { failure_ = std::move(failure); }

protected:
    Result persist(const Values& next) override;

private:
    std::optional<PreferencesError> failure_;
};

// The file "preferences.json" in the configuration folder, read once on open and rewritten
// atomically (owner-only) on every change. Each entry is stored as {"type": ..., "value": ...} so
// that an int and a double, or a string and a list, keep their type across a reload.
class FilePreferences final : public Preferences {
public:
    // "$XDG_CONFIG_HOME/Quorvel Labs/Quorvel/preferences.json" on Linux.
    static QString defaultPath();

    // A missing file gives an empty store. A JSON object followed only by NUL bytes is read up to
    // them. A file that does not parse as a JSON object is renamed to
    // "<name>.corrupt-<UTC timestamp>" and the store starts empty; the file is never overwritten in
    // place. Fails only when the file cannot be read, or is corrupt and cannot be moved aside.
    static std::expected<std::shared_ptr<FilePreferences>, PreferencesError> open(const QString& path);

    QString path() const { return path_; }
    // Where open moved a damaged file, so that the user can be told; none when nothing was moved.
    std::optional<QString> movedAsideTo() const { return movedAsideTo_; }

protected:
    Result persist(const Values& next) override;

private:
    FilePreferences(QString path, Values initial);

    QString path_;
    std::optional<QString> movedAsideTo_;
};

}  // namespace nuvra
