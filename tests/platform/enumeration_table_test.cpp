// Every enumeration of the application: its values in declaration order, its text form and the
// texts it is stored or sent as.

#include "accounts/password_rules.h"
#include "accounts/signer_role.h"
#include "automation/execution_state.h"
#include "automation/foreground_action.h"
#include "automation/icd_suffix_mode.h"
#include "cdp/cdp_preset.h"
#include "cdp/cdp_write_mode.h"
#include "dictation/idle_hotkey_action.h"
#include "dictation/linux_clipboard_backend.h"
#include "dictation/recording_overlay_state.h"
#include "dictation/speech_to_cursor_phase.h"
#include "dictation/speech_to_cursor_trigger_mode.h"
#include "export/export_pickup_status.h"
#include "export/file_transfer_format.h"
#include "export/gdt_multiline_mode.h"
#include "export/medisoftware_multiline_mode.h"
#include "export/pegamed_multiline_mode.h"
#include "export/tomedo_code_line_format.h"
#include "export/tomedo_schein_tab.h"
#include "export/word_com_send_disposition.h"
#include "integration/api_provider.h"
#include "integration/automation_mode.h"
#include "platform/app_config.h"
#include "pvs_api/duria_health_state.h"
#include "integration/duria_text_encoding.h"
#include "integration/icd_description_mode.h"
#include "record/field_update_source.h"
#include "record/patient_type.h"
#include "recording/connection_state.h"
#include "recording/recording_action.h"
#include "recording/recording_state.h"
#include "recording/session_phase.h"
#include "recording/voice_mode.h"
#include "settings/output_mode_section.h"
#include "settings/partner_offer_kind.h"
#include "ui/status_dot_state.h"
#include "patients/patient_row_action.h"
#include "conversation/template_apply_result.h"
#include "conversation/template_fill_outcome.h"
#include "conversation/template_gap_kind.h"
#include "conversation/transcript_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace nuvra {
namespace {

struct EnumRow {
    QString textName;  // what the text form starts with
    QStringList names;
    QStringList stored;  // empty: stored under the names
    std::function<QStringList()> actualNames;
    std::function<QStringList()> actualTextForms;
    std::function<QStringList()> actualStored;
    std::function<bool(const QString&)> readsBackByName;
    std::function<bool(const QString&)> readsBackStored;
    std::function<bool(const QString&)> knowsName;
    std::function<bool(const QString&)> knowsStored;
};

template <DeclaredEnum E>
EnumRow row(const char* textName, QStringList names, QStringList stored = {})
{
    EnumRow r{QString::fromLatin1(textName), std::move(names), std::move(stored), {}, {}, {}, {}, {}, {}, {}};
    r.actualNames = [] {
        QStringList out;
        for (E value : enumValues<E>()) {
            out << enumName(value);
        }
        return out;
    };
    r.actualTextForms = [] {
        QStringList out;
        for (E value : enumValues<E>()) {
            out << toString(value);
        }
        return out;
    };
    r.actualStored = [] {
        QStringList out;
        for (E value : enumValues<E>()) {
            out << enumStoredName(value);
        }
        return out;
    };
    r.readsBackByName = [](const QString& name) {
        const auto value = enumFromString<E>(name);
        return value.has_value() && enumName(*value) == name;
    };
    r.readsBackStored = [](const QString& text) {
        const auto value = enumFromStoredName<E>(text);
        return value.has_value() && enumStoredName(*value) == text;
    };
    r.knowsName = [](const QString& name) { return enumFromString<E>(name).has_value(); };
    r.knowsStored = [](const QString& text) { return enumFromStoredName<E>(text).has_value(); };
    return r;
}

// The rows below check the enumerations the registration page works with, not copies of them.
static_assert(std::is_same_v<decltype(checkPasswordRules(QString(), QString())), std::optional<PasswordRuleViolation>>);
static_assert(std::is_same_v<decltype(evaluatePasswordStrength(QString())), PasswordStrength>);

const std::vector<EnumRow>& rows()
{
    static const std::vector<EnumRow> all = {
        row<ServerMode>("ServerMode", {"production", "staging", "dev", "local"}),
        row<PasswordStrength>("PasswordStrength", {"none", "weak", "medium", "strong"}),
        row<PasswordRuleViolation>("PasswordRuleViolation", {"tooShort", "containsAppName", "containsEmailName"}),
        row<SignerRole>("SignerRole", {"owner", "authorizedRepresentative"},
                        {"praxisinhaber", "vertretungsberechtigt"}),
        row<RecordingState>("RecordingState", {"idle", "connecting", "recording", "reconnecting",
                                               "waitingForTranscript", "processing"}),
        row<RecordingAction>("RecordingAction", {"none", "shouldShowSendDialog", "shouldStop"}),
        row<ConnectionState>("ConnectionState", {"disconnected", "connected", "reconnecting"}),
        row<SessionPhase>("SessionPhase", {"normal", "endingSoon"}, {"normal", "ending_soon"}),
        row<VoiceMode>("VoiceMode", {"idle", "sweep", "directed", "editing", "redoing"}),
        row<TranscriptView>("TranscriptView", {"original", "german", "chat"}),
        row<FieldUpdateSource>("FieldUpdateSource", {"doctorTyping", "aiAccept", "voiceCorrection", "system"}),
        row<PatientType>("PatientType", {"gkv", "privat"}),
        row<PatientRowAction>("PatientRowAction", {"delete"}),
        row<TemplateFillOutcome>("TemplateFillOutcome",
                                 {"applied", "unchanged", "noTranscript", "transientFailure", "failed"}),
        row<TemplateApplyResult>("TemplateApplyResult", {"applied", "reapplied", "cancelled"}),
        row<FileTransferFormat>("FileTransferFormat", {"isynetKelmon", "gdt", "tomedo", "medisoftware", "pegamed",
                                                       "interarzt", "s3", "dbi", "custom"}),
        row<MedisoftwareMultilineMode>("MedisoftwareMultilineMode",
                                       {"doubleSpace", "separateCalls", "xmlEntity", "preserveNewlines"}),
        row<PegamedMultilineMode>("PegamedMultilineMode", {"separateLines", "joinWithDoubleSpace"}),
        row<GdtMultilineMode>("GdtMultilineMode", {"separateFields", "joinWithDoubleSpace"}),
        row<TomedoCodeLineFormat>("TomedoCodeLineFormat", {"codeAndText", "codeOnly", "textOnly"}),
        row<TomedoScheinTab>("TomedoScheinTab", {"kv", "privat"}),
        row<ExportPickupStatus>("ExportPickupStatus", {"waiting", "pickedUp", "timedOut"}),
        row<WordComSendDisposition>("WordComSendDisposition",
                                    {"sent", "noFills", "rolledBack", "conflict", "failed"}),
        row<TemplateGapKind>("TemplateGapKind", {"free", "choice", "gender", "optional", "filled"}),
        row<ApiProvider>("ApiProvider", {"t2med", "duria"}),
        row<DuriaHealthState>("DuriaHealthState", {"ok", "unavailable", "unreachable", "unknown"}),
        row<DuriaTextEncoding>("DuriaTextEncoding", {"utf8AsLatin1", "asciiEscaped", "latin1", "windows1252"},
                               {"utf8_as_latin1", "ascii_escaped", "latin1", "windows1252"}),
        row<IcdDescriptionMode>("IcdDescriptionMode", {"both", "displayOnly", "textOnly"}),
        row<AutomationMode>("AutomationMode", {"native", "fileTransfer", "api", "cdp", "wordCom", "gdtLegacy"},
                            {"native", "file_transfer", "api", "cdp", "word_com", "gdt"}),
        row<IdleHotkeyAction>("IdleHotkeyAction",
                              {"findPatientInEmr", "importFromWord", "recordOpenPatient", "sendOpenPatient"}),
        row<CDPPreset>("CDPPreset", {"custom", "libreOsteo"}, {"custom", "libre_osteo"}),
        row<CDPWriteMode>("CDPWriteMode", {"append", "overwrite"}),
        row<ExecutionState>("ExecutionState",
                            {"noSequence", "initializing", "ready", "executing", "completed", "failed"}),
        row<IcdSuffixMode>("IcdSuffixMode", {"none", "addPlus", "strip"}),
        row<ForegroundAction>("ForegroundAction", {"maximizeAndFront", "restoreAndFront"}),
        row<SpeechToCursorTriggerMode>("SpeechToCursorTriggerMode", {"holdToTalk", "pressToToggle"}),
        row<RecordingOverlayState>("OverlayState", {"hidden", "connecting", "recording", "recordingSilent",
                                                    "processing", "noSignal", "error", "snippetInserted"}),
        row<SpeechToCursorPhase>(
            "SpeechToCursorPhase",
            {"idle",           "hotkeyDownObserved", "hotkeyUpObserved",     "startRequested",
             "micLookupBegin", "micLookupEnd",       "audioStartAwait",      "audioStartOk",
             "audioStartFailed", "authTokenAwait",   "patientIdRead",        "wsCreated",
             "wsReadyAwait",   "wsReadyOk",          "wsReadyFailed",        "initSent",
             "audioConfigSent", "recording",         "stopRequested",        "audioStopAwait",
             "audioStopDone",  "recordingStoppedSent", "processingTimerArmed", "serverMessageReceived",
             "insertTextBegin", "insertTextEnd",     "cleanupBegin"}),
        row<LinuxClipboardBackend>("LinuxClipboardBackend",
                                   {"unknown", "x11Toolkit", "klipper", "wlClipboard", "waylandToolkitUnverified"}),
        row<OutputModeSection>("OutputModeSection", {"anamnese", "empfehlung"}),
        row<PartnerOfferKind>("PartnerOfferKind", {"selbstzahler", "privatabrechnung"}),
        row<StatusDotState>("StatusDotState", {"busy", "off"}),
    };
    return all;
}

TEST(EnumerationTableTest, ValuesTextFormsAndStoredTexts)
{
    EXPECT_EQ(rows().size(), 42U);
    std::set<QString> typeNames;
    for (const EnumRow& r : rows()) {
        SCOPED_TRACE(r.textName.toStdString());
        EXPECT_TRUE(typeNames.insert(r.textName).second) << "declared twice";
        EXPECT_EQ(r.actualNames(), r.names);
        QStringList textForms;
        for (const QString& name : r.names) {
            textForms << r.textName + QLatin1Char('.') + name;
        }
        EXPECT_EQ(r.actualTextForms(), textForms);
        const QStringList stored = r.stored.isEmpty() ? r.names : r.stored;
        EXPECT_EQ(r.actualStored(), stored);
        for (const QString& name : r.names) {
            EXPECT_TRUE(r.readsBackByName(name)) << name.toStdString();
        }
        for (const QString& text : stored) {
            EXPECT_TRUE(r.readsBackStored(text)) << text.toStdString();
        }
        // Unknown texts give none: other cases, blanks, the text form, an index.
        for (const QString& name : r.names) {
            for (const QString& other : {name.toUpper(), name + QLatin1Char(' '), r.textName + QLatin1Char('.') + name,
                                         QStringLiteral("0")}) {
                if (!r.names.contains(other)) {
                    EXPECT_FALSE(r.knowsName(other)) << other.toStdString();
                }
                if (!stored.contains(other)) {
                    EXPECT_FALSE(r.knowsStored(other)) << other.toStdString();
                }
            }
        }
        EXPECT_FALSE(r.knowsName(QString()));
        EXPECT_FALSE(r.knowsStored(QString()));
    }
}

TEST(EnumerationTableTest, StoredTextsAreNotNamesWhereTheyDiffer)
{
    // A value stored under another text is not found by its name among stored texts.
    EXPECT_FALSE(enumFromStoredName<AutomationMode>(u"fileTransfer").has_value());
    EXPECT_FALSE(enumFromString<AutomationMode>(u"file_transfer").has_value());
    EXPECT_FALSE(enumFromStoredName<SignerRole>(u"owner").has_value());
}

TEST(EnumerationTableTest, UnknownStoredTextsTakeTheDefault)
{
    EXPECT_EQ(automationModeFromName(u"gdt"), AutomationMode::gdtLegacy);
    EXPECT_EQ(automationModeFromName(u"word_com"), AutomationMode::wordCom);
    for (const char16_t* text : {u"", u"Native", u"fileTransfer", u"gdtLegacy", u"3"}) {
        EXPECT_EQ(automationModeFromName(text), AutomationMode::native);
    }
    EXPECT_EQ(cdpPresetFromName(u"libre_osteo"), CDPPreset::libreOsteo);
    EXPECT_EQ(cdpPresetFromName(u"libreOsteo"), CDPPreset::custom);
    EXPECT_EQ(cdpWriteModeFromName(u"overwrite"), CDPWriteMode::overwrite);
    EXPECT_EQ(cdpWriteModeFromName(u"OVERWRITE"), CDPWriteMode::append);
    EXPECT_EQ(duriaTextEncodingFromName(u"windows1252"), DuriaTextEncoding::windows1252);
    EXPECT_EQ(duriaTextEncodingFromName(u"utf-8"), DuriaTextEncoding::utf8AsLatin1);
    EXPECT_EQ(icdDescriptionModeFromName(u"textOnly"), IcdDescriptionMode::textOnly);
    EXPECT_EQ(icdDescriptionModeFromName(u"text_only"), IcdDescriptionMode::both);
    EXPECT_EQ(serverModeFromString(QStringLiteral("Staging")), ServerMode::production);
    EXPECT_EQ(serverModeFromString(QStringLiteral("local")), ServerMode::local);
}

}  // namespace
}  // namespace nuvra
