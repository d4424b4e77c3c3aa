#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace nuvra::test {

// An Xvfb of our own on a display number it picks itself (-displayfd), ended with the object.
class PrivateXvfb {
public:
    PrivateXvfb();
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", or empty when the server did not start (with the reason).
    QByteArray display() const { return display_; }
    QString error() const { return error_; }

private:
    pid_t pid_ = -1;
    QByteArray display_;
    QString error_;
};

}  // namespace nuvra::test
