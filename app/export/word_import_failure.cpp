#include "export/word_import_failure.h"

#include "export/word_records.h"
#include "ui/app_translator.h"
#include "ui/route_table.h"
#include "ui/toast.h"

namespace nuvra {

void showWordImportFailure(const QString& code)
{
    Navigator* navigator = appNavigator();
    if (navigator == nullptr) {
        return;
    }
    const AppTranslator tr = AppTranslator::of(navigator);
    showToast(navigator, Toast{ToastKind::error, tr.translate("wordCom.importErrorTitle"),
                               tr.translate(wordImportFailureMessageKey(code)), std::chrono::milliseconds(4000),
                               ToastEntrance::fromTop});
}

}  // namespace nuvra
