/*
 * Plays an exported file's life through ExportPickupNotifier: tracked, polled while it lies on
 * disk, then picked up or timed out, with the outcome kept in preferences. The fixture supplies
 * the clock and the file check, so a test moves time by changing now and takes a file away by
 * editing files, while polling runs in real time at 5 ms. After such a change a test has to let
 * polls run, with spinFor to show that nothing happens or waitUntil to await a status. Notifiers
 * made by one fixture share its preferences, so a second make() acts as a restart.
 */
#include "export/export_pickup_notifier.h"
#include "platform/global_provider_container.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

// In milliseconds like now. The first factor is 64-bit so that 31 * kDay, 2,678,400,000, does not
// overflow a 32-bit int.
constexpr qint64 kDay = 24LL * 3600 * 1000;

class ExportPickupTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    qint64 now = 1'800'000'000'000;
    QSet<QString> files;

    std::unique_ptr<ExportPickupNotifier> make()
    {
        ExportPickupNotifier::Options options;
        options.preferences = preferences;
        options.pollInterval = 5ms;
        // Both callbacks read the fixture when they are called, so later changes to now and files
        // reach a notifier that already exists. They hold a bare pointer to the fixture, which
        // must outlive the notifier.
        options.now = [this] { return now; };
        options.fileExists = [this](const QString& path) { return files.contains(path); };
        return std::make_unique<ExportPickupNotifier>(std::move(options));
    }

    // A missing key and unparsable text both come back as an empty object, so a comparison with
    // json::Object{} cannot tell them from a stored {}.
    json::Object stored(const char* key)
    {
        return json::parseObject(preferences->getString(key).value_or("{}").toUtf8()).value_or(json::Object{});
    }

    // ASSERT_TRUE needs a void function, and a failure here leaves only this helper, not the
    // calling test.
    void store(const char* key, const QString& text) { ASSERT_TRUE(preferences->setString(key, text).has_value()); }
};

std::optional<ExportPickupStatus> statusOf(const ExportPickupNotifier& notifier, const QString& patientId)
{
    const auto it = notifier.value().find(patientId);
    if (it == notifier.value().end()) return std::nullopt;
    return *it;
}

TEST_F(ExportPickupTest, FileTakenInIsPickedUpAndConfirmed)
{
    files << "/export/NUVRA.gdt";
    auto notifier = make();
    int changes = 0;
    QObject::connect(notifier.get(), &StateHolderBase::changed, [&] { ++changes; });
    notifier->track("/export/NUVRA.gdt", "p1");
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::waiting);
    EXPECT_EQ(stored("export_pickup_pending"), (json::Object{{"p1", "/export/NUVRA.gdt"}}));
    test::spinFor(20ms);
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::waiting) << "still there";
    files.clear();
    // No poll can run between these two lines, so the confirmation carries the moved time and not
    // the time of track().
    now += 3000;
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(*notifier, "p1") == ExportPickupStatus::pickedUp; }));
    EXPECT_FALSE(notifier->isWatching("p1"));
    EXPECT_EQ(stored("export_pickup_confirmations"), (json::Object{{"p1", now}}));
    EXPECT_EQ(stored("export_pickup_pending"), json::Object{});
    // One change for waiting and one for picked up. Polls that find the file still there announce
    // nothing.
    EXPECT_EQ(changes, 2);
}

TEST_F(ExportPickupTest, FileLeftInPlaceTimesOutAndStaysPending)
{
    files << "/export/NUVRA.gdt";
    auto notifier = make();
    notifier->track("/export/NUVRA.gdt", "p1");
    // At 179 s the file is still waited for, and the 2 s added below make 181 s, so the limit lies
    // between the two.
    now += 179'000;
    test::spinFor(20ms);
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::waiting);
    now += 2'000;
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(*notifier, "p1") == ExportPickupStatus::timedOut; }));
    EXPECT_FALSE(notifier->isWatching("p1"));
    EXPECT_EQ(stored("export_pickup_pending"), (json::Object{{"p1", "/export/NUVRA.gdt"}}));

    // The next start settles it: still there gives no status, gone gives a confirmation.
    EXPECT_EQ(statusOf(*make(), "p1"), std::nullopt);
    EXPECT_EQ(stored("export_pickup_pending"), json::Object{});
    // The start above emptied the pending list, so the entry is written back to play the other
    // outcome.
    store("export_pickup_pending", R"({"p1":"/export/NUVRA.gdt"})");
    files.clear();
    EXPECT_EQ(statusOf(*make(), "p1"), ExportPickupStatus::pickedUp);
    EXPECT_EQ(stored("export_pickup_confirmations"), (json::Object{{"p1", now}}));
}

TEST_F(ExportPickupTest, RestoreKeepsRecentConfirmationsInEveryReadableForm)
{
    // Ages of one and two days are kept, as a number or as a string of digits. The entry of 31
    // days goes, and so do the word, the fraction and the list.
    store("export_pickup_confirmations",
          QStringLiteral(R"({"recent":%1,"digits":"%2","old":%3,"words":"gestern","fraction":1.5,"list":[1]})")
              .arg(now - kDay)
              .arg(now - 2 * kDay)
              .arg(now - 31 * kDay));
    store("export_pickup_pending", R"({"gone":"/export/a.gdt","there":"/export/b.gdt","empty":""})");
    files << "/export/b.gdt";
    auto notifier = make();
    EXPECT_EQ(notifier->value(), (ExportPickupStatuses{{"recent", ExportPickupStatus::pickedUp},
                                                       {"digits", ExportPickupStatus::pickedUp},
                                                       {"gone", ExportPickupStatus::pickedUp}}));
    // The restore writes its result back: the digits have become a number, and "gone" is stamped
    // with the current time because its file was missing at the start.
    EXPECT_EQ(stored("export_pickup_confirmations"),
              (json::Object{{"digits", now - 2 * kDay}, {"gone", now}, {"recent", now - kDay}}));
    EXPECT_EQ(stored("export_pickup_pending"), json::Object{});
}

TEST_F(ExportPickupTest, UnreadableListsAreDropped)
{
    store("export_pickup_confirmations", "[1,2]");
    store("export_pickup_pending", "kein JSON");
    LogCapture logs;
    auto notifier = make();
    EXPECT_TRUE(notifier->value().isEmpty());
    EXPECT_TRUE(logs.contains("ExportPickupNotifier: restored 0 confirmations"));
}

TEST_F(ExportPickupTest, TrackingAgainWatchesOnlyTheNewFileAndDropsTheConfirmation)
{
    store("export_pickup_confirmations", QStringLiteral(R"({"p1":%1})").arg(now));
    files << "/export/first.gdt" << "/export/second.gdt";
    auto notifier = make();
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::pickedUp);
    notifier->track("/export/first.gdt", "p1");
    EXPECT_EQ(stored("export_pickup_confirmations"), json::Object{});
    notifier->track("/export/second.gdt", "p1");
    // The second track() replaced the watch on this file, so its disappearance must not confirm
    // p1.
    files.remove("/export/first.gdt");
    test::spinFor(30ms);
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::waiting);
    files.remove("/export/second.gdt");
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(*notifier, "p1") == ExportPickupStatus::pickedUp; }));
}

TEST_F(ExportPickupTest, SeveralFilesArePickedUpWhenNoneIsLeft)
{
    files << "/export/nuv2pvs.001" << "/export/nuv2pvs.002";
    auto notifier = make();
    notifier->track("/export/nuv2pvs.001\n/export/nuv2pvs.002", "p1");
    files.remove("/export/nuv2pvs.001");
    test::spinFor(30ms);
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::waiting);
    files.clear();
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(*notifier, "p1") == ExportPickupStatus::pickedUp; }));
}

TEST_F(ExportPickupTest, DisposeStopsEveryWatch)
{
    files << "/export/a.gdt";
    auto notifier = make();
    notifier->track("/export/a.gdt", "p1");
    notifier->track("/export/a.gdt", "p2");
    notifier->dispose();
    EXPECT_FALSE(notifier->isWatching("p1"));
    EXPECT_FALSE(notifier->isWatching("p2"));
    files.clear();
    test::spinFor(30ms);
    EXPECT_EQ(statusOf(*notifier, "p1"), ExportPickupStatus::waiting);
    notifier->track("/export/a.gdt", "p3");
    EXPECT_FALSE(notifier->isWatching("p3"));
}

TEST_F(ExportPickupTest, AFailedSaveIsLoggedAndTheWatchGoesOn)
{
    files << "/export/a.gdt";
    auto notifier = make();
    // Set after make(), so that the restore is over and the write that fails is the one made by
    // track().
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "disk full"});
    LogCapture logs;
    notifier->track("/export/a.gdt", "p1");
    EXPECT_TRUE(logs.contains("ExportPickupNotifier: persist failed: "));
    files.clear();
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(*notifier, "p1") == ExportPickupStatus::pickedUp; }));
}

TEST_F(ExportPickupTest, LivesInTheContainerUntilItIsDisposed)
{
    // The fixture's clock and file check are not passed to registerIn, so this path must be one
    // that does not exist on the test machine.
    store("export_pickup_pending", R"({"p9":"/nowhere/NUVRA.gdt"})");
    GlobalProviderContainer container;
    ExportPickupNotifier::registerIn(container, preferences);
    ExportPickupNotifier* notifier = ExportPickupNotifier::of(container);
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(statusOf(*notifier, "p9"), ExportPickupStatus::pickedUp) << "restored at creation";
    EXPECT_EQ(ExportPickupNotifier::of(container), notifier);
    container.dispose();
}

}  // namespace
