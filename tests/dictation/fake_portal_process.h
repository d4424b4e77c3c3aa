#pragma once

#include "platform/private_session_bus.h"
#include "support/test_support.h"

#include "support/child_process.h"
#include <QProcessEnvironment>
#include <QStringList>

namespace nuvra {

// The fake portal program on a private bus; its report lines are collected, stdin plays the desktop.
class FakePortal {
public:
    FakePortal(const test::PrivateSessionBus& bus, const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral(NUVRA_FAKE_PORTAL), arguments);
        ready = test::waitUntil([&] {
            return std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(u"ready "); });
        });
    }
    ~FakePortal()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // Every line the fake wrote before it answered our last call: a round trip over its stdin,
    // whose answer comes after them on the same pipe.
    bool has(const QString& prefix) { return !matching(prefix).isEmpty(); }
    QStringList matching(const QString& prefix)
    {
        if (process.state() == QProcess::Running)
            command(QStringLiteral("sync"));
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(prefix))
                out << line;
        }
        return out;
    }
    bool command(const QString& line)
    {
        const QString done = QStringLiteral("done ") + line;
        const qsizetype before = lines.count(done);
        process.write((line + u'\n').toUtf8());
        return test::waitUntil([&] { return lines.count(done) > before; });
    }

    test::ChildProcess process;
    QStringList lines;
    bool ready = false;
};

}  // namespace nuvra
