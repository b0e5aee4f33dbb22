// The top may include every floor below it.
#include "firmware/board/board_early_init.hpp"
#include "firmware/display/display.hpp"
#include "firmware/gfx/layer.hpp"
