// One `mandelsim run`, from the command line's options to its end: what it reads (the script,
// the image, the generator's words), what it serves (the debug servers) and what it writes (the
// output folder, the dump, the profile, the recording), held for the run's length and let go in
// the right order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/debug/gdb_server.hpp"
#include "emu/debug/stlink_server.hpp"
#include "emu/image/code_map.hpp"
#include "emu/image/image.hpp"
#include "sim/output/output_folder.hpp"
#include "sim/output/stream_file.hpp"
#include "sim/run/exit_status.hpp"
#include "sim/run/interrupt.hpp"
#include "sim/run/run_options.hpp"
#include "sim/script/script.hpp"
#include "sim/window/window.hpp"
#include "vboard/bus/board.hpp"

namespace sim {

class RunSession {
public:
    using Say = std::function<void(const std::string&)>;
    // `say` for the run's events, `complain` for a problem that ends it.
    RunSession(const RunOptions& options, Say say, Say complain);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Reads the inputs and makes the outputs ready: "" and the servers listening, or the line
    // that refuses the run, and then nothing is left behind.
    std::string open();
    // Powers the board on and runs the firmware until the script, the window, the debugger or
    // Ctrl-C ends it; the run's exit status.
    int run();

private:
    std::string read_inputs();
    std::string read_image();
    std::string open_servers();
    std::string make_outputs();
    bool flash_saved();
    [[nodiscard]] emu::DebugPort* debug_port();
    [[nodiscard]] std::vector<emu::DebugServer*> servers();
    void tell_run_ended(int status);

    const RunOptions& options_;
    Say say_;
    Say complain_;
    std::vector<uint32_t> rng_words_;
    std::vector<uint32_t> seed_;
    std::string script_text_;
    // The board exists from the start, but is powered on only when the firmware starts.
    std::unique_ptr<vboard::Board> board_;
    emu::Image image_;  // --blank: nothing in RAM until the debugger loads it
    emu::CodeMap code_;
    std::unique_ptr<emu::GdbServer> gdb_;
    std::unique_ptr<emu::StlinkServer> stlink_;
    OutputFolder folder_;
    std::filesystem::path record_file_;
    std::optional<Script> script_;
    StreamFile vcd_file_;
    std::optional<InterruptCatcher> catcher_;
    bool flash_created_ = false;  // --flash named a file that did not exist
    std::string flash_error_;     // why the flash file could not be written
};

}  // namespace sim
