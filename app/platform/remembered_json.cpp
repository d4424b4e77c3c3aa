#include "platform/remembered_json.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <optional>

namespace nuvra::json {
namespace {

struct Remembered {
    QMutex mutex;
    QByteArray bytes;
    std::shared_ptr<const Value> document;
};

Remembered& remembered()
{
    static Remembered slot;
    return slot;
}

constexpr int kReaderDepth = 512;  // parse()'s default

// Whether arrays and objects nest `levels` deep or more, the top one counted (as in the text
// written); never descends further than that.
bool nestsAtLeast(const Value& value, int levels)
{
    if (levels <= 0)
        return true;
    if (const Object* object = asObject(value)) {
        for (const auto& field : object->fields()) {
            if (nestsAtLeast(field.second, levels - 1))
                return true;
        }
        return levels == 1;
    }
    if (const Array* array = asArray(value)) {
        for (const Value& element : *array) {
            if (nestsAtLeast(element, levels - 1))
                return true;
        }
        return levels == 1;
    }
    return false;
}

}  // namespace

std::expected<std::shared_ptr<const Value>, ParseError> parseRememberedShared(const QByteArray& utf8)
{
    Remembered& slot = remembered();
    {
        QMutexLocker lock(&slot.mutex);
        if (slot.document && slot.bytes == utf8)
            return slot.document;
    }
    auto parsed = parse(utf8);
    if (!parsed)
        return std::unexpected(parsed.error());
    auto document = std::make_shared<const Value>(std::move(*parsed));
    QMutexLocker lock(&slot.mutex);
    slot.bytes = utf8;
    slot.document = document;
    return document;
}

std::expected<Value, ParseError> parseRemembered(const QByteArray& utf8)
{
    auto document = parseRememberedShared(utf8);
    if (!document)
        return std::unexpected(document.error());
    return **document;
}

void rememberWritten(const QByteArray& utf8, Value document)
{
    Remembered& slot = remembered();
    const bool exact = !utf8.contains("\xEF\xBF\xBD") && !nestsAtLeast(document, kReaderDepth);
    auto kept = exact ? std::make_shared<const Value>(std::move(document)) : nullptr;
    QMutexLocker lock(&slot.mutex);
    if (exact) {
        slot.bytes = utf8;
        slot.document = std::move(kept);
    } else {
        slot.bytes.clear();
        slot.document.reset();
    }
}

}  // namespace nuvra::json

namespace nuvra {

QByteArray readAtMostOneBeyond(QFile& file, qint64 maxBytes)
{
    const qint64 limit = maxBytes + 1;
    QByteArray bytes = file.read(std::clamp<qint64>(file.size() - file.pos() + 1, 1, limit));
    // Grown since it was measured: the rest, up to the limit.
    while (bytes.size() < limit && !file.atEnd()) {
        const QByteArray more = file.read(std::min<qint64>(limit - bytes.size(), 1 << 20));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    return bytes;
}

}  // namespace nuvra
