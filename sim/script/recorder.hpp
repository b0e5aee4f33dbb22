// A window session as a script: the presses, releases and shots the board saw, at their virtual
// times in whole milliseconds, so that `mandelsim run --script` replays it to the same pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/off_chip/buttons.hpp"

namespace sim {

class Recording {
public:
    // `heading`: comment lines (without '#') that open the script, e.g. how to replay it.
    explicit Recording(std::vector<std::string> heading = {});

    void press(uint64_t ms, vboard::Button button);
    void release(uint64_t ms, vboard::Button button);
    void shot(uint64_t ms, const std::string& file);  // a file name inside the output folder
    // The session ended at `ms`: the script waits until then.
    void end(uint64_t ms);

    [[nodiscard]] std::string text() const;

private:
    void at(uint64_t ms);
    void add(const std::string& op, const std::string& argument);

    std::vector<std::string> lines_;
    uint64_t last_ms_ = 0;
};

}  // namespace sim
