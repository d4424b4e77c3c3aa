#include "platform/system_command.h"

#include "platform/pending_work.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QTimer>

using namespace nuvra;
using namespace nuvra::test;

namespace {

TEST(SystemCommandIntegrationTest, ArgumentsReachTheProgramAsTheyAre)
{
    const SystemCommandResult result =
        await(SystemCommand::run(QStringLiteral("printf"), {QStringLiteral("[%s]"), QStringLiteral("a; rm -rf x $(id) `id`")}));
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, QByteArray("[a; rm -rf x $(id) `id`]"));
}

TEST(SystemCommandIntegrationTest, FailuresAreTold)
{
    SystemCommandResult result = await(SystemCommand::run(QStringLiteral("nuvra-no-such-program"), {}));
    EXPECT_EQ(result.failure, SystemCommandResult::Failure::notStarted);
    result = await(SystemCommand::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}));
    EXPECT_EQ(result.failure, SystemCommandResult::Failure::none);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.succeeded());
    result = await(SystemCommand::run(QStringLiteral("sleep"), {QStringLiteral("5")}, std::chrono::milliseconds(100)));
    EXPECT_EQ(result.failure, SystemCommandResult::Failure::timedOut);
}

// A caller suspended on a program that is still running when the process ends must be resumed,
// or its frame and the program's handles are never freed.
TEST(SystemCommandIntegrationTest, CancellingEndsTheProgramAndResumesTheCaller)
{
    QTimer::singleShot(50, [] { PendingWork::cancelAll(); });
    const SystemCommandResult result = await(SystemCommand::run(QStringLiteral("sleep"), {QStringLiteral("30")}));
    EXPECT_EQ(result.failure, SystemCommandResult::Failure::cancelled);
    EXPECT_FALSE(result.succeeded());
}

}  // namespace
