#include "automation/automation_text.h"

#include "platform/text_codec.h"

#include <QRegularExpression>
#include <QStringList>

namespace nuvra {
namespace {

QString withLeadingSpaceRemoved(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    return text.mid(i);
}

}  // namespace

QString normalizeAutomationText(const QString& text, const QString& gender, bool keepBlankLines, qsizetype* dropped)
{
    QString out = text;
    out.remove(QLatin1Char('*'));
    QString latin1 = foldToLatin1(out, dropped);
    latin1.replace(QLatin1Char('\v'), QLatin1Char('\n'));
    latin1.replace(QLatin1Char('\f'), QLatin1Char('\n'));
    latin1.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!keepBlankLines) {
        static const QRegularExpression blankLines(QStringLiteral("\\n\\s*\\n+"));
        latin1.replace(blankLines, QStringLiteral("\n"));
    }
    return expandTemplateBlocks(latin1.trimmed(), gender);
}

QString expandTemplateBlocks(const QString& text, const QString& gender)
{
    QString out;
    qsizetype position = 0;
    const QString blanks(6, QLatin1Char(' '));
    while (true) {
        const qsizetype open = text.indexOf(QStringLiteral("[["), position);
        if (open < 0) {
            out += text.mid(position);
            break;
        }
        out += text.mid(position, open - position);
        qsizetype i = open + 2;
        int depth = 1;
        while (depth > 0 && text.size() - i >= 2) {
            if (text[i] == u'[' && text[i + 1] == u'[') {
                i += 2;
                ++depth;
            } else if (text[i] == u']' && text[i + 1] == u']') {
                i += 2;
                --depth;
            } else {
                ++i;
            }
        }
        if (depth > 0) {
            out += text.mid(open);
            break;
        }
        const QString content = text.mid(open + 2, i - 2 - (open + 2));
        if (content.startsWith(QStringLiteral("?:"))) {
            // a hint for the doctor: nothing stays
        } else if (content.startsWith(QLatin1Char('='))) {
            out += content.mid(1);
        } else if (withLeadingSpaceRemoved(content).startsWith(QStringLiteral("g:"))) {
            out += resolveGenderAlternative(content, gender).value_or(blanks);
        } else {
            out += blanks;
        }
        position = i;
    }
    return out;
}

std::optional<QString> resolveGenderAlternative(const QString& content, const QString& gender)
{
    const QString rest = withLeadingSpaceRemoved(content);
    if (!rest.startsWith(QStringLiteral("g:"))) return std::nullopt;
    if (gender != u"m" && gender != u"f") return std::nullopt;
    QStringList parts = rest.mid(2).split(QLatin1Char('|'));
    // Two parts ("er|sie") and four parts ("er|sie|x|y") both exist in stored templates.
    if (parts.size() != 2 && parts.size() != 4) return std::nullopt;
    return (gender == u"m" ? parts[0] : parts[1]).trimmed();
}

}  // namespace nuvra
