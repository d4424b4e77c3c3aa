/*
 * Starts a private X server as a child process in the constructor, reads the display number it
 * reports through a pipe, and stops and reaps it in the destructor. A failed start leaves the
 * display empty and the error text set.
 */
#include "x11/private_xvfb.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvra::test {

PrivateXvfb::PrivateXvfb()
{
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = QStringLiteral("pipe failed");
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        // Descriptor 3 is the one named to -displayfd. If the write end already is 3, closing it
        // here would lose it.
        if (fds[1] != 3) {
            ::dup2(fds[1], 3);
            ::close(fds[1]);
        }
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        error_ = QStringLiteral("fork failed");
        return;
    }
    // The server writes its display number once it accepts connections.
    QByteArray number;
    pollfd wait{fds[0], POLLIN, 0};
    // A read may bring part of the number, so reading goes on to the newline: "99\n" becomes
    // ":99".
    while (!number.endsWith('\n')) {
        const int ready = ::poll(&wait, 1, 30000);
        if (ready <= 0) {
            error_ = QStringLiteral("Xvfb did not report a display");
            break;
        }
        char buffer[16];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            error_ = QStringLiteral("Xvfb ended before reporting a display (is it installed?)");
            break;
        }
        number.append(buffer, got);
    }
    ::close(fds[0]);
    if (number.endsWith('\n'))
        display_ = ":" + number.trimmed();
}

PrivateXvfb::~PrivateXvfb()
{
    // With -1, kill() would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace nuvra::test
