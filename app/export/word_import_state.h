#pragma once

#include "export/word_records.h"
#include "ui/state_holder.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace nuvra {

class GlobalProviderContainer;

namespace providers {
inline const QString wordImportState = QStringLiteral("wordImportState");
}

// The Word import that waits for its patient's conversation page. Every hand-over announces itself,
// even when it equals the one held, since the doctor pressed the hotkey again.
class WordImportState : public StateHolderBase {
    Q_OBJECT
public:
    using StateHolderBase::StateHolderBase;

    static WordImportState* of(GlobalProviderContainer& container);

    const std::optional<PendingWordImport>& value() const { return pending_; }
    void set(PendingWordImport pending);
    void clear();

    // Takes the import out when it belongs to the page's patient: the same id, or, when the import
    // has no id, an identifier whose normalised lower-case form equals one of the page's names.
    std::optional<PendingWordImport> takeForPatient(const std::optional<QString>& patientId,
                                                    const QStringList& patientNames,
                                                    const std::function<QString(const QString&)>& normalize);

private:
    std::optional<PendingWordImport> pending_;
};

}  // namespace nuvra
