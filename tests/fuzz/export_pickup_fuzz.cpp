// The export pick-up state with arbitrary stored texts, restored as at start. Only confirmations
// within their lifetime and watches whose files are gone come back, as picked up; what the restore
// stores again restores to the same statuses.
#include "export/export_pickup_notifier.h"
#include "platform/preferences.h"

#include <QHash>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr qint64 kNow = 1'767'225'600'000;  // 2026-01-01, in milliseconds

ExportPickupStatuses restored(const std::shared_ptr<Preferences>& preferences)
{
    ExportPickupNotifier::Options options;
    options.preferences = preferences;
    options.now = [] { return kNow; };
    // Half of the named files are still in the export folder.
    options.fileExists = [](const QString& path) { return qHash(path) % 2 == 0; };
    ExportPickupNotifier notifier(std::move(options));
    const ExportPickupStatuses statuses = notifier.value();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        check(it.value() == ExportPickupStatus::pickedUp);
    check(!notifier.isWatching(statuses.isEmpty() ? QString() : statuses.firstKey()));
    notifier.dispose();
    return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The input once as both lists, once cut in two at its first line break.
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    const std::pair<QString, QString> lists[] = {
        {text, text}, {cut < 0 ? text : text.left(cut), cut < 0 ? QString() : text.mid(cut + 1)}};
    for (const auto& [confirmations, pending] : lists) {
        auto preferences = std::make_shared<InMemoryPreferences>(
            Preferences::Values{{QString::fromLatin1(ExportPickupNotifier::kConfirmationsKey), confirmations},
                                {QString::fromLatin1(ExportPickupNotifier::kPendingKey), pending}});
        const ExportPickupStatuses first = restored(preferences);
        check(restored(preferences) == first);
    }
    return 0;
}
