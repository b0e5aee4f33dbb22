// Whether this build runs under AddressSanitizer: tests that drive a real tool with its own
// timeouts (OpenOCD, a debugger in a window) skip there, the emulated runs being too slow.
#pragma once

namespace test_build {

#ifdef __SANITIZE_ADDRESS__
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

}  // namespace test_build
