/*
 * Converts a target record between its fixed-size form and Qt values, a little-endian byte block
 * and a line of text. Records from make start zeroed, which the bytewise comparison relies on.
 * fromBytes checks only the length, so the text and path readers put their own bounds on what they
 * find.
 */
#include "platform/ui_automation/target_info.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace nuvra {
namespace {

// Cuts the text to leave room for the terminator: with a capacity of 64, a text of 70 units keeps
// 63 and the zero goes to index 63. Units after the terminator are left untouched.
void writeUtf16(char16_t* field, int capacity, const QString& text)
{
    const int units = std::min<int>(text.size(), capacity - 1);
    for (int i = 0; i < units; ++i) field[i] = text[i].unicode();
    field[units] = 0;
}

// T sets how many bytes are written, so callers name it explicitly; the offset is not checked
// against the buffer.
template <typename T>
void put(char* out, qsizetype offset, T value)
{
    qToLittleEndian(value, out + offset);
}

template <typename T>
T get(const QByteArray& in, qsizetype offset)
{
    return qFromLittleEndian<T>(in.constData() + offset);
}

}  // namespace

// Stops at the capacity too, so a completely filled field without a terminator is not read past
// its end.
QString readUtf16Field(const char16_t* field, int capacity)
{
    int length = 0;
    while (length < capacity && field[length] != 0) ++length;
    return QString(reinterpret_cast<const QChar*>(field), length);
}

TargetInfo TargetInfo::make(const QString& automationId, int64_t hwnd, int32_t x, int32_t y, int32_t method,
                            const std::vector<TreePathLevel>& treePath)
{
    TargetInfo info;
    // Clears the unused levels and the units after each terminator, which operator== and toBytes
    // also cover; otherwise equal targets could differ.
    std::memset(&info, 0, sizeof info);
    writeUtf16(info.automationId, kAutomationIdUnits, automationId);
    info.hwnd = hwnd;
    info.x = x;
    info.y = y;
    info.identificationMethod = method;
    // Levels beyond kMaxDepth are dropped from the end of the path.
    info.depth = std::min<int>(int(treePath.size()), kMaxDepth);
    for (int level = 0; level < info.depth; ++level) {
        info.controlType[level] = treePath[level].controlType;
        writeUtf16(info.className[level], kClassNameUnits, treePath[level].className);
        info.childIndex[level] = treePath[level].index;
    }
    return info;
}

QString TargetInfo::automationIdText() const
{
    return readUtf16Field(automationId, kAutomationIdUnits);
}

QString TargetInfo::classNameText(int level) const
{
    return readUtf16Field(className[level], kClassNameUnits);
}

std::vector<TreePathLevel> TargetInfo::treePath() const
{
    std::vector<TreePathLevel> levels;
    // The depth may come unchecked from fromBytes: -3 gives an empty path, and a huge value stops
    // at kMaxDepth.
    const int count = std::clamp(depth, 0, kMaxDepth);
    for (int level = 0; level < count; ++level)
        levels.push_back({controlType[level], classNameText(level), childIndex[level]});
    return levels;
}

QByteArray TargetInfo::toBytes() const
{
    QByteArray bytes(sizeof(TargetInfo), '\0');
    char* out = bytes.data();
    for (int i = 0; i < kAutomationIdUnits; ++i) put<quint16>(out, 2 * i, automationId[i]);
    put<qint64>(out, 512, hwnd);
    put<qint32>(out, 520, x);
    put<qint32>(out, 524, y);
    put<qint32>(out, 528, identificationMethod);
    put<qint32>(out, 532, depth);
    for (int level = 0; level < kMaxDepth; ++level) {
        put<qint32>(out, 536 + 4 * level, controlType[level]);
        // Every level is written whatever the depth, at fixed offsets that fromBytes must mirror.
        // With 64 units per name, unit 5 of level 2 lands at 616 + 2 * (2 * 64 + 5) = 882.
        for (int i = 0; i < kClassNameUnits; ++i)
            put<quint16>(out, 616 + 2 * (level * kClassNameUnits + i), className[level][i]);
        put<qint32>(out, 3176 + 4 * level, childIndex[level]);
    }
    return bytes;
}

std::optional<TargetInfo> TargetInfo::fromBytes(const QByteArray& bytes)
{
    if (bytes.size() != qsizetype(sizeof(TargetInfo))) return std::nullopt;
    TargetInfo info;
    for (int i = 0; i < kAutomationIdUnits; ++i) info.automationId[i] = get<quint16>(bytes, 2 * i);
    info.hwnd = get<qint64>(bytes, 512);
    info.x = get<qint32>(bytes, 520);
    info.y = get<qint32>(bytes, 524);
    info.identificationMethod = get<qint32>(bytes, 528);
    info.depth = get<qint32>(bytes, 532);
    for (int level = 0; level < kMaxDepth; ++level) {
        info.controlType[level] = get<qint32>(bytes, 536 + 4 * level);
        for (int i = 0; i < kClassNameUnits; ++i)
            info.className[level][i] = get<quint16>(bytes, 616 + 2 * (level * kClassNameUnits + i));
        info.childIndex[level] = get<qint32>(bytes, 3176 + 4 * level);
    }
    return info;
}

bool TargetInfo::operator==(const TargetInfo& other) const
{
    // Compares whole arrays, so leftovers beyond depth or after a terminator count as differences.
    return std::memcmp(this, &other, sizeof(TargetInfo)) == 0;
}

QString TargetInfo::toString() const
{
    return QStringLiteral("TargetInfo(automationId: %1, hwnd: %2, x: %3, y: %4, identificationMethod: %5, depth: %6)")
        .arg(automationIdText())
        .arg(hwnd)
        .arg(x)
        .arg(y)
        .arg(identificationMethod)
        .arg(depth);
}

}  // namespace nuvra
