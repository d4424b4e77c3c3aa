#include "platform/shared_task.h"

#include "support/test_support.h"

#include <QString>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

QCoro::Task<QString> slowText(int* runs)
{
    ++*runs;
    co_await QCoro::sleepFor(2ms);
    co_return QStringLiteral("shared result");
}

QCoro::Task<QString> waitFor(SharedTask<QString> task)
{
    co_return co_await task.wait();
}

TEST(SharedTaskTest, EveryWaiterGetsTheWholeResultOfOneRun)
{
    int runs = 0;
    auto task = SharedTask<QString>::start([&runs] { return slowText(&runs); });
    auto early1 = waitFor(task);
    auto early2 = waitFor(task);
    EXPECT_EQ(test::await(std::move(early1)), QStringLiteral("shared result"));
    EXPECT_EQ(test::await(std::move(early2)), QStringLiteral("shared result"));
    ASSERT_TRUE(task.isFinished());
    // Waiters after the end read the kept result again, not a moved-from one.
    EXPECT_EQ(test::await(waitFor(task)), QStringLiteral("shared result"));
    EXPECT_EQ(test::await(waitFor(task)), QStringLiteral("shared result"));
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace nuvra
