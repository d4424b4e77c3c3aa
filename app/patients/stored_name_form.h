#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace nuvra {

// The texts a decryption gives in place of a name. They are results, not errors, and are never
// cached as names.
inline const QString kDecryptAuthRequired = QStringLiteral("Error: Auth Required");
inline const QString kDecryptInvalidData = QStringLiteral("Error: Invalid Data");
inline const QString kDecryptMalformedData = QStringLiteral("Error: Malformed Data");
inline const QString kDecryptFailed = QStringLiteral("Error Decrypting");

bool isDecryptionResultText(const QString& text);

// The HKDF info of every record key: 15 ASCII characters, the same on every device and release.
inline constexpr char kRecordKeyLabel[] = "nuvra-patient-1";
static_assert(sizeof(kRecordKeyLabel) - 1 == 15);

// The three parts of a stored patient name, decoded and checked for size.
struct StoredNameParts {
    QByteArray salt;        // 16 bytes, the record key's HKDF salt
    QByteArray iv;          // 16 bytes
    QByteArray ciphertext;  // whole AES blocks, at least one
};

// The parts, or the result text the stored form reads as ("Error: Invalid Data", "Error: Malformed
// Data", "Error Decrypting"); the reason goes to the log. Nothing reaches libcrypto unchecked.
std::expected<StoredNameParts, QString> parseStoredName(const QString& stored);

// The name under the record key, or "Error Decrypting" (logged) for a wrong key, bad padding or
// bytes that are not UTF-8.
QString openStoredName(const StoredNameParts& parts, const QByteArray& recordKey);

// The record key of a salt under the master key (HKDF-SHA-256 with the fixed label).
std::expected<QByteArray, QString> recordKeyFor(const QByteArray& masterKey, const QByteArray& salt);

}  // namespace nuvra
