/*
 * Checks how a diagnosis code with added letters is split into base code, certainty (G, V or Z)
 * and side (R or L). The letters may stand in either order, stuck to the code or parted by blanks
 * or plus signs. They are read in either case and returned in capitals, while the base code keeps
 * its own.
 */
#include "record/icd_components.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

struct IcdCase {
    const char* code;
    const char* base;
    char certainty;  // 0: none
    char side;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of IcdCase;
// without it a failure would show the struct as raw bytes.
void PrintTo(const IcdCase& c, std::ostream* os)
{
    *os << c.code;
}

class IcdComponentsTest : public ::testing::TestWithParam<IcdCase> {};

TEST_P(IcdComponentsTest, SplitsCodeCertaintyAndSide)
{
    const IcdCase& c = GetParam();
    const IcdComponents parsed = IcdComponents::parse(QString::fromUtf8(c.code));
    EXPECT_EQ(parsed.baseCode, QString::fromUtf8(c.base)) << c.code;
    EXPECT_EQ(parsed.sicherheit, c.certainty ? std::optional<QChar>(QChar(c.certainty)) : std::nullopt) << c.code;
    EXPECT_EQ(parsed.seite, c.side ? std::optional<QChar>(QChar(c.side)) : std::nullopt) << c.code;
}

// Parted letters count before stuck ones: in J01.9G V the V is the certainty, so the G stays in
// the base code. H65.0RG loses G and then R. GZ is not shortened at all, while ABZ gives up its Z.
// A parted tail of other letters, such as XY, is dropped.
INSTANTIATE_TEST_SUITE_P(Codes, IcdComponentsTest,
                         ::testing::Values(IcdCase{"J01.9GR", "J01.9", 'G', 'R'}, IcdCase{"J01.9 V L", "J01.9", 'V', 'L'},
                                           IcdCase{"H66.9", "H66.9", 0, 0}, IcdCase{"H65.0+R+G", "H65.0", 'G', 'R'},
                                           IcdCase{"H65.0RG", "H65.0", 'G', 'R'}, IcdCase{"h65.0 g r", "h65.0", 'G', 'R'},
                                           IcdCase{"GZ", "GZ", 0, 0}, IcdCase{"  ", "", 0, 0}, IcdCase{"+", "", 0, 0},
                                           // The first letter of each kind wins; a stuck letter of a kind
                                           // already found ends the shortening.
                                           IcdCase{"J01.9 G V R L", "J01.9", 'G', 'R'},
                                           IcdCase{"J01.9G V", "J01.9G", 'V', 0},
                                           IcdCase{"J01.9 XY", "J01.9", 0, 0}, IcdCase{"ABZ", "AB", 'Z', 0},
                                           // No-break and other Unicode spaces separate as blanks do.
                                           IcdCase{"J01.9\u00a0G\u00a0R", "J01.9", 'G', 'R'},
                                           IcdCase{"H66.9\u2003V\u202fL", "H66.9", 'V', 'L'}));

TEST(IcdComponentsTextTest, NamesEveryPart)
{
    // A part that was not found is printed as null, not left out.
    EXPECT_EQ(IcdComponents::parse("J01.9G").toString(), u"IcdComponents(baseCode: J01.9, sicherheit: G, seite: null)");
}

}  // namespace
