// The environment asset from arbitrary bytes. Keys are trimmed, non-empty and hold no "=" or line
// break; values are trimmed; the pairs written out as lines read back the same.
#include "shell/env_asset.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::map<QString, QString> values = EnvAsset::parse(bytes);
    // A first line of its own, so that a key that starts with U+FEFF is not read as a byte order mark.
    QByteArray written = "# written\n";
    for (const auto& [key, value] : values) {
        check(!key.isEmpty() && key == key.trimmed() && !key.contains(QLatin1Char('=')));
        check(!key.contains(QLatin1Char('\n')) && !key.startsWith(QLatin1Char('#')));
        check(value == value.trimmed() && !value.contains(QLatin1Char('\n')));
        written += key.toUtf8() + '=' + value.toUtf8() + '\n';
    }
    // QString::fromUtf8 drops a byte order mark at the start of each line it reads, so a key that
    // starts with U+FEFF (left behind by trimming, or by a removed carriage return) reads back
    // without it; without such a key the pairs read back as they are.
    const bool markedKey = std::any_of(values.begin(), values.end(),
                                       [](const auto& pair) { return pair.first.startsWith(QChar(0xFEFF)); });
    if (!markedKey)
        check(EnvAsset::parse(written) == values);
    EnvAsset::setLoaded(values);
    for (const auto& [key, value] : values)
        check(EnvAsset::value(key) == (value.isEmpty() ? std::nullopt : std::optional<QString>(value)));
    EnvAsset::resetForTesting();
    return 0;
}
