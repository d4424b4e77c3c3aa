/*
 * Simulates a desktop of windows and UI elements in memory, loaded from a JSON description, and
 * carries out the automation operations on it without touching a real screen. Elements live in one
 * table keyed by id and are tied together by parent and child ids, with 0 standing for none. A
 * scripted operation takes a number from beginCall, which first applies due value changes and
 * scripts, then resolves its target or uses the focus, acts, and ends in record. Time is a
 * simulated clock that moves only through delays, waits and timeouts, so a run repeats exactly.
 * Focus, caret, clipboard and foreground window are shared by all operations, so the order of
 * calls matters.
 */
#include "platform/ui_automation/in_memory_desktop.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

#include <qcoro/qcorotimer.h>

namespace nuvra {
namespace {

// Key codes that sendKey acts on. Other codes within its accepted range succeed and change
// nothing.
constexpr int kVkBack = 0x08;
constexpr int kVkTab = 0x09;
constexpr int kVkReturn = 0x0D;
constexpr int kVkDelete = 0x2E;
// Shortcut codes that sendShortcut acts on; they are negative, so they cannot be confused with the
// positive key codes of sendKey.
constexpr int kSelectAll = -1;
constexpr int kPaste = -3;

// What identifies a recorded target in a window, without the record's unused space.
QByteArray cacheKey(const TargetInfo& target, WindowHandle window)
{
    // The key is a run of raw bytes in the host's own layout, so it is good only for lookups
    // within this process. The window handle comes first, which gives the same target in two
    // windows separate cache entries.
    QByteArray key;
    // The depth comes from the caller's record and bounds the reads of the per-level arrays below,
    // so it is clamped before use. A depth of -1 gives no levels, and one above kMaxDepth gives
    // kMaxDepth levels.
    const int depth = std::clamp(target.depth, 0, int(TargetInfo::kMaxDepth));
    key.reserve(64 + depth * 16);
    const auto add = [&key](const void* data, qsizetype size) { key.append(static_cast<const char*>(data), size); };
    add(&window, sizeof window);
    add(&target.identificationMethod, sizeof target.identificationMethod);
    add(&target.x, sizeof target.x);
    add(&target.y, sizeof target.y);
    add(&depth, sizeof depth);
    const QString id = target.automationIdText();
    // Sizes are doubled because a QChar takes two bytes.
    add(id.constData(), id.size() * 2);
    for (int level = 0; level < depth; ++level) {
        add(&target.controlType[level], sizeof(int32_t));
        add(&target.childIndex[level], sizeof(int32_t));
        const QString name = target.classNameText(level);
        // One extra character takes in the string's terminating null, so a class name cannot run
        // into the numbers of the next level.
        add(name.constData(), (name.size() + 1) * 2);
    }
    return key;
}

}  // namespace

// Starts with no windows. The factory functions fill a desktop built this way, and it can also be
// used directly.
InMemoryDesktop::InMemoryDesktop() = default;

// Only a failure to open the file is reported here, with its path. Errors in the content come from
// fromJson.
std::expected<std::shared_ptr<InMemoryDesktop>, QString> InMemoryDesktop::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(QStringLiteral("Cannot read ") + path);
    return fromJson(file.readAll());
}

// Builds the windows first, then the clipboard, then the script. Any error abandons the whole
// desktop, so a caller never gets a partly loaded one. Missing keys fall back to empty or zero
// values, and a missing "windows" array gives a desktop without windows.
std::expected<std::shared_ptr<InMemoryDesktop>, QString> InMemoryDesktop::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(QStringLiteral("Desktop description is not a JSON object: ") + error.errorString());
    auto desktop = std::make_shared<InMemoryDesktop>();
    const QJsonObject root = document.object();
    for (const QJsonValue& item : root.value(QStringLiteral("windows")).toArray()) {
        const QJsonObject w = item.toObject();
        Window window;
        window.handle = w.value(QStringLiteral("handle")).toInteger();
        // A missing or non-numeric handle reads as 0 and is rejected here too. 0 has to stay free
        // because it means "no window" in the operations and in the call record.
        if (window.handle <= 0 || desktop->windows_.contains(window.handle))
            return std::unexpected(QStringLiteral("Window handles must be positive and distinct"));
        window.title = w.value(QStringLiteral("title")).toString();
        window.process = w.value(QStringLiteral("process")).toString();
        window.className = w.value(QStringLiteral("class")).toString();
        // A window counts as open unless the description says otherwise.
        window.open = w.value(QStringLiteral("open")).toBool(true);
        window.root = desktop->addElement(w.value(QStringLiteral("root")).toObject(), 0, desktop->nextGeneration_);
        desktop->windows_.emplace(window.handle, window);
        // Keeps nextHandle_ above every loaded handle, so a window reopened later gets a handle
        // that nobody holds. After loading handles 5 and 9 it is at least 10.
        desktop->nextHandle_ = std::max(desktop->nextHandle_, window.handle + 1);
    }
    desktop->clipboard_ = root.value(QStringLiteral("clipboard")).toString();
    // Each entry maps to one of the setters below and takes effect only when its call number or
    // time is reached. Entries for a status, clipboard status or delay overwrite an earlier one
    // with the same key.
    for (const QJsonValue& item : root.value(QStringLiteral("script")).toArray()) {
        const QJsonObject s = item.toObject();
        const QString kind = s.value(QStringLiteral("kind")).toString();
        const int call = s.value(QStringLiteral("call")).toInt();
        if (kind == u"delay") {
            desktop->setOperationDelay(s.value(QStringLiteral("operation")).toString(),
                                       s.value(QStringLiteral("milliseconds")).toInt());
        } else if (kind == u"status") {
            desktop->setStatusAtCall(call, s.value(QStringLiteral("status")).toInt());
        } else if (kind == u"reopenWindow") {
            desktop->reopenWindowAtCall(call, s.value(QStringLiteral("window")).toInteger());
        } else if (kind == u"rebuildSubtree") {
            desktop->rebuildSubtreeAtCall(call, s.value(QStringLiteral("automationId")).toString());
        } else if (kind == u"stealFocus") {
            desktop->stealFocusAtCall(call, s.value(QStringLiteral("automationId")).toString());
        } else if (kind == u"clipboard") {
            desktop->setClipboardStatusAtCall(call, s.value(QStringLiteral("status")).toInt());
        } else if (kind == u"valueAt") {
            desktop->setValueAt(s.value(QStringLiteral("timeMs")).toInteger(),
                                s.value(QStringLiteral("automationId")).toString(),
                                s.value(QStringLiteral("value")).toString());
        } else {
            // An unknown kind fails the load, so a misspelt script entry shows up at once instead
            // of being silently ignored.
            return std::unexpected(QStringLiteral("Unknown script kind: ") + kind);
        }
    }
    return desktop;
}

// Adds the element and, depth first, its children, and returns the new id. A parent of 0 marks a
// window root, which is how windowRootOf and the path functions know where to stop. The caller
// links the returned id into the parent's child list or the window.
int InMemoryDesktop::addElement(const QJsonObject& json, int parent, int generation)
{
    Element element;
    element.id = nextElementId_++;
    element.generation = generation;
    element.controlType = json.value(QStringLiteral("controlType")).toInt();
    element.className = json.value(QStringLiteral("className")).toString();
    element.automationId = json.value(QStringLiteral("automationId")).toString();
    element.name = json.value(QStringLiteral("name")).toString();
    const QJsonArray rect = json.value(QStringLiteral("rect")).toArray();
    // The array is x, y, width, height; with any other length the element keeps its default
    // rectangle. [10, 20, 100, 30] covers x from 10 to 109 and y from 20 to 49.
    if (rect.size() == 4) element.rect = QRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
    element.value = json.value(QStringLiteral("value")).toString();
    element.focusable = json.value(QStringLiteral("focusable")).toBool(false);
    element.parent = parent;
    const int id = element.id;
    elements_.emplace(id, element);
    for (const QJsonValue& child : json.value(QStringLiteral("children")).toArray()) {
        const int childId = addElement(child.toObject(), id, generation);
        // Children are linked in the order of the description. That order decides tree path
        // indices, tab order and which of two overlapping siblings is hit first.
        elements_[id].children.push_back(childId);
    }
    return id;
}

// Duplicates an element and everything below it under new ids, keeping the current values, so
// typed text survives a rebuild. The source is left untouched. The copy knows its parent, but the
// parent's child list does not yet name the copy: the caller has to link it there or set it as a
// window's root.
int InMemoryDesktop::copySubtree(int source, int parent, int generation)
{
    Element copy = elements_.at(source);
    copy.id = nextElementId_++;
    copy.generation = generation;
    copy.parent = parent;
    // The copied list still names the source's children; it is refilled with the ids of their
    // copies.
    copy.children.clear();
    const int id = copy.id;
    const std::vector<int> children = elements_.at(source).children;
    elements_.emplace(id, copy);
    for (int child : children) elements_[id].children.push_back(copySubtree(child, id, generation));
    return id;
}

// Erases an element and its descendants, and does nothing for an unknown id. It does not update
// the parent's child list or the focus, so the caller must take care of both.
void InMemoryDesktop::removeSubtree(int element)
{
    const auto it = elements_.find(element);
    if (it == elements_.end()) return;
    // The list is copied because erasing the element destroys it before the recursion needs it.
    const std::vector<int> children = it->second.children;
    elements_.erase(it);
    for (int child : children) removeSubtree(child);
}

// The operation is matched by the exact name that record receives, such as "clickTarget". The
// delay is added to the simulated clock; no real time passes.
void InMemoryDesktop::setOperationDelay(const QString& operation, int milliseconds)
{
    operationDelays_[operation] = milliseconds;
}

// For target and focus operations a forced status replaces the action itself, even when the status
// is success: the call is recorded but changes no field.
void InMemoryDesktop::setStatusAtCall(int call, int status)
{
    statusAtCall_[call] = status;
}

// Kept apart from setStatusAtCall because a clipboard status does not skip the operation: it is
// looked up at the point where the operation touches the clipboard, and may leave the clipboard
// changed.
void InMemoryDesktop::setClipboardStatusAtCall(int call, int status)
{
    clipboardStatusAtCall_[call] = status;
}

// The hook runs at the start of the given call, before that call looks up its window or target, so
// it can change what the call finds.
void InMemoryDesktop::setHookAtCall(int call, std::function<void()> hook)
{
    callScripts_.emplace(call, std::move(hook));
}

// Only marks the window closed. Its elements stay in the table, and operations on the handle then
// fail because they test the open flag.
void InMemoryDesktop::closeWindow(WindowHandle handle)
{
    if (Window* window = windowFor(handle)) window->open = false;
}

// Simulates a program that closes its window and opens an equal one: the old handle stays known
// but closed, and the new window gets a new handle and a copy of the tree. Callers that hold the
// old handle get a system error and have to search for the window again. An unknown handle makes
// the script do nothing.
void InMemoryDesktop::reopenWindowAtCall(int call, WindowHandle handle)
{
    callScripts_.emplace(call, [this, handle] {
        const auto it = windows_.find(handle);
        if (it == windows_.end()) return;
        Window reopened = it->second;
        it->second.open = false;
        reopened.handle = nextHandle_++;
        reopened.open = true;
        reopened.root = copySubtree(it->second.root, 0, nextGeneration_++);
        // The new window takes the foreground only if the old one had it. The focus is dropped in
        // either case, since no element of the new tree has been focused yet.
        if (foreground_ == handle) foreground_ = reopened.handle;
        focused_ = 0;
        windows_.emplace(reopened.handle, reopened);
    });
}

// Replaces the first matching element and its subtree by a copy with new ids at the same place, as
// when a program redraws part of its window. Only the first window with a match is changed. Cached
// entries for the old elements no longer resolve, so the next use has to search again.
void InMemoryDesktop::rebuildSubtreeAtCall(int call, const QString& automationId)
{
    callScripts_.emplace(call, [this, automationId] {
        for (auto& [handle, window] : windows_) {
            const int old = findInTree(window.root, [&](const Element& e) { return e.automationId == automationId; });
            if (old == 0) continue;
            const int parent = elements_.at(old).parent;
            // The copy must be made before removeSubtree erases the source.
            const int fresh = copySubtree(old, parent, nextGeneration_++);
            if (parent == 0) {
                window.root = fresh;
            } else {
                auto& siblings = elements_.at(parent).children;
                // Replacing the id in place keeps the child's index, so recorded tree paths still
                // lead to the rebuilt element.
                std::replace(siblings.begin(), siblings.end(), old, fresh);
            }
            // The walk below uses at(), which throws for an id that is not in the table, so a
            // stale focus is cleared first.
            if (focused_ != 0 && !elements_.contains(focused_)) focused_ = 0;
            // Climbs from the focused element towards the root to see whether it passes the old
            // subtree. This has to happen while the old elements still exist.
            const bool focusWasInside = focused_ != 0 && [&] {
                for (int e = focused_; e != 0; e = elements_.at(e).parent)
                    if (e == old) return true;
                return false;
            }();
            removeSubtree(old);
            if (focusWasInside) focused_ = 0;
            return;
        }
    });
}

// Moves focus and foreground to the first match in an open window, as if another field had grabbed
// the keyboard. The focus is cleared beforehand, so without a match nothing is focused and the
// foreground stays as it was.
void InMemoryDesktop::stealFocusAtCall(int call, const QString& automationId)
{
    callScripts_.emplace(call, [this, automationId] {
        focused_ = 0;
        for (const auto& [handle, window] : windows_) {
            if (!window.open) continue;
            if (const int e = findInTree(window.root, [&](const Element& el) { return el.automationId == automationId; })) {
                focus(e);
                foreground_ = handle;
                return;
            }
        }
    });
}

// The time is a point on the simulated clock. The change is applied by the first call that begins
// at or after it, or by a wait whose timeout reaches it.
void InMemoryDesktop::setValueAt(qint64 timeMs, const QString& automationId, const QString& value)
{
    valueChanges_.emplace(timeMs, std::make_pair(automationId, value));
}

InMemoryDesktop::Window* InMemoryDesktop::windowFor(WindowHandle handle)
{
    const auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : &it->second;
}

// Gives the call its number and brings the desktop up to date. It must come first in an operation,
// before any lookup, because scripts may close windows or replace elements. The count is raised
// before use: with callCount_ at 4, the new call is number 5 and runs the scripts set for 5.
int InMemoryDesktop::beginCall()
{
    const int number = ++callCount_;
    applyDueChanges();
    const auto [first, last] = callScripts_.equal_range(number);
    // The scripts are copied out before any of them runs, so a hook that registers further scripts
    // does not disturb the iteration.
    std::vector<std::function<void()>> due;
    for (auto it = first; it != last; ++it) due.push_back(it->second);
    for (auto& script : due) script();
    return number;
}

// Applies changes in order of time, up to and including the current moment. With the clock at 250,
// changes due at 100 and 250 are applied and one due at 251 waits.
void InMemoryDesktop::applyDueChanges()
{
    while (!valueChanges_.empty() && valueChanges_.begin()->first <= nowMs_) {
        // The pair is copied, since the entry it comes from is erased on the next line.
        const auto [id, value] = valueChanges_.begin()->second;
        valueChanges_.erase(valueChanges_.begin());
        // Every element with this automation id gets the value, including those in closed windows.
        // The caret is not adjusted; insertAtCaret clamps it when the text has become shorter.
        for (auto& [key, element] : elements_)
            if (element.automationId == id) element.value = value;
    }
}

// Searches the element first, then its children in order, and returns the first match or 0.
// Callers also use it to visit a whole tree, with a match function that collects elements and
// returns false every time.
int InMemoryDesktop::findInTree(int element, const std::function<bool(const Element&)>& match) const
{
    const auto it = elements_.find(element);
    if (it == elements_.end()) return 0;
    if (match(it->second)) return element;
    for (int child : it->second.children)
        if (const int found = findInTree(child, match)) return found;
    return 0;
}

// Returns the innermost element under the point, or 0. A child is reached only through parents
// that contain the point too, so a child reaching outside its parent cannot be hit there. Where
// siblings overlap, the earlier one wins.
int InMemoryDesktop::deepestAt(int element, const QPoint& point) const
{
    const Element& e = elements_.at(element);
    if (!e.rect.contains(point)) return 0;
    for (int child : e.children)
        if (const int found = deepestAt(child, point)) return found;
    return element;
}

// Climbs to the element whose parent is 0. For 0 it returns 0; an unknown id throws.
int InMemoryDesktop::windowRootOf(int element) const
{
    int e = element;
    while (e != 0 && elements_.at(e).parent != 0) e = elements_.at(e).parent;
    return e;
}

// Child indices from the root down, joined by dots and counted from 0: "0.2" is the third child of
// the root's first child. The root itself gives an empty path.
QString InMemoryDesktop::pathOf(int element) const
{
    std::vector<int> indices;
    for (int e = element; e != 0 && elements_.at(e).parent != 0; e = elements_.at(e).parent) {
        const auto& siblings = elements_.at(elements_.at(e).parent).children;
        indices.push_back(int(std::find(siblings.begin(), siblings.end(), e) - siblings.begin()));
    }
    QString path;
    // The indices were gathered from the element upwards, so they are read backwards.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        if (!path.isEmpty()) path += QLatin1Char('.');
        path += QString::number(*it);
    }
    return path;
}

// Builds the same form of path that resolve follows for identifyByTreePath: the root is left out
// and the first level describes one of its children.
std::vector<TreePathLevel> InMemoryDesktop::treePathOf(int element) const
{
    std::vector<TreePathLevel> levels;
    for (int e = element; e != 0 && elements_.at(e).parent != 0; e = elements_.at(e).parent) {
        const Element& child = elements_.at(e);
        const auto& siblings = elements_.at(child.parent).children;
        const int index = int(std::find(siblings.begin(), siblings.end(), e) - siblings.begin());
        levels.insert(levels.begin(), {child.controlType, child.className, index});
    }
    return levels;
}

// Finds the element a recorded target stands for, from the cache if possible. A missing or closed
// window is a system error, while a failed search in an open window is targetNotFound, so callers
// can tell the two apart.
InMemoryDesktop::Resolved InMemoryDesktop::resolve(const TargetInfo& target, WindowHandle handle)
{
    const Window* window = windowFor(handle);
    if (handle == 0 || window == nullptr || !window->open) return {AutomationStatus::systemError, 0};
    const QByteArray key = cacheKey(target, handle);
    if (const auto cached = elementCache_.find(key); cached != elementCache_.end()) {
        // A cached element is used only if it still exists, has the remembered generation and
        // belongs to the window's present tree. Otherwise the entry is dropped and the search runs
        // again.
        const auto it = elements_.find(cached->second.element);
        if (it != elements_.end() && it->second.generation == cached->second.generation
            && windowRootOf(it->first) == window->root)
            return {AutomationStatus::success, it->first};
        elementCache_.erase(cached);
    }
    // Counts searches, not calls: a cache hit returns before this line.
    ++resolutions_;
    int found = 0;
    const QString id = target.automationIdText();
    switch (target.identificationMethod) {
    case identifyByAutomationId:
        if (!id.isEmpty()) found = findInTree(window->root, [&](const Element& e) { return e.automationId == id; });
        break;
    case identifyByName:
        // For this method the record's automation id text carries the element's name.
        if (!id.isEmpty()) found = findInTree(window->root, [&](const Element& e) { return e.name == id; });
        break;
    case identifyByCoordinates:
        found = deepestAt(window->root, QPoint(target.x, target.y));
        if (found == window->root) found = 0;  // the window itself is never the target
        break;
    case identifyByTreePath: {
        // A depth outside the range leaves found at 0, which ends as targetNotFound.
        if (target.depth <= 0 || target.depth > TargetInfo::kMaxDepth) break;
        int current = window->root;
        // Walks down one child per level. Indices 2 then 0 lead to the third child of the root and
        // then to its first child. A bad index or mismatch sets current to 0 and leaves only this
        // loop; the result is passed on below it.
        for (const TreePathLevel& level : target.treePath()) {
            const auto& children = elements_.at(current).children;
            if (level.index < 0 || level.index >= int(children.size())) {
                current = 0;
                break;
            }
            const Element& child = elements_.at(children[level.index]);
            // A control type of 0 or an empty class name in the record matches anything; the index
            // always has to fit.
            if ((level.controlType != 0 && level.controlType != child.controlType)
                || (!level.className.isEmpty() && level.className != child.className)) {
                current = 0;
                break;
            }
            current = child.id;
        }
        found = current;
        break;
    }
    default:
        return {AutomationStatus::invalidParameter, 0};
    }
    if (found == 0) return {AutomationStatus::targetNotFound, 0};
    // Only successful searches are remembered, so a target that appears later is found by the next
    // call.
    elementCache_[key] = {found, elements_.at(found).generation};
    return {AutomationStatus::success, found};
}

// Gives the status set for this call, or the passed one if none is set.
int InMemoryDesktop::scriptedStatus(int number, int status) const
{
    const auto it = statusAtCall_.find(number);
    return it == statusAtCall_.end() ? status : it->second;
}

int InMemoryDesktop::clipboardStatus(int number) const
{
    const auto it = clipboardStatusAtCall_.find(number);
    return it == clipboardStatusAtCall_.end() ? AutomationStatus::success : it->second;
}

// Closes a call: adds the operation's delay, then logs the call with the resulting time, so the
// logged time is the end of the call. It hands the status back so that operations can return it
// directly. The target is copied, so the log does not depend on the caller's record.
int InMemoryDesktop::record(int number, const QString& operation, WindowHandle window,
                            const std::optional<TargetInfo>& target, int element, const QString& text, int status)
{
    nowMs_ += operationDelays_.contains(operation) ? operationDelays_.at(operation) : 0;
    calls_.push_back({number, operation, window, target ? std::make_shared<const TargetInfo>(*target) : nullptr,
                      element ? pathOf(element) : QString(), text, status, nowMs_});
    return status;
}

// Puts the caret at the end of the value with nothing selected, so text entered next is appended.
// 0 clears the focus.
void InMemoryDesktop::focus(int element)
{
    focused_ = element;
    caret_ = anchor_ = element ? elements_.at(element).value.size() : 0;
}

// Replaces the selection, the range between caret and anchor, by the text and leaves the caret
// behind it. In "hello" with anchor 1 and caret 4, inserting "a" replaces "ell" and gives "hao"
// with the caret at 2. An empty text deletes the selection. Without focus it does nothing.
void InMemoryDesktop::insertAtCaret(const QString& text)
{
    if (focused_ == 0 || !elements_.contains(focused_)) return;
    QString& value = elements_.at(focused_).value;
    // A value can be changed by a script while the caret stays, so both ends are clamped to the
    // present length.
    const qsizetype from = std::clamp<qsizetype>(std::min(caret_, anchor_), 0, value.size());
    const qsizetype to = std::clamp<qsizetype>(std::max(caret_, anchor_), 0, value.size());
    value.replace(from, to - from, text);
    caret_ = anchor_ = from + text.size();
}

// Common part of the paste operations that go through the clipboard. Element 0 means paste into
// whatever has the focus. The clipboard status decides how far the paste gets, and a held, emptied
// or changed clipboard ends it before the field is touched.
int InMemoryDesktop::pasteInto(int number, int element, const QString& text)
{
    if (element != 0) {
        if (!elements_.at(element).focusable) return AutomationStatus::systemError;
        // An element that already has the focus keeps its caret and selection, so after a
        // select-all the paste replaces the whole value. Focusing it again would put the caret at
        // the end and append instead.
        if (focused_ != element) focus(element);
    }
    const int clipboard = clipboardStatus(number);
    // The clipboard keeps its former content here, as it could not be written.
    if (clipboard == AutomationStatus::clipboardHeld) return clipboard;
    if (clipboard == AutomationStatus::clipboardEmpty) {
        clipboard_.clear();
        return clipboard;
    }
    clipboard_ = text;
    if (clipboard == AutomationStatus::clipboardChanged) {
        clipboard_ = QStringLiteral("(changed by another program)");
        return clipboard;
    }
    // The missing focus is noticed only now, so the clipboard already holds the text when this is
    // returned.
    if (focused_ == 0) return AutomationStatus::targetNotFound;
    insertAtCaret(clipboard_);
    return AutomationStatus::success;
}

QCoro::Task<bool> InMemoryDesktop::initialize()
{
    co_return true;
}

QCoro::Task<std::optional<FoundWindow>> InMemoryDesktop::findWindow(QString searchText)
{
    // While a search is held, this looks again every 5 ms of real time and lets the event loop run
    // in between. searchWaiting_ shows from outside that a search has arrived here.
    while (searchHeld_) {
        searchWaiting_ = true;
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(5);
        co_await pause;
    }
    searchWaiting_ = false;
    // The number is taken after the wait, so calls made while the search is held get lower
    // numbers.
    const int number = beginCall();
    std::optional<FoundWindow> found;
    for (const auto& [handle, window] : windows_) {
        if (!window.open) continue;
        // "@Editor" matches only the class "Editor", with exact case. Other text is looked for in
        // title and process name regardless of case.
        const bool match = searchText.startsWith(QLatin1Char('@'))
                               ? window.className == searchText.mid(1)
                               : (window.title.contains(searchText, Qt::CaseInsensitive)
                                  || window.process.contains(searchText, Qt::CaseInsensitive));
        if (match) {
            found = FoundWindow{handle, window.title, window.process};
            break;
        }
    }
    record(number, QStringLiteral("findWindow"), found ? found->handle : 0, std::nullopt, 0, searchText,
           found ? 0 : AutomationStatus::targetNotFound);
    co_return found;
}

// Like findWindows and windowTitle, this takes no call number and leaves no record, so using it
// does not shift the calls that scripts are set for.
QCoro::Task<std::vector<FoundWindow>> InMemoryDesktop::listWindows()
{
    std::vector<FoundWindow> out;
    for (const auto& [handle, window] : windows_) {
        if (window.open)
            out.push_back(FoundWindow{handle, window.title, window.process});
    }
    co_return out;
}

QCoro::Task<std::vector<FoundWindow>> InMemoryDesktop::findWindows(QString searchText)
{
    std::vector<FoundWindow> out;
    for (const auto& [handle, window] : windows_) {
        if (!window.open) continue;
        // Unlike in findWindow, an empty text matches no window here.
        const bool match = searchText.startsWith(QLatin1Char('@'))
                               ? window.className == searchText.mid(1)
                               : (!searchText.isEmpty()
                                  && (window.title.contains(searchText, Qt::CaseInsensitive)
                                      || window.process.contains(searchText, Qt::CaseInsensitive)));
        if (match)
            out.push_back(FoundWindow{handle, window.title, window.process});
    }
    co_return out;
}

QCoro::Task<std::optional<QString>> InMemoryDesktop::windowTitle(WindowHandle handle)
{
    const Window* window = windowFor(handle);
    if (window == nullptr || !window->open)
        co_return std::nullopt;
    co_return window->title;
}

QCoro::Task<bool> InMemoryDesktop::isWindowValid(WindowHandle handle)
{
    const int number = beginCall();
    const Window* window = windowFor(handle);
    const bool valid = window != nullptr && window->open;
    record(number, QStringLiteral("isWindowValid"), handle, std::nullopt, 0, {}, valid ? 0 : AutomationStatus::systemError);
    co_return valid;
}

// A nonzero status scripted for the call makes it fail without moving the foreground; the record
// then shows a system error, not the scripted number.
QCoro::Task<bool> InMemoryDesktop::bringWindowToForeground(WindowHandle handle)
{
    const int number = beginCall();
    const Window* window = windowFor(handle);
    const bool ok = window != nullptr && window->open && scriptedStatus(number, 0) == 0;
    if (ok && foreground_ != handle) {
        foreground_ = handle;
        // Focus left in another window is dropped. If the window is already in front, this branch
        // is skipped and the focus stays.
        if (focused_ != 0 && windowRootOf(focused_) != window->root) focused_ = 0;
    }
    record(number, QStringLiteral("bringWindowToForeground"), handle, std::nullopt, 0, {},
           ok ? 0 : AutomationStatus::systemError);
    co_return ok;
}

// Frame for operations on a recorded target: begin, resolve, act, record. act gets the call number
// and a resolved element, and runs only if the target was found and no status is forced for the
// call.
int InMemoryDesktop::targetOperation(const QString& operation, const TargetInfo& target, WindowHandle window,
                                     const QString& text, const std::function<int(int, int)>& act)
{
    const int number = beginCall();
    const Resolved resolved = resolve(target, window);
    int status = resolved.status;
    // A forced status wins over a failed resolution as well. The target has been resolved by now,
    // so the cache and the search count change even when the action is skipped.
    if (const auto forced = statusAtCall_.find(number); forced != statusAtCall_.end()) {
        status = forced->second;
    } else if (status == AutomationStatus::success) {
        status = act(number, resolved.element);
    }
    return record(number, operation, window, target, resolved.element, text, status);
}

// Frame for operations on the focused element. The window only has to exist and be open; whether
// anything is focused is left to act.
int InMemoryDesktop::focusedOperation(const QString& operation, WindowHandle window, const QString& text,
                                      const std::function<int(int)>& act)
{
    const int number = beginCall();
    const Window* w = windowFor(window);
    int status = AutomationStatus::systemError;
    if (const auto forced = statusAtCall_.find(number); forced != statusAtCall_.end()) {
        status = forced->second;
    } else if (window != 0 && w != nullptr && w->open) {
        status = act(number);
    }
    // The focus is read after act has run, so a Tab is recorded with the element it moved to.
    return record(number, operation, window, std::nullopt, focused_, text, status);
}

QCoro::Task<int> InMemoryDesktop::clickTarget(TargetInfo target, WindowHandle window)
{
    co_return targetOperation(QStringLiteral("clickTarget"), target, window, {}, [this](int, int element) {
        // Clicking something that cannot take the focus still succeeds and leaves the focus where
        // it was.
        if (elements_.at(element).focusable) focus(element);
        return AutomationStatus::success;
    });
}

QCoro::Task<int> InMemoryDesktop::pasteToTargetSimple(TargetInfo target, WindowHandle window, QString text)
{
    co_return targetOperation(QStringLiteral("pasteToTargetSimple"), target, window, text,
                                       [this, text](int number, int element) { return pasteInto(number, element, text); });
}

QCoro::Task<int> InMemoryDesktop::pasteToTargetWithVerify(TargetInfo target, WindowHandle window, QString text,
                                                          int timeoutMs)
{
    co_return targetOperation(QStringLiteral("pasteToTargetWithVerify"), target, window, text,
                                       [this, text, timeoutMs](int number, int element) {
                                           const int status = pasteInto(number, element, text);
                                           if (status != 0) return status;
                                           // The insertion is immediate, so one look is enough. On
                                           // failure the clock moves on by the full timeout, as if
                                           // the time had been spent waiting.
                                           if (elements_.at(element).value.contains(text)) return 0;
                                           nowMs_ += std::max(0, timeoutMs);
                                           return int(AutomationStatus::targetNotFound);
                                       });
}

QCoro::Task<int> InMemoryDesktop::pasteShiftInsert(TargetInfo target, WindowHandle window, QString text)
{
    co_return targetOperation(QStringLiteral("pasteShiftInsert"), target, window, text,
                                       [this, text](int number, int element) { return pasteInto(number, element, text); });
}

// Writes the value without using the clipboard or moving the focus.
QCoro::Task<int> InMemoryDesktop::pasteToTargetDirect(TargetInfo target, WindowHandle window, QString text, int mode)
{
    co_return targetOperation(QStringLiteral("pasteToTargetDirect"), target, window, text,
                                       [this, text, mode](int, int element) {
                                           Element& e = elements_.at(element);
                                           if (!e.focusable) return int(AutomationStatus::systemError);
                                           // Mode 0 sets the value; any other mode appends to it.
                                           e.value = mode == 0 ? text : e.value + text;
                                           // If this element has the focus, the caret follows to
                                           // the end of the new value, since its old position
                                           // belonged to the former text.
                                           if (focused_ == element) caret_ = anchor_ = e.value.size();
                                           return int(AutomationStatus::success);
                                       });
}

QCoro::Task<int> InMemoryDesktop::verifyFocusedContains(WindowHandle window, QString expectedText)
{
    co_return focusedOperation(QStringLiteral("verifyFocusedContains"), window, expectedText,
                                        [this, expectedText](int) {
                                            if (focused_ == 0) return int(AutomationStatus::targetNotFound);
                                            return elements_.at(focused_).value.contains(expectedText)
                                                       ? int(AutomationStatus::success)
                                                       : int(AutomationStatus::targetNotFound);
                                        });
}

QCoro::Task<int> InMemoryDesktop::sendKey(WindowHandle window, int virtualKey)
{
    co_return focusedOperation(QStringLiteral("sendKey"), window, QString::number(virtualKey),
                                        [this, virtualKey](int) {
                                            if (virtualKey <= 0 || virtualKey > 0xFE)
                                                return int(AutomationStatus::invalidParameter);
                                            // A valid key without a focused element goes nowhere
                                            // but is still a success.
                                            if (focused_ == 0) return int(AutomationStatus::success);
                                            QString& value = elements_.at(focused_).value;
                                            if (virtualKey == kVkReturn) {
                                                insertAtCaret(QStringLiteral("\n"));
                                            } else if (virtualKey == kVkBack || virtualKey == kVkDelete) {
                                                // With no selection, the anchor is moved by one so
                                                // that the character to delete becomes the
                                                // selection. Backspace with the caret at 3 selects
                                                // from 2 to 3. At the start, or for Delete at the
                                                // end, nothing is selected and the value stays as it
                                                // is. An existing selection is deleted whole by
                                                // either key.
                                                if (caret_ == anchor_) {
                                                    if (virtualKey == kVkBack && caret_ > 0) anchor_ = caret_ - 1;
                                                    if (virtualKey == kVkDelete && caret_ < value.size())
                                                        anchor_ = caret_ + 1;
                                                }
                                                insertAtCaret({});
                                            } else if (virtualKey == kVkTab) {
                                                std::vector<int> order;
                                                const int root = windowRootOf(focused_);
                                                // Collects the focusable elements in tree order;
                                                // returning false keeps the search going through the
                                                // whole tree.
                                                findInTree(root, [&](const Element& e) {
                                                    if (e.focusable) order.push_back(e.id);
                                                    return false;
                                                });
                                                auto it = std::find(order.begin(), order.end(), focused_);
                                                // Moves to the next element in that order. On the
                                                // last one the focus stays; it does not wrap around.
                                                if (it != order.end() && ++it != order.end()) focus(*it);
                                            }
                                            return int(AutomationStatus::success);
                                        });
}

QCoro::Task<int> InMemoryDesktop::sendShortcut(WindowHandle window, int shortcutCode)
{
    co_return focusedOperation(QStringLiteral("sendShortcut"), window, QString::number(shortcutCode),
                                        [this, shortcutCode](int number) {
                                            if (shortcutCode < -17 || shortcutCode > -1)
                                                return int(AutomationStatus::invalidParameter);
                                            // Of the accepted codes only select-all and paste have
                                            // an effect; the others succeed without changing
                                            // anything.
                                            if (shortcutCode == kSelectAll && focused_ != 0) {
                                                anchor_ = 0;
                                                caret_ = elements_.at(focused_).value.size();
                                            } else if (shortcutCode == kPaste) {
                                                const int clipboard = clipboardStatus(number);
                                                // A failed clipboard status ends the paste before
                                                // the field changes. The stored clipboard text is
                                                // left as it is, unlike in pasteInto.
                                                if (clipboard != 0) return clipboard;
                                                insertAtCaret(clipboard_);
                                            }
                                            return int(AutomationStatus::success);
                                        });
}

QCoro::Task<int> InMemoryDesktop::sendKeySequence(WindowHandle window, QString sequence, int delayMs)
{
    co_return focusedOperation(QStringLiteral("sendKeySequence"), window, sequence,
                                        [this, sequence, delayMs](int) {
                                            // The first character replaces a selection and the
                                            // rest follow it. Each one costs the delay: "abc" with
                                            // 10 ms moves the clock by 30. Value changes that fall
                                            // due meanwhile are applied only when the next call
                                            // begins.
                                            for (QChar c : sequence) {
                                                insertAtCaret(QString(c));
                                                nowMs_ += std::max(0, delayMs);
                                            }
                                            return int(AutomationStatus::success);
                                        });
}

QCoro::Task<int> InMemoryDesktop::delay(int milliseconds)
{
    const int number = beginCall();
    // The time passes even if a failing status is scripted for this call. A negative duration
    // counts as 0.
    nowMs_ += std::max(0, milliseconds);
    co_return record(number, QStringLiteral("delay"), 0, std::nullopt, 0, QString::number(milliseconds),
                     scriptedStatus(number, 0));
}

// Waits on the simulated clock by jumping from one planned value change to the next, since nothing
// else can change the field during the call. At 1000 with a timeout of 500, a change due at 1200
// moves the clock to 1200 and the test is repeated; one due at 1600 is too late, so the wait ends
// at 1500 with targetNotFound.
int InMemoryDesktop::waitFor(const QString& operation, const TargetInfo& target, WindowHandle window, int timeoutMs,
                             const std::function<bool(const QString&)>& done, const QString& text)
{
    return targetOperation(operation, target, window, text, [this, timeoutMs, done](int, int element) {
        const qint64 deadline = nowMs_ + std::max(0, timeoutMs);
        while (true) {
            if (!elements_.contains(element)) return int(AutomationStatus::targetNotFound);
            // Tested before any time passes, so a condition that already holds costs nothing.
            if (done(elements_.at(element).value)) return int(AutomationStatus::success);
            // A change due exactly at the deadline still counts.
            if (valueChanges_.empty() || valueChanges_.begin()->first > deadline) break;
            nowMs_ = std::max(nowMs_, valueChanges_.begin()->first);
            // This removes at least the change just reached, so the loop comes to an end.
            applyDueChanges();
        }
        nowMs_ = deadline;
        return int(AutomationStatus::targetNotFound);
    });
}

QCoro::Task<int> InMemoryDesktop::waitForFieldEmpty(TargetInfo target, WindowHandle window, int timeoutMs)
{
    co_return waitFor(QStringLiteral("waitForFieldEmpty"), target, window, timeoutMs,
                               [](const QString& value) { return value.isEmpty(); }, {});
}

QCoro::Task<int> InMemoryDesktop::waitForFieldChange(TargetInfo target, WindowHandle window, QString previousText,
                                                     int timeoutMs)
{
    co_return waitFor(QStringLiteral("waitForFieldChange"), target, window, timeoutMs,
                               [previousText](const QString& value) { return value != previousText; }, previousText);
}

QCoro::Task<int> InMemoryDesktop::waitForTargetContainsText(TargetInfo target, WindowHandle window, QString text,
                                                            int timeoutMs)
{
    co_return waitFor(QStringLiteral("waitForTargetContainsText"), target, window, timeoutMs,
                               [text](const QString& value) { return value.contains(text); }, text);
}

// The clipboard status decides what the clipboard holds afterwards. A status forced for the call
// replaces only the returned value; the clipboard has already been changed by then.
QCoro::Task<int> InMemoryDesktop::setClipboardText(QString text)
{
    const int number = beginCall();
    int status = clipboardStatus(number);
    if (status == AutomationStatus::success || status == AutomationStatus::clipboardChanged) clipboard_ = text;
    if (status == AutomationStatus::clipboardChanged) clipboard_ = QStringLiteral("(changed by another program)");
    if (status == AutomationStatus::clipboardEmpty) clipboard_.clear();
    co_return record(number, QStringLiteral("setClipboardText"), 0, std::nullopt, 0, text, scriptedStatus(number, status));
}

QCoro::Task<int> InMemoryDesktop::pasteToFocused(WindowHandle window, QString text)
{
    co_return focusedOperation(QStringLiteral("pasteToFocused"), window, text,
                                        [this, text](int number) { return pasteInto(number, 0, text); });
}

QCoro::Task<int> InMemoryDesktop::pasteToFocusedShiftInsert(WindowHandle window, QString text)
{
    co_return focusedOperation(QStringLiteral("pasteToFocusedShiftInsert"), window, text,
                                        [this, text](int number) { return pasteInto(number, 0, text); });
}

QCoro::Task<int> InMemoryDesktop::targetContainsText(TargetInfo target, WindowHandle window, QString text)
{
    co_return targetOperation(QStringLiteral("targetContainsText"), target, window, text,
                                       [this, text](int, int element) {
                                           return elements_.at(element).value.contains(text)
                                                      ? int(AutomationStatus::success)
                                                      : int(AutomationStatus::targetNotFound);
                                       });
}

QCoro::Task<std::optional<QString>> InMemoryDesktop::getTargetText(TargetInfo target, WindowHandle window)
{
    // Stays empty when the action does not run, that is, when the target is not found or a status
    // is forced for the call. An element with neither value nor name gives an empty string
    // instead.
    std::optional<QString> text;
    targetOperation(QStringLiteral("getTargetText"), target, window, {}, [this, &text](int, int element) {
        const Element& e = elements_.at(element);
        // Elements without a value, such as a label described only by its name, report the name.
        text = e.value.isEmpty() ? e.name : e.value;
        return int(AutomationStatus::success);
    });
    co_return text;
}

// Coordinate targets go through the same element cache as the others, so there is nothing separate
// to clear.
QCoro::Task<void> InMemoryDesktop::clearCoordinateCache()
{
    co_return;
}

QCoro::Task<void> InMemoryDesktop::clearElementCache()
{
    elementCache_.clear();
    co_return;
}

// The action does nothing; the use lies in resolve, which leaves the element in the cache for the
// next operation.
QCoro::Task<int> InMemoryDesktop::warmTarget(TargetInfo target, WindowHandle window)
{
    co_return targetOperation(QStringLiteral("warmTarget"), target, window, {},
                                       [](int, int) { return int(AutomationStatus::success); });
}

QCoro::Task<std::optional<ElementAtPoint>> InMemoryDesktop::elementAtPoint(int x, int y)
{
    const int number = beginCall();
    std::optional<ElementAtPoint> found;
    std::vector<WindowHandle> order;
    // The foreground window is asked first. It comes up again in the full list, which is harmless:
    // it is reached there only after it gave no hit.
    if (foreground_) order.push_back(foreground_);
    for (const auto& [handle, window] : windows_) order.push_back(handle);
    for (WindowHandle handle : order) {
        const Window* window = windowFor(handle);
        if (!window || !window->open) continue;
        const int e = deepestAt(window->root, QPoint(x, y));
        // A hit on the bare root does not count, as in resolve, and the search goes on with the
        // next window.
        if (e == 0 || e == window->root) continue;
        const Element& element = elements_.at(e);
        found = ElementAtPoint{element.controlType, element.className, element.automationId, element.name,
                               treePathOf(e), handle};
        break;
    }
    record(number, QStringLiteral("elementAtPoint"), found ? found->window : 0, std::nullopt, 0,
           QStringLiteral("%1,%2").arg(x).arg(y), found ? 0 : AutomationStatus::targetNotFound);
    co_return found;
}

// Looks through open windows only. No value means there is no such element, while an empty string
// is an empty field.
std::optional<QString> InMemoryDesktop::fieldValue(const QString& automationId) const
{
    for (const auto& [handle, window] : windows_) {
        if (!window.open) continue;
        if (const int e = findInTree(window.root, [&](const Element& el) { return el.automationId == automationId; }))
            return elements_.at(e).value;
    }
    return std::nullopt;
}

// Lists focusable elements of open windows that have an automation id. emplace keeps the first
// value when an id occurs more than once.
std::map<QString, QString> InMemoryDesktop::fieldValues() const
{
    std::map<QString, QString> values;
    for (const auto& [handle, window] : windows_) {
        if (!window.open) continue;
        findInTree(window.root, [&](const Element& e) {
            if (e.focusable && !e.automationId.isEmpty()) values.emplace(e.automationId, e.value);
            return false;
        });
    }
    return values;
}

// The title must match exactly, including case, unlike in findWindow.
std::optional<WindowHandle> InMemoryDesktop::windowHandleByTitle(const QString& title) const
{
    for (const auto& [handle, window] : windows_)
        if (window.open && window.title == title) return handle;
    return std::nullopt;
}

// An empty string means either that nothing is focused or that the focused element has no
// automation id.
QString InMemoryDesktop::focusedAutomationId() const
{
    return focused_ && elements_.contains(focused_) ? elements_.at(focused_).automationId : QString();
}

}  // namespace nuvra
