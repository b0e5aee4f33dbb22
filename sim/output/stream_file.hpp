// An output that grows as the run goes (a trace, a profile), written in whole records: whatever
// stops it, a full disk included, the file ends at the end of a record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/output/output_files.hpp"

namespace sim {

class StreamFile {
public:
    StreamFile() = default;
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Opens what `check_output` found, emptied; "" or why it cannot be opened.
    std::string open(const OutputTarget& target);
    // One complete record, or several; it reaches the file in a later flush. Past the limit
    // nothing more is taken: the file ends at the last record that fitted whole.
    void append(std::string_view records);
    void limit_to(uint64_t bytes) { limit_ = bytes; }
    // A reader that stops reading (a pipe) holds a write up only until `give_up()` says so (Ctrl-C):
    // the file then fails, and the run is not held.
    void give_up_when(bool (*give_up)()) { give_up_ = give_up; }
    [[nodiscard]] uint64_t limit() const { return limit_; }
    // Whether a record was turned away at the limit.
    [[nodiscard]] bool limited() const { return limited_; }
    // Writes what is buffered; false once anything could not be written, and then the file is
    // cut back to the last record that reached it whole.
    bool flush();
    // Flushes and closes; false when anything could not be written.
    bool close();
    [[nodiscard]] bool failed() const { return !error_.empty(); }
    // "cannot write NAME: why".
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] uint64_t written() const { return committed_; }

private:
    void fail(int error);
    bool wait_for_room();

    int fd_ = -1;
    std::string name_;
    std::string buffer_;
    uint64_t committed_ = 0;  // bytes in the file, all of them whole records
    uint64_t limit_ = UINT64_MAX;
    bool limited_ = false;
    bool regular_ = false;
    bool (*give_up_)() = nullptr;
    std::string error_;
};

}  // namespace sim
