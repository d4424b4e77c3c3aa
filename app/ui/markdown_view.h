#pragma once

#include <QTextBrowser>
#include <QTextDocument>

class QResizeEvent;

namespace nuvra {

// A document that never loads a resource: Markdown from outside may name images on this machine
// ("file:", relative paths) or on the network, and neither is read for display.
class InertTextDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// Read-only Markdown from outside (legal summaries, announcements): raw HTML stays text, nothing is
// loaded, and a clicked link goes through openUrlExternally, which takes only web, mail and phone.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    // Grows to the text's height instead of scrolling, for a view inside a scrolling column.
    void setFitsContents(bool fits);
    // The address of the last link that was clicked; for tests and logs.
    QUrl lastClickedLink() const { return lastClicked_; }

signals:
    // After openUrlExternally answered for a clicked link.
    void linkHandled(const QUrl& url, bool opened);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followLink(const QUrl& url);
    void fitHeight();

    bool fitsContents_ = false;
    QUrl lastClicked_;
};

}  // namespace nuvra
