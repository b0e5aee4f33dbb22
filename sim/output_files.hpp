// Output files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct OutputFile {
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
};

// Writes each file to a temporary beside it, and only when all are written renames them into
// place. Returns "" or what went wrong; then no file and no temporary is left behind.
std::string write_outputs(const std::vector<OutputFile>& files);

}  // namespace sim
