// A small X client for the paste and indicator tests: one window with a text field that takes the
// focus, owns the clipboard with the given text and reports on stdout what reaches it.
#include "native/recording_overlay_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

#include <unistd.h>

namespace {

// The length is passed explicitly and the line is flushed at once: stdout to a pipe is
// block-buffered, so without the flush a reader would wait for reports still held in this process.
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Surface : public QWidget {
protected:
    // Reports desktop coordinates, not positions inside the widget, so the numbers can be compared
    // with the window geometry reported below.
    void mousePressEvent(QMouseEvent* event) override
    {
        const QPoint at = event->globalPosition().toPoint();
        say("click " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("title"), QStringLiteral("window title"), QStringLiteral("title")});
    parser.addOption({QStringLiteral("clipboard"), QStringLiteral("clipboard text"), QStringLiteral("text")});
    parser.addOption({QStringLiteral("overlay"), QStringLiteral("also show the indicator"), QStringLiteral("state")});
    parser.process(app);

    Surface window;
    window.setWindowTitle(parser.value(QStringLiteral("title")));
    auto* field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addStretch();
    window.setGeometry(0, 0, 1024, 768);
    // Base64 keeps the report on one line even if the text holds line breaks or non-ASCII
    // characters: "ab" is reported as "text YWI=".
    QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
        say("text " + text.toUtf8().toBase64());
    });
    if (parser.isSet(QStringLiteral("clipboard")))
        QGuiApplication::clipboard()->setText(parser.value(QStringLiteral("clipboard")));
    window.show();
    window.activateWindow();
    field->setFocus();

    // "clip <base64>" on stdin: this client takes the clipboard with that text, as the app would.
    QByteArray input;
    auto* commands = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    // One read can bring part of a line or several lines, so the unfinished rest stays in input
    // until its newline arrives. The reference to input stays valid because exec() runs while
    // main's locals are alive.
    QObject::connect(commands, &QSocketNotifier::activated, [&input, commands] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // 0 means end of input. A closed pipe stays readable, so the notifier would fire without
        // pause if it were left enabled; the window itself goes on running.
        if (got <= 0) {
            commands->setEnabled(false);
            return;
        }
        input.append(buffer, got);
        while (input.contains('\n')) {
            const qsizetype end = input.indexOf('\n');
            const QByteArray line = input.left(end);
            input.remove(0, end + 1);
            // "clip aGk=" puts "hi" on the clipboard. "clipped" follows the setText call, so a
            // reader can wait for it.
            if (line.startsWith("clip ")) {
                QGuiApplication::clipboard()->setText(QString::fromUtf8(QByteArray::fromBase64(line.mid(5))));
                say("clipped");
            }
        }
    });

    bool announced = false;
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [&] {
        // Focus is granted asynchronously after show(), so it is polled. Both the window and the
        // field must have it, or typed or pasted text would not reach the field.
        if (announced || QGuiApplication::focusWindow() != window.windowHandle() || !field->hasFocus())
            return;
        announced = true;
        // The overlay lines come before "ready", so a reader that has seen "ready" already has
        // them.
        if (parser.isSet(QStringLiteral("overlay"))) {
            nuvra::host::RecordingOverlayPanel::show(parser.value(QStringLiteral("overlay")));
            const QRect frame = nuvra::host::RecordingOverlayPanel::panel()->geometry();
            say("overlay " + QByteArray::number(frame.x()) + ' ' + QByteArray::number(frame.y()) + ' ' +
                QByteArray::number(frame.width()) + ' ' + QByteArray::number(frame.height()));
            say("overlay-window " + QByteArray::number(nuvra::host::RecordingOverlayPanel::panel()->winId()));
        }
        say("ready " + QByteArray::number(window.winId()));
    });
    poll->start(10);
    return app.exec();
}
