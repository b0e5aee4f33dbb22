// The interactive explorer: pan, zoom, new colours and leave, on the release of a button.
#pragma once

#include <cstdint>

namespace app {

// Renders the first view, then acts on button releases until EXIT is released; returns 1 then.
uint32_t explorer_run();

}  // namespace app
