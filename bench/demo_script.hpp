// The built-in demo as the emulated benchmarks run it: its pictures are not written, since
// looking at the board does not change the run and writing PNGs would only add to the wall time.
#pragma once

#include "sim/script/script.hpp"

namespace bench {

inline sim::Script demo_without_pictures()
{
    sim::ParseResult parsed = sim::parse_script(sim::DEMO_SCRIPT, ".");
    std::erase_if(parsed.script->commands,
                  [](const sim::Command& c) { return c.op == sim::Op::shot || c.op == sim::Op::dump; });
    return std::move(*parsed.script);
}

}  // namespace bench
