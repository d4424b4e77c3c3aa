#include "automation/automation_action_catalog.h"

namespace nuvra {

const std::vector<AutomationActionCatalogEntry>& AutomationActionCatalog::entries()
{
    static const std::vector<AutomationActionCatalogEntry> list{
        {"ensureWindowFocus", "Ensure Window Focus", false, {}, {}},
        {"clickTarget", "Click Target", true, {}, {}},
        {"pasteToTargetSimple", "Paste to Target (Simple)", true, {"text"}, {}},
        {"pasteToTargetWithVerify", "Paste to Target (With Verify)", true, {"text", "timeoutMs"}, {{"timeoutMs", 500}}},
        {"pasteShiftInsert", "Paste to Target (Shift+Insert)", true, {"text"}, {}},
        {"pasteToTargetDirect", "Paste Direct (WM_SETTEXT)", true, {"text"}, {}},
        {"verifySimple", "Verify Simple (Focused Element)", false, {"expectedText"}, {}},
        {"sendKey", "Send Key", false, {"vkCode"}, {}},
        {"sendKeySequence", "Send Key Sequence", false, {"sequence", "delayMs"}, {{"delayMs", 2}}},
        {"delay", "Delay", false, {"milliseconds"}, {{"milliseconds", 50}}},
        {"waitForFieldEmpty", "Wait for Field Empty", true, {"timeout"}, {{"timeout", 150}}},
        {"waitForFieldChange", "Wait for Field Change", true, {"timeout"}, {{"timeout", 150}}},
        {"waitForTargetContainsPartialText", "Wait for Target Contains Partial Text", true, {"searchText", "timeout"},
         {{"timeout", 150}}},
        {"setClipboardText", "Set Clipboard Text", false, {"text"}, {}},
        {"pasteToFocused", "Paste to Focused Element", false, {"text"}, {}},
        {"pasteToFocusedShiftInsert", "Paste to Focused Element (Shift+Insert)", false, {"text"}, {}},
        {"targetContainsPartialText", "Target Contains Partial Text", true, {"searchText"}, {}},
    };
    return list;
}

const AutomationActionCatalogEntry* AutomationActionCatalog::find(const QString& type)
{
    for (const AutomationActionCatalogEntry& entry : entries())
        if (entry.type == type)
            return &entry;
    return nullptr;
}

bool AutomationActionCatalog::isNumericParameter(const QString& name)
{
    return name == u"vkCode" || name == u"milliseconds" || name == u"timeout" || name == u"timeoutMs"
        || name == u"delayMs";
}

QString AutomationActionCatalog::parameterLabel(const QString& name)
{
    static const std::map<QString, QString> labels{
        {"text", "Text"},
        {"searchText", "Search Text"},
        {"expectedText", "Expected Text"},
        {"vkCode", "Virtual Key Code"},
        {"milliseconds", "Milliseconds"},
        {"timeout", "Timeout (ms)"},
        {"timeoutMs", "Verification Timeout (ms)"},
        {"sequence", "Key Sequence"},
        {"delayMs", "Inter-key Delay"},
    };
    const auto it = labels.find(name);
    return it == labels.end() ? name : it->second;
}

const std::vector<SendKeyChoice>& SendKeyChoices()
{
    static const std::vector<SendKeyChoice> list = [] {
        std::vector<SendKeyChoice> keys{{"Enter", 13},     {"Tab", 9},         {"Escape", 27},
                                        {"Space", 32},     {"Backspace", 8},   {"Delete", 46},
                                        {"Up Arrow", 38},  {"Down Arrow", 40}, {"Left Arrow", 37},
                                        {"Right Arrow", 39}};
        for (int digit = 0; digit <= 9; ++digit)
            keys.push_back({QString::number(digit), 48 + digit});
        const std::vector<SendKeyChoice> shortcuts{
            {"Ctrl+A (Select All)", -1}, {"Ctrl+S (Save)", -2}, {"Ctrl+V (Paste)", -3}, {"Ctrl+N", -6},
            {"Ctrl+L", -15},             {"Ctrl+Q", -16},       {"Ctrl+Alt+N", -7},     {"Ctrl+Shift+F3", -8},
            {"Shift+F2", -4},            {"Shift+F4", -5},      {"Alt+A", -9},          {"Alt+B", -10},
            {"Alt+T", -11},              {"Alt+P", -12},        {"Alt+D", -13},         {"Alt+Z", -14},
            {"Alt+E", -17}};
        keys.insert(keys.end(), shortcuts.begin(), shortcuts.end());
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            keys.push_back({QString(QLatin1Char(letter)), qint64(letter)});
        for (int f = 1; f <= 12; ++f)
            keys.push_back({QStringLiteral("F%1").arg(f), 111 + f});
        return keys;
    }();
    return list;
}

bool isSendKeyChoice(qint64 code)
{
    for (const SendKeyChoice& choice : SendKeyChoices())
        if (choice.code == code)
            return true;
    return false;
}

}  // namespace nuvra
