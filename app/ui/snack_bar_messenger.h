#pragma once

// Messages at the bottom (or top) of a page: coloured snack bars, the red error bar and titled
// notices. One at a time per page; the next waits in the page's queue.

#include "platform/enumeration.h"
#include "ui/toast.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace nuvra {

NUVRA_ENUM(SnackBarColour, red, orange, green, neutral)

inline constexpr std::chrono::milliseconds kSnackBarDuration{4000};

struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

struct SnackBar {
    QString title;  // empty: a plain snack bar with one text
    QString message;
    SnackBarColour colour = SnackBarColour::neutral;
    bool errorIcon = false;
    std::chrono::milliseconds duration = kSnackBarDuration;
    bool fromTop = false;
    std::optional<SnackBarAction> action{};
    // The text can be selected and copied, for an address the user may need to type elsewhere.
    bool selectable = false;
    // The message is a code to read out or type: large, bold, monospace, widely spaced.
    bool code = false;
    // An icon of the theme before the texts; none when empty.
    QString iconRole{};
    // Replaces the colour's background.
    std::optional<QColor> background{};

    static QColor backgroundOf(SnackBarColour colour);
};

class SnackBarView : public QWidget {
    Q_OBJECT
public:
    SnackBarView(const SnackBar& bar, QWidget* parent);
    const SnackBar& bar() const { return bar_; }
    QString titleText() const;
    QString messageText() const;
    // Presses the action as a click would.
    void triggerAction();

signals:
    void actionPressed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SnackBar bar_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
};

class SnackBarMessenger : public QObject {
    Q_OBJECT
public:
    // The messenger of the page the context lies on, made on first use; null when the context is
    // gone or its page is not shown.
    static SnackBarMessenger* of(const QObject* context);
    // The page a context lies on: the widget a navigator shows, else the window.
    static QWidget* pageOf(const QObject* context);

    void show(SnackBar bar);
    // Closes the bar on screen; the next queued one follows.
    void hideCurrent();
    // Drops the bar on screen and every queued one.
    void clear();

    SnackBarView* current() const { return current_; }
    std::size_t queued() const { return queue_.size(); }

    // Multiplies every display time; tests shorten them with it.
    void setTimeScale(double scale) { scale_ = scale; }

    static constexpr int kInset = 16;

signals:
    void currentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SnackBarMessenger(QWidget* page);
    void showNext();
    void place();

    QWidget* page_;
    std::deque<SnackBar> queue_;
    QPointer<SnackBarView> current_;
    QPointer<QTimer> timer_;
    double scale_ = 1.0;
};

// The red message at the bottom of a page: error icon, white text, 4 seconds. Nothing when the
// page is no longer shown.
void showErrorSnackBar(const QObject* context, const QString& message);
// A coloured snack bar with one text.
void showSnackBar(const QObject* context, const QString& message, SnackBarColour colour,
                  std::chrono::milliseconds duration = kSnackBarDuration);
void showTitledNotice(const QObject* context, SnackBar notice);
void hideCurrentSnackBar(const QObject* context);

// A prepared notice outside a page: shown as a toast at the top of the window.
struct AppNotice {
    ToastKind kind = ToastKind::information;
    QString title;
    QString message;
    std::chrono::milliseconds duration = kToastDefaultDuration;
    std::optional<ToastEntrance> entrance{};
};
void showAppSnackBar(const QObject* context, const AppNotice& notice);

}  // namespace nuvra
