#include "platform/http_client.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleMock(&argc, argv);
    // Log lines are captured by the tests that look for them; the rest only clutters the output.
    nuvra::setLogSink([](const QString& line) {
        if (qEnvironmentVariableIsSet("NUVRA_TEST_LOG")) {
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        }
    });
    QApplication app(argc, argv);
    nuvra::test::installStrictTexts();
    const int result = RUN_ALL_TESTS();
    // As the app's shut-down does: what the tests left waiting for an answer ends now, cancelled,
    // so that nothing stays suspended when the process ends.
    nuvra::test::endPendingWork();
    return result;
}
