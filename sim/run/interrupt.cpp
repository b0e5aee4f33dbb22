#include "sim/run/interrupt.hpp"

#include <csignal>

#include "vboard/bus/stop_run.hpp"

namespace sim {

namespace {

volatile std::sig_atomic_t interrupted = 0;
struct sigaction before {};

void on_interrupt(int /*signal*/)
{
    interrupted = 1;
    // The next Ctrl-C is the default one again: a run that does not stop can still be ended.
    std::signal(SIGINT, SIG_DFL);
}

void look(vboard::Board& board)
{
    InterruptCatcher::stop_if_caught();
    board.clock().schedule_outside_at(board.now() + INTERRUPT_LOOK, [&board] { look(board); });
}

}  // namespace

InterruptCatcher::InterruptCatcher()
{
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before);
}

InterruptCatcher::~InterruptCatcher() { sigaction(SIGINT, &before, nullptr); }

bool InterruptCatcher::caught() { return interrupted != 0; }

void InterruptCatcher::stop_if_caught()
{
    if (interrupted != 0) {
        throw vboard::StopRun{};
    }
}

void InterruptCatcher::watch(vboard::Board& board)
{
    board.clock().schedule_outside_at(board.now() + INTERRUPT_LOOK, [&board] { look(board); });
}

}  // namespace sim
