#include "export/documentation_export_service.h"

#include "platform/log.h"
#include "platform/pending_work.h"

#include <QFileInfo>
#include <QElapsedTimer>

#include <algorithm>

namespace nuvra {

std::shared_ptr<TomedoNativeBridge> DocumentationExportService::tomedoBridge()
{
    if (!options_.tomedo) options_.tomedo = std::make_shared<TomedoNativeBridge>();
    return options_.tomedo;
}

QCoro::Task<TomedoBookingResult> DocumentationExportService::bookTomedoCodes(QList<TomedoCodeBatch> batches, QString patientId,
                                                                             TomedoNativeTiming timing,
                                                                             std::chrono::milliseconds recordWait,
                                                                             TomedoBatchBooked onBatch)
{
    const std::shared_ptr<TomedoNativeBridge> bridge = tomedoBridge();
    if (batches.isEmpty()) co_return TomedoBookingResult::nothingToBook();
    const std::optional<bool> permitted = co_await bridge->hasAccessibilityPermission();
    // A host that cannot be asked is no missing permission: nothing to prompt for.
    if (!permitted) co_return TomedoBookingResult::channelError();
    if (!*permitted) {
        co_await bridge->requestAccessibilityPermission();
        co_return TomedoBookingResult::noPermission();
    }
    std::optional<TomedoBookingResult> accumulated;
    for (const TomedoCodeBatch& batch : batches) {
        const TomedoBookingResult booked = co_await bridge->bookCodes(batch, patientId, timing, recordWait);
        if (onBatch) onBatch(batch, booked);
        accumulated = accumulated ? TomedoBookingResult::merge(*accumulated, booked) : booked;
        // Nothing booked at all: the next batch would meet the same obstacle.
        if (!booked.ok && booked.results.isEmpty()) break;
    }
    co_return *accumulated;
}

QCoro::Task<void> DocumentationExportService::waitForTomedoConsumption(QStringList paths)
{
    if (paths.isEmpty()) co_return;
    const TomedoWaits waits = options_.tomedoWaits;
    const auto exists = waits.fileExists ? waits.fileExists : [](const QString& path) { return QFileInfo::exists(path); };
    QElapsedTimer elapsed;
    elapsed.start();
    bool consumed = false;
    QObject owner;
    while (true) {
        consumed = std::none_of(paths.cbegin(), paths.cend(), exists);
        if (consumed || elapsed.elapsed() >= waits.consumption.count()) break;
        if (!co_await PendingWork::sleep(&owner, waits.consumptionPoll)) co_return;
    }
    log(QStringLiteral("[tomedo native] import of %1 file(s) %2")
            .arg(QString::number(paths.size()),
                 consumed ? QStringLiteral("consumed")
                          : QStringLiteral("NOT consumed within %1 ms").arg(waits.consumption.count())));
    if (consumed) co_await PendingWork::sleep(&owner, waits.afterConsumption);
}

QCoro::Task<DocumentationExportService::WriteResult> DocumentationExportService::exportToTomedoNative(
    QList<TomedoCodeBatch> batches, QString patientId, TomedoNativeTiming timing, TomedoFileWriter writer)
{
    const TomedoWaits waits = options_.tomedoWaits;
    // Codes an earlier send of this record booked before its files failed are in tomedo already.
    const QStringList earlier = tomedoBooked_.bookedAmong(patientId, batches);
    const QList<TomedoCodeBatch> toBook = tomedoBooked_.withoutBooked(patientId, batches);
    if (!earlier.isEmpty())
        log(QStringLiteral("[tomedo native] %1 code(s) booked before the files failed are not booked again: %2")
                .arg(QString::number(earlier.size()), earlier.join(QStringLiteral(", "))));
    const auto withEarlier = [&earlier](const TomedoBookingResult& booked) {
        if (earlier.isEmpty()) return booked;
        TomedoBookingResult held = TomedoBookingResult::nothingToBook();
        for (const QString& code : earlier) held.results.append({code, QStringLiteral("booked")});
        return TomedoBookingResult::merge(held, booked);
    };
    // Kept as each batch is booked, so a send that ends anywhere after it still knows.
    const TomedoBatchBooked keep = [this, patientId](const TomedoCodeBatch& batch, const TomedoBookingResult& booked) {
        tomedoBooked_.remember(patientId, batch, booked);
    };
    TomedoBookingResult result = withEarlier(co_await bookTomedoCodes(toBook, patientId, timing, waits.firstRecordWait, keep));
    const bool closed = result.failure == QStringLiteral("noKartei");
    std::expected<QStringList, AppError> written;
    if (closed) {
        log(QStringLiteral("[tomedo native] no Kartei open, files first"));
        // tomedo opens the record when it takes the first file; the rest follow once it has.
        const AfterFirstFileHook afterFirst = [this](QString firstPath) { return waitForTomedoConsumption(QStringList{firstPath}); };
        written = co_await writer(afterFirst);
    } else {
        written = co_await writer({});
    }
    if (!written) {
        const QStringList booked = tomedoBooked_.bookedAmong(patientId, batches);
        if (booked.isEmpty()) co_return std::unexpected(written.error());
        const QString codes = booked.join(QStringLiteral(", "));
        log(QStringLiteral("[tomedo native] files not written after %1 code(s) were booked: %2").arg(QString::number(booked.size()), codes));
        // Not a plain error: the doctor must learn what tomedo already holds.
        co_return FileExportResult::refused(QStringLiteral("tomedo: files not written, booked: ") + codes,
                                            QStringLiteral("export.tomedo.filesNotWritten"),
                                            {{QStringLiteral("codes"), codes}, {QStringLiteral("error"), written.error().message}});
    }
    if (closed && !written->isEmpty()) {
        co_await waitForTomedoConsumption(*written);
        result = withEarlier(co_await bookTomedoCodes(toBook, patientId, timing, waits.recordWait, keep));
    }
    tomedoBooked_.forget(patientId);
    co_return tomedoResultMessage(allBatchCodes(batches), result, *written);
}

FileExportResult DocumentationExportService::tomedoResultMessage(const QStringList& allCodes, const TomedoBookingResult& result,
                                                                 const QStringList& written)
{
    const QString pathText = written.join(QLatin1Char('\n'));
    if (result.ok) {
        FileExportResult booked = FileExportResult::written(pathText);
        booked.messageKey = QStringLiteral("export.tomedo.codesBooked");
        booked.messageArgs = {{QStringLiteral("count"), QString::number(allCodes.size())}};
        return booked;
    }
    QStringList notBooked;
    if (result.results.isEmpty()) {
        notBooked = allCodes;
    } else {
        notBooked = result.unbookedCodes();
        for (const QString& code : allCodes)
            if (!result.statusOf(code)) notBooked << code;
    }
    const QString failure = result.failure.value_or(QString());
    QString key = QStringLiteral("export.tomedo.codesNotBooked");
    if (failure == u"noPermission") key = QStringLiteral("export.tomedo.noPermission");
    else if (failure == u"tomedoNotRunning") key = QStringLiteral("export.tomedo.notRunning");
    else if (failure == u"noKartei") key = QStringLiteral("export.tomedo.noKartei");
    else if (failure == u"noTab") key = QStringLiteral("export.tomedo.noSchein");
    const qsizetype bookedCount = result.bookedCodes().size();
    // Nothing written and nothing booked: nothing reached tomedo.
    const bool nothingWent = written.isEmpty() && bookedCount == 0;
    FileExportResult outcome = nothingWent ? FileExportResult::refused(QString()) : FileExportResult::written(pathText);
    outcome.message = QStringLiteral("tomedo: codes not booked (") + failure + QStringLiteral("): ") + notBooked.join(QStringLiteral(", "));
    outcome.messageKey = nothingWent ? QStringLiteral("export.tomedo.nothingSent") : key;
    outcome.messageArgs = {{QStringLiteral("codes"), notBooked.join(QStringLiteral(", "))},
                           {QStringLiteral("booked"), QString::number(bookedCount)},
                           {QStringLiteral("total"), QString::number(allCodes.size())}};
    return outcome;
}

}  // namespace nuvra
