// The microcontroller's debug unit: only its identity code, which names the silicon revision.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::dbgmcu {

struct Idc;

constexpr reg::Register<Idc> IDC{0x5C001000};
// REV_ID is bits 31:16; its top bits tell the first revision from the later ones.
enum RevisionTop : uint32_t { FIRST_REVISION = 1 };
constexpr reg::Field<Idc, RevisionTop> IDC_REVISION_TOP{28, 2};

}  // namespace board::dbgmcu
