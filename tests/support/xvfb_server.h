#pragma once

#include "support/child_process.h"
#include <QString>

#include <memory>

namespace nuvra::test {

// A private X server for one test: Xvfb picks a free display itself and names it on its standard
// output. A missing Xvfb fails the test that needs it; it never skips. Ends the server on every path.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return !display_.isEmpty(); }
    QString error() const { return error_; }
    // ":N".
    QString display() const { return display_; }
    // The environment for a child on this server, with the xcb platform.
    QProcessEnvironment environment() const;

private:
    std::unique_ptr<ChildProcess> process_;
    QString display_;
    QString error_;
};

}  // namespace nuvra::test
