/*
 * Saves a set of files together in two passes: the bytes of each go to a temporary in the target's
 * own folder, then the temporaries are renamed to their final names. A failure in either pass
 * stops the work and returns a message. The second pass relies on the temporaries having the same
 * order as the files.
 */
#include "sim/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

std::string failure(const std::filesystem::path& path, int error)
{
    return "cannot write " + path.string() + ": " + std::strerror(error);
}

// "" and the temporary's name, or what went wrong.
std::string write_temporary(const OutputFile& file, std::string& temporary)
{
    // A bare file name has no parent, so the current folder stands in. Sharing the folder keeps
    // the rename within one file system.
    const std::filesystem::path folder = file.path.has_parent_path() ? file.path.parent_path() : ".";
    std::string name = (folder / ("." + file.path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return failure(file.path, errno);
    }
    // Handed out before the first write, so the caller can remove the temporary if writing fails.
    temporary = name;
    std::size_t done = 0;
    // write may take only part of the bytes; the rest goes in the next round.
    while (done < file.bytes.size()) {
        const ssize_t n = ::write(fd, file.bytes.data() + done, file.bytes.size() - done);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return failure(file.path, error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Readable like any file the user creates (mkstemp makes it private).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0) {
        return failure(file.path, errno);
    }
    return {};
}

void remove_all(const std::vector<std::string>& temporaries)
{
    for (const std::string& t : temporaries) {
        ::unlink(t.c_str());
    }
}

}  // namespace

std::string write_outputs(const std::vector<OutputFile>& files)
{
    std::vector<std::string> temporaries;
    for (const OutputFile& file : files) {
        std::string temporary;
        const std::string error = write_temporary(file, temporary);
        if (!temporary.empty()) {
            temporaries.push_back(temporary);
        }
        if (!error.empty()) {
            remove_all(temporaries);
            return error;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (::rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) {
            const int error = errno;
            // Files before i already have their final names; from i on they are still temporaries.
            for (std::size_t j = 0; j < i; ++j) {
                ::unlink(files[j].path.c_str());
            }
            remove_all({temporaries.begin() + static_cast<std::ptrdiff_t>(i), temporaries.end()});
            return failure(files[i].path, error);
        }
    }
    return {};
}

}  // namespace sim
