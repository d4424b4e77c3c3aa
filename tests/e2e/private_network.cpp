#include "e2e/private_network.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvra::test {

QString enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        return QStringLiteral("no network namespace of its own (needs CAP_NET_ADMIN): ") +
               QString::fromLocal8Bit(std::strerror(errno));
    }
    // A new namespace starts with its loopback down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return QStringLiteral("no socket: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString error;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = QStringLiteral("loopback not found: ") + QString::fromLocal8Bit(std::strerror(errno));
    } else {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            error = QStringLiteral("loopback not brought up: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ::close(fd);
    return error;
}

}  // namespace nuvra::test
