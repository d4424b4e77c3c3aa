#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QStringList>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

const QString kLong = QStringLiteral(
    "Transkript des Gesprächs mit der Patientin über die Beschwerden der letzten Wochen und die weitere Behandlung");

struct Case {
    const char* name;
    QString text;
    int width;
    bool cut;
};

TEST(TranscriptPanelHeaderUiTest, TextIsCutToTwoLinesWithAnEllipsisOnlyWhenItDoesNotFit)
{
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const Case cases[] = {
        {"short text fits", QStringLiteral("Transkript"), 200, false},
        {"two lines fit", QStringLiteral("Transkript des Gesprächs"), metrics.horizontalAdvance(QStringLiteral("Transkript des")) + 4, false},
        {"long text at a narrow width", kLong, 120, true},
        {"long text at a wide width", kLong, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = elideToLines(c.text, font, c.width, 2);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), 2);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
        if (!c.cut)
            EXPECT_EQ(QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')), c.text);
        else
            EXPECT_TRUE(c.text.startsWith(lines.first())) << "the first line is the text's start";
    }
}

TEST(TranscriptPanelHeaderUiTest, TheLabelRecutsItsFullTextOnEveryResize)
{
    ElidedLabel label(2);
    QFont font;
    font.setPixelSize(13);
    label.setFont(font);
    label.setText(kLong);
    label.show();
    label.resize(120, 60);
    EXPECT_EQ(label.fullText(), kLong);
    EXPECT_EQ(label.toolTip(), kLong);
    EXPECT_LE(label.text().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));

    // Wide enough again, nothing is lost.
    label.resize(QFontMetrics(font).horizontalAdvance(kLong) + 20, 60);
    EXPECT_EQ(label.text(), kLong);
}

}  // namespace
}  // namespace nuvra
