#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

// The action types the editor offers, in the order of its type picker.
struct AutomationActionCatalogEntry {
    QString type;
    QString displayName;
    bool targetRequired = false;
    QStringList parameters;
    std::map<QString, qint64> defaults;
};

class AutomationActionCatalog {
public:
    static const std::vector<AutomationActionCatalogEntry>& entries();
    static const AutomationActionCatalogEntry* find(const QString& type);
    static bool isNumericParameter(const QString& name);
    static QString parameterLabel(const QString& name);
};

struct SendKeyChoice {
    QString name;
    qint64 code = 0;
};
// The keys the key picker offers, in its order.
const std::vector<SendKeyChoice>& SendKeyChoices();
bool isSendKeyChoice(qint64 code);

}  // namespace nuvra
