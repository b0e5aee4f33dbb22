/*
 * Decides where each output really goes and then writes it there. check_output follows the links,
 * sorts the target into new, replaced or written through, and records an identity by which two
 * names of one file are recognised. write_outputs runs these checks again itself and then works in
 * three passes: temporaries beside their targets, renames, and last the targets written through.
 * Errors travel as text, and an empty string means success.
 */
#include "sim/output/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace sim {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel itself follows before it gives up with ELOOP.
constexpr int MOST_LINKS = 40;
constexpr mode_t ANY_WRITE = S_IWUSR | S_IWGRP | S_IWOTH;
// The set-user-ID, set-group-ID and sticky bits as well as the nine read, write and execute bits.
constexpr mode_t PERMISSIONS = 07777;
constexpr mode_t CREATED = 0666;

std::string failure(const fs::path& path, const std::string& why)
{
    return "cannot write " + path.string() + ": " + why;
}
std::string failure(const fs::path& path, int error) { return failure(path, std::strerror(error)); }

// A bare name such as "out.bin" has an empty parent, and the system calls do not take an empty
// path for the current folder.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Where a name that does not exist yet would be made: through a dangling symbolic link, at the
// link's target. False and `why` for a loop or an unreadable link.
bool new_file_name(const fs::path& path, fs::path& resolved, std::string& why)
{
    resolved = path;
    for (int hops = 0; hops <= MOST_LINKS; ++hops) {
        struct stat st {};
        // Nothing is found under this name, so the file would be made here. Any other lstat
        // failure ends the walk too; the folder checks that follow then judge the name.
        if (::lstat(resolved.c_str(), &st) != 0) {
            return true;
        }
        // stat has just found nothing at the end of the links, so a file or folder met here has
        // appeared since.
        if (!S_ISLNK(st.st_mode)) {
            why = "it changed while it was looked at";
            return false;
        }
        char text[PATH_MAX];
        // readlink adds no terminating zero, so the string below is built from exactly the n bytes
        // it returned.
        const ssize_t n = ::readlink(resolved.c_str(), text, sizeof text - 1);
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        const fs::path points_to(std::string(text, static_cast<std::size_t>(n)));
        // A relative target counts from the link's own folder, not from the current one: out/a
        // pointing to ../b/c becomes out/../b/c.
        resolved = points_to.is_absolute() ? points_to : folder_of(resolved) / points_to;
    }
    why = "too many levels of symbolic links";
    return false;
}

// Expects target.resolved to be filled in by new_file_name already; `path` serves only for the
// messages.
std::string check_new_file(const fs::path& path, OutputTarget& target)
{
    const fs::path folder = folder_of(target.resolved);
    std::error_code ec;
    // A file that does not exist has no inode to compare, so the canonical folder plus the last
    // name stands in for it: out/a.bin and ./out/a.bin get the same future_name.
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real_folder, ec)) {
        return failure(path, "folder " + folder.string() + " does not exist");
    }
    if (::access(real_folder.c_str(), W_OK) != 0) {
        return failure(path, "folder " + folder.string() + " is not writable");
    }
    target.kind = TargetKind::new_file;
    target.future_name = (real_folder / target.resolved.filename()).string();
    return {};
}

std::string check_existing(const fs::path& path, const struct stat& st, OutputTarget& target)
{
    // The caller's stat followed the links, so this pair belongs to the file itself and is the
    // same under each of its names.
    target.device = st.st_dev;
    target.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
        return failure(path, "it is a folder");
    }
    if (S_ISSOCK(st.st_mode)) {
        return failure(path, "it is a socket");
    }
    if (S_ISBLK(st.st_mode)) {
        return failure(path, "it is a block device");
    }
    // Root may write anything; a file without write permission is still one the user keeps.
    if ((st.st_mode & ANY_WRITE) == 0 || ::access(target.resolved.c_str(), W_OK) != 0) {
        return failure(path, "it is read-only");
    }
    // A rename puts a new inode under one name only. With a second hard link the other name would
    // keep the old bytes, so such a file falls through to in_place.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        target.kind = TargetKind::replace;
        target.mode = st.st_mode & PERMISSIONS;
        // Making the temporary and renaming it both change the folder, so write permission on the
        // file alone is not enough.
        if (::access(folder_of(target.resolved).c_str(), W_OK) != 0) {
            return failure(path, "folder " + folder_of(target.resolved).string() + " is not writable");
        }
        return {};
    }
    target.kind = TargetKind::in_place;
    return {};
}

bool same_file(const OutputTarget& a, const OutputTarget& b)
{
    // Only a target that does not exist yet has a future_name, so one with it and one without it
    // cannot be the same file.
    if (a.future_name.empty() != b.future_name.empty()) {
        return false;
    }
    return a.future_name.empty() ? (a.device == b.device && a.inode == b.inode) : a.future_name == b.future_name;
}

// Whether the output lands on the existing file `read` names (through any links).
bool is_file(const OutputTarget& output, const fs::path& read)
{
    struct stat st {};
    if (!output.future_name.empty() || ::stat(read.c_str(), &st) != 0) {
        return false;  // a new file is no file read; one that cannot be read is said when it is read
    }
    return output.device == st.st_dev && output.inode == st.st_ino;
}

std::string write_all(int fd, const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // write may take only part of what it is given, so the loop goes on after the bytes already
    // taken; a signal that arrives before any byte is taken just means another try.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// "" and the temporary's name, or what went wrong.
std::string write_temporary(const OutputFile& file, const OutputTarget& target, std::string& temporary)
{
    // Beside the target means on the same file system, where rename can swap the name in one step.
    // mkstemp writes the real letters over the X's, which is why `name` is not const.
    std::string name = (folder_of(target.resolved) / ("." + target.resolved.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return failure(file.path, errno);
    }
    // Set before anything else can fail, so that the caller can remove the file even when an error
    // is returned.
    temporary = name;
    std::string error = write_all(fd, file.path, file.bytes);
    // A new file is readable like any file the user creates (mkstemp makes it private); a
    // replaced one keeps the permissions it had.
    mode_t mode = target.mode;
    if (target.kind == TargetKind::new_file) {
        // The mask can only be read by setting another, so it is zero for a moment and then put
        // back. With a mask of 022 a new file gets 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = CREATED & ~mask;
    }
    if (error.empty() && ::fchmod(fd, mode) != 0) {
        error = failure(file.path, errno);
    }
    // close can be the first to report a write that failed late, so its result counts, but an
    // earlier error is the one that is kept.
    if (::close(fd) != 0 && error.empty()) {
        error = failure(file.path, errno);
    }
    return error;
}

std::string write_in_place(const OutputFile& file, const OutputTarget& target)
{
    // Not blocking on a pipe that nobody reads: that is said, as a refusal, at once.
    const int fd = ::open(target.resolved.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return failure(file.path, errno == ENXIO ? std::string("no program reads the pipe") : std::strerror(errno));
    }
    struct stat st {};
    std::string error;
    // Only a regular file, here one with other hard links, has old bytes to cut off; a shorter
    // output would otherwise leave their tail behind.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        error = failure(file.path, errno);
    }
    // O_NONBLOCK was for the open alone. Left on, it would make write fail with EAGAIN on a full
    // pipe instead of waiting for the reader.
    const int flags = ::fcntl(fd, F_GETFL);
    if (error.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        error = failure(file.path, errno);
    }
    if (error.empty()) {
        error = write_all(fd, file.path, file.bytes);
    }
    if (::close(fd) != 0 && error.empty()) {
        error = failure(file.path, errno);
    }
    return error;
}

void remove_all(const std::vector<std::string>& names)
{
    for (const std::string& n : names) {
        ::unlink(n.c_str());
    }
}

// Fills `targets` in the order of `files`, so that one index serves both in write_outputs.
std::string check_all(const std::vector<OutputFile>& files, std::vector<OutputTarget>& targets)
{
    for (const OutputFile& file : files) {
        OutputTarget target;
        if (std::string why = check_output(file.path, target); !why.empty()) {
            return why;
        }
        targets.push_back(std::move(target));
    }
    return check_distinct(targets);
}

}  // namespace

std::string check_output(const fs::path& path, OutputTarget& target)
{
    target = OutputTarget{};
    target.named = path;
    if (path.empty()) {
        return "cannot write a file with an empty name";
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // The kernel follows the links (those of /proc/self/fd too); a file that is replaced is
        // replaced where it really lies, so that the links to it stay links.
        char real[PATH_MAX];
        // Only a regular file needs its real path, since its temporary is made in that folder; for
        // a pipe or a device the name as given is opened.
        target.resolved = S_ISREG(st.st_mode) && ::realpath(path.c_str(), real) != nullptr ? fs::path(real) : path;
        return check_existing(path, st, target);
    }
    // ENOENT covers a missing file, a missing folder and a dangling link, which are told apart
    // below. Anything else, such as a loop of links or a folder that may not be searched, is
    // final.
    if (errno != ENOENT) {
        return failure(path, errno);
    }
    std::string why;
    if (!new_file_name(path, target.resolved, why)) {
        return failure(path, why);
    }
    return check_new_file(path, target);
}

std::string check_distinct(const std::vector<OutputTarget>& targets)
{
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (std::size_t j = i + 1; j < targets.size(); ++j) {
            if (same_file(targets[i], targets[j])) {
                return targets[i].named.string() + " and " + targets[j].named.string() + " are the same file";
            }
        }
    }
    return {};
}

std::string check_named_outputs(const std::vector<NamedOutput>& named, const std::vector<fs::path>& also_written,
                                std::vector<OutputTarget>& targets, const std::vector<NamedInput>& read)
{
    targets.clear();
    for (const NamedOutput& n : named) {
        OutputTarget target;
        if (const std::string why = check_output(n.path, target); !why.empty()) {
            return n.option + ": " + why;
        }
        targets.push_back(std::move(target));
    }
    // `all` and `labels` share one index: the named outputs first, then those of `also_written`
    // that passed. `targets` itself stays at one entry per option.
    std::vector<OutputTarget> all = targets;
    std::vector<std::string> labels;
    for (const NamedOutput& n : named) {
        labels.push_back(n.option + " " + n.path.string());
    }
    for (const fs::path& path : also_written) {
        // One the run cannot write is said when it is written; here only the clash counts.
        if (OutputTarget target; check_output(path, target).empty()) {
            all.push_back(std::move(target));
            labels.push_back("the script's " + path.string());
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (same_file(all[i], all[j])) {
                return labels[i] + " and " + labels[j] + " are the same file";
            }
        }
    }
    // Compared by device and inode, so an input reached through a link or under another spelling
    // is found as well.
    for (const NamedInput& input : read) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (is_file(all[i], input.path)) {
                return labels[i] + " would overwrite " + input.label + ", which the run reads";
            }
        }
    }
    return {};
}

std::string write_outputs(const std::vector<OutputFile>& files)
{
    std::vector<OutputTarget> targets;
    if (std::string why = check_all(files, targets); !why.empty()) {
        return why;
    }
    // Has the same index as `files`. An entry stays empty for a target written in place, and by
    // that the rename pass skips it.
    std::vector<std::string> temporaries(files.size());
    std::vector<std::string> made;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (targets[i].kind == TargetKind::in_place) {
            continue;
        }
        const std::string error = write_temporary(files[i], targets[i], temporaries[i]);
        // A failed write may still have made its temporary, so the name is listed before the error
        // is looked at.
        if (!temporaries[i].empty()) {
            made.push_back(temporaries[i]);
        }
        if (!error.empty()) {
            remove_all(made);
            return error;
        }
    }
    std::vector<std::string> placed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (temporaries[i].empty()) {
            continue;
        }
        if (::rename(temporaries[i].c_str(), targets[i].resolved.c_str()) != 0) {
            // Saved at once, because the unlink calls below may change errno.
            const int error = errno;
            // Starts at i, since the temporaries before it have been renamed and no longer exist
            // under these names.
            for (std::size_t j = i; j < files.size(); ++j) {
                if (!temporaries[j].empty()) {
                    ::unlink(temporaries[j].c_str());
                }
            }
            remove_all(placed);
            return failure(files[i].path, error);
        }
        // Only a file that was not there before is listed for removal. A replaced one already
        // holds the new bytes under its old name, and removing it would leave the user with
        // neither.
        if (targets[i].kind == TargetKind::new_file) {
            placed.push_back(targets[i].resolved.string());
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (targets[i].kind == TargetKind::in_place) {
            std::string error = write_in_place(files[i], targets[i]);
            if (!error.empty()) {
                return error;
            }
        }
    }
    return {};
}

}  // namespace sim
