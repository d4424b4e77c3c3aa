/*
 * Writes the texts of a patient form into the fields of a practice system open in a browser tab,
 * and discovers the fields of such a page. send drives the whole run: it loads the stored preset,
 * performs the pre-send clicks, builds the targets, compares the patient name if one was checked,
 * writes the first batch and then the additional tabs, and reports the outcome on the page. Each
 * batch goes through setFieldsWithVerification, which writes, waits, reads back and repeats
 * refused writes. The methods are coroutines, so the page may be gone after a wait and send checks
 * for that. Discovery is a separate path that gives each field a shorter selector where that stays
 * unique.
 */
#include "cdp/cdp_browser_sender.h"

#include "automation/automation_text.h"
#include "automation/patient_form_data_adapter.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_scripts.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "record/code_section.h"
#include "ui/app_translator.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace nuvra {

namespace {

// Marker text that can stand in place of a field value when the page is read. verifyFields takes
// it as an accepted write, while the name check in send leaves such a part out.
const QString kXEditablePending = QStringLiteral("[[X_EDITABLE_PENDING]]");

// One mapping key is spelt differently from its database column; the others are used as column
// names unchanged.
QString rowColumn(const QString& key)
{
    return key == QLatin1String("opIndikation") ? QStringLiteral("op_indikation") : key;
}

bool isCodeSection(const QString& key)
{
    return key == QLatin1String("icd") || key == QLatin1String("ebmleistung") || key == QLatin1String("privatleistung");
}

// Builds the request for reading fields back. Unlike CdpFieldTarget::toJson it leaves the value
// out, since a read needs nothing but the selectors.
json::Object readConfiguration(const CdpTargets& targets)
{
    json::Object selectors;
    for (const auto& [key, target] : targets) {
        json::Object entry{{QStringLiteral("selector"), target.selector}};
        if (target.stableSelector) {
            entry.set(QStringLiteral("stableSelector"), *target.stableSelector);
        }
        selectors.set(key, std::move(entry));
    }
    return selectors;
}

// Splits a target list by key and keeps its order. For targets a, b, c and the set {b}, keep true
// gives b and keep false gives a and c, so the two calls together cover the list without overlap.
CdpTargets only(const CdpTargets& targets, const QSet<QString>& keys, bool keep)
{
    CdpTargets out;
    for (const auto& entry : targets) {
        if (keys.contains(entry.first) == keep) {
            out.append(entry);
        }
    }
    return out;
}

// Does nothing when the page is gone or not shown, so callers can pass page.data() after a wait
// without a test of their own.
void show(ExportPageView* page, ExportMessageKind kind, QString key, QString text, std::chrono::milliseconds duration,
          QString detail = {})
{
    if (page == nullptr || !page->isShown()) {
        return;
    }
    page->showMessage(ExportMessage{kind, std::move(key), std::move(text), std::move(detail), duration, false});
}

QString statusOf(const CdpFieldResult& result)
{
    return result.setStatus.isEmpty() ? QStringLiteral("ERROR") : result.setStatus;
}

}  // namespace

json::Object CdpFieldTarget::toJson() const
{
    json::Object object{{QStringLiteral("selector"), selector}, {QStringLiteral("value"), value}};
    if (stableSelector) {
        object.set(QStringLiteral("stableSelector"), *stableSelector);
    }
    return object;
}

// Turns a stored code list into readable lines, one "code description" for each entry; other
// sections pass unchanged. An empty object or array gives an empty text, which makes buildTargets
// drop the field. Text that yields no entries is taken to be free text and returned as stored.
QString cdpSectionText(const QString& key, const QString& stored)
{
    if (!isCodeSection(key)) {
        return stored;
    }
    const QString trimmed = stored.trimmed();
    if (trimmed == QLatin1String("{}") || trimmed == QLatin1String("[]")) {
        return {};
    }
    const QList<CodeEntry> entries = parseCodeEntries(stored);
    if (entries.isEmpty()) {
        return stored;
    }
    QStringList lines;
    for (const CodeEntry& entry : entries) {
        // Trimming removes the blank left over when an entry has no description: "M54.5" with an
        // empty description gives "M54.5", not "M54.5 ".
        lines.append((entry.code + QLatin1Char(' ') + entry.description).trimmed());
    }
    return lines.join(QLatin1Char('\n'));
}

// Produces a target only for a mapping that has a selector and a text left after clean-up, in the
// order of the mapping. Fields without content are left out altogether, so an overwrite does not
// clear them in the browser.
CdpTargets CdpBrowserSender::buildTargets(const PatientFormData& form, const CdpFieldMapping& mapping,
                                          std::optional<PatientType> type, const QString& gender)
{
    // custom and value below point into this object, so it has to live until the loop has ended.
    const json::Object row = form.toDatabaseRow();
    const json::Value* customValue = row.find(QStringLiteral("custom_fields"));
    const json::Object* custom = customValue ? json::asObject(*customValue) : nullptr;
    CdpTargets targets;
    for (const auto& [key, selector] : mapping) {
        if (!selector || selector->trimmed().isEmpty() || key == QLatin1String("patientName")) {
            continue;
        }
        // Private services are not sent for a patient of type gkv, nor ebm services for one of
        // type privat. With no type set neither comparison holds, and both sections are sent.
        if ((key == QLatin1String("privatleistung") && type == PatientType::gkv) ||
            (key == QLatin1String("ebmleistung") && type == PatientType::privat)) {
            continue;
        }
        const json::Value* value = row.find(rowColumn(key));
        // A form column wins over a custom field of the same key. The custom field is looked up
        // only when the column is missing or reads as empty.
        if ((value == nullptr || json::textOf(*value).isEmpty()) && custom != nullptr) {
            value = custom->find(key);
        }
        if (value == nullptr || value->isNull()) {
            continue;
        }
        QString text;
        if (const json::Array* list = json::asArray(*value)) {
            QStringList parts;
            for (const json::Value& part : *list) {
                parts.append(json::textOf(part));
            }
            text = parts.join(QStringLiteral(", "));
        } else {
            text = json::textOf(*value);
        }
        if (text.isEmpty()) {
            continue;
        }
        const QString cleaned = normalizeAutomationText(cdpSectionText(key, text), gender);
        // Tested again because a text that was not empty can become so on the way: a stored "[]"
        // in a code section passes the first test and is emptied by cdpSectionText.
        if (cleaned.isEmpty()) {
            continue;
        }
        targets.append({key, CdpFieldTarget{*selector, cleaned}});
    }
    return targets;
}

// For callers that need only the statuses; it drops the written texts that verifyFields can use.
QCoro::Task<std::expected<QMap<QString, QString>, QString>> CdpBrowserSender::setFields(std::shared_ptr<CdpClient> client,
                                                                                        CdpTargets targets, CDPWriteMode mode)
{
    std::expected<CdpWriteAnswer, QString> answer = co_await writeFields(std::move(client), std::move(targets), mode);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    co_return answer->statuses;
}

// The arguments are taken by value because the coroutine suspends while the browser works, and a
// reference could outlive what it refers to. One script call carries all targets, so a failed call
// is an error for the whole batch, while a refused field shows up only in its own status.
QCoro::Task<std::expected<CdpWriteAnswer, QString>> CdpBrowserSender::writeFields(std::shared_ptr<CdpClient> client,
                                                                                  CdpTargets targets, CDPWriteMode mode)
{
    if (!client || !client->isConnected()) {
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Connect first."));
    }
    json::Object map;
    for (const auto& [key, target] : targets) {
        map.set(key, target.toJson());
    }
    const QString script = buildCdpScript(CdpScript::setFields, json::Object{{QStringLiteral("expectedOrigin"), client->tabOrigin()},
                                                                             {QStringLiteral("targets"), std::move(map)},
                                                                             {QStringLiteral("isOverwrite"), mode == CDPWriteMode::overwrite}});
    CdpResult answer = co_await client->evaluate(script);
    if (!answer) {
        log(QStringLiteral("[CDP] Failed to set fields: ") + answer.error());
        co_return std::unexpected(answer.error());
    }
    const json::Object* object = json::asObject(*answer);
    const json::Value* statusValue = object ? object->find(QStringLiteral("statuses")) : nullptr;
    const json::Object* statuses = statusValue ? json::asObject(*statusValue) : nullptr;
    // The statuses are the part that cannot be missing: without them nothing is known about any
    // field. The written texts further down are optional, and verifyFields has a fallback for keys
    // that lack one.
    if (statuses == nullptr) {
        log(QStringLiteral("[CDP] Failed to set fields: Unexpected result type from evaluation"));
        co_return std::unexpected(QStringLiteral("Unexpected result type from evaluation"));
    }
    CdpWriteAnswer out;
    for (const auto& [key, status] : statuses->fields()) {
        // A null status is stored as "ERROR", so that it does not contain "SUCCESS" and the field
        // falls due for a retry.
        out.statuses.insert(key, status.isNull() ? QStringLiteral("ERROR") : json::textOf(status));
    }
    const json::Value* writtenValue = object->find(QStringLiteral("written"));
    if (const json::Object* written = writtenValue ? json::asObject(*writtenValue) : nullptr) {
        for (const auto& [key, text] : written->fields()) {
            out.written.insert(key, json::textOf(text));
        }
    }
    co_return out;
}

namespace {

// Line ends as the browser keeps them, so that a CRLF in the record meets its LF in the page.
QString lineFeeds(QString text)
{
    // The pair has to be replaced before the lone carriage return. The other way round "a\r\nb"
    // would become "a\n\nb", with an empty line that was never there.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A value as the read script hands it back: blanks collapsed, empty lines run together.
QString cleanedLikeRead(const QString& value)
{
    static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    static const QRegularExpression emptyLines(QStringLiteral("\n\\s*\n"));
    // Line ends are unified first because the pattern for empty lines looks for line feeds.
    // Traced: "a  b\r\n \r\n\r\nc" becomes "a b\n \n\nc" once blanks are collapsed, and then "a
    // b\n\nc".
    return lineFeeds(value).trimmed().replace(blanks, QStringLiteral(" ")).replace(emptyLines, QStringLiteral("\n\n"));
}

}  // namespace

// Reads the targets back and gives one verdict for each key; a mismatch is an entry of false, not
// an error. The error result is kept for a lost connection or a read that failed as a whole.
QCoro::Task<std::expected<QMap<QString, bool>, QString>> CdpBrowserSender::verifyFields(std::shared_ptr<CdpClient> client,
                                                                                        CdpTargets targets,
                                                                                        QMap<QString, QString> written)
{
    if (!client || !client->isConnected()) {
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Connect first."));
    }
    QSet<QString> xEditable;
    for (const auto& [key, target] : targets) {
        // Recognised by the selector alone: editors whose selector contains this expression are
        // judged more leniently below.
        if (target.selector.contains(QLatin1String("$parent.$data"))) {
            log(QStringLiteral("[CDP] Field ") + key + QStringLiteral(" identified as x-editable"));
            xEditable.insert(key);
        }
    }
    std::expected<CdpFieldValues, QString> read = co_await client->getFields(readConfiguration(targets));
    if (!read) {
        log(QStringLiteral("[CDP] Failed to verify fields: ") + read.error());
        co_return std::unexpected(read.error());
    }
    QMap<QString, bool> verified;
    for (const auto& [key, target] : targets) {
        // The text listed by the write itself is preferred and only trimmed and given line feeds.
        // A key without one is compared with the target value, which first has to be brought into
        // the form a read returns, or differences in blanks would count as mismatches.
        const QString expected = written.contains(key) ? lineFeeds(written.value(key).trimmed()) : cleanedLikeRead(target.value);
        // A key missing from the answer or without a value counts as an empty text, so an ordinary
        // field that could not be read fails the comparison.
        const QString current = lineFeeds(read->value(key).value_or(QString()).trimmed());
        bool ok = current == expected;
        if (xEditable.contains(key)) {
            // An editor that closed after its submit leaves nothing to read: that is no mismatch.
            if (!ok && (current == kXEditablePending || (current.isEmpty() && !expected.isEmpty()))) {
                // Two readings are accepted for these editors although they differ from the
                // expected text: the pending marker and an empty value. Any other text that
                // differs remains a mismatch, so an old value still showing in the editor is
                // reported.
                ok = true;
                log(QStringLiteral("[CDP] X-editable field ") + key +
                    (current.isEmpty() ? QStringLiteral(" optimistically accepted") : QStringLiteral(" accepted (async update pending)")));
            } else {
                log(ok ? QStringLiteral("[CDP] X-editable field ") + key + QStringLiteral(" verified successfully")
                       : QStringLiteral("[CDP] X-editable verification failed for ") + key);
            }
        } else if (!ok) {
            // Lengths only: the texts are the patient's documentation.
            log(QStringLiteral("[CDP] Verification failed for %1: expected %2 characters, found %3")
                    .arg(key)
                    .arg(expected.size())
                    .arg(current.size()));
            log(QStringLiteral("  Note: Expected value not found in actual value"));
        }
        verified.insert(key, ok);
    }
    co_return verified;
}

// One round is write, wait, read back, then a further round for the refused fields alone. Once
// past the connection check, failures are recorded in the results of the fields and not returned
// as an error, so callers have to look at each entry.
QCoro::Task<std::expected<CdpResults, QString>> CdpBrowserSender::setFieldsWithVerification(std::shared_ptr<CdpClient> client,
                                                                                            CdpTargets targets,
                                                                                            CDPWriteMode mode, int retries)
{
    if (!client || !client->isConnected()) {
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Connect first."));
    }
    log(QStringLiteral("[CDP] Setting %1 fields (writeMode: %2)...").arg(targets.size()).arg(enumName(mode)));
    CdpResults results;
    std::expected<CdpWriteAnswer, QString> statuses = co_await writeFields(client, targets, mode);
    std::optional<QString> failure;
    if (statuses) {
        co_await PendingWork::sleep(client.get(), client->options().verifyDelay);
        log(QStringLiteral("[CDP] Verifying fields were set correctly..."));
        std::expected<QMap<QString, bool>, QString> verified = co_await verifyFields(client, targets, statuses->written);
        if (!verified) {
            failure = verified.error();
        } else {
            for (const auto& entry : targets) {
                CdpFieldResult result;
                // "UNKNOWN" marks a target that the answer did not mention. It does not contain
                // "SUCCESS", so the field is retried like a refused one.
                result.setStatus = statuses->statuses.value(entry.first, QStringLiteral("UNKNOWN"));
                result.verified = verified->value(entry.first, false);
                // success comes from the status of the write and verified from the read-back; the
                // two are kept apart because only the first decides on a retry. A field that was
                // accepted but reads differently is not written again, as a second write in append
                // mode could add the text twice.
                result.success = result.setStatus.contains(QLatin1String("SUCCESS"));
                result.isXEditable = result.setStatus.contains(QLatin1String("x-editable"));
                results.insert(entry.first, result);
            }
        }
    } else {
        failure = statuses.error();
    }
    if (!failure) {
        QSet<QString> due;
        for (auto it = results.cbegin(); it != results.cend(); ++it) {
            if (!it->success) {
                log(QStringLiteral("[CDP] Field ") + it.key() + QStringLiteral(" will be retried (setStatus: ") + it->setStatus +
                    QLatin1Char(')'));
                due.insert(it.key());
            }
        }
        if (due.isEmpty()) {
            log(QStringLiteral("[CDP] No fields need retry - all writes succeeded"));
        } else if (retries > 0) {
            log(QStringLiteral("[CDP] Retrying %1 failed fields...").arg(due.size()));
            co_await PendingWork::sleep(client.get(), client->options().retryDelay);
            std::expected<CdpResults, QString> again =
                co_await setFieldsWithVerification(client, only(targets, due, true), mode, retries - 1);
            if (again) {
                for (auto it = again->cbegin(); it != again->cend(); ++it) {
                    // The newer result replaces the one from the earlier round, so a field that
                    // succeeds on the retry counts as a success.
                    results.insert(it.key(), *it);
                }
            } else {
                // Reached when the connection is gone at the start of the next round. The results
                // from this round are already in place and are kept.
                failure = again.error();
            }
        }
    }
    // Only targets without a result are filled in here. When the write or the read-back failed as
    // a whole, results is still empty and each target gets "ERROR" with the reason.
    if (failure) {
        log(QStringLiteral("[CDP] Failed to set fields with verification: ") + *failure);
        for (const auto& entry : targets) {
            if (!results.contains(entry.first)) {
                results.insert(entry.first, CdpFieldResult{QStringLiteral("ERROR"), false, false, std::nullopt, *failure});
            }
        }
    }
    int succeeded = 0;
    for (const CdpFieldResult& result : results) {
        succeeded += result.success ? 1 : 0;
    }
    log(QStringLiteral("[CDP] Field operation complete: %1/%2 succeeded").arg(succeeded).arg(results.size()));
    co_return results;
}

// Visits the tabs in the order given, clicks each, waits and fills the fields that belong to it. A
// tab that cannot be opened does not stop the ones after it. If two steps name the same key it is
// written on both tabs, and the later result counts.
QCoro::Task<CdpResults> CdpBrowserSender::fillTab(std::shared_ptr<CdpClient> client, CdpTargets targets,
                                                  QList<CdpTabStep> steps, CDPWriteMode mode)
{
    CdpResults results;
    for (const CdpTabStep& step : steps) {
        log(QStringLiteral("[CDP] Navigating to tab: ") + step.tabName + QStringLiteral(" via ") + step.tabClickSelector);
        std::expected<bool, QString> clicked = co_await client->clickElement(step.tabClickSelector);
        if (!clicked || !*clicked) {
            log(QStringLiteral("[CDP] Failed to navigate to tab: ") + step.tabName);
            // All keys of the step are marked, even those that had no text to send. send later
            // keeps only the ones that were among its targets.
            for (const QString& key : step.fieldKeys) {
                results.insert(key, CdpFieldResult{QStringLiteral("TAB_NAVIGATION_FAILED"), false, false});
            }
            continue;
        }
        co_await PendingWork::sleep(client.get(), std::chrono::milliseconds(step.waitAfterClickMs));
        const QSet<QString> keys(step.fieldKeys.cbegin(), step.fieldKeys.cend());
        const CdpTargets present = only(targets, keys, true);
        if (present.isEmpty()) {
            continue;
        }
        log(QStringLiteral("[CDP] Filling %1 fields on %2 tab").arg(present.size()).arg(step.tabName));
        std::expected<CdpResults, QString> written = co_await setFieldsWithVerification(client, present, mode);
        if (written) {
            for (auto it = written->cbegin(); it != written->cend(); ++it) {
                results.insert(it.key(), *it);
            }
        } else {
            for (const auto& entry : present) {
                results.insert(entry.first, CdpFieldResult{QStringLiteral("ERROR"), false, false, std::nullopt, written.error()});
            }
        }
    }
    co_return results;
}

// Runs the clicks strictly in order, each followed by its own wait, and gives up at the first that
// fails, since later ones may depend on it. An action of another type is logged and passed over
// without a wait.
QCoro::Task<bool> CdpBrowserSender::runPreSendAction(std::shared_ptr<CdpClient> client, QList<CdpPreSendAction> actions)
{
    for (const CdpPreSendAction& action : actions) {
        log(QStringLiteral("[CDP] Executing pre-send action: ") + action.type + QStringLiteral(" on ") + action.selector);
        if (action.type != QLatin1String("click")) {
            continue;
        }
        std::expected<bool, QString> clicked = co_await client->clickElement(action.selector);
        if (!clicked || !*clicked) {
            log(QStringLiteral("[CDP] Pre-send action failed: could not click ") + action.selector);
            co_return false;
        }
        co_await PendingWork::sleep(client.get(), std::chrono::milliseconds(action.waitMs));
    }
    co_return true;
}

// Returns true only when every attempted field was accepted and verified. page is a QPointer
// because the user can close the page during a wait; it is tested again after each wait that is
// followed by further work on it, and a new co_await needs the same test.
QCoro::Task<bool> CdpBrowserSender::send(QPointer<ExportPageView> page, PatientFormData form, std::shared_ptr<CdpClient> client,
                                         CdpFieldMapping mapping, std::chrono::minutes expiration, CdpSendContext context)
{
    log(QStringLiteral("📤 [CDP] Starting CDP browser sending..."));
    // Taken before the first wait, so that later messages do not need the page in order to be
    // translated.
    const AppTranslator translator = AppTranslator::of(page.data());
    const auto failWith = [&](const QString& error) {
        log(QStringLiteral("📤 [CDP] Error executing CDP sending: ") + error);
        show(page.data(), ExportMessageKind::error, QStringLiteral("cdp.sendFailed"),
             translator.translateWith("cdp.sendFailed", {{"error", error}}), std::chrono::milliseconds(4000));
    };
    // Without a page there is nowhere to show a message, so this case ends without one.
    if (page == nullptr || context.preferences == nullptr) {
        co_return false;
    }
    if (!client || !client->isConnected()) {
        failWith(QStringLiteral("Not connected to any tab. Connect first."));
        co_return false;
    }
    const auto stored = loadCdpPresetConfiguration(*context.preferences);
    // Two levels are told apart: an error means the stored preset does not read and ends the send,
    // while a value without a configuration means that none is stored. The latter goes on in
    // append mode, without pre-send actions or tab steps.
    if (!stored) {
        failWith(QStringLiteral("Stored preset configuration does not read: ") + stored.error());
        co_return false;
    }
    const std::optional<BrowserEmrConfig> config = *stored;
    const CDPWriteMode mode = config ? config->writeMode : CDPWriteMode::append;
    if (config && !config->preSendActions.isEmpty()) {
        log(QStringLiteral("📤 [CDP] Executing %1 pre-send actions...").arg(config->preSendActions.size()));
        const bool ran = co_await runPreSendAction(client, config->preSendActions);
        if (page == nullptr) {
            co_return false;
        }
        if (!ran) {
            // A failed pre-send click is logged but does not end the send; a field that cannot be
            // written as a result shows up in the results.
            log(QStringLiteral("📤 [CDP] Pre-send actions failed"));
        }
    }
    // Type and gender are read from the page only now, after the pre-send waits, so the targets
    // are built from what the page shows at this moment.
    const std::optional<PatientType> type = page->patientType();
    const QString gender = page->gender();
    const PatientFormData adjusted = PatientFormDataAdapter::applyPatientType(form, type, context.provenance);
    QSet<QString> tabKeys;
    if (config && config->additionalTabSteps) {
        for (const CdpTabStep& step : *config->additionalTabSteps) {
            tabKeys.unite(QSet<QString>(step.fieldKeys.cbegin(), step.fieldKeys.cend()));
        }
    }
    const CdpTargets targets = buildTargets(adjusted, mapping, type, gender);
    if (targets.isEmpty()) {
        failWith(QStringLiteral("No fields to send - check CDP field mappings configuration"));
        co_return false;
    }
    const CdpTargets tabTargets = only(targets, tabKeys, true);
    // The extra pass needs a text for at least one tab field, the fillDuplicateFields switch and
    // at least one step. If any of these is missing, the tab fields stay in the first pass and are
    // tried without a tab click.
    const bool tabPass = !tabTargets.isEmpty() && config && config->fillDuplicateFields && config->additionalTabSteps &&
                         !config->additionalTabSteps->isEmpty();
    // A tab field found on the first pass would be appended again by its own tab step.
    const CdpTargets primary = tabPass ? only(targets, tabKeys, false) : targets;
    log(QStringLiteral("📤 [CDP] Sending %1 primary fields, %2 additional tab fields").arg(primary.size()).arg(tabTargets.size()));

    // The send dialog waited for the doctor; the tab may show another patient by now.
    if (context.checkedPatientName) {
        const QStringList selectors = storedPatientNameSelectors(*context.preferences);
        json::Object nameFields;
        for (int i = 0; i < selectors.size(); ++i) {
            // The numbered keys tie each value read to the position of its selector, so the parts
            // can be joined in the stored order whatever order the answer has.
            nameFields.set(QStringLiteral("field%1").arg(i), selectors[i]);
        }
        std::expected<CdpFieldValues, QString> names = co_await client->getFields(nameFields);
        if (page == nullptr) {
            co_return false;
        }
        QStringList parts;
        if (names) {
            for (int i = 0; i < selectors.size(); ++i) {
                const QString part = names->value(QStringLiteral("field%1").arg(i)).value_or(QString());
                // Parts that are empty, in error or pending are left out. The joined name is then
                // shorter than the checked one and the comparison below refuses the send, which is
                // the intended side to err on when a name cannot be read.
                if (!part.isEmpty() && !part.startsWith(QLatin1String("ERROR:")) && part != kXEditablePending) {
                    parts.append(part);
                }
            }
        }
        const QString separator =
            context.preferences->getString(QLatin1String(cdp_keys::patientNameSeparator)).value_or(QStringLiteral(" "));
        // A failed read is treated like a wrong name. Awaited work added later belongs ahead of
        // this check, because the tab can change during each wait.
        if (!names || parts.join(separator) != *context.checkedPatientName) {
            failWith(QStringLiteral("The browser tab no longer shows the checked patient"));
            co_return false;
        }
    }

    CdpResults results;
    if (!primary.isEmpty()) {
        std::expected<CdpResults, QString> first = co_await setFieldsWithVerification(client, primary, mode);
        if (page == nullptr) {
            co_return false;
        }
        if (first) {
            results = *first;
        } else {
            // The batch returns an error only when the connection was lost before it began; the
            // fields are then entered as failed so that they appear in the final count.
            for (const auto& entry : primary) {
                results.insert(entry.first, CdpFieldResult{QStringLiteral("ERROR"), false, false, std::nullopt, first.error()});
            }
        }
    }
    if (tabPass) {
        log(QStringLiteral("📤 [CDP] Filling additional tabs..."));
        const CdpResults tabs = co_await fillTab(client, tabTargets, *config->additionalTabSteps, mode);
        if (page == nullptr) {
            co_return false;
        }
        for (auto it = tabs.cbegin(); it != tabs.cend(); ++it) {
            // Drops entries for keys that were never to be sent. If a tab with four keys cannot be
            // opened and only one of them had a text, fillTab reports four failures and one is
            // kept here.
            if (tabKeys.contains(it.key()) && std::any_of(targets.cbegin(), targets.cend(),
                                                          [&](const auto& entry) { return entry.first == it.key(); })) {
                results.insert(it.key(), *it);
            }
        }
    }
    int written = 0;
    QStringList failed;
    // Written, but the field reads otherwise than the write meant: the doctor must look at it.
    QStringList mismatched;
    // Sorts the results into three groups. Of five fields with three verified, one accepted but
    // reading differently and one refused, written is 3, failed holds 2 entries and mismatched 1,
    // so the warning counts two fields and its detail names one.
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        const bool accepted = it->success || it->setStatus.contains(QLatin1String("SUCCESS"));
        if (accepted && it->verified) {
            ++written;
        } else if (accepted) {
            mismatched.append(it.key());
            failed.append(it.key() + QStringLiteral(": NOT VERIFIED (") + it->setStatus + QLatin1Char(')'));
        } else {
            failed.append(it.key() + QStringLiteral(": ") + statusOf(*it));
        }
    }
    if (!failed.isEmpty()) {
        log(QStringLiteral("📤 [CDP] Operation completed with issues: %1 successful, %2 failed").arg(written).arg(failed.size()));
        log(QStringLiteral("📤 [CDP] Failed fields: ") + failed.join(QStringLiteral("; ")));
    }
    const QString detail = mismatched.isEmpty() ? QString()
                                                : translator.translateWith("cdp.fieldsMismatch",
                                                                           {{"fields", mismatched.join(QStringLiteral(", "))}});
    // With nothing written and verified the run ends as an error, and context.finish is not
    // called.
    if (written == 0) {
        show(page.data(), ExportMessageKind::error, QStringLiteral("cdp.fieldsNotSent"),
             translator.translateWith("cdp.fieldsNotSent", {{"count", QString::number(failed.size())}}),
             std::chrono::milliseconds(4000), detail);
        co_return false;
    }
    // These values are copied into the callback because context.finish may keep it and run it when
    // this coroutine has ended. The page is held as a QPointer for the same reason, and show
    // ignores it once it is gone.
    const qsizetype failedCount = failed.size();
    QPointer<ExportPageView> shown = page;
    // Despite its name it also covers the partly successful run, which gets a warning with the
    // number of failed fields that stays longer than the success message.
    std::function<void()> onSuccess = [shown, failedCount, written, translator, detail] {
        if (failedCount > 0) {
            show(shown.data(), ExportMessageKind::warning, QStringLiteral("cdp.fieldsNotSent"),
                 translator.translateWith("cdp.fieldsNotSent", {{"count", QString::number(failedCount)}}),
                 std::chrono::milliseconds(6000), detail);
        } else {
            show(shown.data(), ExportMessageKind::success, QStringLiteral("cdp.sendSuccess"),
                 translator.translateWith("cdp.sendSuccess", {{"count", QString::number(written)}}),
                 std::chrono::milliseconds(2000));
        }
    };
    // The callback is handed over, so finish decides when the message appears. Without a finish
    // step it is shown at once.
    if (context.finish) {
        co_await context.finish(expiration, QStringLiteral("cdp"), std::move(onSuccess));
    } else {
        onSuccess();
    }
    co_return failedCount == 0;
}

namespace {

// A missing key reads as an empty text, so the selector code below can test with isEmpty alone.
QString fieldText(const json::Object& field, const char* key)
{
    const json::Value* value = field.find(QLatin1String(key));
    return value ? json::textOf(*value) : QString();
}

// A value between double quotes of an attribute selector: quotes, backslashes and line breaks
// escaped as CSS writes them; plain values stay as they are.
QString cssString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Control characters are written as a hexadecimal escape closed by a blank: a line
            // feed becomes "\a ". The blank is needed, because a following letter such as b would
            // otherwise be read as a further hexadecimal digit.
            out += QStringLiteral("\\%1 ").arg(c.unicode(), 0, 16);
        } else {
            out += c;
        }
    }
    return out;
}

// Only the value is escaped. The attribute name is inserted as it stands, so callers should pass
// fixed names.
QString attributeSelector(const QString& attribute, const QString& value)
{
    return QLatin1Char('[') + attribute + QStringLiteral("=\"") + cssString(value) + QStringLiteral("\"]");
}

}  // namespace

// Picks the most lasting trait the field offers, in the order model, editable attribute, id, and
// falls back on the discovered selector. It looks at one field by itself; whether the result is
// unique is settled in assignStableSelectors.
QString buildStableSelector(const json::Object& field)
{
    const QString ngModel = fieldText(field, "ngModel");
    const QString placeholder = fieldText(field, "placeholder");
    const QString editable = fieldText(field, "editable");
    const QString selector = fieldText(field, "selector");
    QString stable;
    if (!ngModel.isEmpty()) {
        // A model with this expression is not used to identify the field. The placeholder takes
        // its place, and without one the full selector is kept.
        if (ngModel.contains(QLatin1String("$parent.$data"))) {
            stable = placeholder.isEmpty() ? selector : attributeSelector(QStringLiteral("placeholder"), placeholder);
        } else {
            stable = attributeSelector(QStringLiteral("ng-model"), ngModel);
        }
    } else if (!editable.isEmpty()) {
        stable = attributeSelector(QStringLiteral("editable-text"), editable);
    } else {
        stable = selector;
        // A selector that already begins with an id is kept whole, including anything that follows
        // the id.
        if (!selector.startsWith(QLatin1Char('#'))) {
            // The nearest id of the path, with the escapes the discovery wrote into it.
            static const QRegularExpression id(
                QStringLiteral(R"(#(?:[A-Za-z0-9_\-]|[^\x00-\x7F]|\\[0-9A-Fa-f]{1,6} ?|\\[^0-9A-Fa-f\n])+)"));
            const QRegularExpressionMatch match = id.match(selector);
            if (match.hasMatch()) {
                // The pattern also takes the blank that closes a hexadecimal escape; at the end of
                // the id it has no use and is trimmed away.
                stable = match.captured(0).trimmed();
            }
        }
    }
    // The shortened selector has lost its path and with it the tab pane, so the active pane is put
    // in front again. The model patient.hobbies inside a pane gives .tab-pane.active
    // [ng-model="patient.hobbies"], the form the built-in preset uses.
    if (selector.contains(QLatin1String(".tab-pane"))) {
        stable.prepend(QStringLiteral(".tab-pane.active "));
    }
    return stable;
}

// Needs two passes, because whether a short selector is unique is known only after all fields have
// been counted. If two fields both yield [ng-model="x"], each gets its own full selector instead,
// while a third field with a selector of its own keeps the short one.
void assignStableSelectors(QList<json::Object>& fields)
{
    QHash<QString, int> uses;
    QStringList stable;
    for (const json::Object& field : fields) {
        stable.append(buildStableSelector(field));
        uses[stable.back()] += 1;
    }
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // stable runs parallel to fields by index, so the list must not be reordered or filtered
        // between the two loops.
        const QString chosen = uses.value(stable[i]) > 1 ? fieldText(fields[i], "selector") : stable[i];
        fields[i].set(QStringLiteral("stableSelector"), chosen);
    }
}

// Waits for the given settle time, runs the discovery script and returns the fields with a
// stableSelector added to each. A lost connection, a failed script or an answer that is not a list
// is an error; an empty list is a valid result.
QCoro::Task<std::expected<QList<json::Object>, QString>> CdpBrowserSender::discoverFields(std::shared_ptr<CdpClient> client,
                                                                                         std::chrono::milliseconds settle)
{
    log(QStringLiteral("[CDP] Starting field discovery..."));
    if (!client || !client->isConnected()) {
        log(QStringLiteral("[CDP] ERROR: Not connected to any tab"));
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Connect first."));
    }
    log(QStringLiteral("[CDP] Waiting 500ms for page to stabilize..."));
    co_await PendingWork::sleep(client.get(), settle);
    log(QStringLiteral("[CDP] Preparing JavaScript for field discovery..."));
    const QString script =
        buildCdpScript(CdpScript::discoverFields, json::Object{{QStringLiteral("expectedOrigin"), client->tabOrigin()}});
    CdpResult answer = co_await client->evaluate(script);
    if (!answer) {
        log(QStringLiteral("[CDP] Failed to discover fields: ") + answer.error());
        co_return std::unexpected(answer.error());
    }
    const json::Array* list = json::asArray(*answer);
    if (list == nullptr) {
        log(QStringLiteral("[CDP] Failed to discover fields: Unexpected result type from evaluation"));
        co_return std::unexpected(QStringLiteral("Unexpected result type from evaluation"));
    }
    QList<json::Object> fields;
    for (const json::Value& entry : *list) {
        // Entries that are not objects are passed over without an error, so the result can be
        // shorter than the list the script returned.
        if (const json::Object* field = json::asObject(entry)) {
            fields.append(*field);
        }
    }
    // Has to run on the complete list and before the loop below, which reads the stableSelector it
    // sets.
    assignStableSelectors(fields);
    for (const json::Object& field : fields) {
        const QString selector = fieldText(field, "selector");
        const QString stable = fieldText(field, "stableSelector");
        // Only selectors that became shorter are logged. One that differs but is as long or longer
        // is still used.
        if (stable != selector && stable.size() < selector.size()) {
            QString name = fieldText(field, "ngModel");
            // The name for the log is the first that is not empty among ngModel, editable and
            // name, and "field" if all three are.
            for (const char* fallback : {"editable", "name"}) {
                if (name.isEmpty()) {
                    name = fieldText(field, fallback);
                }
            }
            log(QStringLiteral("[CDP] Optimized selector for ") + (name.isEmpty() ? QStringLiteral("field") : name) + QLatin1Char(':'));
            log(QStringLiteral("[CDP]   Original (%1 chars): ").arg(selector.size()) + selector.left(50) + QStringLiteral("..."));
            log(QStringLiteral("[CDP]   Stable (%1 chars): ").arg(stable.size()) + stable);
        }
    }
    co_return fields;
}

}  // namespace nuvra
