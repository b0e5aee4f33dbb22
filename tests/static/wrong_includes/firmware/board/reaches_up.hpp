// The ground floor calling the display: the composition belongs in app/.
#pragma once
#include "firmware/board/reg.hpp"
#include "firmware/display/display.hpp"
