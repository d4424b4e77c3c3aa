/*
 * Plays a scripted tomedo behind the Accessibility interface, so that the booking can run without
 * the real program. A JSON script sets the patients and the faults to act out; the constructor
 * turns the patients into numbered elements, which attribute() describes and setAttribute(),
 * performAction() and postKey() act on. Delayed effects have no timer: settle() carries out what
 * is due whenever one of those four is called. Text in a command bar is booked by takeLine() after
 * Return, and ICD-like codes can then raise a dialog. One mutex guards this state; helpers that
 * take no lock rely on their caller holding it.
 */
#include "native/simulated_tomedo.h"

#include "native/tomedo_command_bar_bridge.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace nuvra::host {
namespace {

const QString kSuggestionId = QStringLiteral("zsAutoIdentifier_ZSTokenizedSearchFieldSuggestionWindow_window");

QStringList textList(const QJsonValue& value)
{
    QStringList texts;
    for (const QJsonValue& item : value.toArray()) texts << item.toString();
    return texts;
}

}  // namespace

std::expected<SimulatedTomedo::Script, QString> SimulatedTomedo::Script::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) return std::unexpected(QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isObject()) return std::unexpected(QStringLiteral("the script is not a JSON object"));
    const QJsonObject root = document.object();
    Script script;
    // A key that is missing or has the wrong type takes the default given in the call, without an
    // error.
    script.trusted = root.value(u"trusted").toBool(true);
    script.running = root.value(u"running").toBool(true);
    script.knownCodes = textList(root.value(u"knownCodes"));
    script.unknownCodes = textList(root.value(u"unknownCodes"));
    script.focus = root.value(u"focus").toString(script.focus);
    // Negative means the focus is not stolen at all; 0 and 1 both steal it after the first key,
    // since the count is raised before the comparison.
    script.stealFocusAfterKeys = root.value(u"stealFocusAfterKeys").toInt(-1);
    // A negative number loses every typed character, 0 loses none.
    script.lostKeys = root.value(u"lostKeys").toInt(0);
    script.returnDelayMs = root.value(u"returnDelayMs").toInteger(0);
    script.returnNever = root.value(u"returnNever").toBool(false);
    script.tabPress = root.value(u"tabPress").toString(script.tabPress);
    script.certaintyDialog = root.value(u"certaintyDialog").toBool(true);
    script.commandBar = root.value(u"commandBar").toBool(true);
    script.certaintyDelayMs = root.value(u"certaintyDelayMs").toInteger(100);
    script.importFolder = root.value(u"importFolder").toString();
    for (const QString& mode : {script.focus, script.tabPress}) {
        if (mode != u"ok" && mode != u"refused" && mode != u"unreadable" && mode != u"noEffect")
            return std::unexpected(QStringLiteral("unknown behaviour: ") + mode);
    }
    for (const QJsonValue& item : root.value(u"patients").toArray()) {
        const QJsonObject object = item.toObject();
        Patient patient;
        patient.nr = object.value(u"nr").toString();
        if (patient.nr.isEmpty()) return std::unexpected(QStringLiteral("a patient without \"nr\""));
        patient.name = object.value(u"name").toString(QStringLiteral("Patient"));
        patient.title = object.value(u"title").toString();
        patient.open = object.value(u"open").toBool(true);
        patient.kvLabel = object.value(u"kvLabel").toString(patient.kvLabel);
        patient.privatLabel = object.value(u"privatLabel").toString(patient.privatLabel);
        patient.selected = object.value(u"selected").toString(patient.selected);
        script.patients << patient;
    }
    return script;
}

SimulatedTomedo::SimulatedTomedo(Script script, std::shared_ptr<WaitClock> clock, QObject* parent)
    : QObject(parent), script_(std::move(script)), clock_(std::move(clock))
{
    // windows() and childrenOf() name the suggestion window and its text by the literal ids 2 and
    // 3, so these three must stay the first elements, in this order.
    app_ = add(QStringLiteral("app"));
    add(QStringLiteral("suggestion"));
    add(QStringLiteral("suggestionText"));
    for (const Patient& p : script_.patients) {
        QHash<QString, quint64>& ids = elements_[p.nr];
        for (const char* kind : {"kartei", "table", "decoy", "kv", "privat", "search", "commandBar"}) {
            const QString name = QString::fromLatin1(kind);
            // Both tabs share the kind "tab" and are told apart by the third argument; elements_
            // still files them under "kv" and "privat".
            ids.insert(name, add(name == u"kv" || name == u"privat" ? QStringLiteral("tab") : name, p.nr, name));
        }
    }
    // The first open patient's search field starts with the focus, so keys sent before the command
    // bar is focused go astray. With no open patient nothing has the focus.
    for (const Patient& p : script_.patients) {
        if (p.open) {
            focusedPatient_ = p.nr;
            focusedKind_ = QStringLiteral("search");
            break;
        }
    }
    connect(&importTimer_, &QTimer::timeout, this, [this] { takeImports(); });
}

std::expected<std::unique_ptr<SimulatedTomedo>, QString> SimulatedTomedo::fromFile(const QString& path, std::shared_ptr<WaitClock> clock)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    auto script = Script::fromJson(file.readAll());
    if (!script) return std::unexpected(path + QStringLiteral(": ") + script.error());
    return std::make_unique<SimulatedTomedo>(std::move(*script), std::move(clock));
}

// Ids are handed out in sequence and not reused; settle() counts on two adds in a row giving
// neighbouring ids. Inserting may move the nodes, so a pointer from node() must not be held across
// a call.
quint64 SimulatedTomedo::add(const QString& kind, const QString& patientNr, const QString& tab)
{
    const quint64 id = next_++;
    nodes_.insert(id, Node{id, kind, patientNr, tab});
    return id;
}

const SimulatedTomedo::Node* SimulatedTomedo::node(AxRef element) const
{
    const auto it = nodes_.constFind(element.id);
    return it == nodes_.cend() ? nullptr : &*it;
}

SimulatedTomedo::Patient* SimulatedTomedo::patient(const QString& nr)
{
    for (Patient& p : script_.patients)
        if (p.nr == nr) return &p;
    return nullptr;
}

const SimulatedTomedo::Patient* SimulatedTomedo::patient(const QString& nr) const
{
    for (const Patient& p : script_.patients)
        if (p.nr == nr) return &p;
    return nullptr;
}

// For the name "Patient" and the number 12 this gives "Patient (Nr.: 12 ) - Kartei", with the
// space before the bracket; a title from the script replaces it whole.
QString SimulatedTomedo::karteiTitle(const Patient& p) const
{
    if (!p.title.isEmpty()) return p.title;
    return p.name + QStringLiteral(" (Nr.: ") + p.nr + QStringLiteral(" ) - Kartei");
}

// unknownCodes wins over knownCodes; with an empty knownCodes every other code is known.
bool SimulatedTomedo::isKnown(const QString& code) const
{
    if (script_.unknownCodes.contains(code)) return false;
    return script_.knownCodes.isEmpty() || script_.knownCodes.contains(code);
}

bool SimulatedTomedo::isIcd(const QString& code) const
{
    // Matches "M54" and "J06.9G": a capital letter and two digits, then an optional part after a
    // point and optional trailing marks. "03000" fails at its first character.
    static const QRegularExpression icd(QStringLiteral("^[A-Z][0-9]{2}(\\.[0-9A-Z-]{0,4})?[GVAZRL!*+#]*$"));
    return icd.match(code).hasMatch();
}

void SimulatedTomedo::record(const QString& event) { events_ << event; }

// Kinds other than commandBar all land in the search text. The entry is created if absent, and the
// reference should not be kept while further patients' entries are added.
QString& SimulatedTomedo::fieldText(const QString& patientNr, const QString& kind)
{
    return kind == u"commandBar" ? commandBar_[patientNr] : search_[patientNr];
}

QList<AxRef> SimulatedTomedo::windows() const
{
    QList<AxRef> list;
    for (const Patient& p : script_.patients)
        if (p.open) list << AxRef{elements_.value(p.nr).value(QStringLiteral("kartei"))};
    // The suggestion window is listed only while a command bar has the focus and holds text.
    if (focusedKind_ == u"commandBar" && !commandBar_.value(focusedPatient_).isEmpty()) list << AxRef{2};
    for (const auto& dialog : dialogs_) list << AxRef{dialog.first};
    return list;
}

QList<AxRef> SimulatedTomedo::childrenOf(const Node& n) const
{
    const QHash<QString, quint64> ids = elements_.value(n.patientNr);
    const auto refs = [&](std::initializer_list<const char*> kinds) {
        QList<AxRef> list;
        for (const char* kind : kinds) list << AxRef{ids.value(QString::fromLatin1(kind))};
        return list;
    };
    // The table comes before the tabs, so a depth-first search by role and title meets the decoy
    // ahead of the real kv tab.
    if (n.kind == u"kartei") {
        if (!script_.commandBar) return refs({"table", "kv", "privat", "search"});
        return refs({"table", "kv", "privat", "search", "commandBar"});
    }
    if (n.kind == u"table") return refs({"decoy"});
    if (n.kind == u"suggestion") return {AxRef{3}};
    // The OK button was added right after its dialog, so its id is one higher.
    if (n.kind == u"dialog") return {AxRef{n.id + 1}};
    return {};
}

// Callers run this before node(), because the elements added here may move the nodes. The Return
// is handled first, so that its dialogs are already queued when the loop looks for due ones. With
// a return delay of 200 and a certainty delay of 100, a Return at 1000 is taken by the first call
// from 1200 on; if that comes at 1250, the dialog is due at 1350.
void SimulatedTomedo::settle()
{
    const qint64 now = clock_->nowMs();
    if (returnAt_ && now >= *returnAt_) {
        returnAt_.reset();
        takeLine(returnPatient_);
    }
    // The index stays put after a removal, since the next entry has moved into its place.
    for (qsizetype i = 0; i < pendingDialogs_.size();) {
        if (pendingDialogs_[i].first > now) {
            ++i;
            continue;
        }
        const quint64 dialog = add(QStringLiteral("dialog"));
        add(QStringLiteral("ok"));
        dialogs_.append({dialog, pendingDialogs_[i].second});
        record(QStringLiteral("certainty dialog ") + pendingDialogs_[i].second);
        pendingDialogs_.removeAt(i);
    }
}

// The tab is read now, not when Return was pressed, so a switch in between decides where the codes
// go. Codes are compared as written: "J06.9G,,03000" gives two codes, but a blank after a comma
// stays part of the code and can make it unknown. A repeated code is booked twice.
void SimulatedTomedo::takeLine(const QString& patientNr)
{
    const QString line = commandBar_.value(patientNr);
    commandBar_[patientNr].clear();
    const Patient* p = patient(patientNr);
    const QString tab = p ? p->selected : QString();
    for (const QString& code : line.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!isKnown(code)) {
            record(QStringLiteral("no such code ") + code);
            continue;
        }
        booked_[patientNr][tab] << code;
        record(QStringLiteral("book %1 %2 %3").arg(patientNr, tab, code));
        if (isIcd(code) && script_.certaintyDialog) pendingDialogs_.append({clock_->nowMs() + script_.certaintyDelayMs, code});
    }
}

bool SimulatedTomedo::isProcessTrusted(bool prompt)
{
    QMutexLocker lock(&mutex_);
    if (prompt && !script_.trusted) {
        ++prompts_;
        record(QStringLiteral("permission prompt"));
    }
    return script_.trusted;
}

QList<qint64> SimulatedTomedo::runningApplications(const QString& bundleId)
{
    QMutexLocker lock(&mutex_);
    if (!script_.running || bundleId != QLatin1String(TomedoCommandBarBridge::kBundleId)) return {};
    return {kPid};
}

AxRef SimulatedTomedo::applicationElement(qint64 pid)
{
    QMutexLocker lock(&mutex_);
    return pid == kPid ? AxRef{app_} : AxRef{};
}

std::optional<AxValue> SimulatedTomedo::attribute(AxRef element, const QString& name)
{
    QMutexLocker lock(&mutex_);
    settle();
    const Node* n = node(element);
    if (n == nullptr) return std::nullopt;
    const Patient* p = patient(n->patientNr);
    const QString& kind = n->kind;
    if (kind == u"app") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXApplication"));
        if (name == u"AXWindows") return AxValue(windows());
        if (name == u"AXFocusedUIElement") {
            if (script_.focus == u"unreadable" || focusedKind_.isEmpty()) return std::nullopt;
            // An open dialog draws the reported focus to its OK button, the newest dialog first.
            // focusedKind_ is left alone, so the former field has the focus again once the dialogs
            // are gone.
            if (!dialogs_.isEmpty()) return AxValue(AxRef{dialogs_.back().first + 1});
            return AxValue(AxRef{elements_.value(focusedPatient_).value(focusedKind_)});
        }
        return std::nullopt;
    }
    if (kind == u"kartei") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXWindow"));
        if (name == u"AXSubrole") return AxValue(QStringLiteral("AXStandardWindow"));
        if (name == u"AXTitle" && p) return AxValue(karteiTitle(*p));
        if (name == u"AXChildren") return AxValue(childrenOf(*n));
        return std::nullopt;
    }
    if (kind == u"table") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXTable"));
        if (name == u"AXChildren") return AxValue(childrenOf(*n));
        return std::nullopt;
    }
    if (kind == u"decoy" || kind == u"tab") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXRadioButton"));
        if (name == u"AXTitle" && p) {
            // The decoy bears the kv tab's label but reads 0 even when kv is selected, so a caller
            // can notice that it pressed the wrong button.
            if (kind == u"decoy") return AxValue(p->kvLabel);
            return AxValue(n->tab == u"kv" ? p->kvLabel : p->privatLabel);
        }
        if (name == u"AXValue") {
            if (script_.tabPress == u"unreadable") return std::nullopt;
            return AxValue(qint64(kind == u"tab" && p && p->selected == n->tab ? 1 : 0));
        }
        return std::nullopt;
    }
    if (kind == u"search" || kind == u"commandBar") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXTextField"));
        if (name == u"AXIdentifier") return AxValue(kind);
        if (name == u"AXValue") return AxValue(kind == u"commandBar" ? commandBar_.value(n->patientNr) : search_.value(n->patientNr));
        return std::nullopt;
    }
    if (kind == u"suggestion") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXWindow"));
        if (name == u"AXSubrole") return AxValue(QStringLiteral("AXUnknown"));
        if (name == u"AXIdentifier") return AxValue(kSuggestionId);
        if (name == u"AXChildren") return AxValue(childrenOf(*n));
        return std::nullopt;
    }
    if (kind == u"suggestionText") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXStaticText"));
        if (name == u"AXValue") {
            // Follows the code being typed: for "03000,J0" it looks up "J0". An empty line still
            // splits into one empty part, so last() has an element to return.
            const QString last = commandBar_.value(focusedPatient_).split(QLatin1Char(',')).last();
            return AxValue(isKnown(last) ? last + QStringLiteral(" - Leistung") : QStringLiteral("Keine weiteren Treffer"));
        }
        return std::nullopt;
    }
    if (kind == u"dialog") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXWindow"));
        if (name == u"AXSubrole") return AxValue(QStringLiteral("AXDialog"));
        if (name == u"AXTitle") return AxValue(QStringLiteral("Auswahl Diagnosensicherheit"));
        if (name == u"AXChildren") return AxValue(childrenOf(*n));
        return std::nullopt;
    }
    if (kind == u"ok") {
        if (name == u"AXRole") return AxValue(QStringLiteral("AXButton"));
        if (name == u"AXTitle") return AxValue(QStringLiteral("OK"));
        return std::nullopt;
    }
    return std::nullopt;
}

bool SimulatedTomedo::setAttribute(AxRef element, const QString& name, const AxValue& value)
{
    QMutexLocker lock(&mutex_);
    settle();
    const Node* n = node(element);
    if (n == nullptr || (n->kind != u"commandBar" && n->kind != u"search")) return false;
    if (name == u"AXFocused") {
        // Reports success although the focus stays put; a caller learns of it only by reading
        // AXFocusedUIElement back.
        if (script_.focus == u"refused") {
            record(QStringLiteral("focus refused"));
            return true;
        }
        focusedPatient_ = n->patientNr;
        focusedKind_ = n->kind;
        record(QStringLiteral("focus ") + n->kind);
        return true;
    }
    if (name == u"AXValue") {
        const QString* text = std::get_if<QString>(&value);
        if (!text) return false;
        fieldText(n->patientNr, n->kind) = *text;
        record(QStringLiteral("set %1 \"%2\"").arg(n->kind, *text));
        return true;
    }
    return false;
}

bool SimulatedTomedo::performAction(AxRef element, const QString& action)
{
    QMutexLocker lock(&mutex_);
    settle();
    const Node* n = node(element);
    if (n == nullptr || action != u"AXPress") return false;
    if (n->kind == u"decoy") {
        record(QStringLiteral("press decoy"));
        return true;
    }
    if (n->kind == u"tab") {
        record(QStringLiteral("press ") + n->tab);
        // With noEffect the press still reports success, but AXValue keeps showing the old
        // selection.
        if (script_.tabPress != u"noEffect")
            if (Patient* p = patient(n->patientNr)) p->selected = n->tab;
        return true;
    }
    if (n->kind == u"ok") {
        // Nodes of closed dialogs stay in nodes_, so a second press on the same button finds no
        // dialog and returns false.
        for (qsizetype i = 0; i < dialogs_.size(); ++i) {
            if (dialogs_[i].first + 1 != n->id) continue;
            record(QStringLiteral("certainty confirmed ") + dialogs_[i].second);
            dialogs_.removeAt(i);
            return true;
        }
    }
    return false;
}

void SimulatedTomedo::postKey(qint64 pid, int keyCode, bool down, bool command, const QString& text)
{
    QMutexLocker lock(&mutex_);
    settle();
    if (pid != kPid || !down) return;
    if (!text.isEmpty() && !command && keyCode == 0) {
        // With lostKeys at 2 the first two characters vanish and the third arrives; a lost key
        // does not count towards stealFocusAfterKeys.
        if (script_.lostKeys < 0 || lostSoFar_ < script_.lostKeys) {
            ++lostSoFar_;
            record(QStringLiteral("lost ") + text);
            return;
        }
        if (!dialogs_.isEmpty() || focusedKind_.isEmpty()) {
            stray_ += text;
            record(QStringLiteral("stray ") + text);
            return;
        }
        QString& field = fieldText(focusedPatient_, focusedKind_);
        if (selectAll_) field.clear();
        selectAll_ = false;
        field += text;
        if (focusedKind_ == u"search") {
            stray_ += text;
            record(QStringLiteral("stray ") + text);
            return;
        }
        record(QStringLiteral("key ") + text);
        ++typedKeys_;
        // With 3, the third character still reaches the command bar and the fourth lands in the
        // search field. typedKeys_ is not set back here, so once the focus is returned the next
        // key loses it again.
        if (script_.stealFocusAfterKeys >= 0 && typedKeys_ >= script_.stealFocusAfterKeys) {
            focusedKind_ = QStringLiteral("search");
            record(QStringLiteral("focus stolen"));
        }
        return;
    }
    if (keyCode == 0 && command) {
        selectAll_ = true;
        record(QStringLiteral("select all"));
        return;
    }
    if (focusedKind_.isEmpty()) return;
    if (keyCode == 51) {
        QString& field = fieldText(focusedPatient_, focusedKind_);
        if (selectAll_) {
            field.clear();
        } else {
            field.chop(1);
        }
        selectAll_ = false;
        record(QStringLiteral("delete ") + focusedKind_);
        return;
    }
    if (keyCode == 36) {
        // Return counts only in a focused, non-empty command bar with no dialog open; a dialog is
        // confirmed through its button, not by key.
        if (focusedKind_ != u"commandBar" || commandBar_.value(focusedPatient_).isEmpty() || !dialogs_.isEmpty()) {
            record(QStringLiteral("return elsewhere"));
            return;
        }
        record(QStringLiteral("return"));
        if (script_.returnNever) return;
        // The line is not copied: keys typed during the delay still join it, and another accepted
        // Return before then restarts the delay. The patient is noted, since the focus may have
        // moved by the time the line is taken.
        returnAt_ = clock_->nowMs() + script_.returnDelayMs;
        returnPatient_ = focusedPatient_;
        // With no delay the line is taken before this call returns.
        settle();
    }
}

// Like the other plain readers below, this takes the lock but does not settle, so effects already
// due show up only after the next call that does.
QStringList SimulatedTomedo::booked(const QString& patientNr, const QString& tab) const
{
    QMutexLocker lock(&mutex_);
    return booked_.value(patientNr).value(tab);
}

QStringList SimulatedTomedo::events() const
{
    QMutexLocker lock(&mutex_);
    return events_;
}

QString SimulatedTomedo::strayText() const
{
    QMutexLocker lock(&mutex_);
    return stray_;
}

int SimulatedTomedo::permissionPrompts() const
{
    QMutexLocker lock(&mutex_);
    return prompts_;
}

bool SimulatedTomedo::isKarteiOpen(const QString& patientNr) const
{
    QMutexLocker lock(&mutex_);
    const Patient* p = patient(patientNr);
    return p && p->open;
}

void SimulatedTomedo::openKartei(const QString& patientNr)
{
    QMutexLocker lock(&mutex_);
    if (Patient* p = patient(patientNr); p && !p->open) {
        p->open = true;
        record(QStringLiteral("kartei opened ") + patientNr);
    }
}

QString SimulatedTomedo::commandBarText(const QString& patientNr) const
{
    QMutexLocker lock(&mutex_);
    return commandBar_.value(patientNr);
}

QString SimulatedTomedo::searchFieldText(const QString& patientNr) const
{
    QMutexLocker lock(&mutex_);
    return search_.value(patientNr);
}

void SimulatedTomedo::setFocusToSearchField(const QString& patientNr)
{
    QMutexLocker lock(&mutex_);
    focusedPatient_ = patientNr;
    focusedKind_ = QStringLiteral("search");
}

// The timer needs a running event loop in this object's thread; takeImports() then runs there, and
// its lock keeps it apart from calls in other threads.
void SimulatedTomedo::startWatchingImports(int intervalMs)
{
    importTimer_.start(intervalMs);
}

int SimulatedTomedo::takeImports()
{
    QMutexLocker lock(&mutex_);
    // QDir takes an empty path as the current folder, whose files would then be read and removed.
    if (script_.importFolder.isEmpty()) return 0;
    const QDir folder(script_.importFolder);
    int taken = 0;
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (info.fileName().endsWith(QStringLiteral(".tmp"))) continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        QString patientNr;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The four characters from index 3 select the line: in "0143000123" they are "3000",
            // and the rest, "123", is the patient number. trimmed() drops a carriage return, and
            // the last such line wins.
            if (line.size() > 7 && line.mid(3, 4) == "3000") patientNr = QString::fromLatin1(line.mid(7)).trimmed();
        }
        file.close();
        // Removal comes before the count: a file that cannot be deleted is left for the next round
        // and not reported on every tick. A file that names no known patient is still taken.
        if (!QFile::remove(info.filePath())) continue;
        ++taken;
        record(QStringLiteral("import ") + info.fileName());
        log(QStringLiteral("[tomedo simulated] took in ") + info.fileName());
        if (Patient* p = patient(patientNr); p && !p->open) {
            p->open = true;
            record(QStringLiteral("kartei opened ") + patientNr);
            log(QStringLiteral("[tomedo simulated] opened the record of patient number ") + patientNr);
        }
    }
    return taken;
}

}  // namespace nuvra::host
