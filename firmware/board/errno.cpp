// The C library's error number, for the target only. The exponential sets it on overflow and
// underflow and nothing reads it; the library's own version lives in a 1 KiB per-thread record in
// initialised data, which would take DTCM from the system's variables and the stack.
#include <cstdint>

namespace {

// In the image's own RAM in AXI SRAM, outside DTCM.
[[gnu::section(".axi_ram")]] int error_number = 0;

}  // namespace

extern "C" int* __errno() { return &error_number; }
