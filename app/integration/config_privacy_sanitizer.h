#pragma once

#include "platform/ordered_json.h"

#include <QString>

namespace nuvra {

// Removes patient data and credentials from configuration documents before they leave the device.
class ConfigPrivacySanitizer {
public:
    // Query, fragment and the user name and password before "@" go; path segments that look like ids
    // (two or more digits, or eight or more hexadecimal digits and hyphens with a digit) become "000000".
    static QString sanitizeUrl(const QString& url);
    // Numbers in parentheses, birth dates and every name that a title pattern would read become
    // placeholders.
    static QString sanitizeWindowTitle(const QString& title);
    static json::Object sanitizeNativeDocument(const json::Object& document);
    static json::Object sanitizeCdpDocument(const json::Object& document);
};

// The fingerprint of a backup document: SHA-256 (64 lower-case hexadecimal digits) of its compact,
// key-sorted JSON without the top-level "version" and "lastModified".
QString configFingerprint(const json::Object& document);

}  // namespace nuvra
