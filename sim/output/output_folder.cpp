/*
 * Makes a folder with its missing parents and, in the destructor, removes the ones it listed
 * unless keep cleared the list.
 */
#include "sim/output/output_folder.hpp"

namespace sim {

std::string OutputFolder::make(const std::filesystem::path& folder)
{
    std::error_code ec;
    // For a/b/c with only a present this lists a/b/c and then a/b, the order in which they can be
    // removed.
    for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        made_.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    std::filesystem::create_directories(folder, ec);
    std::error_code look;
    if (std::filesystem::is_directory(folder, look)) {
        return {};
    }
    if (std::filesystem::exists(folder, look)) {
        return "it is a file, not a folder";
    }
    return ec ? ec.message() : std::string("it is not a folder");
}

OutputFolder::~OutputFolder()
{
    for (const auto& p : made_) {
        std::error_code ec;
        // Takes only an empty folder, so one with files in it stays.
        std::filesystem::remove(p, ec);
    }
}

}  // namespace sim
