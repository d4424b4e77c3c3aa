/*
 * Finds a patient's Kartei window, selects the requested tab and types codes into the command bar,
 * reading the field back to learn what happened. book runs these steps in order and hands the
 * typing to bookAll, which tries the codes as one comma-separated line first and falls back to
 * single codes. The central rule is that codes are retyped only while no Return has been posted
 * for them, since a second Return could book them twice. The methods block the calling thread
 * through the wait clock, and all of them work on live elements of the other process, so a read
 * may fail at any step.
 */
#include "native/tomedo_command_bar_bridge.h"

#include "platform/log.h"

#include <QSet>

#include <algorithm>

namespace nuvra::host {
namespace {

// Virtual key codes. The A key has two uses: with the command flag it selects all in clearField,
// and in postText it merely carries a character string.
constexpr int kKeyA = 0;
constexpr int kKeyReturn = 36;
constexpr int kKeyDelete = 51;

const QString kCommandBarId = QStringLiteral("commandBar");
const QString kSuggestionId = QStringLiteral("zsAutoIdentifier_ZSTokenizedSearchFieldSuggestionWindow_window");
const QString kCertaintyTitle = QStringLiteral("Auswahl Diagnosensicherheit");

// Roles whose children find leaves out when asked to skip data containers, which keeps a search
// through a whole window from walking through its tables and lists.
const QSet<QString>& dataContainerRoles()
{
    static const QSet<QString> roles{QStringLiteral("AXTable"), QStringLiteral("AXOutline"), QStringLiteral("AXList"),
                                     QStringLiteral("AXScrollArea"), QStringLiteral("AXRow")};
    return roles;
}

// Kept in lower case because lookupFoundNothing lowers the title before it compares.
const QStringList& noHitsMarkers()
{
    static const QStringList markers{QStringLiteral("no further hits"), QStringLiteral("keine weiteren treffer")};
    return markers;
}

void note(const QString& line) { log(QStringLiteral("[tomedo native] ") + line); }

QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

}  // namespace

// bookAll puts these words into its rows and book compares them with "booked", so a changed word
// must be changed there and in statusFromText too.
QString TomedoCommandBarBridge::statusText(CodeStatus status)
{
    switch (status) {
    case CodeStatus::booked: return QStringLiteral("booked");
    case CodeStatus::unresolved: return QStringLiteral("unresolved");
    case CodeStatus::stuck: return QStringLiteral("stuck");
    }
    return QStringLiteral("stuck");
}

// The reverse of statusText. The comparison is exact, so "Booked" or an empty text gives nullopt.
std::optional<TomedoCommandBarBridge::CodeStatus> TomedoCommandBarBridge::statusFromText(const QString& text)
{
    if (text == u"booked") return CodeStatus::booked;
    if (text == u"unresolved") return CodeStatus::unresolved;
    if (text == u"stuck") return CodeStatus::stuck;
    return std::nullopt;
}

// All waits of the class pass through here; a negative wait becomes 0 and a very long one is cut
// to kMaxDelayMs.
void TomedoCommandBarBridge::sleepMs(qint64 ms) { clock_.sleepMs(std::clamp<qint64>(ms, 0, kMaxDelayMs)); }

// Gives nullopt both when the attribute cannot be read and when it holds something other than
// text. A comparison such as text(...) == kCommandBarId is then simply false.
std::optional<QString> TomedoCommandBarBridge::text(AxRef element, const QString& name)
{
    const std::optional<AxValue> value = ax_.attribute(element, name);
    if (!value) return std::nullopt;
    if (const QString* text = std::get_if<QString>(&*value)) return *text;
    return std::nullopt;
}

QString TomedoCommandBarBridge::role(AxRef element) { return text(element, QStringLiteral("AXRole")).value_or(QString()); }

// The first non-empty attribute wins: a button with an empty AXTitle and the AXDescription "GKV"
// yields "GKV". A numeric AXValue, as on a radio button, is not text and is passed over.
QString TomedoCommandBarBridge::title(AxRef element)
{
    for (const char* name : {"AXTitle", "AXDescription", "AXValue"}) {
        const QString value = text(element, QString::fromLatin1(name)).value_or(QString());
        if (!value.isEmpty()) return value;
    }
    return {};
}

QList<AxRef> TomedoCommandBarBridge::children(AxRef element)
{
    const std::optional<AxValue> value = ax_.attribute(element, QStringLiteral("AXChildren"));
    if (!value) return {};
    if (const auto* list = std::get_if<QList<AxRef>>(&*value)) return *list;
    return {};
}

QString TomedoCommandBarBridge::fieldValue(AxRef field) { return text(field, QStringLiteral("AXValue")).value_or(QString()); }

// A null reference counts as no focus, so callers may use the element they get without a further
// check.
std::optional<AxRef> TomedoCommandBarBridge::focusedElement(AxRef app)
{
    const std::optional<AxValue> value = ax_.attribute(app, QStringLiteral("AXFocusedUIElement"));
    if (!value) return std::nullopt;
    if (const AxRef* element = std::get_if<AxRef>(&*value); element && *element) return *element;
    return std::nullopt;
}

// Depth-first search in which a parent is tested before its children and the first match wins.
// maxDepth is inclusive: starting at depth 0, a limit of 2 still reaches grandchildren.
std::optional<AxRef> TomedoCommandBarBridge::find(AxRef element, int depth, int maxDepth, bool skipDataContainers,
                                                  const Predicate& where)
{
    if (depth > maxDepth) return std::nullopt;
    if (where(element)) return element;
    // Comes after the match test, so a container can itself be found although nothing inside it is
    // searched.
    if (skipDataContainers && dataContainerRoles().contains(role(element))) return std::nullopt;
    for (const AxRef child : children(element)) {
        if (auto found = find(child, depth + 1, maxDepth, skipDataContainers, where)) return found;
    }
    return std::nullopt;
}

std::optional<AxRef> TomedoCommandBarBridge::findCommandBar(AxRef window)
{
    // Role and identifier must both match. Data containers are skipped, so a command bar placed
    // inside a scroll area or table would not be found.
    return find(window, 0, 30, true, [this](AxRef element) {
        return role(element) == u"AXTextField" && text(element, QStringLiteral("AXIdentifier")) == kCommandBarId;
    });
}

std::optional<QPair<AxRef, QString>> TomedoCommandBarBridge::karteiWindow(AxRef app, const QString& patientNr)
{
    // The trailing space ends the number: patient 12 matches "Nr.: 12 " but not "Nr.: 123 ".
    // Without it the codes could go into another patient's record.
    const QString needle = QStringLiteral("Nr.: ") + patientNr + QLatin1Char(' ');
    const std::optional<AxValue> windows = ax_.attribute(app, QStringLiteral("AXWindows"));
    if (!windows) return std::nullopt;
    const auto* list = std::get_if<QList<AxRef>>(&*windows);
    if (!list) return std::nullopt;
    for (const AxRef window : *list) {
        const QString windowTitle = text(window, QStringLiteral("AXTitle")).value_or(QString());
        if (windowTitle.contains(needle) && windowTitle.endsWith(QStringLiteral("Kartei"))) return qMakePair(window, windowTitle);
    }
    return std::nullopt;
}

// Looks at once and then every 250 ms. Even a timeout of 0 gives one look, one pause and a last
// look.
std::optional<QPair<AxRef, QString>> TomedoCommandBarBridge::waitForKartei(AxRef app, const QString& patientNr, qint64 timeoutMs)
{
    const qint64 deadline = clock_.nowMs() + std::max<qint64>(timeoutMs, 0);
    do {
        if (auto found = karteiWindow(app, patientNr)) return found;
        sleepMs(250);
    } while (clock_.nowMs() < deadline);
    // Catches a window that opened during the last pause, after which the loop has already ended.
    return karteiWindow(app, patientNr);
}

QString TomedoCommandBarBridge::cleanedTabTitle(const QString& title)
{
    QString cleaned = title;
    // The signs go before the trimming, because removing them can leave a blank in front: a
    // warning sign followed by " GKV" becomes "GKV", and the startsWith test in selectTab then
    // matches.
    cleaned.remove(QChar(0x26A0));
    cleaned.remove(QChar(0xFE0F));
    qsizetype start = 0;
    qsizetype end = cleaned.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(cleaned[start])) ++start;
    while (end > start && blank(cleaned[end - 1])) --end;
    return cleaned.mid(start, end - start);
}

// True means that the tab is read as selected, or that the press was accepted and its state could
// not be read at all. On false, book stops before anything is typed.
bool TomedoCommandBarBridge::selectTab(AxRef window, const QString& kind)
{
    QStringList labels;
    if (kind == u"kv") {
        labels = {QStringLiteral("NHS"), QStringLiteral("GKV")};
    } else if (kind == u"privat") {
        labels = {QStringLiteral("Privat")};
    } else {
        // An unknown or empty kind fails here, before any button is pressed.
        return false;
    }
    const auto button = find(window, 0, 30, true, [this, &labels](AxRef element) {
        if (role(element) != u"AXRadioButton") return false;
        const QString cleaned = cleanedTabTitle(title(element));
        // A prefix is enough, so a tab title may go on after the label.
        return std::any_of(labels.cbegin(), labels.cend(), [&](const QString& label) { return cleaned.startsWith(label); });
    });
    if (!button) return false;
    // Has three answers: nullopt when the value cannot be read, true for the integer 1, and false
    // for any other value, including one of another type.
    const auto selected = [this, &button]() -> std::optional<bool> {
        const std::optional<AxValue> value = ax_.attribute(*button, QStringLiteral("AXValue"));
        if (!value) return std::nullopt;
        const qint64* number = std::get_if<qint64>(&*value);
        return number && *number == 1;
    };
    // An empty optional is not equal to true, so an unreadable state goes on to the press, while a
    // tab already selected is left alone.
    if (selected() == true) return true;
    if (!ax_.performAction(*button, QStringLiteral("AXPress"))) return false;
    // Only a tab whose state cannot be read is taken on trust: a readable "not selected" would put
    // the codes on the other Schein.
    bool readable = false;
    // Eight reads 125 ms apart give the tab one second to change.
    for (int read = 0; read < 8; ++read) {
        sleepMs(125);
        const std::optional<bool> now = selected();
        if (now == true) return true;
        // One readable "not selected" settles it: if no later read says selected, the result is
        // false even when the other reads failed.
        if (now) readable = true;
    }
    if (readable) note(QStringLiteral("tab %1 did not take the press").arg(kind));
    return !readable;
}

// The list that opens while a code is typed. It is recognised by its own identifier or, for a
// window without a title, by an element with that identifier at most two levels down.
std::optional<AxRef> TomedoCommandBarBridge::suggestionWindow(AxRef app)
{
    const std::optional<AxValue> windows = ax_.attribute(app, QStringLiteral("AXWindows"));
    if (!windows) return std::nullopt;
    const auto* list = std::get_if<QList<AxRef>>(&*windows);
    if (!list) return std::nullopt;
    const auto isSuggestion = [this](AxRef element) { return text(element, QStringLiteral("AXIdentifier")) == kSuggestionId; };
    for (const AxRef window : *list) {
        if (isSuggestion(window)) return window;
        if (text(window, QStringLiteral("AXTitle")).value_or(QString()).isEmpty() && find(window, 0, 2, false, isSuggestion))
            return window;
    }
    return std::nullopt;
}

// Limited to roles that display text, so that the same words inside an input field do not count as
// the lookup's answer.
bool TomedoCommandBarBridge::lookupFoundNothing(AxRef element)
{
    const QString elementRole = role(element);
    if (elementRole != u"AXStaticText" && elementRole != u"AXCell" && elementRole != u"AXRow") return false;
    const QString lower = title(element).toLower();
    return std::any_of(noHitsMarkers().cbegin(), noHitsMarkers().cend(), [&](const QString& marker) { return lower.contains(marker); });
}

bool TomedoCommandBarBridge::lookupSaysNoHits(AxRef app)
{
    const std::optional<AxRef> window = suggestionWindow(app);
    // Without a suggestion window the answer is false: a code is turned down only on an explicit
    // message, not because the list is missing.
    return window && find(*window, 0, 10, false, [this](AxRef element) { return lookupFoundNothing(element); });
}

// True only when the dialog was there and its OK button accepted the press. False lets typeOne go
// on looking, as the dialog may open a little later.
bool TomedoCommandBarBridge::confirmCertaintyDialog(AxRef app)
{
    const std::optional<AxValue> windows = ax_.attribute(app, QStringLiteral("AXWindows"));
    if (!windows) return false;
    const auto* list = std::get_if<QList<AxRef>>(&*windows);
    if (!list) return false;
    for (const AxRef window : *list) {
        if (text(window, QStringLiteral("AXTitle")) != kCertaintyTitle) continue;
        const auto ok = find(window, 0, 8, false, [this](AxRef element) {
            return role(element) == u"AXButton" && text(element, QStringLiteral("AXTitle")) == QStringLiteral("OK");
        });
        // Ends at the first window with this title, whether or not the press worked.
        return ok && ax_.performAction(*ok, QStringLiteral("AXPress"));
    }
    return false;
}

// Used for log lines only. It names roles, identifiers and subroles but no window titles, since a
// Kartei title contains the patient number.
QString TomedoCommandBarBridge::focusDescription(AxRef app)
{
    QString focused = QStringLiteral("focused: none");
    if (const std::optional<AxRef> element = focusedElement(app)) {
        const QString id = text(*element, QStringLiteral("AXIdentifier")).value_or(QString());
        focused = QStringLiteral("focused: ") + role(*element) + QStringLiteral(" id=") + (id.isEmpty() ? QStringLiteral("-") : id);
    }
    QStringList entries;
    if (const std::optional<AxValue> windows = ax_.attribute(app, QStringLiteral("AXWindows"))) {
        if (const auto* list = std::get_if<QList<AxRef>>(&*windows)) {
            for (const AxRef window : *list) {
                const QString subrole = text(window, QStringLiteral("AXSubrole")).value_or(QString());
                entries << role(window) + QLatin1Char('/') + (subrole.isEmpty() ? QStringLiteral("-") : subrole);
            }
        }
    }
    return focused + QStringLiteral("; windows: ") + entries.join(QStringLiteral(", "));
}

// Up to five tries of 120 ms each. The result of setAttribute is ignored, as the focus read
// afterwards decides, and a focus that cannot be read is accepted as success.
bool TomedoCommandBarBridge::focusCommandBar(AxRef field, AxRef app)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        ax_.setAttribute(field, QStringLiteral("AXFocused"), AxValue(true));
        sleepMs(120);
        const std::optional<AxRef> focused = focusedElement(app);
        // The identifier is compared as well, for a focused element that is the command bar but
        // does not compare equal to the stored reference.
        if (!focused || *focused == field || text(*focused, QStringLiteral("AXIdentifier")) == kCommandBarId) return true;
    }
    return false;
}

// The lenient check, made before Return: an unreadable focus counts as still on the command bar.
// Deleting needs the strict commandBarSurelyFocused instead.
bool TomedoCommandBarBridge::commandBarHasFocus(AxRef field, AxRef app)
{
    const std::optional<AxRef> focused = focusedElement(app);
    if (!focused || *focused == field) return true;
    return text(*focused, QStringLiteral("AXIdentifier")) == kCommandBarId;
}

bool TomedoCommandBarBridge::commandBarSurelyFocused(AxRef field, AxRef app)
{
    const std::optional<AxRef> focused = focusedElement(app);
    if (!focused) return false;
    return *focused == field || text(*focused, QStringLiteral("AXIdentifier")) == kCommandBarId;
}

// Empties the bar in two stages, first by keys and then by writing the value. It reports no
// success, so typing steps check the field themselves.
void TomedoCommandBarBridge::clearField(AxRef field, AxRef app, qint64 pid)
{
    if (fieldValue(field).isEmpty()) return;
    // Select-all and Delete go to whatever has the focus: sent only when that is surely the
    // command bar, so that no other tomedo field is erased.
    if (commandBarSurelyFocused(field, app)) {
        // The flag in each pair is the command modifier: Command-A selects everything, then a
        // plain Delete removes it.
        for (const auto& [key, command] : {std::pair{kKeyA, true}, std::pair{kKeyDelete, false}}) {
            ax_.postKey(pid, key, true, command, {});
            sleepMs(30);
            ax_.postKey(pid, key, false, command, {});
            sleepMs(30);
        }
        sleepMs(150);
    }
    // Reached with text left over when the focus was uncertain or the keys had no effect. Writing
    // the value addresses the field itself, so it needs no focus.
    if (!fieldValue(field).isEmpty()) ax_.setAttribute(field, QStringLiteral("AXValue"), AxValue(QString()));
}

void TomedoCommandBarBridge::postText(const QString& text, qint64 pid, int keyPauseMs)
{
    // Goes by code point rather than by QChar, so a character outside the basic plane is sent
    // whole and not as two surrogate halves.
    for (const char32_t scalar : text.toUcs4()) {
        const QString character = QString::fromUcs4(&scalar, 1);
        // The key code is the same for every character; the attached string says what is typed.
        ax_.postKey(pid, kKeyA, true, false, character);
        sleepMs(keyPauseMs);
        ax_.postKey(pid, kKeyA, false, false, character);
        sleepMs(keyPauseMs);
    }
}

void TomedoCommandBarBridge::pressReturn(qint64 pid)
{
    ax_.postKey(pid, kKeyReturn, true, false, {});
    sleepMs(30);
    ax_.postKey(pid, kKeyReturn, false, false, {});
    sleepMs(30);
}

// The outcome tells bookAll what may be repeated. noHits and notSent are returned before any
// Return, with clearField already called, so those codes can be typed again. sent means that
// Return was posted, even if the status is stuck.
TomedoCommandBarBridge::ListOutcome TomedoCommandBarBridge::typeList(const QStringList& codes, AxRef field, AxRef app, qint64 pid,
                                                                     Timing timing)
{
    const QString joined = codes.join(QLatin1Char(','));
    const auto notSent = [&](const QString& reason, const QString& code) {
        note(QStringLiteral("list %1: %2 at %3 - not sent").arg(joined, reason, code));
        clearField(field, app, pid);
        return ListOutcome{ListOutcome::Kind::notSent, CodeStatus::stuck, {}};
    };
    if (!focusCommandBar(field, app)) return notSent(QStringLiteral("command line did not take the focus"), codes.value(0));
    clearField(field, app, pid);
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const QString& code = codes[i];
        // The comma leads each later code, so A1 and B2 arrive as "A1" and ",B2". After every step
        // the field ends with the code just typed, which the check below relies on, and the lookup
        // has had time to react to it.
        postText(i == 0 ? code : QLatin1Char(',') + code, pid, timing.keyPauseMs);
        sleepMs(timing.lookupWaitMs);
        if (!fieldValue(field).endsWith(code)) return notSent(QStringLiteral("did not land"), code);
        // Return goes to whatever has the focus, so losing it ends the attempt before one is sent.
        if (!commandBarHasFocus(field, app)) return notSent(QStringLiteral("focus left"), code);
        if (lookupSaysNoHits(app)) {
            note(QStringLiteral("list %1: no hits at %2 - not sent").arg(joined, code));
            clearField(field, app, pid);
            // Names the code typed last, so that bookAll can take just this one out of the list.
            return ListOutcome{ListOutcome::Kind::noHits, CodeStatus::stuck, code};
        }
    }
    pressReturn(pid);
    for (int read = 0; read < 25; ++read) {
        sleepMs(100);
        // An emptied field is the sign that the command bar has taken the line. All codes of the
        // line share this one result.
        if (fieldValue(field).isEmpty()) {
            sleepMs(timing.afterCodeWaitMs);
            note(QStringLiteral("list %1: booked").arg(joined));
            return ListOutcome{ListOutcome::Kind::sent, CodeStatus::booked, {}};
        }
    }
    note(QStringLiteral("list %1: stuck - Return not consumed after 2.5 s").arg(joined));
    clearField(field, app, pid);
    return ListOutcome{ListOutcome::Kind::sent, CodeStatus::stuck, {}};
}

// Makes up to two attempts, but only failures before Return lead to the second. Once Return is
// posted the method ends with booked or stuck, so a code is not entered twice.
TomedoCommandBarBridge::CodeStatus TomedoCommandBarBridge::typeOne(const QString& code, AxRef field, AxRef app, qint64 pid,
                                                                   Timing timing)
{
    constexpr int kAttempts = 2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) sleepMs(500);
        if (!focusCommandBar(field, app)) {
            note(QStringLiteral("%1: attempt %2 - command line did not take the focus (%3)")
                     .arg(code, QString::number(attempt), focusDescription(app)));
            continue;
        }
        clearField(field, app, pid);
        postText(code, pid, timing.keyPauseMs);
        sleepMs(timing.lookupWaitMs);
        const QString value = fieldValue(field);
        if (!value.endsWith(code)) {
            note(QStringLiteral("%1: attempt %2 did not land (field holds %3 chars, contains code: %4)")
                     .arg(code, QString::number(attempt), QString::number(value.size()), yesNo(value.contains(code))));
            continue;
        }
        if (!commandBarHasFocus(field, app)) {
            note(QStringLiteral("%1: attempt %2 - focus left the command line before Return (%3)")
                     .arg(code, QString::number(attempt), focusDescription(app)));
            continue;
        }
        // An explicit "no hits" is final and is not tried again, unlike a lost focus or text that
        // did not land.
        if (lookupSaysNoHits(app)) {
            note(QStringLiteral("%1: unresolved - lookup says no hits").arg(code));
            clearField(field, app, pid);
            return CodeStatus::unresolved;
        }
        pressReturn(pid);
        for (int read = 0; read < 25; ++read) {
            sleepMs(100);
            const QString now = fieldValue(field);
            if (!now.isEmpty()) {
                // Read 24 is the last of 25 reads at 100 ms, which makes up the 2.5 s in the
                // message.
                if (read == 24) {
                    note(QStringLiteral("%1: stuck - Return not consumed after 2.5 s (field holds %2 chars, %3)")
                             .arg(code, QString::number(now.size()), focusDescription(app)));
                    clearField(field, app, pid);
                    return CodeStatus::stuck;
                }
                continue;
            }
            // Rounds the wait up to whole looks of 150 ms: 900 gives 6, 100 gives 1, and 0 gives
            // none, in which case the certainty dialog is not looked for.
            const int looks = (std::max(timing.afterCodeWaitMs, 0) + 149) / 150;
            for (int look = 0; look < looks; ++look) {
                sleepMs(150);
                // The dialog can follow a booked code. Once it is confirmed the looks end, and the
                // longer pause lets it close before the next code is typed.
                if (confirmCertaintyDialog(app)) {
                    sleepMs(600);
                    break;
                }
            }
            note(QStringLiteral("%1: booked").arg(code));
            return CodeStatus::booked;
        }
    }
    note(QStringLiteral("%1: stuck - gave up after %2 attempts, no Return sent").arg(code, QString::number(kAttempts)));
    // Both attempts may have left text in the bar, which would otherwise stand in front of the
    // next code.
    clearField(field, app, pid);
    return CodeStatus::stuck;
}

// Decides the order of typing but types nothing itself; the two operations are passed in, so the
// method needs no accessibility access. The returned rows follow the caller's order, not the order
// of typing.
QList<QPair<QString, QString>> TomedoCommandBarBridge::bookAll(const QStringList& codes, const QStringList& icds,
                                                               const ListOperation& list, const OneOperation& one)
{
    QHash<QString, CodeStatus> statuses;
    QStringList noHits;
    QStringList remaining = codes;
    // A line makes sense from two codes up. With A, B, C and no hits at B, the list is tried again
    // as A, C; if that is sent, only B is left for the single pass. Each such round removes a
    // code, so the loop ends.
    while (remaining.size() >= 2) {
        const ListOutcome outcome = list(remaining);
        if (outcome.kind == ListOutcome::Kind::sent) {
            // Holds for stuck as well: Return was posted, so these codes must not reach the single
            // pass.
            for (const QString& code : remaining) statuses.insert(code, outcome.status);
            remaining.clear();
            break;
        }
        if (outcome.kind == ListOutcome::Kind::noHits) {
            noHits << outcome.code;
            remaining.removeAll(outcome.code);
            continue;
        }
        // Nothing was sent, so the codes still in remaining are all typed one by one below.
        break;
    }
    // Codes the list had no hits for get a second chance alone. ICDs are always typed singly, and
    // only typeOne confirms the certainty dialog. Statuses are keyed by code, so a repeated code
    // shows the status stored last.
    for (const QStringList* group : std::initializer_list<const QStringList*>{&remaining, &noHits, &icds}) {
        for (const QString& code : *group) statuses.insert(code, one(code));
    }
    QList<QPair<QString, QString>> rows;
    for (const QStringList* group : std::initializer_list<const QStringList*>{&codes, &icds}) {
        for (const QString& code : *group) rows.append({code, statusText(statuses.value(code, CodeStatus::stuck))});
    }
    return rows;
}

// The window title is given once a Kartei window was found, which tells the caller how far the
// booking got.
TomedoCommandBarBridge::Result TomedoCommandBarBridge::failure(const QString& kind, const std::optional<QString>& window)
{
    return Result{false, kind, window, {}};
}

// Each step needs the one before it, and the first that fails ends the booking with its own
// failure kind. The call blocks until the last code is done, so it belongs on a worker thread.
TomedoCommandBarBridge::Result TomedoCommandBarBridge::book(const QString& patientNr, const QString& tab, const QStringList& codes,
                                                            const QStringList& icds, qint64 timeoutMs, Timing timing)
{
    // false only asks for the state; the channel passes true when the user should be prompted.
    if (!ax_.isProcessTrusted(false)) return failure(QStringLiteral("noPermission"));
    const QList<qint64> running = ax_.runningApplications(QString::fromLatin1(kBundleId));
    if (running.isEmpty()) return failure(QStringLiteral("tomedoNotRunning"));
    const qint64 pid = running.front();
    const AxRef app = ax_.applicationElement(pid);
    const auto kartei = waitForKartei(app, patientNr, std::min(timeoutMs, kMaxDelayMs));
    if (!kartei) return failure(QStringLiteral("noKartei"));
    const auto [window, windowTitle] = *kartei;
    if (!selectTab(window, tab)) return failure(QStringLiteral("noTab"), windowTitle);
    // Looked up after the tab change, so the reference is taken from the window as it stands with
    // the right tab selected.
    const std::optional<AxRef> field = findCommandBar(window);
    if (!field) return failure(QStringLiteral("noCommandBar"), windowTitle);
    const AxRef bar = *field;
    const auto rows = bookAll(
        codes, icds, [&](const QStringList& line) { return typeList(line, bar, app, pid, timing); },
        [&](const QString& code) { return typeOne(code, bar, app, pid, timing); });
    // One code that is not booked makes the result "partial", and the rows show which. With no
    // codes and no ICDs there are no rows, and the result is ok.
    const bool ok = std::all_of(rows.cbegin(), rows.cend(), [](const auto& row) { return row.second == u"booked"; });
    return Result{ok, ok ? std::nullopt : std::optional<QString>(QStringLiteral("partial")), windowTitle, rows};
}

}  // namespace nuvra::host
