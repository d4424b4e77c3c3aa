#include "export/tomedo_booked_codes.h"

namespace nuvra {

QString TomedoBookedCodes::keyOf(const QString& patientId, TomedoScheinTab tab)
{
    return patientId + QLatin1Char('\n') + enumName(tab);
}

void TomedoBookedCodes::remember(const QString& patientId, const TomedoCodeBatch& batch, const TomedoBookingResult& result)
{
    const QStringList booked = result.bookedCodes();
    if (booked.isEmpty()) return;
    QSet<QString>& held = booked_[keyOf(patientId, batch.tab)];
    for (const QStringList* group : {&batch.codes, &batch.icdCodes})
        for (const QString& code : *group)
            if (booked.contains(code)) held.insert(code);
}

QList<TomedoCodeBatch> TomedoBookedCodes::withoutBooked(const QString& patientId, const QList<TomedoCodeBatch>& batches) const
{
    QList<TomedoCodeBatch> left;
    for (const TomedoCodeBatch& batch : batches) {
        const auto held = booked_.constFind(keyOf(patientId, batch.tab));
        if (held == booked_.cend()) {
            left << batch;
            continue;
        }
        TomedoCodeBatch rest{batch.tab, {}, {}};
        for (const QString& code : batch.codes)
            if (!held->contains(code)) rest.codes << code;
        for (const QString& code : batch.icdCodes)
            if (!held->contains(code)) rest.icdCodes << code;
        if (!rest.isEmpty()) left << rest;
    }
    return left;
}

QStringList TomedoBookedCodes::bookedAmong(const QString& patientId, const QList<TomedoCodeBatch>& batches) const
{
    QStringList codes;
    for (const TomedoCodeBatch& batch : batches) {
        const auto held = booked_.constFind(keyOf(patientId, batch.tab));
        if (held == booked_.cend()) continue;
        for (const QStringList* group : {&batch.codes, &batch.icdCodes})
            for (const QString& code : *group)
                if (held->contains(code) && !codes.contains(code)) codes << code;
    }
    return codes;
}

void TomedoBookedCodes::forget(const QString& patientId)
{
    for (auto it = booked_.begin(); it != booked_.end();) {
        if (it.key().startsWith(patientId + QLatin1Char('\n'))) {
            it = booked_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace nuvra
