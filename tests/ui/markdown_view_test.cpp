/*
 * Checks that MarkdownView leaves raw HTML as text, loads no images and passes activated links to
 * the URL opener instead of following them. The fixture replaces the process-wide opener with a
 * recording one, so the tests can compare what was opened. imageNames inspects the built document,
 * because images do not show up by name in its plain text.
 */
#include "ui/markdown_view.h"

#include "platform/url_opener.h"
#include "support/recording_opener.h"
#include "support/test_support.h"

#include <QImage>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextImageFormat>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::RecordingOpener;

// Walks the fragments of each block in document order. An image used twice is listed twice.
QStringList imageNames(QTextDocument* document)
{
    QStringList names;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat()) {
                names << it.fragment().charFormat().toImageFormat().name();
            }
        }
    }
    return names;
}

class MarkdownViewUiTest : public ::testing::Test {
protected:
    void SetUp() override { UrlOpener::setInstance(opener); }
    // The opener is process-wide, so it is reset here; otherwise the recorder would stay installed
    // for later tests.
    void TearDown() override { UrlOpener::setInstance(nullptr); }
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(MarkdownViewUiTest, RawHtmlStaysTextAndNoImageIsRead)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("secret.png"));
    // A real, readable picture: if the view did load local files, this one would succeed and the
    // check for a null resource would notice.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));

    MarkdownView view;
    view.resize(400, 300);
    // The path replaces %1 in both places, so the same file is named once in an HTML tag and once
    // as a Markdown image.
    view.setMarkdownText(QStringLiteral("**Neu** <img src=\"file://%1\"> <b>fett</b>\n\n![Bild](file://%1)\n\n"
                                        "![Netz](https://bilder.example/x.png)")
                             .arg(picture));
    view.show();
    (void)view.grab();

    const QString text = view.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("<img src=")));
    EXPECT_TRUE(text.contains(QStringLiteral("<b>fett</b>")));
    // The Markdown images are placeholders; none of them was loaded.
    const QStringList names = imageNames(view.document());
    // One for the local and one for the remote Markdown image. The HTML tag adds none, since it
    // stays text.
    ASSERT_EQ(names.size(), 2);
    for (const QString& name : names) {
        EXPECT_TRUE(view.document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull()) << name.toStdString();
    }
}

TEST_F(MarkdownViewUiTest, LinksGoThroughTheOpenerWhichTakesOnlyWebMailAndPhone)
{
    MarkdownView view;
    view.setMarkdownText(QStringLiteral("[a](https://hilfe.nuvra.example/) [b](file:///etc/passwd) "
                                        "[c](javascript:alert(1)) [d](mailto:kontakt@nuvra.example)"));
    QList<std::pair<QUrl, bool>> handled;
    QObject::connect(&view, &MarkdownView::linkHandled, &view,
                     [&](const QUrl& url, bool opened) { handled.append({url, opened}); });
    for (const char* address :
         {"https://hilfe.nuvra.example/", "file:///etc/passwd", "javascript:alert(1)", "mailto:kontakt@nuvra.example"}) {
        // Emits the browser's own signal, which stands for a click without needing the link's
        // position on screen.
        emit view.anchorClicked(QUrl(QString::fromLatin1(address)));
    }
    // Refused links are reported as well, so four reports mean that each address has been dealt
    // with.
    ASSERT_TRUE(test::waitUntil([&] { return handled.size() == 4; }));
    EXPECT_EQ(opener->opened, (QList<QUrl>{QUrl(QStringLiteral("https://hilfe.nuvra.example/")),
                                           QUrl(QStringLiteral("mailto:kontakt@nuvra.example"))}));
    // The reports follow the order of the addresses above: web, file, then script.
    EXPECT_TRUE(handled[0].second);
    EXPECT_FALSE(handled[1].second);
    EXPECT_FALSE(handled[2].second);
    // The view itself never navigates.
    EXPECT_TRUE(view.source().isEmpty());
    // The text still begins with the label of the first link, so the page was not replaced.
    EXPECT_TRUE(view.toPlainText().startsWith(QLatin1Char('a')));
}

}  // namespace
}  // namespace nuvra
