/*
 * Simulates a desktop for callers of the UI automation interface. Windows and elements sit in maps
 * keyed by number, and other state refers to them by handle or id, not by pointer. The operations
 * return coroutine tasks because the interface asks for them, while the private helpers are plain
 * functions that share one focus, caret, clipboard and clock. Scripts are keyed by call number or
 * virtual time, so a test picks its moment without real timers. Afterwards it reads the outcome
 * from the recorded calls, the trace and the field values.
 */
#pragma once

#include "platform/ui_automation/ui_automation.h"

#include <QByteArray>
#include <QRect>

#include <expected>
#include <functional>
#include <map>
#include <vector>

namespace nuvra {

// A desktop held in memory: windows with element trees, a caret, a clipboard and a virtual clock.
// It resolves recorded targets as the Windows backend does and acts on its fields as text fields,
// so that sequences run end to end on any machine. Loaded from JSON; tests script it further.
class InMemoryDesktop : public UiAutomation {
public:
    // One log entry, made of copied values and a path rather than an element id, so it stays
    // readable after the tree changes. The target is shared and const, so copying an entry copies
    // a pointer and not the whole record of several thousand bytes.
    struct Call {
        int number = 0;  // 1-based over every window or target operation
        QString operation;
        WindowHandle window = 0;
        std::shared_ptr<const TargetInfo> target;  // none for window and focus operations
        QString elementPath;  // child indices from the window's root, "" when nothing was resolved
        QString text;
        int status = 0;
        qint64 timeMs = 0;
    };

    InMemoryDesktop();

    // The JSON form: {"windows": [{"handle", "title", "process", "class", "open", "root": element}],
    // "clipboard", "script": [...]}; an element is {"controlType", "className", "automationId",
    // "name", "rect": [x, y, w, h], "value", "focusable", "children": [...]}.
    static std::expected<std::shared_ptr<InMemoryDesktop>, QString> fromJson(const QByteArray& json);
    // Failure arrives as the error string of the std::expected, so test the result before
    // dereferencing it.
    static std::expected<std::shared_ptr<InMemoryDesktop>, QString> fromFile(const QString& path);

    // Scripts. Call numbers count every window or target operation from 1.
    void setOperationDelay(const QString& operation, int milliseconds);
    void setStatusAtCall(int call, int status);
    void reopenWindowAtCall(int call, WindowHandle window);
    void rebuildSubtreeAtCall(int call, const QString& automationId);
    void stealFocusAtCall(int call, const QString& automationId);
    void setClipboardStatusAtCall(int call, int status);
    void setValueAt(qint64 timeMs, const QString& automationId, const QString& value);
    void setHookAtCall(int call, std::function<void()> hook);
    void closeWindow(WindowHandle window);
    // A slow window search: while held, a search waits with the event loop running.
    void holdWindowSearch(bool held) { searchHeld_ = held; }
    bool isWindowSearchWaiting() const { return searchWaiting_; }

    // What happened.
    const std::vector<Call>& calls() const { return calls_; }
    // Refers to the live list and is no snapshot: lines logged later appear in it, and it must not
    // outlive the desktop.
    const QStringList& traceLines() const { return trace_; }
    std::optional<QString> fieldValue(const QString& automationId) const;
    std::map<QString, QString> fieldValues() const;
    QString clipboard() const { return clipboard_; }
    qint64 nowMs() const { return nowMs_; }
    std::optional<WindowHandle> windowHandleByTitle(const QString& title) const;
    QString focusedAutomationId() const;
    int resolvedElementCount() const { return resolutions_; }

    QCoro::Task<bool> initialize() override;
    // Always empty, so a caller learns of a failed operation from its returned value and not from
    // here.
    std::optional<QString> lastError() const override { return std::nullopt; }
    // The coroutine operations take strings and targets by value: the coroutine frame then owns
    // its copy, whereas a reference could dangle once the coroutine suspends.
    QCoro::Task<std::optional<FoundWindow>> findWindow(QString searchText) override;
    QCoro::Task<bool> isWindowValid(WindowHandle window) override;
    QCoro::Task<bool> bringWindowToForeground(WindowHandle window) override;
    // Stores the handle without looking it up, so it may name a closed or unknown window.
    void setTargetWindow(WindowHandle window) override { targetWindow_ = window; }
    QCoro::Task<std::vector<FoundWindow>> listWindows() override;
    QCoro::Task<std::optional<QString>> windowTitle(WindowHandle window) override;
    QCoro::Task<std::vector<FoundWindow>> findWindows(QString searchText) override;
    QCoro::Task<int> clickTarget(TargetInfo target, WindowHandle window) override;
    QCoro::Task<int> pasteToTargetSimple(TargetInfo target, WindowHandle window, QString text) override;
    QCoro::Task<int> pasteToTargetWithVerify(TargetInfo target, WindowHandle window, QString text,
                                             int timeoutMs) override;
    QCoro::Task<int> pasteShiftInsert(TargetInfo target, WindowHandle window, QString text) override;
    QCoro::Task<int> pasteToTargetDirect(TargetInfo target, WindowHandle window, QString text, int mode) override;
    QCoro::Task<int> verifyFocusedContains(WindowHandle window, QString expectedText) override;
    QCoro::Task<int> sendKey(WindowHandle window, int virtualKey) override;
    QCoro::Task<int> sendShortcut(WindowHandle window, int shortcutCode) override;
    QCoro::Task<int> sendKeySequence(WindowHandle window, QString sequence, int delayMs) override;
    QCoro::Task<int> delay(int milliseconds) override;
    QCoro::Task<int> waitForFieldEmpty(TargetInfo target, WindowHandle window, int timeoutMs) override;
    QCoro::Task<int> waitForFieldChange(TargetInfo target, WindowHandle window, QString previousText,
                                        int timeoutMs) override;
    QCoro::Task<int> waitForTargetContainsText(TargetInfo target, WindowHandle window, QString text,
                                               int timeoutMs) override;
    QCoro::Task<int> setClipboardText(QString text) override;
    QCoro::Task<int> pasteToFocused(WindowHandle window, QString text) override;
    QCoro::Task<int> pasteToFocusedShiftInsert(WindowHandle window, QString text) override;
    QCoro::Task<int> targetContainsText(TargetInfo target, WindowHandle window, QString text) override;
    QCoro::Task<std::optional<QString>> getTargetText(TargetInfo target, WindowHandle window) override;
    QCoro::Task<void> clearCoordinateCache() override;
    QCoro::Task<void> clearElementCache() override;
    QCoro::Task<int> warmTarget(TargetInfo target, WindowHandle window) override;
    void log(const QString& line) override { trace_ << line; }
    QCoro::Task<std::optional<ElementAtPoint>> elementAtPoint(int x, int y) override;

private:
    // holdWindowSearch only stores this flag and wakes nothing, so a waiting search ends its wait
    // by reading the flag again.
    bool searchHeld_ = false;
    bool searchWaiting_ = false;
    // Nodes link by id: parent and children are keys into elements_, and both directions must be
    // kept in step when the tree changes. Ids come from a counter that starts at 1, which leaves 0
    // free to mean no element.
    struct Element {
        int id = 0;
        int generation = 0;
        int32_t controlType = 0;
        QString className;
        QString automationId;
        QString name;
        QRect rect;
        QString value;
        bool focusable = false;
        int parent = 0;
        std::vector<int> children;
    };
    struct Window {
        WindowHandle handle = 0;
        QString title;
        QString process;
        QString className;
        // A flag rather than removal, so a closed window can stay in windows_ together with its
        // tree.
        bool open = true;
        int root = 0;
    };
    // The element id alone could not tell why nothing was found, so the status travels with it.
    struct Resolved {
        int status = 0;
        int element = 0;
    };
    // Pairs the id with the generation seen when it was stored, so a lookup can tell an outdated
    // entry by comparing it with the element's present generation.
    struct Cached {
        int element = 0;
        int generation = 0;
    };

    int addElement(const QJsonObject& json, int parent, int generation);
    int copySubtree(int source, int parent, int generation);
    void removeSubtree(int element);
    // A std::map does not move its nodes, so a pointer into windows_ survives the insertion of
    // other windows but not the erasure of its own.
    Window* windowFor(WindowHandle handle);
    int beginCall();
    void applyDueChanges();
    Resolved resolve(const TargetInfo& target, WindowHandle window);
    int findInTree(int element, const std::function<bool(const Element&)>& match) const;
    int deepestAt(int element, const QPoint& point) const;
    QString pathOf(int element) const;
    std::vector<TreePathLevel> treePathOf(int element) const;
    int windowRootOf(int element) const;
    int record(int number, const QString& operation, WindowHandle window, const std::optional<TargetInfo>& target,
               int element, const QString& text, int status);
    int scriptedStatus(int number, int status) const;
    int clipboardStatus(int number) const;
    void focus(int element);
    void insertAtCaret(const QString& text);
    int pasteInto(int number, int element, const QString& text);
    // Synchronous: the desktop answers at once, the public operations only wrap these.
    int waitFor(const QString& operation, const TargetInfo& target, WindowHandle window, int timeoutMs,
                const std::function<bool(const QString&)>& done, const QString& text);
    // The shared steps of an operation on a target belong here, and its own step comes in as act.
    // That gets the call number, which scripted statuses are looked up by, and the element, and
    // returns a status.
    int targetOperation(const QString& operation, const TargetInfo& target, WindowHandle window, const QString& text,
                        const std::function<int(int number, int element)>& act);
    // Takes no target and hands act no element, as the operation works on whatever has the focus.
    int focusedOperation(const QString& operation, WindowHandle window, const QString& text,
                         const std::function<int(int number)>& act);

    std::map<int, Element> elements_;
    std::map<WindowHandle, Window> windows_;
    int nextElementId_ = 1;
    int nextGeneration_ = 1;
    WindowHandle nextHandle_ = 1;
    WindowHandle foreground_ = 0;
    WindowHandle targetWindow_ = 0;
    int focused_ = 0;
    // Caret and anchor are kept once for the desktop, not per element, so they can describe only
    // the focused element and must be set anew when the focus moves.
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    QString clipboard_;
    // A plain number, not a system clock: a wait of 5000 ms can pass by adding 5000.
    qint64 nowMs_ = 0;
    int callCount_ = 0;
    int resolutions_ = 0;
    std::map<QByteArray, Cached> elementCache_;
    std::map<QString, int> operationDelays_;
    // Holds one status per call number, unlike callScripts_, where several entries may share a
    // number.
    std::map<int, int> statusAtCall_;
    std::map<int, int> clipboardStatusAtCall_;
    // Entries with the same call number iterate in the order they were inserted, so two scripts
    // for call 3 keep their sequence.
    std::multimap<int, std::function<void()>> callScripts_;
    // Sorted by time, so the due changes are at the front: with entries at 100 and 250 and the
    // clock at 200, only the first is due.
    std::multimap<qint64, std::pair<QString, QString>> valueChanges_;
    // Appending may reallocate, so do not keep a reference to one entry from calls() across
    // another operation; copy the Call instead.
    std::vector<Call> calls_;
    QStringList trace_;
};

}  // namespace nuvra
