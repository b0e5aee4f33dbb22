// A temporary folder of this test process's own.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace support {

// Other checkouts' test runs on the same machine share the temporary folder, so the folder's
// name carries the process id; it is removed when the test is over.
struct OwnTemp {
    explicit OwnTemp(const std::string& name)
        : path(std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path);
    }
    ~OwnTemp() { std::filesystem::remove_all(path); }
    OwnTemp(const OwnTemp&) = delete;
    OwnTemp& operator=(const OwnTemp&) = delete;
    std::filesystem::path path;
};

}  // namespace support
