/*
 * Wraps the socket calls the debug servers share: listen, accept, wait for input and close. Only
 * setting up the listener throws; the others report through their results.
 */
#include "emu/debug/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {

Listener listen_on_loopback(uint16_t port, int backlog)
{
    Listener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) {
        throw LoopbackError(std::string("cannot open a socket: ") + std::strerror(errno));
    }
    const int yes = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    socklen_t length = sizeof address;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, backlog) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is built before the close, which may overwrite errno.
        const std::string why = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listener.fd);
        throw LoopbackError(why);
    }
    // getsockname has replaced the requested port in the address by the bound one, so a request
    // for port 0 yields the port the system chose.
    listener.port = ntohs(address.sin_port);
    return listener;
}

int accept_client(int listener)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    return fd;
}

bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    // A poll that fails, or is interrupted by a signal, counts as not readable.
    return ::poll(&p, 1, timeout_ms) > 0;
}

void close_socket(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        // With the descriptor at -1, closing again does nothing.
        fd = -1;
    }
}

}  // namespace emu
