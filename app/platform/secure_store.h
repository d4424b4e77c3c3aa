#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>

namespace nuvra {

struct SecureStoreError {
    enum class Kind {
        unavailable,   // no keyring answers (no secret service on the session bus, no bus, time-out)
        accessDenied,  // the keyring is locked or refused access
        other,
    };

    Kind kind = Kind::other;
    QString messageKey;  // translation key of the user's message
    QString detail;      // for the log; never holds a stored value

    static SecureStoreError unavailable(QString detail);
    static SecureStoreError accessDenied(QString detail);
    static SecureStoreError other(QString detail);

    QString toString() const;
    bool operator==(const SecureStoreError&) const = default;
};

QString toString(SecureStoreError::Kind kind);

inline constexpr const char* kSecureStoreUnavailableKey = "errors.secureStoreUnavailable";
inline constexpr const char* kSecureStoreAccessDeniedKey = "errors.secureStoreAccessDenied";
inline constexpr const char* kSecureStoreFailedKey = "errors.secureStoreFailed";

// Credentials and key material. Asynchronous, main thread only. Values are never logged; keys may be.
class SecureStore {
public:
    using ReadResult = std::expected<std::optional<QString>, SecureStoreError>;
    using Result = std::expected<void, SecureStoreError>;

    virtual ~SecureStore();

    // An absent key gives nullopt, not an error.
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    virtual QCoro::Task<Result> write(QString key, QString value) = 0;
    // Removing an absent key succeeds.
    virtual QCoro::Task<Result> remove(QString key) = 0;

    // Set by start-up (tests set an in-memory store). Using it before it is set is a programming
    // error and aborts, so that no test reaches the user's real keyring by accident.
    static SecureStore& instance();
    static void setInstance(std::shared_ptr<SecureStore> store);
};

struct KeychainSecureStoreOptions {
    QString service = QStringLiteral("Quorvel");
    // Long enough for the user to answer the keyring's unlock prompt; bounds a keyring that never answers.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// The platform keychain through qtkeychain (the Secret Service on Linux). Never falls back to a
// plain-text file.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(KeychainSecureStoreOptions options = {});

    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<Result> write(QString key, QString value) override;
    QCoro::Task<Result> remove(QString key) override;

private:
    KeychainSecureStoreOptions options_;
};

// Keeps everything in memory. A failure can be injected so that callers can test their error paths.
class InMemorySecureStore final : public SecureStore {
public:
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<Result> write(QString key, QString value) override;
    QCoro::Task<Result> remove(QString key) override;

    // While set, every operation fails with this error and changes nothing.
    void setFailure(std::optional<SecureStoreError> failure) { failure_ = std::move(failure); }
    const std::map<QString, QString>& entries() const { return entries_; }

private:
    std::map<QString, QString> entries_;
    std::optional<SecureStoreError> failure_;
};

}  // namespace nuvra
