// Display bring-up: from power-on to a running controller and a configured panel.
#pragma once

namespace display {

void display_init();

}  // namespace display
