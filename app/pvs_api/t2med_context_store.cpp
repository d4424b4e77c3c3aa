#include "pvs_api/t2med_context_store.h"

namespace nuvra {

T2medContextStore& T2medContextStore::instance()
{
    static T2medContextStore store;
    return store;
}

void T2medContextStore::store(const QString& patientId, const QJsonObject& context)
{
    contexts_[patientId] = context;
    last_ = context;
}

std::optional<QJsonObject> T2medContextStore::contextFor(const QString& patientId) const
{
    const auto it = contexts_.find(patientId);
    return it == contexts_.end() ? std::nullopt : std::optional<QJsonObject>(it->second);
}

void T2medContextStore::clear()
{
    contexts_.clear();
    last_.reset();
    clock_ = {};
}

}  // namespace nuvra
