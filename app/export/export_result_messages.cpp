#include "export/export_result_messages.h"

#include "ui/app_translator.h"

#include <vector>

namespace nuvra {

QString FileExportResult::toString() const
{
    return QStringLiteral("FileExportResult(success: %1, pathText: %2, message: %3, messageKey: %4)")
        .arg(success ? QStringLiteral("true") : QStringLiteral("false"), pathText, message, messageKey);
}

QString fileBaseName(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

std::optional<QString> exportRefusalMessage(const AppTranslator& translator, const FileExportResult& result)
{
    if (result.messageKey.isEmpty()) {
        if (!result.message.isEmpty()) return result.message;
        if (!result.pathText.isEmpty()) return result.pathText;
        return std::nullopt;
    }
    const TranslationTable& table = TranslationTable::builtIn();
    const std::optional<TextKey> known = table.find(result.messageKey);
    if (!known) return result.messageKey;  // a key without an entry shows as itself
    if (result.messageArgs.isEmpty()) return translator.translate(*known);
    std::vector<TextArg> args;
    for (auto it = result.messageArgs.cbegin(); it != result.messageArgs.cend(); ++it) args.push_back({it.key(), it.value()});
    return translator.translateWith(*known, std::span<const TextArg>(args));
}

void showFileExportedToast(ExportPageView& page, const FileExportResult& result)
{
    const AppTranslator translator = AppTranslator::of(&page);
    const QStringList paths = result.pathText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString name = paths.isEmpty() ? QString() : fileBaseName(paths.back());
    page.showMessage(ExportMessage{ExportMessageKind::success, QStringLiteral("export.success"), translator.translate("export.success"),
                                   translator.translate("export.fileExported") + QStringLiteral(": ") + name,
                                   std::chrono::milliseconds(3000), true});
}

}  // namespace nuvra
