/*
 * Loads the stored list of automation actions and carries it out step by step against a window.
 * executeSequence() admits one run at a time and turns the form into placeholder values; the run
 * then goes through the actions in one pass or group by group, where a group may be repeated for
 * several pieces of one text. Both ways end in runActions(), which skips, fills in, transforms and
 * performs the actions through the UiAutomation backend. The target cache, the cancel flag and the
 * counters are shared by these steps, so the order of clearing, loading and counting matters.
 */
#include "automation/sequence_executor.h"

#include "automation/automation_text.h"
#include "automation/condition_evaluator.h"
#include "automation/patient_form_data_adapter.h"
#include "automation/transformation_service.h"
#include "platform/automation_log.h"
#include "platform/error_reporter.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "record/code_section.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace nuvra {
namespace {

// Indexed by -vkCode - 1: code -1 gives the first entry and -17 the last. The 17 entries have to
// match the range check in describeAction(), or the lookup would run past the end of the array.
constexpr const char* kShortcutNames[] = {
    "Ctrl+A (Select All)", "Ctrl+S (Save)", "Ctrl+V (Paste)", "Shift+F2", "Shift+F4", "Ctrl+N",
    "Ctrl+Alt+N",          "Ctrl+Shift+F3", "Alt+A",          "Alt+B",    "Alt+T",    "Alt+P",
    "Alt+D",               "Alt+Z",         "Ctrl+L",          "Ctrl+Q",   "Alt+E",
};

// The dots come on top of the limit: with length 50 a cut text has 53 characters.
QString cut(const QString& text, int length)
{
    return text.size() > length ? text.left(length) + QStringLiteral("...") : text;
}

// The function-local static is built at first use, so other static objects can ask for the
// executor whatever the order of initialization. An empty slot tells instance() to create the
// default executor.
std::unique_ptr<SequenceExecutor>& executorSlot()
{
    static std::unique_ptr<SequenceExecutor> slot;
    return slot;
}

// Clears the process-wide run flags on every way out of a run.
struct RunGuard {
    // Refers to the executor's own flag, so the executor has to outlive the guard, which lives in
    // the coroutine frame of executeSequence().
    bool& running;
    ~RunGuard()
    {
        running = false;
        // Reset when the run ends, so that a cancel which stopped this run does not also stop the
        // next one.
        SequenceExecutor::cancelRequested = false;
    }
};

// Calls releaseTargetInfoCache() on every way out that follows its declaration, so failing and
// cancelled returns need no call of their own.
struct CacheRelease {
    ~CacheRelease() { releaseTargetInfoCache(); }
};

QString textOr(const SequenceAction& action, const char* key)
{
    return action.textParameter(QString::fromLatin1(key)).value_or(QString());
}

// Serves the descriptions only. A JSON null counts as absent, and a value of another kind is shown
// as text instead of being rejected; the execution itself reads its numbers through
// integerParameter(), which can report an error.
QString numberOr(const SequenceAction& action, const char* key, const QString& fallback)
{
    const json::Value* value = action.parameter(QString::fromLatin1(key));
    return value && !value->isNull() ? json::textOf(*value) : fallback;
}

bool hasPlaceholderText(const SequenceAction& action)
{
    std::optional<QString> text = action.textParameter(QStringLiteral("text"));
    // The sequence is looked at only when there is no text parameter at all, so a text without
    // braces hides a placeholder in the sequence. placeholderNameOf() chooses by the same rule,
    // and the two have to stay alike.
    if (!action.parameter(QStringLiteral("text"))) text = action.textParameter(QStringLiteral("sequence"));
    return text && text->contains(QLatin1Char('{')) && text->contains(QLatin1Char('}'));
}

}  // namespace

QString ExecutionResult::toString() const
{
    if (success) return QStringLiteral("ExecutionResult.success(logFilePath: %1)").arg(logFilePath);
    return QStringLiteral("ExecutionResult.failure(errorMessage: %1, failedStepIndex: %2, logFilePath: %3)")
        .arg(errorMessage.value_or(QStringLiteral("null")),
             failedStepIndex ? QString::number(*failedStepIndex) : QStringLiteral("null"), logFilePath);
}

QString AutomationSequenceLoad::failureMessage() const
{
    // failedIndex counts from 0 and the message from 1: index 2 is shown as action 3.
    if (failedIndex) return QStringLiteral("Stored sequence is unreadable (action %1): %2").arg(*failedIndex + 1).arg(reason);
    return QStringLiteral("Stored sequence is unreadable: ") + reason;
}

QCoro::Task<AutomationSequenceLoad> loadAutomationSequence()
{
    using Status = AutomationSequenceLoad::Status;
    const SetupLoadResult setup = co_await ConfigPaths::instance().loadSetupDataResult();
    AutomationSequenceLoad load;
    // Returns load as constructed, with no actions and no reason. This is not treated as an error
    // here; the caller finds an empty list.
    if (setup.status == SetupLoadResult::Status::noConfiguration) co_return load;
    if (setup.status == SetupLoadResult::Status::unreadable) {
        load.status = Status::unreadable;
        load.reason = setup.reason;
        // The setup loader reports the position only inside its text, so it is read back from
        // there: "sequence item 4" gives failedIndex 4. If the wording of that message changes,
        // the message still reaches the user but the index is lost.
        static const QRegularExpression item(QStringLiteral("sequence item (\\d+)"));
        if (const auto match = item.match(setup.reason); match.hasMatch()) load.failedIndex = match.captured(1).toInt();
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] Error loading automation sequence: ") + setup.reason);
        co_return load;
    }
    for (std::size_t i = 0; i < setup.data->sequence.size(); ++i) {
        auto action = SequenceAction::fromJson(setup.data->sequence[i]);
        if (!action) {
            load.status = Status::unreadable;
            load.failedIndex = int(i);
            load.reason = action.error();
            // One unreadable action rejects the whole list, including the actions already read.
            // Leaving out a single step would let the later ones act on a window that is not in
            // the state they expect.
            load.actions.clear();
            log(QStringLiteral("\U0001F4E4 [AUTOMATION] Error loading automation sequence: ") + load.failureMessage());
            co_return load;
        }
        load.actions.push_back(std::move(*action));
    }
    load.status = load.actions.empty() ? Status::empty : Status::loaded;
    log(QStringLiteral("\U0001F4E4 [AUTOMATION] Loaded %1 actions from configuration").arg(load.actions.size()));
    co_return load;
}

QCoro::Task<ExecutionResult> executeStoredSequence(StoredSequenceRun run)
{
    const AutomationSequenceLoad sequence = co_await loadAutomationSequence();
    // Only an unreadable sequence ends here. A missing configuration or an empty list goes on with
    // no actions, and the run then fails with "No actions to execute".
    if (sequence.status == AutomationSequenceLoad::Status::unreadable)
        co_return ExecutionResult::failure(sequence.failureMessage(), sequence.failedIndex,
                                           SequenceExecutor::instance().logFilePath());
    // The patient type is applied to the form here and handed to executeSequence() as well, which
    // needs it again for the placeholder values. Both have to get the same type.
    const PatientFormData form = PatientFormDataAdapter::applyPatientType(run.form, run.patientType, run.provenance);
    const std::optional<GroupExecutionConfig> groups = co_await loadGroupExecutionConfig();
    if (groups) appendConversationDebugLog(QStringLiteral("Automation ready: %1 groups configured").arg(groups->groupIndices().size()));
    co_return co_await SequenceExecutor::instance().executeSequence(sequence.actions, run.window, run.clearCoordinateCache, form,
                                                                   groups, run.patientType, run.confirmedPatient);
}

// Builds the short text for the log from the action as given. runActions() passes the action
// before its placeholders are filled in, so the text shows the name in braces and not the record's
// content. The defaults 150 and 2 repeat those in executeAction() and have to change together with
// them.
QString describeAction(const SequenceAction& action)
{
    const QString& t = action.type;
    const QString id = action.targetId.value_or(QString());
    const auto prepared = [&](const char* key) { return normalizeAutomationText(textOr(action, key)); };
    // Where several texts go into one pattern they are given to a single arg() call, which
    // replaces all markers in one pass. With chained calls, a "%2" inside a stored text would be
    // taken for a marker.
    QString text;
    if (t == u"ensureWindowFocus") text = QStringLiteral("Ensure window focus");
    else if (t == u"clickTarget") text = QStringLiteral("Click target: ") + id;
    else if (t == u"pasteToTargetSimple") text = QStringLiteral("Paste to target %1: %2").arg(id, prepared("text"));
    else if (t == u"pasteToTargetWithVerify")
        text = QStringLiteral("Paste with verify to target %1: %2 (timeout: %3ms)")
                   .arg(id, textOr(action, "text"), numberOr(action, "timeoutMs", QStringLiteral("150")));
    else if (t == u"pasteShiftInsert") text = QStringLiteral("Paste (Shift+Insert) to %1: %2").arg(id, prepared("text"));
    else if (t == u"pasteToTargetDirect") text = QStringLiteral("Paste Direct to %1: %2").arg(id, prepared("text"));
    else if (t == u"verifySimple") text = QStringLiteral("Verify focused element contains: ") + textOr(action, "expectedText");
    else if (t == u"sendKey") {
        const auto code = action.integerParameter(QStringLiteral("vkCode"));
        // A missing or unreadable code becomes 0, which lies outside -17 to -1. It is then printed
        // as VK_ with the stored value, or "null" when there is none, and does not reach the name
        // table.
        const qint64 vk = code && *code ? **code : 0;
        text = vk <= -1 && vk >= -17 ? QStringLiteral("Send key: ") + QLatin1String(kShortcutNames[-vk - 1])
                                     : QStringLiteral("Send key: VK_") + numberOr(action, "vkCode", QStringLiteral("null"));
    } else if (t == u"sendKeySequence")
        text = QStringLiteral("Send key sequence: \"%1\" (%2ms delay)")
                   .arg(textOr(action, "sequence"), numberOr(action, "delayMs", QStringLiteral("2")));
    else if (t == u"sendCtrlA") text = QStringLiteral("Send Ctrl+A");
    else if (t == u"delay") text = QStringLiteral("Delay: %1ms").arg(numberOr(action, "milliseconds", QStringLiteral("null")));
    else if (t == u"waitForFieldEmpty")
        text = QStringLiteral("Wait for field empty: %1 (timeout: %2ms)").arg(id, numberOr(action, "timeout", QStringLiteral("null")));
    else if (t == u"waitForFieldChange")
        text = QStringLiteral("Wait for field change: %1 (timeout: %2ms)").arg(id, numberOr(action, "timeout", QStringLiteral("null")));
    else if (t == u"waitForTargetContainsPartialText")
        text = QStringLiteral("Wait for target contains text: %1 -> \"%2\" (timeout: %3ms)")
                   .arg(id, textOr(action, "searchText"), numberOr(action, "timeout", QStringLiteral("null")));
    else if (t == u"setClipboardText") text = QStringLiteral("Set clipboard: ") + textOr(action, "text");
    else if (t == u"pasteToFocused") text = QStringLiteral("Paste to focused element: ") + textOr(action, "text");
    else if (t == u"pasteToFocusedShiftInsert")
        text = QStringLiteral("Paste to focused element (Shift+Insert): ") + textOr(action, "text");
    else if (t == u"targetContainsPartialText")
        text = QStringLiteral("Check target contains text: %1 -> \"%2\"").arg(id, textOr(action, "searchText"));
    else text = QStringLiteral("Unknown action: ") + t;
    return cut(text, 50);
}

void appendConversationDebugLog(const QString& message)
{
    log(QStringLiteral("DEBUG [ConversationPage]: ") + message);
    // A failed append is reported only when a log path exists. Without a path there is nothing to
    // append to, and each debug line would bring a second line of complaint with it.
    if (!appendExecutionLog(QStringLiteral("DEBUG [ConversationPage]: ") + message) && !cachedLogFilePath().isEmpty())
        log(QStringLiteral("Failed to write debug log: could not append to the execution log"));
}

// A delay doubles as a group separator when its milliseconds end in the digits 23: 23, 523 and
// 1023 separate groups, 230 does not. Only a stored integer counts, so the string "1023" stays an
// ordinary delay.
bool isChainDelimiter(const SequenceAction& action)
{
    if (action.type != u"delay") return false;
    const json::Value* value = action.parameter(QStringLiteral("milliseconds"));
    const qint64* ms = value ? std::get_if<qint64>(&value->storage()) : nullptr;
    return ms && QString::number(*ms).endsWith(QStringLiteral("23"));
}

// The delimiters are dropped, so a grouped run does not wait for them, while an ungrouped run
// performs them as plain delays. Leading, trailing and doubled ones make no empty group: A, delay
// 1023, delay 1023, B gives two groups. Group numbers in the configuration therefore count
// non-empty groups from 0.
std::vector<std::vector<SequenceAction>> splitIntoGroups(const std::vector<SequenceAction>& actions)
{
    std::vector<std::vector<SequenceAction>> groups;
    std::vector<SequenceAction> current;
    for (const SequenceAction& action : actions) {
        if (isChainDelimiter(action)) {
            if (!current.empty()) groups.push_back(std::move(current));
            // A moved-from vector is valid, but its content is unspecified. clear() makes sure the
            // next group starts empty.
            current.clear();
        } else {
            current.push_back(action);
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

// Cuts at the last space that keeps a piece within maximum and drops that space; a word longer
// than maximum is cut at the limit. "aaa bbb ccc" with maximum 7 finds the space at 7, gives "aaa
// bbb", goes on at 8 and ends with "ccc".
std::expected<QStringList, QString> splitLongText(const QString& text, qint64 maximum)
{
    if (maximum < 1) return std::unexpected(QStringLiteral("Max length must be greater than 0"));
    // From here on maximum is smaller than the length of the text, so the conversions to qsizetype
    // below cannot change its value.
    if (text.size() <= maximum) return QStringList{text};
    QStringList pieces;
    qsizetype start = 0;
    while (start + maximum < text.size()) {
        // The search begins one character past the longest piece, because a space at start +
        // maximum still leaves a full piece of maximum characters in front of it.
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '), start + qsizetype(maximum));
        // A space at start itself does not count, since cutting there would add an empty piece.
        // The backward search may also land before start or return -1; in these cases the text is
        // cut at the limit.
        if (space > start) {
            pieces << text.mid(start, space - start);
            start = space + 1;
        } else {
            pieces << text.mid(start, qsizetype(maximum));
            start += qsizetype(maximum);
        }
    }
    pieces << text.mid(start);
    return pieces;
}

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The length of the ICD code at the start: a capital, two or three digits, an optional point and
// more digits; -1 when the text does not start with one.
qsizetype icdCodeLength(QStringView text)
{
    if (text.isEmpty() || text[0] < u'A' || text[0] > u'Z') return -1;
    qsizetype i = 1;
    while (i < text.size() && i < 4 && isAsciiDigit(text[i])) ++i;
    // i is 1 plus the number of digits read, so at most 4 here. Fewer than two digits leave it
    // below 3: "J4" stops at 2 and is no code, while "J45.0" goes on through the point to length
    // 5.
    if (i < 3) return -1;
    if (i < text.size() && text[i] == u'.') ++i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    return i;
}

}  // namespace

// Puts the letters behind the code into a fixed order, side first and certainty second, each after
// a plus: "M54.5GL" becomes "M54.5+L+G". The first letter of each kind wins. Lower-case letters
// and other characters behind the code are dropped.
QString normalizeAlbisIcdCode(const QString& code)
{
    const qsizetype length = icdCodeLength(code);
    // A text without a code at its start, or a code with nothing behind it, comes back as it was.
    if (length < 0 || length == code.size()) return code;
    QChar side;
    QChar certainty;
    for (qsizetype i = length; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c < u'A' || c > u'Z') continue;
        if (side.isNull() && (c == u'R' || c == u'L' || c == u'B')) side = c;
        else if (certainty.isNull() && (c == u'A' || c == u'G' || c == u'V' || c == u'Z')) certainty = c;
    }
    QString out;
    // Room for two plus signs and two letters behind the code.
    out.reserve(length + 4);
    out.append(QStringView(code).left(length));
    if (!side.isNull()) out.append(QLatin1Char('+')).append(side);
    if (!certainty.isNull()) out.append(QLatin1Char('+')).append(certainty);
    return out;
}

// The order of the steps matters: normalizing adds plus signs, and the next step removes them
// again or cuts them off with the rest of the suffix. With albisIcdFormat set, the code part of
// "M54.5GL" ends as "M54.5LG" under removePlusSigns and as "M54.5" under extractIcdCodesOnly.
QString formatJsonKeyEntry(const QString& key, const QString& value, const SendEachJsonKeyConfig& config)
{
    QString out = key;
    if (config.albisIcdFormat) out = normalizeAlbisIcdCode(out);
    if (config.extractIcdCodesOnly) {
        // A key that does not start with a code is kept whole. Its plus signs stay too, because
        // removing them is the alternative to extraction and not a step after it.
        if (const qsizetype length = icdCodeLength(out); length >= 0) out = out.left(length);
    } else if (config.removePlusSigns) {
        out.remove(QLatin1Char('+'));
    }
    if (config.albisIcdFormat) {
        // The value moves in front of the code, so the formatted key already holds both: "Back
        // pain" and "M54.5" give "Back pain {M54.5} ;". The 5 extra characters are the brackets,
        // the blanks and the semicolon.
        QString entry;
        entry.reserve(value.size() + out.size() + 5);
        entry.append(value).append(QLatin1String(" {")).append(out).append(QLatin1String("} ;"));
        return entry;
    }
    return out;
}

// Turns JSON into pairs of key and value: an object gives one pair for each field, an array one
// for each element. Equal elements of an array stay separate pairs, since nothing here merges
// them. An empty array or object is an error, so a successful result holds at least one pair.
std::expected<std::vector<std::pair<QString, QString>>, QString> splitJsonKeys(const QString& content, bool albis,
                                                                               bool extract, bool remove)
{
    if (content.trimmed().isEmpty()) return std::unexpected(QStringLiteral("Content cannot be empty for JSON key extraction"));
    if (remove && extract)
        return std::unexpected(QStringLiteral("Cannot enable both removePlusSigns and extractIcdCodesOnly simultaneously"));
    QString text = content.trimmed();
    // The JSON may arrive as one quoted string with its inner quotes escaped. The outer quotes are
    // taken off and each \" becomes a plain quote, so that the parser sees the object or array
    // inside. The minimum of 3 characters leaves something between the quotes.
    if (text.size() >= 3 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    const auto parsed = json::parse(text.toUtf8());
    if (!parsed) return std::unexpected(QStringLiteral("Invalid JSON format: ") + parsed.error().message);
    std::vector<std::pair<QString, QString>> pairs;
    if (const json::Array* array = json::asArray(*parsed)) {
        if (array->empty()) return std::unexpected(QStringLiteral("JSON array cannot be empty"));
        pairs.reserve(array->size());
        for (const json::Value& item : *array) {
            if (const json::Object* object = json::asObject(item)) {
                const json::Value* code = object->find(QStringLiteral("code"));
                const json::Value* description = object->find(QStringLiteral("description"));
                // A missing field becomes an empty text and not an error, so the element still
                // counts as one item to send.
                pairs.emplace_back(code ? json::textOf(*code) : QString(), description ? json::textOf(*description) : QString());
            } else {
                pairs.emplace_back(json::textOf(item), QString());
            }
        }
    } else if (const json::Object* object = json::asObject(*parsed)) {
        if (object->isEmpty()) return std::unexpected(QStringLiteral("JSON object cannot be empty"));
        for (const auto& [key, value] : object->fields()) pairs.emplace_back(key, json::textOf(value));
    } else {
        return std::unexpected(QStringLiteral("Content must be a JSON object or array, not a primitive value"));
    }
    // The flags are filled by position, in the reverse order of this function's parameters.
    // Reordering the members of the struct or the parameters would swap the flags without a
    // compile error.
    const SendEachJsonKeyConfig config{remove, extract, albis};
    // Only the key is rewritten. The value is read for the entry and stays in the pair, where it
    // later fills the "_value" placeholder.
    for (auto& [key, value] : pairs) key = formatJsonKeyEntry(key, value, config);
    return pairs;
}

std::expected<std::vector<MultiSendItem>, QString> splitForMultiSend(const QString& content, const MultiSendConfig& config)
{
    if (const std::optional<QString> error = validateMultiSendConfig(config))
        return std::unexpected(QStringLiteral("Invalid multi-send configuration: ") + *error);
    // Blank content still makes one item, so the group runs once with that content. It has to be
    // caught before splitJsonKeys(), which rejects blank input as an error.
    if (content.trimmed().isEmpty()) return std::vector<MultiSendItem>{{content, std::nullopt}};
    std::vector<MultiSendItem> items;
    if (const auto* split = std::get_if<SplitLongTextConfig>(&config)) {
        const auto pieces = splitLongText(content, split->maxLength);
        if (!pieces) return std::unexpected(pieces.error());
        // Pieces of a long text have no partner value, so the "_value" placeholder is not touched
        // for them.
        for (const QString& piece : *pieces) items.push_back({piece, std::nullopt});
        return items;
    }
    const auto& each = std::get<SendEachJsonKeyConfig>(config);
    const auto pairs = splitJsonKeys(content, each.albisIcdFormat, each.extractIcdCodesOnly, each.removePlusSigns);
    if (!pairs) return std::unexpected(pairs.error());
    // The value is passed on even when it is empty, as it is for plain array elements. The
    // "_value" placeholder is then filled with an empty text.
    for (const auto& [key, value] : *pairs) items.push_back({key, value});
    return items;
}

// The first match decides which text a multi-send group is split by. Other placeholders in the
// group keep their full value in every pass, so the order of the actions inside a group matters.
std::optional<SequenceAction> findPlaceholderAction(const std::vector<SequenceAction>& group)
{
    for (const SequenceAction& action : group)
        if (hasPlaceholderText(action)) return action;
    return std::nullopt;
}

// Reduces the first placeholder to the name its content is stored under, by cutting an index and
// the ending "_value": "{diagnoses[0]}" and "{diagnoses_value}" both give "diagnoses". The result
// is the key that executeMultiSendGroup() looks up and then overrides.
QString placeholderNameOf(const SequenceAction& action)
{
    QString text = action.parameter(QStringLiteral("text")) ? textOr(action, "text") : textOr(action, "sequence");
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    // The closing brace is searched from the opening one on, so a stray one in front is ignored.
    // Without a complete pair the name is empty.
    const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('}'), open);
    if (close < 0) return {};
    QString name = text.mid(open + 1, close - open - 1);
    if (const qsizetype bracket = name.indexOf(QLatin1Char('[')); bracket >= 0) name = name.left(bracket);
    if (name.endsWith(QStringLiteral("_value"))) name.chop(6);
    return name;
}

SequenceExecutor::SequenceExecutor(SequenceExecutorOptions options) : options_(std::move(options)) {}

// Creates an executor with default options when the slot is empty, so callers need no set-up step
// before the first use.
SequenceExecutor& SequenceExecutor::instance()
{
    if (!executorSlot()) executorSlot() = std::make_unique<SequenceExecutor>();
    return *executorSlot();
}

// Destroys the executor held until now. References obtained from instance() become invalid, so
// this must not happen while a run is using the old one. After an empty pointer, the next
// instance() call creates a default executor.
void SequenceExecutor::setInstance(std::unique_ptr<SequenceExecutor> executor)
{
    executorSlot() = std::move(executor);
}

// A backend given in the options wins over the process-wide one. It is asked for at each use and
// not stored, and logPath() resolves the log file in the same way.
UiAutomation& SequenceExecutor::backend() const
{
    return options_.backend ? *options_.backend : UiAutomation::instance();
}

QString SequenceExecutor::logPath() const
{
    return options_.logFilePath ? *options_.logFilePath : cachedLogFilePath();
}

void SequenceExecutor::writeLine(const QString& text) const
{
    // A log that cannot be written never stops a run.
    appendExecutionLogLine(logPath(), text, options_.clock ? options_.clock() : executionLogNow());
}

void SequenceExecutor::trace(const QString& line) const
{
    backend().log(line);
}

// The total is the number of actions handed in, delimiters included, so the other two need not add
// up to it. A, delay 1023, B in a grouped run gives a total of 3 with 2 executed, while a
// multi-send group counts its actions again in each pass and can exceed the total.
void SequenceExecutor::writeSummary() const
{
    writeLine(QStringLiteral("EXECUTION SUMMARY: Total actions: %1, Executed: %2, Skipped: %3").arg(total_).arg(executed_).arg(skipped_));
}

QCoro::Task<std::optional<SetupData>> SequenceExecutor::loadSetup()
{
    // A loader from the options replaces the stored configuration for the whole run, including the
    // second attempt in executeAction().
    if (options_.loadSetup) co_return co_await options_.loadSetup();
    co_return co_await ConfigPaths::instance().loadSetupData();
}

// The arguments are taken by value because the coroutine suspends many times, and the caller's own
// objects may be gone when it resumes.
QCoro::Task<ExecutionResult> SequenceExecutor::executeSequence(std::vector<SequenceAction> actions, WindowHandle window,
                                                               bool clearCoordinateCache, PatientFormData form,
                                                               std::optional<GroupExecutionConfig> groups,
                                                               std::optional<PatientType> patientType,
                                                               std::optional<QString> confirmedPatient)
{
    const QString path = logPath();
    // Run state, cache and cancel flag are process-wide: a second run would corrupt the first.
    if (running_) co_return ExecutionResult::failure(QStringLiteral("A sequence is already running"), std::nullopt, path);
    // Nothing is awaited between the check above and this line, so another call on the same thread
    // cannot slip in between the two.
    running_ = true;
    // Created only after the check: a refused second call returns without a guard and leaves the
    // flags of the first run alone.
    RunGuard guard{running_};
    // Kept for the whole run, because refreshWindowHandle() compares it with the patient shown in
    // a window it finds later.
    confirmedPatient_ = confirmedPatient;
    trace(QStringLiteral("SEQUENCE_START: %1 actions").arg(actions.size()));
    if (clearCoordinateCache) {
        co_await backend().clearCoordinateCache();
        log(QStringLiteral("[SEQUENCE] Coordinate cache cleared for fresh execution"));
    } else {
        log(QStringLiteral("[SEQUENCE] Skipping cache clear (warm cache mode)"));
    }
    co_await backend().isWindowValid(window);
    backend().setTargetWindow(window);
    total_ = int(actions.size());
    executed_ = 0;
    skipped_ = 0;
    // Worked out once, so all actions of the run see the same record. A multi-send group changes
    // only its own copies.
    const PlaceholderValues values = PatientFormDataAdapter::toPlaceholderValues(form, patientType);
    trace(QStringLiteral("Patient type: ") + (patientType == PatientType::privat ? "Privat" : "GKV"));
    ExecutionResult result = co_await run(std::move(actions), window, std::move(groups), values);
    trace(QStringLiteral("SEQUENCE_END: ") + (result.success ? "success" : "failure"));
    co_return result;
}

QCoro::Task<ExecutionResult> SequenceExecutor::run(std::vector<SequenceAction> actions, WindowHandle window,
                                                   std::optional<GroupExecutionConfig> groups, PlaceholderValues values)
{
    // An empty configuration counts as none. The actions then run in one pass, with the delimiters
    // performed as delays.
    if (groups && groups->isNotEmpty()) co_return co_await executeGroupedSequence(actions, window, *groups, values);
    // Lookups go to the cache first, so records built from an earlier setup have to be gone before
    // this run asks for a target.
    targetInfoCache().clear();
    log(QStringLiteral("[CACHE] TargetInfo cache cleared for new sequence"));
    log(QStringLiteral("[SEQUENCE] Loading config once for entire sequence"));
    const std::optional<SetupData> setup = co_await loadSetup();
    CacheRelease release;
    if (actions.empty()) {
        writeSummary();
        co_return ExecutionResult::failure(QStringLiteral("No actions to execute"), std::nullopt, logPath());
    }
    ExecutionResult result = co_await runActions(actions, window, values, std::nullopt, setup);
    // On failure runActions() has already written the summary. On success it leaves that to its
    // caller, because a grouped run calls it several times and wants one summary at the end.
    if (!result.success) co_return result;
    writeSummary();
    // Started but not awaited, so the result is returned without waiting for the clearing to
    // finish.
    fireAndForget(clearAutomationElementCache());
    co_return ExecutionResult::succeeded(logPath());
}

// Performs the actions in order and stops at the first failure. The failed index counts from 0
// within the list given, so in a grouped run it is the position inside the group and not in the
// whole sequence. The arguments are references: the caller has to keep the objects alive until the
// task is done, which awaiting it in place ensures.
QCoro::Task<ExecutionResult> SequenceExecutor::runActions(const std::vector<SequenceAction>& actions, WindowHandle window,
                                                          const PlaceholderValues& values, std::optional<int> group,
                                                          const std::optional<SetupData>& setup)
{
    const ConditionEvaluator evaluator([this](const QString& text) { writeLine(text); });
    const QString groupText = group ? QStringLiteral(" in group %1").arg(*group) : QString();
    WindowHandle current = window;
    for (int i = 0; i < int(actions.size()); ++i) {
        const SequenceAction& action = actions[std::size_t(i)];
        // The flag is looked at between actions only. A cancel during a long wait takes effect
        // once that action has returned, and i then names the action that was not started.
        if (cancelRequested) {
            writeSummary();
            co_return ExecutionResult::failure(QStringLiteral("Cancelled by user"), i, logPath());
        }
        trace(QStringLiteral("ACTION_BEGIN: Action[%1] %2").arg(i).arg(action.type));
        QElapsedTimer timer;
        timer.start();
        const QString description = describeAction(action);
        if (const std::optional<QString> condition = skipConditionOf(action)) {
            const auto skip = evaluator.shouldSkip(*condition, values);
            // A condition that cannot be evaluated ends the run before the action is tried. The
            // message counts actions from 1, the reported index from 0.
            if (!skip) {
                trace(QStringLiteral("SKIP EVALUATION ERROR: %1 - %2").arg(description, skip.error().message()));
                writeSummary();
                co_return ExecutionResult::failure(
                    QStringLiteral("Skip condition evaluation failed for action %1%2: %3").arg(i + 1).arg(groupText, skip.error().message()),
                    i, logPath());
            }
            if (*skip) {
                ++skipped_;
                writeLine(QStringLiteral("SKIPPED Action %1: %2 - %3").arg(i + 1).arg(description, describeSkipReason(action, values)));
                continue;
            }
        }
        // Placeholders are filled in first, so that the transformation works on the record's text
        // and not on a name in braces. Both steps give a new action; the stored one keeps its
        // placeholders, which lets a multi-send group use it again with other values.
        const SequenceAction prepared = applyTransformations(substituteActionPlaceholders(action, values), i);
        const auto outcome = co_await executeAction(prepared, current, setup);
        // No outcome means that a parameter could not be used, for example a missing vkCode. A
        // step that was understood but did not succeed has an outcome with another status and is
        // handled further down.
        if (!outcome) {
            trace(QStringLiteral("ERROR: Action[%1] %2 failed unexpectedly").arg(i).arg(action.type));
            writeSummary();
            co_return ExecutionResult::failure(
                (group ? QStringLiteral("Unexpected error in group %1: ").arg(*group) : QStringLiteral("Unexpected error: "))
                    + outcome.error(),
                i, logPath());
        }
        // The prepared action holds documentation: the trace shows its kind and size only.
        const QString preparedText = prepared.textParameter(QStringLiteral("text")).value_or(QString());
        trace(QStringLiteral("Action[%1] %2 prepared text %3 took %4ms")
                  .arg(i)
                  .arg(prepared.type, redactedText(preparedText))
                  .arg(timer.elapsed()));
        writeLine(QStringLiteral("EXECUTED Action %1: %2").arg(i + 1).arg(description));
        // Counted before the status is checked, so an action that was tried and failed is among
        // the executed ones. An action that ended with an unexpected error is not.
        ++executed_;
        if (outcome->status != AutomationStatus::success) {
            writeSummary();
            co_return ExecutionResult::failure(statusMessageFor(outcome->status, prepared), i, logPath());
        }
        // In a grouped run every action keeps the handle the run started with.
        if (outcome->newWindow && !group) current = *outcome->newWindow;
    }
    co_return ExecutionResult::succeeded(logPath());
}

// Applies the one configuration to every string parameter, not only to the text, and copies other
// values as they are. A failed transformation keeps the original string and leaves trace lines, so
// it does not stop the run.
SequenceAction SequenceExecutor::applyTransformations(const SequenceAction& action, int index)
{
    if (!action.preprocessingConfig) return action;
    const PreprocessingConfig& config = *action.preprocessingConfig;
    json::Object parameters;
    for (const auto& [key, value] : action.parameters.fields()) {
        const QString* text = json::asString(value);
        if (!text) {
            parameters.append(key, value);
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        const auto result = TransformationService::apply(*text, config);
        // Whole milliseconds, rounded down: 1.9 ms counts as 1 and stays silent, and the warning
        // starts at 2 ms.
        const qint64 ms = timer.nsecsElapsed() / 1000 / 1000;
        if (ms > 1)
            trace(QStringLiteral("TRANSFORMATION_PERFORMANCE_WARNING: Action[%1] %2.%3 - Type: %4 took %5ms (>1ms threshold)")
                      .arg(index)
                      .arg(action.type, key, preprocessingTypeName(config))
                      .arg(ms));
        if (result) {
            parameters.append(key, *result);
            continue;
        }
        parameters.append(key, *text);
        trace(QStringLiteral("TRANSFORMATION_ERROR: Action[%1] %2.%3 - Type: %4, Params: %5, Content: \"%6\", Error: %7")
                  .arg(index)
                  .arg(action.type, key, preprocessingTypeName(config),
                       QString::fromUtf8(json::write(preprocessingConfigToJson(config)).value_or("{}")),
                       redactedText(*text), result.error()));
        trace(QStringLiteral("TRANSFORMATION_ERROR_STACK: (none)"));
        trace(QStringLiteral("TRANSFORMATION_FALLBACK: Using original content for %1.%2").arg(action.type, key));
        trace(QStringLiteral("TRANSFORMATION_RECOVERY: Successfully recovered from transformation error for Action[%1] %2.%3 "
                             "using original content")
                  .arg(index)
                  .arg(action.type, key));
    }
    return action.withParameters(std::move(parameters));
}

// Gives the cached record or builds one from the setup. The records are shared, so one held by a
// caller survives when refreshWindowHandle() clears the cache. A miss is not cached, and an
// unknown id is looked up again each time.
std::shared_ptr<const TargetInfo> SequenceExecutor::targetInfoFor(const QString& id, const std::optional<SetupData>& setup,
                                                                  bool traceMissing)
{
    if (const auto it = targetInfoCache().find(id); it != targetInfoCache().end()) {
        log(QStringLiteral("[CACHE HIT] Reusing TargetInfo for ") + id);
        return it->second;
    }
    const auto missing = [&]() -> std::shared_ptr<const TargetInfo> {
        if (traceMissing) trace(QStringLiteral("ERROR: Failed to create target info for: ") + id);
        return nullptr;
    };
    if (!setup) return missing();
    const auto target = setup->targets.find(id);
    if (target == setup->targets.end()) return missing();
    const QJsonValue native = target->second.value(QStringLiteral("nativeTarget"));
    if (!native.isObject()) {
        trace(QStringLiteral("ERROR: No nativeTarget data for target: ") + id);
        return missing();
    }
    const QJsonObject n = native.toObject();
    const int method = n.value(QStringLiteral("identificationMethod")).toInt();
    std::vector<TreePathLevel> path;
    // The path is read for this method only. A problem in it does not make the target missing: it
    // is traced, and the record is built with an empty path.
    if (method == identifyByTreePath && n.contains(QStringLiteral("treePath"))) {
        const QJsonValue tree = n.value(QStringLiteral("treePath"));
        if (!tree.isArray()) {
            trace(QStringLiteral("ERROR: Failed to load tree path for target %1 - treePath is not a list").arg(id));
        } else if (tree.toArray().isEmpty()) {
            trace(QStringLiteral("WARNING: Empty tree path data for Method 3 target ") + id);
        } else {
            bool readable = true;
            for (const QJsonValue& level : tree.toArray()) {
                if (!level.isObject()) {
                    readable = false;
                    break;
                }
                const QJsonObject l = level.toObject();
                path.push_back({l.value(QStringLiteral("controlType")).toInt(), l.value(QStringLiteral("className")).toString(),
                                l.value(QStringLiteral("index")).toInt()});
            }
            if (!readable) {
                // The levels read before the broken one are dropped too, since the first part of a
                // path leads to a different element than the whole path.
                path.clear();
                trace(QStringLiteral("ERROR: Failed to load tree path for target %1 - a level is not an object").arg(id));
            } else {
                // The traced number stops at 20, so 25 levels show as 20; the path itself is
                // handed to TargetInfo::make() in full.
                trace(QStringLiteral("Tree path loaded for target %1: %2 levels").arg(id).arg(std::min<std::size_t>(path.size(), 20)));
            }
        }
    }
    // A point needs both coordinates. With x = 300 and no y the record gets 0, 0 and not 300, 0.
    const bool both = n.contains(QStringLiteral("x")) && n.contains(QStringLiteral("y"));
    auto info = std::make_shared<TargetInfo>(TargetInfo::make(
        n.value(QStringLiteral("automationId")).toString(), n.value(QStringLiteral("hwnd")).toInteger(),
        both ? n.value(QStringLiteral("x")).toInt() : 0, both ? n.value(QStringLiteral("y")).toInt() : 0, method, path));
    trace(QStringLiteral("Created target info for %1: automationId=\"%2\", hwnd=%3, x=%4, y=%5, method=%6")
              .arg(id, info->automationIdText())
              .arg(info->hwnd)
              .arg(info->x)
              .arg(info->y)
              .arg(info->identificationMethod));
    targetInfoCache()[id] = info;
    log(QStringLiteral("[CACHE STORE] Cached TargetInfo for ") + id);
    return info;
}

// Looks for the window again and makes it the target only after it was found valid and, if a
// patient was confirmed for the run, shows an equivalent name. Without a confirmed patient the
// name is not compared. On the failing returns the backend's target window and the cache stay as
// they were.
QCoro::Task<std::optional<WindowHandle>> SequenceExecutor::refreshWindowHandle()
{
    log(QStringLiteral("[HWND_RETRY] Window handle invalid, refreshing..."));
    // Held in the coroutine frame, so that a source created just for this call lives until the
    // awaited search has returned.
    std::shared_ptr<EmrWindowSource> windows = options_.windows ? options_.windows : std::make_shared<PatientValidatorWindowSource>();
    const EmrWindowInfo info = co_await windows->extractEmrInfo(true);
    if (!info.valid) {
        log(QStringLiteral("[HWND_RETRY] Failed to refresh window: ") + info.errorMessage);
        co_return std::nullopt;
    }
    // Typing into the window of another patient is worse than failing the send.
    if (confirmedPatient_ && !allNamesEquivalent({*confirmedPatient_, info.patientName})) {
        log(QStringLiteral("[HWND_RETRY] Failed to refresh window: the window found shows another patient"));
        co_return std::nullopt;
    }
    backend().setTargetWindow(info.windowHandle);
    trace(QStringLiteral("HWND_RETRY: target window now %1").arg(info.windowHandle));
    // Later lookups build their records again from the setup. Clearing comes after the checks, so
    // a refused window costs nothing.
    targetInfoCache().clear();
    log(QStringLiteral("[HWND_RETRY] Window refreshed, new handle: %1").arg(info.windowHandle));
    co_return info.windowHandle;
}

// Runs the operation at most twice. The second try needs three things: the first gave systemError,
// the window is no longer valid, and a replacement was accepted. Otherwise the first status goes
// back unchanged. The setup is passed as a pointer, and the caller has to keep it alive until the
// task ends.
QCoro::Task<SequenceExecutor::ActionOutcome> SequenceExecutor::retryWithRefreshedWindow(TargetOperation operation,
                                                                                        WindowHandle window, QString targetId,
                                                                                        const std::optional<SetupData>* setup)
{
    std::shared_ptr<const TargetInfo> target = targetInfoFor(targetId, *setup, false);
    // Without a target the first try gets an empty record. executeAction() has already returned
    // targetNotFound in that case, so its calls do not depend on this.
    const TargetInfo first = target ? *target : TargetInfo::make({}, 0, 0, 0, 0, {});
    const int status = co_await operation(window, first);
    if (status != AutomationStatus::systemError) co_return ActionOutcome{status, {}};
    const bool stillValid = co_await backend().isWindowValid(window);
    if (stillValid) co_return ActionOutcome{status, {}};
    log(QStringLiteral("[HWND_RETRY] HWND invalid, attempting refresh and retry..."));
    const std::optional<WindowHandle> fresh = co_await refreshWindowHandle();
    if (!fresh) co_return ActionOutcome{status, {}};
    QTimer wait;
    wait.setSingleShot(true);
    // Waits before the new window is used, without blocking the event loop. The timer lives in the
    // coroutine frame and so outlasts the suspension.
    wait.start(options_.retryWait);
    co_await wait;
    // The refresh dropped the cached records: the retry builds its own.
    target = targetInfoFor(targetId, *setup, false);
    if (!target) co_return ActionOutcome{AutomationStatus::targetNotFound, fresh};
    const int retried = co_await operation(*fresh, *target);
    log(QStringLiteral("[HWND_RETRY] Retry result: %1").arg(retried));
    // The new handle goes back with the status, so that an ungrouped run goes on in the fresh
    // window and later actions need no refresh of their own.
    co_return ActionOutcome{retried, fresh};
}

// Chooses the operation by the type name and answers in two ways: an error text when a parameter
// cannot be used, otherwise a status, with a new window handle if a retry changed it. The action
// is taken by value, so the reference t stays valid across the suspensions.
QCoro::Task<std::expected<SequenceExecutor::ActionOutcome, QString>> SequenceExecutor::executeAction(
    SequenceAction action, WindowHandle window, const std::optional<SetupData>& givenSetup)
{
    // Holds a setup loaded in this call. The pointer below refers either to it or to the caller's,
    // and the retry reads through that pointer later, so this variable has to live as long as the
    // whole call.
    std::optional<SetupData> loaded;
    const std::optional<SetupData>* setup = &givenSetup;
    using Outcome = std::expected<ActionOutcome, QString>;
    const QString& t = action.type;
    const QString id = action.targetId.value_or(QString());
    UiAutomation& ui = backend();
    const auto integer = [&](const char* key) { return action.integerParameter(QString::fromLatin1(key)); };
    const auto prepared = [&](const char* key) { return normalizeAutomationText(textOr(action, key)); };

    static const QStringList targeted = {"clickTarget", "pasteToTargetSimple", "pasteToTargetWithVerify", "pasteShiftInsert",
                                         "pasteToTargetDirect", "waitForFieldEmpty", "waitForFieldChange",
                                         "waitForTargetContainsPartialText", "targetContainsPartialText"};
    std::shared_ptr<const TargetInfo> target;
    if (targeted.contains(t)) {
        // If the setup could not be loaded at the start of the run, each action that needs a
        // target tries to load it again.
        if (!*setup) {
            loaded = co_await loadSetup();
            setup = &loaded;
        }
        // Resolved before the dispatch, so the branches for the listed types can use the target
        // without a check. A new type that needs a target has to be added to the list, or its
        // branch would work on a null pointer.
        target = targetInfoFor(id, *setup, t == u"clickTarget");
        if (!target) co_return Outcome(ActionOutcome{AutomationStatus::targetNotFound, {}});
        // A browser page's selector means nothing to the desktop backend, whatever the action.
        if (target->identificationMethod == identifyByCssSelector) {
            log(QStringLiteral("[SEQUENCE_EXECUTOR] CDP Method 4 not supported - use CDP mode instead"));
            co_return Outcome(ActionOutcome{AutomationStatus::systemError, {}});
        }
    }
    const auto status = [](int s) { return Outcome(ActionOutcome{s, {}}); };

    if (t == u"ensureWindowFocus") {
        trace(QStringLiteral("Attempting to focus window using WindowUtils, hwnd: %1").arg(window));
        const bool ok = co_await ui.bringWindowToForeground(window);
        trace(QStringLiteral("WindowUtils.bringWindowToForeground result: ") + (ok ? "true" : "false"));
        co_return status(ok ? AutomationStatus::success : AutomationStatus::systemError);
    }
    if (t == u"clickTarget") {
        const TargetOperation operation = [&ui](WindowHandle w, TargetInfo info) { return ui.clickTarget(info, w); };
        const ActionOutcome outcome = co_await retryWithRefreshedWindow(operation, window, id, setup);
        co_return Outcome(outcome);
    }
    if (t == u"pasteToTargetSimple") {
        const QString text = prepared("text");
        trace(QStringLiteral("CLIPBOARD: Setting text: \"%1\"").arg(redactedText(text)));
        // The pastes to a target are sent once and do not go through retryWithRefreshedWindow(). A
        // systemError goes straight back, so a text that may have arrived in part is not entered a
        // second time.
        co_return status(co_await ui.pasteToTargetSimple(*target, window, text));
    }
    if (t == u"pasteToTargetWithVerify") {
        const auto timeout = integer("timeoutMs");
        // An unreadable value is an error, while an absent one is allowed and falls back to a
        // default, here 150 ms. The other optional numbers work the same way.
        if (!timeout) co_return Outcome(std::unexpect, timeout.error());
        const QString text = prepared("text");
        co_return status(co_await ui.pasteToTargetWithVerify(*target, window, text, int(timeout->value_or(150))));
    }
    if (t == u"pasteShiftInsert") {
        const QString text = prepared("text");
        co_return status(co_await ui.pasteShiftInsert(*target, window, text));
    }
    if (t == u"pasteToTargetDirect") {
        const auto mode = integer("mode");
        if (!mode) co_return Outcome(std::unexpect, mode.error());
        const QString text = prepared("text");
        co_return status(co_await ui.pasteToTargetDirect(*target, window, text, int(mode->value_or(0))));
    }
    if (t == u"verifySimple") {
        const QString expected = prepared("expectedText");
        trace(QStringLiteral("VERIFY_SIMPLE: Checking for text: \"%1\"").arg(redactedText(expected)));
        // The focused element has no recorded target: the retry only needs the window.
        int result = co_await ui.verifyFocusedContains(window, expected);
        std::optional<WindowHandle> fresh;
        bool stale = false;
        // systemError alone does not prove that the window is gone. The handle is replaced only if
        // isWindowValid() also denies it; otherwise, or if no new window is accepted, the first
        // result stands.
        if (result == AutomationStatus::systemError) {
            const bool valid = co_await ui.isWindowValid(window);
            stale = !valid;
        }
        if (stale) {
            log(QStringLiteral("[HWND_RETRY] HWND invalid, attempting refresh and retry..."));
            fresh = co_await refreshWindowHandle();
            if (fresh) {
                QTimer wait;
                wait.setSingleShot(true);
                wait.start(options_.retryWait);
                co_await wait;
                result = co_await ui.verifyFocusedContains(*fresh, expected);
                log(QStringLiteral("[HWND_RETRY] Retry result: %1").arg(result));
            }
        }
        trace(QStringLiteral("VERIFY_SIMPLE: result %1").arg(result));
        co_return Outcome(ActionOutcome{result, fresh});
    }
    if (t == u"sendKey") {
        const auto code = integer("vkCode");
        if (!code) co_return Outcome(std::unexpect, code.error());
        if (!*code) co_return Outcome(std::unexpect, QStringLiteral("\"vkCode\" is missing"));
        const qint64 vk = **code;
        // The codes from -17 to -1 stand for the shortcuts named in kShortcutNames; other numbers
        // go to the backend as a plain key. This range and the one in describeAction() have to
        // stay equal, or the log names a different key than the one sent.
        if (vk <= -1 && vk >= -17) co_return status(co_await ui.sendShortcut(window, int(vk)));
        co_return status(co_await ui.sendKey(window, int(vk)));
    }
    if (t == u"sendKeySequence") {
        const auto delayMs = integer("delayMs");
        if (!delayMs) co_return Outcome(std::unexpect, delayMs.error());
        const QString sequence = textOr(action, "sequence");
        co_return status(co_await ui.sendKeySequence(window, sequence, int(delayMs->value_or(2))));
    }
    if (t == u"delay") {
        const auto ms = integer("milliseconds");
        if (!ms) co_return Outcome(std::unexpect, ms.error());
        // Limited to 0 through 86,400,000 ms, which is one day and fits an int; a larger stored
        // number could change its value in the conversion. A missing value counts as 0 and a
        // negative one becomes 0.
        co_await ui.delay(int(std::clamp<qint64>(ms->value_or(0), 0, 24 * 3600 * 1000)));
        co_return status(AutomationStatus::success);
    }
    if (t == u"waitForFieldEmpty" || t == u"waitForFieldChange" || t == u"waitForTargetContainsPartialText") {
        const auto timeout = integer("timeout");
        if (!timeout) co_return Outcome(std::unexpect, timeout.error());
        // The same limits as for a delay. A missing timeout counts as 0.
        const int ms = int(std::clamp<qint64>(timeout->value_or(0), 0, 24 * 3600 * 1000));
        if (t == u"waitForFieldEmpty") {
            const TargetOperation operation = [&ui, ms](WindowHandle w, TargetInfo info) { return ui.waitForFieldEmpty(info, w, ms); };
            const ActionOutcome outcome = co_await retryWithRefreshedWindow(operation, window, id, setup);
            co_return Outcome(outcome);
        }
        if (t == u"waitForFieldChange") {
            // The text before the change is read once and captured by value, so a retry in a new
            // window still compares with the first reading. A field that cannot be read counts as
            // empty.
            const std::optional<QString> current = co_await ui.getTargetText(*target, window);
            const QString before = current.value_or(QString());
            const TargetOperation operation = [&ui, ms, before](WindowHandle w, TargetInfo info) { return ui.waitForFieldChange(info, w, before, ms); };
            const ActionOutcome outcome = co_await retryWithRefreshedWindow(operation, window, id, setup);
            co_return Outcome(outcome);
        }
        const QString search = textOr(action, "searchText");
        const TargetOperation operation = [&ui, ms, search](WindowHandle w, TargetInfo info) { return ui.waitForTargetContainsText(info, w, search, ms); };
        const ActionOutcome outcome = co_await retryWithRefreshedWindow(operation, window, id, setup);
        co_return Outcome(outcome);
    }
    if (t == u"setClipboardText") {
        const QString text = prepared("text");
        co_return status(co_await ui.setClipboardText(text));
    }
    if (t == u"pasteToFocused" || t == u"pasteToFocusedShiftInsert") {
        const QString text = prepared("text");
        const bool shift = t == u"pasteToFocusedShiftInsert";
        trace(QStringLiteral("CLIPBOARD: Setting text for paste to focused%1: \"%2\"")
                  .arg(shift ? QStringLiteral(" (Shift+Insert)") : QString(), redactedText(text)));
        // One co_await per statement: the compiler mishandles co_await inside a conditional expression.
        int result = 0;
        if (shift) {
            result = co_await ui.pasteToFocusedShiftInsert(window, text);
        } else {
            result = co_await ui.pasteToFocused(window, text);
        }
        co_return status(result);
    }
    if (t == u"targetContainsPartialText") {
        const QString search = textOr(action, "searchText");
        const TargetOperation operation = [&ui, search](WindowHandle w, TargetInfo info) { return ui.targetContainsText(info, w, search); };
        const ActionOutcome outcome = co_await retryWithRefreshedWindow(operation, window, id,
            setup);
        co_return Outcome(outcome);
    }
    // An unknown type is not passed over: this status makes runActions() end the run.
    co_return status(AutomationStatus::invalidParameter);
}

// Runs the groups in order and looks up the skip condition and the strategy of each under its
// position g. If all groups are skipped, the run still succeeds with no action executed.
QCoro::Task<ExecutionResult> SequenceExecutor::executeGroupedSequence(const std::vector<SequenceAction>& actions,
                                                                      WindowHandle window, const GroupExecutionConfig& config,
                                                                      const PlaceholderValues& values)
{
    targetInfoCache().clear();
    log(QStringLiteral("[CACHE] TargetInfo cache cleared for new grouped sequence"));
    log(QStringLiteral("[SEQUENCE] Loading config once for grouped sequence"));
    const std::optional<SetupData> setup = co_await loadSetup();
    CacheRelease release;
    const auto groups = splitIntoGroups(actions);
    int withPlaceholders = 0;
    for (const auto& group : groups)
        if (findPlaceholderAction(group)) ++withPlaceholders;
    trace(QStringLiteral("Groups parsed: %1 groups (%2 with placeholders)").arg(groups.size()).arg(withPlaceholders));
    if (groups.empty()) {
        writeSummary();
        co_return ExecutionResult::failure(QStringLiteral("No actions to execute"), std::nullopt, logPath());
    }
    const ConditionEvaluator evaluator([this](const QString& text) { writeLine(text); });
    std::vector<int> ran;
    std::vector<int> skippedGroups;
    const auto summary = [&] {
        // Traced only when some groups ran and others were skipped; otherwise there is nothing to
        // tell apart.
        if (ran.empty() || skippedGroups.empty()) return;
        const auto list = [](const std::vector<int>& numbers) {
            QStringList parts;
            for (int n : numbers) parts << QString::number(n);
            return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        };
        trace(QStringLiteral("Groups executed: %1, Groups skipped: %2").arg(list(ran), list(skippedGroups)));
    };
    for (int g = 0; g < int(groups.size()); ++g) {
        const auto& group = groups[std::size_t(g)];
        if (cancelRequested) {
            writeSummary();
            // The index is the group's position here, whereas a cancel noticed inside runActions()
            // reports the action's position in its group.
            co_return ExecutionResult::failure(QStringLiteral("Cancelled by user"), g, logPath());
        }
        trace(QStringLiteral("GROUP_BEGIN: %1").arg(g));
        if (const auto condition = config.groupSkipConditions.find(g);
            condition != config.groupSkipConditions.end() && !condition->second.trimmed().isEmpty()) {
            const auto skip = evaluator.shouldSkip(condition->second, values);
            // A group condition that cannot be evaluated does not skip the group: it runs. This
            // differs from a single action, where the same error ends the run.
            if (skip && *skip) {
                // Counts actions and not groups, to match the summary: a skipped group of four
                // adds 4.
                skipped_ += int(group.size());
                skippedGroups.push_back(g);
                continue;
            }
        }
        // Noted before the group runs, so a group that fails is listed among the executed ones.
        ran.push_back(g);
        const auto strategy = config.groupConfigs.find(g);
        ExecutionResult result;
        // A group without a strategy runs once, with the values of the run.
        if (strategy == config.groupConfigs.end()) {
            result = co_await runActions(group, window, values, g, setup);
        } else {
            result = co_await executeMultiSendGroup(group, strategy->second, window, values, g, setup);
        }
        if (!result.success) {
            summary();
            trace(QStringLiteral("\u274C Execution failed at group %1: %2").arg(g).arg(result.errorMessage.value_or(QString())));
            co_return result;
        }
    }
    summary();
    writeSummary();
    fireAndForget(clearAutomationElementCache());
    co_return ExecutionResult::succeeded(logPath());
}

// Repeats the whole group once for each item, including its clicks, waits and skip conditions, and
// changes only the placeholder's value in between. A text split into three pieces makes three
// passes. The first failing pass ends the run, and nothing here takes back what earlier passes
// have entered.
QCoro::Task<ExecutionResult> SequenceExecutor::executeMultiSendGroup(const std::vector<SequenceAction>& group,
                                                                     const MultiSendConfig& config, WindowHandle window,
                                                                     const PlaceholderValues& values, int g,
                                                                     const std::optional<SetupData>& setup)
{
    const std::optional<SequenceAction> placeholderAction = findPlaceholderAction(group);
    if (!placeholderAction)
        co_return ExecutionResult::failure(
            QStringLiteral("No action with placeholder found in group %1 for multi-send execution").arg(g), g, logPath());
    // The content is looked up under the reduced name, so "{diagnoses[0]}" fetches all of
    // "diagnoses". A name the values do not hold fails the group before its first action.
    const QString name = placeholderNameOf(*placeholderAction);
    const QString* content = values.find(name);
    if (!content) {
        trace(QStringLiteral("Failed to extract \"%1\" from data").arg(name));
        co_return ExecutionResult::failure(
            QStringLiteral("Could not extract placeholder content from target action in group %1").arg(g), g, logPath());
    }
    trace(QStringLiteral("Extracted \"%1\" \u2192 \"%2\"").arg(name, redactedText(*content)));
    trace(QStringLiteral("Group %1 placeholder content: \"%2\"").arg(g).arg(redactedText(*content)));
    const auto items = splitForMultiSend(*content, config);
    if (!items) {
        writeLine(QStringLiteral("MULTI-SEND STRATEGY ERROR: Group %1 strategy application failed - %2").arg(g).arg(items.error()));
        co_return ExecutionResult::failure(QStringLiteral("Multi-send strategy failed for group %1: %2").arg(g).arg(items.error()),
                                           g, logPath());
    }
    // At least 1, because blank content, a short text and each accepted kind of JSON give one item
    // or more. The group therefore does not pass as successful without having run.
    const int n = int(items->size());
    writeLine(QStringLiteral("MULTI-SEND: Starting group %1 execution with %2 iterations using %3")
                  .arg(g)
                  .arg(n)
                  .arg(multiSendTypeName(config)));
    for (int k = 1; k <= n; ++k) {
        const MultiSendItem& item = (*items)[std::size_t(k - 1)];
        // A fresh copy for each pass, so that nothing set for one item carries over to the next.
        PlaceholderValues iteration = values;
        iteration.set(name, item.value);
        // The pair J45.0 and Asthma under the name diagnoses sets diagnoses to J45.0 and
        // diagnoses_value to Asthma, so one group can type both parts into different fields.
        if (item.pairValue) iteration.set(name + QStringLiteral("_value"), *item.pairValue);
        writeLine(QStringLiteral("MULTI-SEND: Executing group %1 iteration %2 of %3 with value: \"%4\"")
                      .arg(g)
                      .arg(k)
                      .arg(n)
                      .arg(redactedText(item.value)));
        ExecutionResult result = co_await runActions(group, window, iteration, g, setup);
        if (!result.success) {
            writeLine(QStringLiteral("MULTI-SEND ERROR: Group %1 iteration %2 of %3 failed - %4")
                          .arg(g)
                          .arg(k)
                          .arg(n)
                          .arg(result.errorMessage.value_or(QStringLiteral("Unknown error"))));
            // Passed on unchanged: runActions() has chosen the message and the index and has
            // written the summary.
            co_return result;
        }
        writeLine(QStringLiteral("MULTI-SEND: Completed group %1 iteration %2 of %3").arg(g).arg(k).arg(n));
    }
    writeLine(QStringLiteral("MULTI-SEND: Completed group %1 execution - all %2 iterations successful").arg(g).arg(n));
    co_return ExecutionResult::succeeded(logPath());
}

}  // namespace nuvra
