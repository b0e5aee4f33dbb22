// The script parser under mutated scripts: it refuses or accepts, and what it says is one
// printable line.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "sim/script/script.hpp"
#include "tests/fuzz/fuzz_engine.hpp"
#include "tests/fuzz/printable_check.hpp"

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's folder. Its subfolder gives
    // the token sub/b.raw a folder that exists, and makes the token sub name a folder instead of a
    // file.
    const fs::path out = fs::temp_directory_path() / ("mandelsim-fuzz-script-" + std::to_string(::getpid()));
    fs::create_directories(out / "sub");
    fuzz::Target target{"script",
                        4096,
                        {"wait ",
                         "press ",
                         "release ",
                         "tap ",
                         "idle ",
                         "shot ",
                         "dump ",
                         "EXIT",
                         "RECOLOUR",
                         "AUX1",
                         "ZOOM_IN",
                         "LEFT",
                         " 50",
                         " 120000",
                         " 120001",
                         " 86400000",
                         " 18446744073709551616",
                         "#",
                         "\n",
                         "a.png",
                         "sub/b.raw",
                         "../x",
                         "/tmp/x",
                         "sub",
                         " -1"},
                        {},
                        [&out](const fuzz::Input& in) {
                            // Built from the whole range, so a NUL byte inside the input does not
                            // cut the script short.
                            const sim::ParseResult parsed = sim::parse_script(std::string(in.begin(), in.end()), out);
                            if (parsed.script) {
                                for (const sim::Command& c : parsed.script->commands) {
                                    // An accepted command must carry a line number other than 0,
                                    // and an idle may last up to and including the limit. The
                                    // times of other commands are not checked here.
                                    if (c.line == 0 || (c.op == sim::Op::idle && c.ms > sim::IDLE_LIMIT_MS)) {
                                        throw std::logic_error("accepted a command it should have refused");
                                    }
                                }
                            } else {
                                // Without a script there must be a reason: an empty error throws
                                // too.
                                fuzz::check_printable_line(parsed.error);
                            }
                        }};
    // The status is held so that the folder can be removed before returning; the target refers to
    // its path until this call ends.
    const int status = fuzz::fuzz_main(argc, argv, target);
    fs::remove_all(out);
    return status;
}
