#include "export/word_import_state.h"

#include "platform/global_provider_container.h"

namespace nuvra {

namespace {

const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::wordImportState, [](GlobalProviderContainer&) {
        return std::make_unique<WordImportState>();
    });
    return true;
}();

}  // namespace

WordImportState* WordImportState::of(GlobalProviderContainer& container)
{
    return container.read<WordImportState>(providers::wordImportState);
}

void WordImportState::set(PendingWordImport pending)
{
    pending_ = std::move(pending);
    emit changed();
}

void WordImportState::clear()
{
    if (pending_) {
        pending_.reset();
        emit changed();
    }
}

std::optional<PendingWordImport> WordImportState::takeForPatient(const std::optional<QString>& patientId,
                                                                 const QStringList& patientNames,
                                                                 const std::function<QString(const QString&)>& normalize)
{
    if (!pending_) {
        return std::nullopt;
    }
    bool belongs = false;
    if (!pending_->patientId.isEmpty()) {
        belongs = patientId && *patientId == pending_->patientId;
    } else {
        const auto key = [&](const QString& name) { return (normalize ? normalize(name) : name).trimmed().toLower(); };
        const QString identifier = key(pending_->candidate.patientIdentifier);
        belongs = !identifier.isEmpty()
                  && std::any_of(patientNames.begin(), patientNames.end(),
                                 [&](const QString& name) { return key(name) == identifier; });
    }
    if (!belongs) {
        return std::nullopt;
    }
    std::optional<PendingWordImport> taken = std::move(pending_);
    pending_.reset();
    emit changed();
    return taken;
}

}  // namespace nuvra
