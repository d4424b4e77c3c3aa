#include "platform/remembered_json.h"

#include <QMutex>

#include <algorithm>
#include <optional>

namespace nuvra::json {
namespace {

struct Remembered {
    QMutex mutex;
    QByteArray bytes;
    std::optional<Value> document;
};

Remembered& remembered()
{
    static Remembered slot;
    return slot;
}

constexpr int kReaderDepth = 512;  // parse()'s default

// The deepest nesting of arrays and objects in JSON text; strings are skipped.
int nestingDepth(const QByteArray& utf8)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::expected<Value, ParseError> parseRemembered(const QByteArray& utf8)
{
    Remembered& slot = remembered();
    {
        QMutexLocker lock(&slot.mutex);
        if (slot.document && slot.bytes == utf8)
            return *slot.document;
    }
    auto parsed = parse(utf8);
    if (parsed) {
        QMutexLocker lock(&slot.mutex);
        slot.bytes = utf8;
        slot.document = *parsed;
    }
    return parsed;
}

void rememberWritten(const QByteArray& utf8, const Value& document)
{
    Remembered& slot = remembered();
    const bool exact = !utf8.contains("\xEF\xBF\xBD") && nestingDepth(utf8) < kReaderDepth;
    QMutexLocker lock(&slot.mutex);
    if (exact) {
        slot.bytes = utf8;
        slot.document = document;
    } else {
        slot.bytes.clear();
        slot.document.reset();
    }
}

}  // namespace nuvra::json
