#pragma once

#include "export/tomedo_code_batch.h"
#include "export/tomedo_native_bridge.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nuvra {

// The codes tomedo already holds from a send whose files could not be written, per patient and
// Schein: sending the record again must not bill them a second time.
class TomedoBookedCodes {
public:
    // Every code the result reports booked for this batch.
    void remember(const QString& patientId, const TomedoCodeBatch& batch, const TomedoBookingResult& result);
    // The batches without the codes already booked on their Schein; batches left empty are dropped.
    QList<TomedoCodeBatch> withoutBooked(const QString& patientId, const QList<TomedoCodeBatch>& batches) const;
    // The codes of the batches that are already booked, in the batches' order, each once.
    QStringList bookedAmong(const QString& patientId, const QList<TomedoCodeBatch>& batches) const;
    // Once the files went out the send is whole: a later send books afresh.
    void forget(const QString& patientId);

private:
    static QString keyOf(const QString& patientId, TomedoScheinTab tab);

    QHash<QString, QSet<QString>> booked_;
};

}  // namespace nuvra
