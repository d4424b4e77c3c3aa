/*
 * Turns an edited action sequence into its stored form and writes it into the automation
 * configuration one change at a time. A save first applies each action's preprocessing and
 * validates the outcome; a failure there ends the save before the store is touched. The store then
 * reads the current configuration, lets a change edit it in memory and writes the whole back.
 * Updates and replacements share one ticket queue, so a read and its write are not interleaved
 * with another queued save. The shutdown hook drains that same queue.
 */
#include "automation/sequence_saving.h"

#include "automation/transformation_service.h"
#include "platform/app_temp_directory.h"
#include "platform/log.h"
#include "platform/startup_hooks.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QTimer>

namespace nuvra {

namespace {

// An absent target and an empty one count alike as no target.
bool hasTarget(const SequenceAction& action)
{
    return action.targetId && !action.targetId->isEmpty();
}

bool isText(const SequenceAction& action, const char* key)
{
    return action.textParameter(QLatin1String(key)).has_value();
}

// Returns a value only if the parameter is held as an integer. One stored as text gives nullopt,
// just like a missing one, so the callers report both as a required parameter.
std::optional<qint64> integerOf(const SequenceAction& action, const char* key)
{
    const json::Value* value = action.parameter(QLatin1String(key));
    if (!value)
        return std::nullopt;
    if (const qint64* integer = std::get_if<qint64>(&value->storage()))
        return *integer;
    return std::nullopt;
}

// Appends at most one problem: a missing or non-integer timeout is reported as required, while 0
// or a negative one is reported as too small.
void checkTimeout(const SequenceAction& action, QStringList& problems)
{
    const std::optional<qint64> timeout = integerOf(action, "timeout");
    if (!timeout)
        problems << QStringLiteral("timeout parameter (integer) is required for %1 action").arg(action.type);
    else if (*timeout <= 0)
        problems << QStringLiteral("timeout must be greater than 0 for %1 action").arg(action.type);
}

// The kept length leaves room for the three dots. With 100 and 97, a text of 100 characters stays
// whole and one of 101 becomes 97 characters plus "...", again 100.
QString shortened(const QString& text, int maximum, int kept)
{
    return text.size() > maximum ? text.left(kept) + QStringLiteral("...") : text;
}

// Starts with a full stop because it is appended straight to the error text, which carries none of
// its own.
constexpr const char* kPreserved = ". Original content has been preserved. Please check your transformation configuration.";

// The slot is a function-local static, so it exists from its first use whatever the order of
// static initialisation. It owns the store and stays null until instance() or setInstance() fills
// it.
std::unique_ptr<AutomationSetupStore>& storeSlot()
{
    static std::unique_ptr<AutomationSetupStore> slot;
    return slot;
}

// The automation pages' saves still queued are written before the app ends; the root's limit
// bounds the wait.
const bool shutdownRegistered = [] {
    // Runs during static initialisation, through the initialiser of a constant. The unsaved
    // callback returns 1 as a flag for "not idle", not as the number of waiting saves.
    StartupHooks::addRootShutdownHook(
        QStringLiteral("automation configuration"),
        StartupHooks::ShutdownHook{.finish = [](std::chrono::milliseconds limit) -> QCoro::Task<void> {
                                       // Looks at the slot rather than calling instance(), which
                                       // would create a store at shutdown merely to find it has
                                       // nothing to write.
                                       if (storeSlot())
                                           co_await storeSlot()->drain(limit);
                                   },
                                   .unsaved = []() -> int { return storeSlot() && !storeSlot()->isIdle() ? 1 : 0; },
                                   .unsavedPatients = {}});
    return true;
}();

}  // namespace

// Collects the problems instead of stopping at the first; an empty list means the action is valid.
// A pasteToTargetSimple with neither target nor text yields two entries. Type names must match
// exactly, including case.
QStringList validateSequenceAction(const SequenceAction& action)
{
    QStringList problems;
    const QString& type = action.type;
    const auto targetRequired = [&] {
        if (!hasTarget(action))
            problems << QStringLiteral("Target ID is required for %1 action").arg(type);
    };
    // These types need no parameters. The empty branch keeps them from falling through to the
    // unknown-type problem at the end.
    if (type == u"ensureWindowFocus" || type == u"sendCtrlA") {
    } else if (type == u"clickTarget") {
        targetRequired();
    } else if (type == u"pasteToTargetSimple" || type == u"pasteToTargetWithVerify" || type == u"pasteShiftInsert"
               || type == u"pasteToTargetDirect") {
        targetRequired();
        // Asks only that the text be present, not that it have any content.
        if (!isText(action, "text"))
            problems << QStringLiteral("Text parameter is required for %1 action").arg(type);
    } else if (type == u"pasteToFocused" || type == u"pasteToFocusedShiftInsert") {
        if (!isText(action, "text"))
            problems << QStringLiteral("Text parameter is required for %1 action").arg(type);
    } else if (type == u"sendKey") {
        if (!integerOf(action, "vkCode"))
            problems << QStringLiteral("vkCode parameter (integer) is required for sendKey action");
    } else if (type == u"sendKeySequence") {
        // Unlike the paste texts, a key sequence must also have content, so missing and empty get
        // separate messages.
        const std::optional<QString> sequence = action.textParameter(QStringLiteral("sequence"));
        if (!sequence)
            problems << QStringLiteral("sequence parameter (string) is required for sendKeySequence action");
        else if (sequence->isEmpty())
            problems << QStringLiteral("sequence cannot be empty for sendKeySequence action");
    } else if (type == u"delay") {
        const std::optional<qint64> milliseconds = integerOf(action, "milliseconds");
        if (!milliseconds)
            problems << QStringLiteral("milliseconds parameter (integer) is required for delay action");
        else if (*milliseconds <= 0)
            problems << QStringLiteral("milliseconds must be greater than 0 for delay action");
    } else if (type == u"waitForFieldEmpty" || type == u"waitForFieldChange") {
        targetRequired();
        checkTimeout(action, problems);
    } else if (type == u"waitForTargetContainsPartialText") {
        targetRequired();
        if (!isText(action, "searchText"))
            problems << QStringLiteral("searchText parameter is required for %1 action").arg(type);
        checkTimeout(action, problems);
    } else if (type == u"setClipboardText") {
        if (!isText(action, "text"))
            problems << QStringLiteral("text parameter is required for setClipboardText action");
    } else if (type == u"targetContainsPartialText") {
        targetRequired();
        if (!isText(action, "searchText"))
            problems << QStringLiteral("searchText parameter is required for targetContainsPartialText action");
    } else if (type == u"verifySimple") {
        if (!isText(action, "expectedText"))
            problems << QStringLiteral("expectedText parameter is required for verifySimple action");
    } else {
        // A new action type needs its own branch above; without one, each sequence that uses it is
        // refused when it is built for saving.
        problems << QStringLiteral("Unknown action type: ") + type;
    }
    return problems;
}

bool isSequenceActionComplete(const SequenceAction& action)
{
    return validateSequenceAction(action).isEmpty();
}

// Runs the action's one preprocessing configuration over every string parameter, whatever its
// name, and copies the other values unchanged in their original order. The first failure ends the
// work and returns the parameter's name with its untransformed text, which the log entry needs.
std::expected<SequenceAction, TransformationBuildError> applyActionPreprocessing(const SequenceAction& action)
{
    if (!action.preprocessingConfig)
        return action;
    json::Object parameters;
    for (const auto& [name, value] : action.parameters.fields()) {
        const QString* text = json::asString(value);
        if (!text) {
            parameters.append(name, value);
            continue;
        }
        auto applied = TransformationService::apply(*text, *action.preprocessingConfig);
        if (!applied)
            return std::unexpected(
                TransformationBuildError{action.type, name, *text, *action.preprocessingConfig, applied.error()});
        parameters.append(name, *applied);
    }
    return action.withParameters(std::move(parameters));
}

// Copies the list so that the caller's actions stay as they are. The temporary selects the rvalue
// overload below, which does the work.
std::expected<std::vector<SequenceAction>, QString> buildTransformedSequence(const std::vector<SequenceAction>& actions)
{
    return buildTransformedSequence(std::vector<SequenceAction>(actions));
}

// Works through the list in place and gives up at the first action that fails, so the caller
// receives either the complete list or an error, not a partly transformed one.
std::expected<std::vector<SequenceAction>, QString> buildTransformedSequence(std::vector<SequenceAction>&& actions)
{
    std::vector<SequenceAction> built = std::move(actions);
    for (std::size_t i = 0; i < built.size(); ++i) {
        SequenceAction& action = built[i];
        // A lambda, so the text is built only on failure. It counts from 1, whereas the validation
        // message counts from 0: the third action appears as "action 3" and "index 2".
        const auto head = [&] {
            return QStringLiteral("Failed to build sequence at action %1 (%2): ").arg(i + 1).arg(action.type);
        };
        if (action.preprocessingConfig) {
            auto applied = applyActionPreprocessing(action);
            if (!applied) {
                logBuildTransformationError(applied.error());
                return std::unexpected(head()
                                       + QStringLiteral("Transformation \"%1\" failed for parameter \"%2\". Error: %3")
                                             .arg(preprocessingTypeName(applied.error().config),
                                                  applied.error().parameterName, applied.error().message)
                                       + QLatin1String(kPreserved));
            }
            action = std::move(*applied);
        }
        // Checked after preprocessing because a transformation can change the parameters being
        // validated. Actions without preprocessing are checked here too.
        const QStringList problems = validateSequenceAction(action);
        if (!problems.isEmpty())
            return std::unexpected(head()
                                   + QStringLiteral("Action at index %1 became invalid after transformation: %2")
                                         .arg(i)
                                         .arg(problems.join(QStringLiteral(", ")))
                                   + QLatin1String(kPreserved));
    }
    return built;
}

// Gives an empty string if there is no temporary folder, which the logger below takes as a sign to
// write nothing.
QString transformationErrorLogPath()
{
    const auto folder = appTempDirectory();
    return folder ? QDir(*folder).filePath(QStringLiteral("automation_execution.log")) : QString();
}

// Logging is best effort: without a path, or if the file cannot be opened, it returns silently and
// the caller still reports the error itself.
void logBuildTransformationError(const TransformationBuildError& error)
{
    const QString path = transformationErrorLogPath();
    if (path.isEmpty())
        return;
    // If the configuration cannot be written as JSON, its line stays blank and the rest of the
    // entry is still logged.
    const auto parameters = json::write(preprocessingConfigToJson(error.config));
    QString block;
    block += QLatin1Char('[') + QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
        + QStringLiteral("] TRANSFORMATION ERROR\n");
    block += QStringLiteral("Action Type: ") + error.actionType + QLatin1Char('\n');
    block += QStringLiteral("Parameter: ") + error.parameterName + QLatin1Char('\n');
    block += QStringLiteral("Transformation Type: ") + preprocessingTypeName(error.config) + QLatin1Char('\n');
    block += QStringLiteral("Transformation Parameters: ")
        + (parameters ? QString::fromUtf8(*parameters) : QString()) + QLatin1Char('\n');
    block += QStringLiteral("Original Content: \"") + shortened(error.originalText, 100, 97) + QStringLiteral("\"\n");
    block += QStringLiteral("Error: ") + error.message + QLatin1Char('\n');
    block += QStringLiteral("---\n");
    QFile file(path);
    // The original content is documentation text: owner-only from the first byte.
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    // The permissions passed to open() take effect only when it creates the file. This call
    // narrows a log that already existed.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(block.toUtf8());
}

AutomationSetupStore::AutomationSetupStore(AutomationSetupStoreOptions options) : options_(std::move(options)) {}

// Creates a store with default options on first use, unless setInstance() has already supplied
// one.
AutomationSetupStore& AutomationSetupStore::instance()
{
    if (!storeSlot())
        storeSlot() = std::make_unique<AutomationSetupStore>();
    return *storeSlot();
}

// Destroys the store held before. Passing null empties the slot, and the next instance() call then
// creates a default store.
void AutomationSetupStore::setInstance(std::unique_ptr<AutomationSetupStore> store)
{
    storeSlot() = std::move(store);
}

QString unreadableSetupMessage(const QString& reason)
{
    return QStringLiteral("The stored automation configuration cannot be read (%1); nothing was saved, so that it is "
                          "not overwritten")
        .arg(reason);
}

// Keeps "cannot be read" apart from "nothing stored": the first is an error, the second a success
// with an empty optional. run() depends on this to avoid writing over a configuration it could not
// read.
QCoro::Task<std::expected<std::optional<SetupData>, QString>> AutomationSetupStore::read()
{
    // No co_await inside a conditional expression: GCC 12 miscompiles it.
    SetupLoadResult result;
    if (options_.read)
        result = co_await options_.read();
    else
        result = co_await ConfigPaths::instance().loadSetupDataResult();
    if (result.status == SetupLoadResult::Status::unreadable)
        co_return std::unexpected(result.reason);
    co_return std::move(result.data);
}

// One read, change and write cycle, to be called only by the holder of the current turn. Two
// overlapping cycles could read the same state, and the later write would drop the earlier change.
QCoro::Task<std::expected<NativeConfigSaved, QString>> AutomationSetupStore::run(const SetupChange& change)
{
    auto stored = co_await read();
    if (!stored)
        co_return std::unexpected(unreadableSetupMessage(stored.error()));
    // With nothing stored yet, the change starts from a default SetupData, so a first save takes
    // the same path.
    SetupData data = std::move(*stored).value_or(SetupData{});
    // A change that reports an error ends the cycle before the write, leaving the stored
    // configuration as it was.
    if (auto changed = change(data); !changed)
        co_return std::unexpected(changed.error());
    if (options_.write)
        co_return co_await options_.write(std::move(data));
    co_return co_await saveNativeAutomationConfig(std::move(data));
}

// Takes a ticket at once and waits until it is served, so changes apply in the order of the calls.
// With tickets 5 and 6 taken and 5 being served, 6 reads the configuration only after 5 has
// finished and sees its result.
QCoro::Task<std::expected<NativeConfigSaved, QString>> AutomationSetupStore::update(SetupChange change,
                                                                                   QPointer<QObject> owner)
{
    // Recorded before the first await, because the pointer becomes null when the owner is
    // destroyed. Later this tells an owner that has gone from one that was never given.
    const bool hadOwner = !owner.isNull();
    const quint64 ticket = nextTicket_++;
    QPointer<AutomationSetupStore> self(this);
    // The signal reaches every waiter, so each compares its own ticket again and goes back to
    // waiting if it is not its turn.
    while (self && serving_ != ticket)
        co_await qCoro(this, &AutomationSetupStore::turnEnded);
    if (!self)
        co_return std::unexpected(QStringLiteral("the application is closing"));
    std::expected<NativeConfigSaved, QString> result = std::unexpected(QString());
    // An exception becomes an error result so that the turn is still passed on below. If it
    // escaped here, the later tickets would wait for a number that never comes.
    try {
        result = co_await run(change);
    } catch (const std::exception& error) {
        result = std::unexpected(QString::fromUtf8(error.what()));
    }
    if (self) {
        // Advanced before the signal, since the woken waiters compare their tickets with this
        // number.
        ++serving_;
        emit turnEnded();
    }
    if (!result) {
        log(QStringLiteral("[SEQUENCE] Saving the automation configuration failed: ") + result.error());
        // A living owner can show the returned error itself. Only when it was destroyed during the
        // save is the message shown on the application's root instead.
        if (hadOwner && !owner) {
            if (Navigator* root = appNavigator())
                showAppSnackBar(root, {ToastKind::error, QStringLiteral("Automation configuration not saved"),
                                       result.error(), std::chrono::seconds(6)});
        }
    }
    co_return result;
}

// Queues a complete write in the same line as the updates, so it cannot fall between another
// save's read and write. Nothing is read or merged here, and a failure is only returned, neither
// logged nor shown.
QCoro::Task<std::expected<void, QString>> AutomationSetupStore::replace(Replacement write)
{
    const quint64 ticket = nextTicket_++;
    QPointer<AutomationSetupStore> self(this);
    while (self && serving_ != ticket)
        co_await qCoro(this, &AutomationSetupStore::turnEnded);
    if (!self)
        co_return std::unexpected(QStringLiteral("the application is closing"));
    std::expected<void, QString> result = std::unexpected(QString());
    try {
        result = co_await write();
    } catch (const std::exception& error) {
        result = std::unexpected(QString::fromUtf8(error.what()));
    }
    if (self) {
        ++serving_;
        emit turnEnded();
    }
    co_return result;
}

// Waits until the queue is idle or the limit has passed, and returns whether it became idle. A
// store destroyed meanwhile gives false.
QCoro::Task<bool> AutomationSetupStore::drain(std::chrono::milliseconds limit)
{
    QPointer<AutomationSetupStore> self(this);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(limit);
    // Each wait receives only the time left, so the limit covers the whole queue rather than each
    // save. With 3000 ms and a first save ending after 1200, the next wait gets at most 1800.
    while (self && !isIdle() && deadline.isActive())
        co_await qCoro(this, &AutomationSetupStore::turnEnded, std::chrono::milliseconds(deadline.remainingTime()));
    co_return self && isIdle();
}

// Fills a fresh configuration while reading from the untouched one, so swaps such as 1 to 2 and 2
// to 1 do not overwrite each other. A group not named in the moves loses its settings, so one that
// keeps its number needs a pair such as 3 to 3.
GroupExecutionConfig moveGroupSettings(const GroupExecutionConfig& config, const GroupMoves& moves)
{
    GroupExecutionConfig moved;
    for (const auto& [from, to] : moves) {
        if (const auto it = config.groupConfigs.find(from); it != config.groupConfigs.end())
            moved.groupConfigs[to] = it->second;
        if (const auto it = config.groupSkipConditions.find(from); it != config.groupSkipConditions.end())
            moved.groupSkipConditions[to] = it->second;
    }
    return moved;
}

// Group settings follow one of three paths: given groups replace the stored ones and the moves are
// ignored; moves alone renumber the stored ones; with neither, they stay untouched.
QCoro::Task<std::expected<void, QString>> saveAutomationSequence(std::vector<SequenceAction> actions,
                                                                 std::optional<GroupExecutionConfig> groups,
                                                                 QPointer<QObject> owner, std::optional<GroupMoves> moves)
{
    auto built = buildTransformedSequence(std::move(actions));
    if (!built)
        co_return std::unexpected(built.error());
    std::vector<json::Object> sequence;
    sequence.reserve(built->size());
    for (const SequenceAction& action : *built)
        sequence.push_back(action.toJson());
    std::optional<QJsonObject> groupJson;
    if (groups)
        groupJson = groups->toJson().toQt();
    // Named before the await: GCC 12 mishandles temporaries inside a co_await expression.
    // The store applies a change once, so the sequence is handed over rather than copied.
    SetupChange change = [sequence = std::move(sequence), groupJson,
                          moves = std::move(moves)](SetupData& data) mutable -> std::expected<void, QString> {
        // Acts on the configuration read during this save's own turn, so the parts not assigned
        // here keep what earlier saves wrote.
        data.sequence = std::move(sequence);
        if (groupJson) {
            data.groupExecutionConfig = *groupJson;
            // The new settings also supersede any stored ones that could not be read, so the
            // record of those is dropped with them.
            data.unreadableGroupExecutionConfig.reset();
        } else if (moves && data.groupExecutionConfig) {
            // Settings are stored by group number: they follow their group, not its old place.
            if (const auto stored = GroupExecutionConfig::fromJson(*data.groupExecutionConfig))
                data.groupExecutionConfig = moveGroupSettings(*stored, *moves).toJson().toQt();
        }
        // Stored group settings that do not parse are left as they are and do not fail the save.
        return {};
    };
    // The owner is passed along so that a save failing after its page has closed still reaches the
    // user. Build errors above return before this and reach only the caller.
    auto saved = co_await AutomationSetupStore::instance().update(std::move(change), owner);
    if (!saved)
        co_return std::unexpected(saved.error());
    co_return std::expected<void, QString>{};
}

}  // namespace nuvra
