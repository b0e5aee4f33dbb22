// Pixels reaching into the controller's registers, which are the display's.
#include "firmware/display/ltdc_registers.hpp"
#include "firmware/gfx/layer.hpp"
