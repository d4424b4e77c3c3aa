#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <map>

namespace nuvra {

// Where each ICD code of the live session came from, by code; emptied on a patient change.
class IcdProvenanceNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::map<QString, QJsonObject>& entries() const { return entries_; }
    void set(const QString& code, const QJsonObject& provenance);
    void clear();

signals:
    void changed();

private:
    std::map<QString, QJsonObject> entries_;
};

}  // namespace nuvra
