#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace nuvra {

// How a recorded target is found again.
enum IdentificationMethod : int32_t {
    identifyByAutomationId = 0,
    identifyByName = 1,
    identifyByCoordinates = 2,
    identifyByTreePath = 3,
    identifyByCssSelector = 4,
};

// One level of a recorded tree path, from the window down to the control.
struct TreePathLevel {
    int32_t controlType = 0;
    QString className;
    int32_t index = 0;
    bool operator==(const TreePathLevel&) const = default;
};

// The record of one recorded target as the native automation library takes it. The layout is
// shared with that library and must not change: 3256 bytes, little-endian, zero-filled.
struct TargetInfo {
    static constexpr int kMaxDepth = 20;
    static constexpr int kAutomationIdUnits = 256;
    static constexpr int kClassNameUnits = 64;

    char16_t automationId[kAutomationIdUnits];
    int64_t hwnd;
    int32_t x;
    int32_t y;
    int32_t identificationMethod;
    int32_t depth;
    int32_t controlType[kMaxDepth];
    char16_t className[kMaxDepth][kClassNameUnits];
    int32_t childIndex[kMaxDepth];

    // A zero-filled record; the automation id is cut to 255 units and the path to 20 levels of
    // class names of at most 63 units, each NUL-terminated.
    static TargetInfo make(const QString& automationId, int64_t hwnd, int32_t x, int32_t y, int32_t method,
                           const std::vector<TreePathLevel>& treePath);

    QString automationIdText() const;
    QString classNameText(int level) const;
    std::vector<TreePathLevel> treePath() const;

    // The little-endian byte image the native library reads, and back (none for a wrong size).
    QByteArray toBytes() const;
    static std::optional<TargetInfo> fromBytes(const QByteArray& bytes);

    bool operator==(const TargetInfo& other) const;
    QString toString() const;
};

static_assert(std::is_standard_layout_v<TargetInfo> && std::is_trivially_copyable_v<TargetInfo>);
static_assert(sizeof(TargetInfo) == 3256);
static_assert(offsetof(TargetInfo, automationId) == 0);
static_assert(offsetof(TargetInfo, hwnd) == 512);
static_assert(offsetof(TargetInfo, x) == 520);
static_assert(offsetof(TargetInfo, y) == 524);
static_assert(offsetof(TargetInfo, identificationMethod) == 528);
static_assert(offsetof(TargetInfo, depth) == 532);
static_assert(offsetof(TargetInfo, controlType) == 536);
static_assert(offsetof(TargetInfo, className) == 616);
static_assert(offsetof(TargetInfo, childIndex) == 3176);

// The code units of a NUL-terminated field up to the first NUL, at most `capacity` of them.
QString readUtf16Field(const char16_t* field, int capacity);

}  // namespace nuvra
