#pragma once

#include "ui/app_translator.h"

#include <QString>
#include <QWidget>

namespace nuvra {

class Navigator;

// A page or long-lived component: created with its defaults, started once before its first frame
// (loads, listeners, timers), and released by its destructor. Work that resumes after an awaited
// call holds a QPointer to the page and ends silently when the page is gone.
class AppPage : public QWidget {
    Q_OBJECT
public:
    explicit AppPage(QWidget* parent = nullptr);

    bool isStarted() const { return started_; }
    // The navigator that holds this page; null outside one.
    Navigator* navigator() const;
    // The text of a key in the current language.
    QString text(TextKey key) const { return AppTranslator::of(this).translate(key); }

protected:
    // Runs once, on the event loop right after construction (before the first frame).
    virtual void startPage() {}
    // Sets every visible text again; called after a language change.
    virtual void retranslate() {}

    void changeEvent(QEvent* event) override;
    // Enter on a focused button presses it: outside a dialog Qt leaves that to Space alone.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void runStart();
    bool started_ = false;
};

}  // namespace nuvra
