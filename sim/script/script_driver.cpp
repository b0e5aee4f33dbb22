/*
 * Steps through a script from events on the board's clock. `run_from` carries out commands in a
 * loop for as long as they take no virtual time; `wait`, `tap` and an unsettled `idle` schedule
 * one event and return, and that event calls `run_from` again with the next index. So one chain of
 * events drives the script, and its place is held in the events. They capture `this`, so the
 * driver must stay alive and in place while one is pending.
 */
#include "sim/script/script_driver.hpp"

#include "vboard/bus/clock.hpp"
#include "vboard/bus/stop_run.hpp"
#include "sim/output/output_files.hpp"
#include "sim/output/picture_file.hpp"
#include "sim/output/printable.hpp"
#include "sim/probe/screen.hpp"

namespace sim {

namespace {

uint64_t picture_hash(const VisiblePicture& p)
{
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (uint8_t byte : p.rgb) {
        h = (h ^ byte) * 1099511628211ULL;
    }
    return h;
}

}  // namespace

ScriptDriver::ScriptDriver(vboard::Board& board, Script script, std::function<void(const std::string&)> say,
                           AtScriptEnd at_end)
    : board_(board), script_(std::move(script)), say_(std::move(say)), at_end_(at_end)
{
}

uint64_t ScriptDriver::now_ms() const { return board_.now() / vboard::PS_PER_MS; }

void ScriptDriver::start()
{
    board_.clock().schedule_outside_at(board_.now(), [this] { begin_when_ready(); });
}

void ScriptDriver::begin_when_ready()
{
    // With no `ready_` set the script begins at once; otherwise this event puts itself off by
    // START_POLL_MS until the answer is true.
    if (ready_ && !ready_()) {
        board_.clock().schedule_outside_at(board_.now() + START_POLL_MS * vboard::PS_PER_MS,
                                           [this] { begin_when_ready(); });
        return;
    }
    run_from(0);
}

void ScriptDriver::after(uint64_t ms, std::size_t next)
{
    board_.clock().schedule_outside_at(board_.now() + ms * vboard::PS_PER_MS, [this, next] { run_from(next); });
}

void ScriptDriver::run_from(std::size_t index)
{
    for (; index < script_.commands.size(); ++index) {
        // The reference stays good across the callbacks because the command list is not changed
        // once the driver is built.
        const Command& c = script_.commands[index];
        if (before_command_) {
            before_command_();
        }
        switch (c.op) {
        case Op::wait:
            after(c.ms, index + 1);
            return;
        case Op::press:
            for (auto b : c.buttons) {
                vboard::press(board_, b);
            }
            break;
        case Op::release:
            for (auto b : c.buttons) {
                vboard::release(board_, b);
            }
            break;
        // The next command starts only after the release: `tap LEFT 50` followed by `shot` takes
        // the picture 50 ms after the press.
        case Op::tap: {
            vboard::press(board_, c.buttons.front());
            const vboard::Button b = c.buttons.front();
            board_.clock().schedule_outside_at(board_.now() + c.ms * vboard::PS_PER_MS, [this, b, index] {
                vboard::release(board_, b);
                run_from(index + 1);
            });
            return;
        }
        case Op::idle: {
            if (c.ms == 0) {
                break;  // a picture is always still for no time at all
            }
            // A quiet time already met goes straight on in this loop: a script of many short
            // idles must not nest one call in the next.
            const IdleWatch watch{index, now_ms(), now_ms(), screen_hash()};
            if (!idle_settled(watch)) {
                poll_idle(watch);
                return;
            }
            break;
        }
        case Op::shot:
            shot(c);
            break;
        case Op::dump:
            dump(c);
            break;
        case Op::probe:
            c.probe();
            break;
        }
    }
    // Set before the throw, which leaves this function, so that `finished()` is already true when
    // the run has stopped.
    finished_ = true;
    if (at_end_ == AtScriptEnd::stop_run) {
        throw vboard::StopRun{};
    }
    if (!script_.commands.empty()) {
        say_("the script ran to its end at " + vboard::format_time(board_.now()));
    }
}

uint64_t ScriptDriver::screen_hash() const { return picture_hash(visible_picture(board_)); }

// True means the script may go on, not that the picture settled: reaching the limit also returns
// true, after `fail` has marked the run. The quiet time is tested first, so it wins when both are
// reached together.
bool ScriptDriver::idle_settled(const IdleWatch& watch)
{
    const Command& c = script_.commands[watch.index];
    const uint64_t now = now_ms();
    if (now - watch.quiet_since_ms >= c.ms) {
        return true;
    }
    if (now - watch.started_ms >= IDLE_LIMIT_MS) {
        fail(c, "the picture was still changing after " + std::to_string(IDLE_LIMIT_MS) + " ms");
        return true;
    }
    return false;
}

void ScriptDriver::poll_idle(IdleWatch watch)
{
    board_.clock().schedule_outside_at(board_.now() + IDLE_POLL_MS * vboard::PS_PER_MS, [this, watch]() mutable {
        const uint64_t hash = screen_hash();
        // The quiet time restarts at the poll that saw the change. For `idle 100`, a last change
        // seen 40 ms after the start settles at 140 ms. A change undone between two polls goes
        // unnoticed.
        if (hash != watch.last_hash) {
            watch.quiet_since_ms = now_ms();
            watch.last_hash = hash;
        }
        if (idle_settled(watch)) {
            run_from(watch.index + 1);
        } else {
            poll_idle(watch);
        }
    });
}

void ScriptDriver::shot(const Command& c)
{
    std::string error;
    std::vector<uint8_t> png = png_of_rgb(visible_picture(board_).rgb, error, shot_scale_);
    // The file is written only if the PNG could be made; either way one `error` carries the first
    // problem to `fail`.
    if (error.empty()) {
        error = write_outputs({{c.file, std::move(png)}});
    }
    if (!error.empty()) {
        fail(c, error);
        return;
    }
    written(c, png_name_note(c.file.string()));
}

void ScriptDriver::dump(const Command& c)
{
    const std::string error = write_outputs({{c.file, scanned_frame(board_)}});
    if (!error.empty()) {
        fail(c, error);
        return;
    }
    written(c, "");
}

void ScriptDriver::written(const Command& c, const std::string& note)
{
    // The name is kept even when nobody listens for progress lines.
    written_.push_back(c.file.string());
    if (told_written_) {
        told_written_("wrote " + printable(written_.back()));
        if (!note.empty()) {
            told_written_(note);
        }
    }
}

// Marks the run as failed but does not end it: the commands that follow are still carried out.
void ScriptDriver::fail(const Command& c, const std::string& why)
{
    failed_ = true;
    say_("script line " + std::to_string(c.line) + ": " + printable(why));
}

}  // namespace sim
