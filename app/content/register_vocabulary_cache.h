#pragma once

#include "content/icd_register.h"

#include <QString>

#include <expected>
#include <optional>

namespace nuvra {

// One user's register as last seen, kept on disk so that it is there at once after a start.
struct CachedRegisterVocabulary {
    QString promptHash;
    bool rowStrict = false;
    RegisterRows rows;
    bool operator==(const CachedRegisterVocabulary&) const = default;
};

// "icd_register_vocabulary_<user id>.json" in the configuration folder. The user id comes from the
// hosted service and goes into a file name, so only ids of letters, digits and "-" (at most 64)
// get a file; others are kept in memory only. Without a folder (empty) nothing is read or written.
class RegisterVocabularyCache {
public:
    explicit RegisterVocabularyCache(QString folder);

    static bool isFileSafeUserId(const QString& userId);
    // Empty for an id that may not become a file name, or without a folder.
    QString filePath(const QString& userId) const;

    // Nothing when there is no file; an error text when the file is unusable.
    std::expected<std::optional<CachedRegisterVocabulary>, QString> read(const QString& userId) const;
    // The whole file at once, replacing an older one; the error text on failure.
    std::expected<void, QString> write(const QString& userId, const RegisterRows& rows, const QString& promptHash,
                                       bool rowStrict) const;
    // Deletes the file if it exists; failures are ignored.
    void remove(const QString& userId) const;

    // The file's bytes for these values, as write() stores them.
    static QByteArray encode(const QString& userId, const RegisterRows& rows, const QString& promptHash, bool rowStrict);

    const QString& folder() const { return folder_; }

private:
    QString folder_;
};

inline constexpr int kRegisterCacheSchemaVersion = 2;

}  // namespace nuvra
