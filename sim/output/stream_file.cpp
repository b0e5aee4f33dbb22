#include "sim/output/stream_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Large enough that a write call is rare, small enough that a run's memory does not grow.
constexpr std::size_t FLUSH_BYTES = 1U << 20U;
constexpr mode_t CREATED = 0666;
// How long a write to a full pipe waits before it looks whether to give up.
constexpr int ROOM_WAIT_MS = 50;

}  // namespace

StreamFile::~StreamFile() { close(); }

std::string StreamFile::open(const OutputTarget& target)
{
    name_ = target.named.string();
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    switch (target.kind) {
    case TargetKind::new_file:
        flags |= O_CREAT | O_EXCL;
        break;
    case TargetKind::replace:
        flags |= O_TRUNC;
        break;
    case TargetKind::in_place:
        flags |= O_NONBLOCK;  // not blocking on a pipe that nobody reads
        break;
    }
    fd_ = ::open(target.resolved.c_str(), flags, CREATED);
    if (fd_ < 0) {
        const int why = errno;
        return "cannot write " + name_ + ": " +
               (why == ENXIO ? std::string("no program reads the pipe") : std::strerror(why));
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_ && ::ftruncate(fd_, 0) != 0) {
        fail(errno);
        return error_;
    }
    // Writes never block (a pipe whose reader stopped): they wait in slices, see wait_for_room.
    const int now = ::fcntl(fd_, F_GETFL);
    if (now < 0 || ::fcntl(fd_, F_SETFL, now | O_NONBLOCK) != 0) {
        fail(errno);
        return error_;
    }
    return {};
}

void StreamFile::append(std::string_view records)
{
    if (fd_ < 0 || failed() || limited_) {
        return;
    }
    if (records.size() > limit_ - committed_ - buffer_.size()) {
        limited_ = true;
        flush();
        return;
    }
    buffer_.append(records);
    if (buffer_.size() >= FLUSH_BYTES) {
        flush();
    }
}

bool StreamFile::flush()
{
    if (fd_ < 0 || failed()) {
        return !failed();
    }
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (!wait_for_room()) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    committed_ += buffer_.size();
    buffer_.clear();
    return true;
}

// Until the file takes bytes again, or the run gives up on it (false, the file then failed).
bool StreamFile::wait_for_room()
{
    pollfd writable{fd_, POLLOUT, 0};
    while (::poll(&writable, 1, ROOM_WAIT_MS) <= 0) {
        if (give_up_ != nullptr && give_up_()) {
            fail(EINTR);
            return false;
        }
    }
    return true;
}

// A record cut in two would leave a file no reader takes: back to the last whole one.
void StreamFile::fail(int error)
{
    error_ = "cannot write " + name_ + ": " + std::strerror(error);
    buffer_.clear();
    if (regular_) {
        (void)::ftruncate(fd_, static_cast<off_t>(committed_));
    }
}

bool StreamFile::close()
{
    if (fd_ < 0) {
        return !failed();
    }
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !failed()) {
        error_ = "cannot write " + name_ + ": " + std::strerror(errno);
    }
    return !failed();
}

}  // namespace sim
