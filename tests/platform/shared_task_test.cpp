#include "platform/shared_task.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

namespace nuvra {
namespace {

class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

QCoro::Task<QString> gatedWork(Gate* gate, int* runs)
{
    ++*runs;
    co_await qCoro(gate, &Gate::opened);
    co_return QStringLiteral("result");
}

QCoro::Task<void> collect(SharedTask<QString> task, QStringList* seen)
{
    seen->append(co_await task.wait());
}

TEST(SharedTaskTest, EveryWaiterGetsTheWholeResult)
{
    Gate gate;
    int runs = 0;
    const auto task = SharedTask<QString>::start([&] { return gatedWork(&gate, &runs); });
    QStringList seen;
    auto first = collect(task, &seen);
    auto second = collect(task, &seen);
    EXPECT_FALSE(task.isFinished());
    emit gate.opened();
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    // Waiters after the end read the kept result, which earlier waiters must not have moved away.
    EXPECT_EQ(test::await(task.wait()), "result");
    EXPECT_EQ(test::await(task.wait()), "result");
    EXPECT_EQ(seen, (QStringList{"result", "result"}));
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace nuvra

#include "shared_task_test.moc"
