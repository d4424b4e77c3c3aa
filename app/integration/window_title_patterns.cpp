/*
 * Tries the regular expressions of one named set on a window title in order and builds the
 * patient's name from the capture groups of the first usable match. The number of groups decides
 * the form: three are joined with " | ", two with ", ", and one is taken as it stands. Both public
 * functions share matchWith and the pattern tables and differ only in whether the patterns are
 * compiled once or on each call.
 */
#include "integration/window_title_patterns.h"

#include <QRegularExpression>

#include <array>
#include <vector>

namespace nuvra {

namespace {

struct PatternText {
    const char16_t* pattern;
    bool caseInsensitive;
    bool unicode;
};

// A name word of set "C" holds at least one letter besides hyphens and apostrophes: otherwise the
// " - " between a PVS's name and the patient joins the surname ("Medistar - Müller").
#define NUVRA_NAME_WORD u"[\\-'\u2019]*\\p{L}[\\p{L}\\-'\u2019]*"

const std::vector<PatternText>& patternTexts(const QString& setName)
{
    // The first pattern takes everything up to the age as one group, so a date with no comma
    // before it lands in the name: "Müller, Anna 1.2.1980 (45 J)" captures "Müller, Anna
    // 1.2.1980", and matchWith then cuts the date off.
    static const std::vector<PatternText> a{
        {u"([^,]+,\\s*[^,]+)(?:,\\s*\\*\\d{1,2}\\.\\d{1,2}\\.\\d{4})?\\s*(?:\\(\\d+\\s*J\\)|\\bAlter:)", true, false},
        {u"\\)\\s+(.+?)\\s+Alter:", false, false},
    };
    // No space is allowed within a name here, so "van Beek, Anna" gives "Beek, Anna".
    static const std::vector<PatternText> b{
        {u"([A-Za-zäöüßÄÖÜ\\-]+),\\s*([A-Za-zäöüßÄÖÜ\\-]+)", false, false},
        {u"\\)\\s+(.+?)\\s+Alter:", false, false},
    };
    // The dated pattern stands first because the two-group one also matches such titles and would
    // lose the date. The gap before the date is lazy: in "Müller, Anna 12.3.1980" a greedy one
    // would swallow the 1 and leave "2.3.1980".
    static const std::vector<PatternText> c{
        {u"(" NUVRA_NAME_WORD u"(?:\\s+" NUVRA_NAME_WORD u")*),\\s*(" NUVRA_NAME_WORD u"(?:\\s+" NUVRA_NAME_WORD
         u")*).{0,24}?(\\d{1,2}\\.\\d{1,2}\\.(?:19|20)\\d{2})",
         true, true},
        {u"(" NUVRA_NAME_WORD u"(?:\\s+" NUVRA_NAME_WORD u")*),\\s*(" NUVRA_NAME_WORD u")", true, true},
        {u"\\)\\s+(.+?)\\s+Alter:", false, false},
    };
    if (setName == QLatin1String("B"))
        return b;
    if (setName == QLatin1String("C"))
        return c;
    return a;
}

#undef NUVRA_NAME_WORD

QRegularExpression compile(const PatternText& text)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (text.caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    if (text.unicode)
        options |= QRegularExpression::UseUnicodePropertiesOption;
    return QRegularExpression(QString::fromUtf16(text.pattern), options);
}

// Indexes 0, 1 and 2 hold sets A, B and C. The order of names in the constructor and the indexes
// in of() must agree, and of() must fall back to A as patternTexts does.
struct CompiledSets {
    std::array<std::vector<QRegularExpression>, 3> sets;
    CompiledSets()
    {
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            for (const PatternText& text : patternTexts(QLatin1String(names[i])))
                sets[i].push_back(compile(text));
        }
    }
    const std::vector<QRegularExpression>& of(const QString& setName) const
    {
        if (setName == QLatin1String("B"))
            return sets[1];
        if (setName == QLatin1String("C"))
            return sets[2];
        return sets[0];
    }
};

const QRegularExpression& trailingDate()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+\\d{1,2}\\.\\d{1,2}\\.\\d{4}$"));
    return pattern;
}

std::pair<bool, std::optional<QString>> matchWith(const std::vector<QRegularExpression>& patterns,
                                                  const QString& title)
{
    std::optional<QString> name;
    bool threeGroups = false;
    for (const QRegularExpression& pattern : patterns) {
        const QRegularExpressionMatch match = pattern.match(title);
        if (!match.hasMatch() || pattern.captureCount() < 1)
            continue;
        const auto group = [&](int n) -> std::optional<QString> {
            // Start -1 marks a group that took no part in the match, which captured() alone would
            // show as empty text.
            if (match.capturedStart(n) < 0)
                return std::nullopt;
            return match.captured(n).trimmed();
        };
        if (pattern.captureCount() >= 3) {
            const auto g1 = group(1), g2 = group(2), g3 = group(3);
            if (!g1 || !g2 || !g3)
                continue;
            name = *g1 + QStringLiteral(" | ") + *g2 + QStringLiteral(" | ") + *g3;
            threeGroups = true;
            break;
        }
        if (pattern.captureCount() == 2) {
            const auto g1 = group(1), g2 = group(2);
            if (!g1 || !g2)
                continue;
            name = *g1 + QStringLiteral(", ") + *g2;
            break;
        }
        const auto g1 = group(1);
        if (!g1 || g1->isEmpty())
            continue;
        name = *g1;
        break;
    }
    if (!name || name->isEmpty())
        return {false, std::nullopt};
    // Returned before the date is cut: otherwise "Müller | Anna | 1.2.1980" would end as "Müller |
    // Anna |".
    if (threeGroups)
        return {false, name};
    QString stripped = *name;
    stripped.remove(trailingDate());
    stripped = stripped.trimmed();
    const bool removed = stripped != *name;
    if (stripped.isEmpty())
        return {removed, std::nullopt};
    return {removed, stripped};
}

}  // namespace

std::pair<bool, std::optional<QString>> matchPatientInWindowTitle(const QString& title, const QString& setName)
{
    // Built on the first call and kept for the life of the process.
    static const CompiledSets compiled;
    return matchWith(compiled.of(setName), title);
}

std::pair<bool, std::optional<QString>> matchPatientInWindowTitleUncached(const QString& title,
                                                                          const QString& setName)
{
    std::vector<QRegularExpression> patterns;
    for (const PatternText& text : patternTexts(setName))
        patterns.push_back(compile(text));
    return matchWith(patterns, title);
}

}  // namespace nuvra
