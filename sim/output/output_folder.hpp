// The output folder of a run, made with the folders above it that are missing; unless kept, the
// ones it made are removed again, so that a refused run leaves nothing behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // "" or the system's reason the folder cannot be there.
    std::string make(const std::filesystem::path& folder);
    void keep() { made_.clear(); }

private:
    std::vector<std::filesystem::path> made_;  // innermost first
};

}  // namespace sim
