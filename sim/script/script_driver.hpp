// Carries out a script on a running board: each command at its virtual time, from events on the
// board's clock, while the firmware runs. At the end of the script it stops the run, unless a
// person goes on playing (a window is open).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/script/script.hpp"
#include "vboard/bus/board.hpp"

namespace sim {

// How often `idle` looks at the screen (how long it waits at most is the script's IDLE_LIMIT_MS).
constexpr uint64_t IDLE_POLL_MS = 5;
// How often a script held at its start looks whether it may begin.
constexpr uint64_t START_POLL_MS = 10;

enum class AtScriptEnd : uint8_t { stop_run, go_on };

class ScriptDriver {
public:
    ScriptDriver(vboard::Board& board, Script script, std::function<void(const std::string&)> say,
                 AtScriptEnd at_end = AtScriptEnd::stop_run);

    // Called before every command, however many fall at one virtual time: it may end the run
    // (throw vboard::StopRun), as Ctrl-C does.
    void before_each_command(std::function<void()> look) { before_command_ = std::move(look); }

    // Called with a line for each file as soon as it is written ("wrote NAME", and a shot's
    // note when its name does not say PNG), so a long script tells its progress (not through
    // `say`, whose lines a fault-loop watch may hold back).
    void tell_written(std::function<void(const std::string&)> told) { told_written_ = std::move(told); }
    // Shots drawn this many times larger (dumps stay the panel's bytes).
    void scale_shots(unsigned scale) { shot_scale_ = scale; }

    // The first command waits, on the board's clock, until `ready` says true: a program driving
    // the run (a test) holds the script until what it waits for has happened, however long that
    // takes in the board's time.
    void start_when(std::function<bool()> ready) { ready_ = std::move(ready); }
    // Schedules the first command now (or once `ready`); the run then goes on by itself.
    void start();

    [[nodiscard]] bool finished() const { return finished_; }
    // A command could not do its work (a file not written, an idle that never settled).
    [[nodiscard]] bool failed() const { return failed_; }
    [[nodiscard]] const std::vector<std::string>& written() const { return written_; }

private:
    void run_from(std::size_t index);
    void after(uint64_t ms, std::size_t next);
    void begin_when_ready();
    // An `idle` being waited out: since when the picture has stayed the same.
    struct IdleWatch {
        std::size_t index;
        uint64_t quiet_since_ms;
        uint64_t started_ms;
        uint64_t last_hash;
    };
    [[nodiscard]] bool idle_settled(const IdleWatch& watch);
    void poll_idle(IdleWatch watch);
    [[nodiscard]] uint64_t screen_hash() const;
    void shot(const Command& c);
    void dump(const Command& c);
    void fail(const Command& c, const std::string& why);
    void written(const Command& c, const std::string& note);
    [[nodiscard]] uint64_t now_ms() const;

    vboard::Board& board_;
    Script script_;
    std::function<void(const std::string&)> say_;
    AtScriptEnd at_end_;
    std::function<void()> before_command_;
    std::function<bool()> ready_;
    std::function<void(const std::string&)> told_written_;
    unsigned shot_scale_ = 1;
    bool finished_ = false;
    bool failed_ = false;
    std::vector<std::string> written_;
};

}  // namespace sim
