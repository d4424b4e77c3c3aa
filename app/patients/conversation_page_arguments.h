#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace nuvra {

// What opens a conversation page: from the list an existing row, from an import the identifier
// read from the practice system (and an empty id for a patient still to be created).
struct ConversationPageArguments {
    QString initialPatientId;
    QString initialPatientName;  // stored (encrypted) form, or empty
    std::optional<QString> initialRawPatientIdentifier;
    std::optional<qint64> windowHandle;
    bool triggeredByHotkey = false;
    std::optional<QString> insuranceType;
    bool operator==(const ConversationPageArguments&) const = default;
};

inline const QString kConversationRoute = QStringLiteral("/conversation");

}  // namespace nuvra

Q_DECLARE_METATYPE(nuvra::ConversationPageArguments)
