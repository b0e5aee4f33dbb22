// Output files that appear whole or not at all, written where the user means them to go.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct OutputFile {
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
};

enum class TargetKind : uint8_t {
    new_file,  // nothing there yet: a temporary beside it is renamed into place
    replace,   // a regular file with one name: replaced the same way, keeping its permissions
    in_place,  // a pipe, a character device or a file with other hard links: written through
};

// Where the bytes of an output go: the name as given, with every symbolic link followed (a
// link is written through, never replaced), and what is found there.
struct OutputTarget {
    std::filesystem::path named;
    std::filesystem::path resolved;
    TargetKind kind = TargetKind::new_file;
    mode_t mode = 0;  // of the file that is replaced
    // The file's identity: device and inode of what exists, or the real folder and the name
    // of what does not exist yet; two names of one file give the same identity.
    dev_t device = 0;
    ino_t inode = 0;
    std::string future_name;
};

// Looks at what `path` names; "" and `target`, or why it cannot be written (a folder, a socket,
// a block device, a read-only file, a missing folder, a loop of links).
std::string check_output(const std::filesystem::path& path, OutputTarget& target);

// "" or which two of the targets are one file, however they are spelled.
std::string check_distinct(const std::vector<OutputTarget>& targets);

// A file named by a command-line option (`--record`, `--vcd`, `--profile`).
struct NamedOutput {
    std::string option;
    std::filesystem::path path;
};

// A file the run reads, named by an option (`--script`, `--image`, ...) or taken by default.
struct NamedInput {
    std::string label;  // "--script FILE", "the image FILE"
    std::filesystem::path path;
};

// The one rule for outputs named on the command line: any path the user can write, absolute or
// relative, spaces and all, as check_output sees it (a link is written through, a device
// written into); no two of them or of `also_written` (the files the run writes besides) the
// same file; and none of them one of the files the run reads, however it is spelled. "" and
// one target per named output, in order; or the option and what is wrong with it.
std::string check_named_outputs(const std::vector<NamedOutput>& named,
                                const std::vector<std::filesystem::path>& also_written,
                                std::vector<OutputTarget>& targets, const std::vector<NamedInput>& read = {});

// Checks every target, then writes the files that are replaced to temporaries beside them and
// only when all are written renames them into place; pipes and devices are written last.
// Returns "" or what went wrong; then no new file and no temporary is left behind.
std::string write_outputs(const std::vector<OutputFile>& files);

}  // namespace sim
