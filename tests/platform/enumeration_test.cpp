#include "platform/enumeration.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

NUVRA_ENUM(SampleMode, first, secondValue, third)
NUVRA_ENUM_NAMED(SampleOverlay, "Overlay", hidden, shown)

TEST(EnumerationTest, namesTextFormsAndRoundTrip) {
    EXPECT_EQ(enumCount<SampleMode>(), 3u);
    EXPECT_EQ(static_cast<int>(SampleMode::third), 2);
    EXPECT_EQ(enumName(SampleMode::secondValue), QStringLiteral("secondValue"));
    EXPECT_EQ(toString(SampleMode::first), QStringLiteral("SampleMode.first"));
    EXPECT_EQ(toString(SampleOverlay::shown), QStringLiteral("Overlay.shown"));
    for (SampleMode m : enumValues<SampleMode>()) EXPECT_EQ(enumFromString<SampleMode>(enumName(m)), m);
}

TEST(EnumerationTest, unknownNamesGiveNone) {
    for (const char* text : {"", "First", "first ", "SampleMode.first", "3", "secondvalue"})
        EXPECT_FALSE(enumFromString<SampleMode>(QString::fromLatin1(text)).has_value()) << text;
    EXPECT_TRUE(enumName(static_cast<SampleMode>(7)).isEmpty());
}

} // namespace
} // namespace nuvra
