#pragma once

// Short notices that belong to no page: cards that slide in at the top of the window, stack
// without covering each other and close themselves.

#include "platform/enumeration.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace nuvra {

NUVRA_ENUM(ToastKind, error, information, warning, success)
NUVRA_ENUM(ToastEntrance, fromLeft, fromTop)

inline constexpr std::chrono::milliseconds kToastDefaultDuration{3000};

struct ToastTimings {
    std::chrono::milliseconds entrance{1500};
    std::chrono::milliseconds exit{250};
    // Multiplies every display time and animation; tests shorten them with it.
    double scale = 1.0;

    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const;
};

struct Toast {
    ToastKind kind = ToastKind::information;
    QString title{};  // texts arrive translated
    QString description{};
    std::chrono::milliseconds duration = kToastDefaultDuration;
    std::optional<ToastEntrance> entrance{};  // none: the kind's own
    // When set, gives title and description again at the moment the toast is shown: a toast kept
    // back until the window is up is then in the language loaded meanwhile, not the one it was
    // raised in.
    std::function<std::pair<QString, QString>()> texts{};

    // Information always enters from the top; the other kinds from the left unless told.
    ToastEntrance effectiveEntrance() const;
    static QColor accentOf(ToastKind kind);
};

// Shows the toast in the overlay nearest to the context (its window, else the window it belongs
// to, else the root navigator's window) without waiting for it. A null or destroyed context
// counts as none. False when there was no overlay; nothing fails.
bool showToast(const QObject* context, const Toast& toast);

class ToastCard : public QWidget {
    Q_OBJECT
public:
    ToastCard(const Toast& toast, QWidget* parent);

    const Toast& toast() const { return toast_; }
    bool isClosing() const { return closing_; }
    QString titleText() const;
    QString descriptionText() const;

signals:
    void closeRequested(ToastCard* card);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ToastOverlay;
    Toast toast_;
    QLabel* title_;
    QLabel* description_;
    QToolButton* close_;
    bool closing_ = false;
};

// The toasts of one window. Cards are children of the window, newest at the top; older ones
// move down to make room.
class ToastOverlay : public QObject {
    Q_OBJECT
public:
    // The window's overlay, created on the first call; later calls replace the timings.
    static ToastOverlay* install(QWidget* window, ToastTimings timings = {});
    static ToastOverlay* on(const QWidget* window);
    static ToastOverlay* nearest(const QObject* context);

    ToastCard* show(const Toast& toast);
    // Open cards, top to bottom (closing ones included until they are gone).
    QList<ToastCard*> cards() const;
    QWidget* window() const { return window_; }
    const ToastTimings& timings() const { return timings_; }
    void setTimings(ToastTimings timings) { timings_ = timings; }

    static constexpr int kMargin = 16;
    static constexpr int kSpacing = 8;
    static constexpr int kMaxWidth = 420;

signals:
    void cardClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ToastOverlay(QWidget* window, ToastTimings timings);

    struct Slot {
        QPointer<ToastCard> card;
        QPointer<QVariantAnimation> motion;
        QPointer<QTimer> timer;
    };
    int cardWidth() const;
    QList<QRect> targets() const;
    void relayout(std::chrono::milliseconds duration, ToastCard* entering);
    void moveCard(Slot& slot, QPoint from, QPoint to, std::chrono::milliseconds duration, double begin,
                  double end);
    void startDisplayTimer(ToastCard* card);
    void beginClose(ToastCard* card);
    void remove(ToastCard* card);

    QWidget* window_;
    ToastTimings timings_;
    QList<Slot> entries_;
};

}  // namespace nuvra
