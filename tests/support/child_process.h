#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <optional>

namespace nuvra::test {

// The first sanitizer report in a program's output ("ERROR: LeakSanitizer", "ERROR: AddressSanitizer"
// or "runtime error:"), from its line on; nothing when the output holds none.
std::optional<QString> sanitizerReport(const QByteArray& output);

// A child program of a test. A sanitizer report the child writes fails the running test: a leak or
// an overflow in a fake or a probe would otherwise pass unseen, since a test rarely checks how its
// child ended. Standard error is always read here (sanitizers write there): a forwarded error
// channel is echoed to ours, otherwise it is kept for readAllStandardError(). Merged output is
// looked at without being consumed.
class ChildProcess : public QProcess {
public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override;

    void setProcessChannelMode(ProcessChannelMode mode);
    QByteArray readAllStandardError();
    // Fails the running test on a report (once) and tells whether there was one.
    bool checkSanitizerReport();

private:
    void takeError();
    void scan(QByteArray& tail, const QByteArray& bytes);

    bool echoError_ = false;
    bool merged_ = false;
    bool reported_ = false;
    QByteArray error_;
    QByteArray errorTail_;
    QByteArray outputTail_;
    QByteArray report_;
};

}  // namespace nuvra::test
