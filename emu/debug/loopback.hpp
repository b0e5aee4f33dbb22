// TCP on 127.0.0.1 only, for the debug servers: a debugger on another machine can never reach
// the emulated board.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace emu {

// The one error of the debug servers' connections: a port that cannot be listened on, a client
// that cannot be taken.
struct LoopbackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A listening socket on 127.0.0.1:`port` (0: any free port), and the port it has.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
};
// Throws LoopbackError naming the address.
Listener listen_on_loopback(uint16_t port, int backlog);

// The next client; its small exchanges are not held back (TCP_NODELAY). -1 when there is none
// to take.
int accept_client(int listener);

// Whether `fd` has something to read (or has closed) within `timeout_ms` (0: now, -1: for ever).
bool readable(int fd, int timeout_ms);

void close_socket(int& fd);

}  // namespace emu
