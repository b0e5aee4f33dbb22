// The base the models build on, naming one of them.
#pragma once
#include "vboard/peripherals/rcc.hpp"
