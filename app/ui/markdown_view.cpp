/*
 * Displays Markdown in a text browser whose document and view both answer resource requests with
 * an empty value. New text, a changed fit setting and a resize all lead to `fitHeight`, while a
 * click leads through `followLink` to a `linkHandled` signal.
 */
#include "ui/markdown_view.h"

#include "platform/error_reporter.h"
#include "platform/url_opener.h"

#include <QPointer>
#include <QResizeEvent>
#include <QtMath>

namespace nuvra {

QVariant InertTextDocument::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent)
{
    setDocument(new InertTextDocument(this));
    // The browser then does not navigate by itself, but still emits `anchorClicked`, on which
    // `followLink` depends.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::followLink);
}

void MarkdownView::setMarkdownText(const QString& markdown)
{
    document()->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                      QTextDocument::MarkdownNoHTML));
    fitHeight();
}

void MarkdownView::setFitsContents(bool fits)
{
    fitsContents_ = fits;
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    fitHeight();
}

void MarkdownView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void MarkdownView::fitHeight()
{
    if (!fitsContents_) {
        return;
    }
    // The width comes first because line wrapping decides the height.
    document()->setTextWidth(viewport()->width());
    const int height = qCeil(document()->size().height()) + 2 * frameWidth();
    // Setting a height causes another resize event, which comes back here; the comparison ends
    // that round once the height fits.
    if (height != this->height()) {
        setFixedHeight(height);
    }
}

QVariant MarkdownView::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

void MarkdownView::followLink(const QUrl& url)
{
    lastClicked_ = url;
    // The view may be deleted while the opening is awaited. It is passed as a parameter, not
    // captured, because a coroutine keeps its parameters, whereas captures would vanish with the
    // temporary lambda.
    QPointer<MarkdownView> self(this);
    fireAndForget([](QPointer<MarkdownView> view, QUrl address) -> QCoro::Task<void> {
        const bool opened = co_await openUrlExternally(address);
        if (view) {
            emit view->linkHandled(address, opened);
        }
    }(self, url));
}

}  // namespace nuvra
