#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

namespace nuvra::host {

// A handle of one element of another program's accessibility tree; 0 is none.
struct AxRef {
    quint64 id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const AxRef&) const = default;
};

// The value of an attribute: a text, an integer, a flag, an element or a list of elements.
using AxValue = std::variant<QString, qint64, bool, AxRef, QList<AxRef>>;

// The system's accessibility interface and synthetic key events, as the booking uses them. Every
// call may come from the booking worker.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process may read and drive other programs; `prompt` asks the user to allow it.
    virtual bool isProcessTrusted(bool prompt) = 0;
    // Process ids of the running applications with this bundle id, first launched first.
    virtual QList<qint64> runningApplications(const QString& bundleId) = 0;
    virtual AxRef applicationElement(qint64 pid) = 0;
    // None when the attribute cannot be read.
    virtual std::optional<AxValue> attribute(AxRef element, const QString& name) = 0;
    virtual bool setAttribute(AxRef element, const QString& name, const AxValue& value) = 0;
    virtual bool performAction(AxRef element, const QString& action) = 0;
    // One key event to the process; `text` is the character it carries (empty for plain keys).
    virtual void postKey(qint64 pid, int keyCode, bool down, bool command, const QString& text) = 0;
};

// Every wait of the booking goes through this, so that tests can run it on a virtual clock.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual qint64 nowMs() = 0;
    virtual void sleepMs(qint64 ms) = 0;
};

// Blocks the calling thread.
class SystemWaitClock final : public WaitClock {
public:
    qint64 nowMs() override;
    void sleepMs(qint64 ms) override;
};

// Time moves only when someone sleeps; a sleep returns at once.
class VirtualWaitClock final : public WaitClock {
public:
    qint64 nowMs() override { return now_.load(); }
    void sleepMs(qint64 ms) override
    {
        if (ms > 0) now_.fetch_add(ms);
    }
    void advance(qint64 ms) { sleepMs(ms); }

private:
    std::atomic<qint64> now_{0};
};

// This platform has no accessibility interface for other programs: the process counts as trusted
// and no tomedo runs.
class UnavailableAccessibility final : public Accessibility {
public:
    bool isProcessTrusted(bool) override { return true; }
    QList<qint64> runningApplications(const QString&) override { return {}; }
    AxRef applicationElement(qint64) override { return {}; }
    std::optional<AxValue> attribute(AxRef, const QString&) override { return std::nullopt; }
    bool setAttribute(AxRef, const QString&, const AxValue&) override { return false; }
    bool performAction(AxRef, const QString&) override { return false; }
    void postKey(qint64, int, bool, bool, const QString&) override {}
};

}  // namespace nuvra::host
