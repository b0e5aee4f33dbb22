// The ELF loader under mutated images: each is read and, when accepted, placed into a board's
// RAM; anything else than a one-line refusal is a fault.
#include <stdexcept>
#include <string>

#include "emu/image/image.hpp"
#include "tests/emu/elf_bytes.hpp"
#include "tests/fuzz/fuzz_engine.hpp"
#include "tests/fuzz/printable_check.hpp"
#include "vboard/bus/board.hpp"

int main(int argc, char** argv)
{
    using elf_bytes::segment;
    constexpr uint32_t AXI_SRAM = 0x24000000;
    constexpr uint32_t DTCM = 0x20000000;
    vboard::Board board;
    fuzz::Target target{"image",
                        8192,
                        {},
                        {elf_bytes::executable(
                             {segment(AXI_SRAM, 64), segment(DTCM, 16), segment(AXI_SRAM + 0x1000, 32)}),
                         elf_bytes::executable({segment(AXI_SRAM, 8)}), elf_bytes::executable({})},
                        [&board](const fuzz::Input& in) {
                            try {
                                const emu::Image image = emu::read_image_bytes("fuzz.elf", in);
                                emu::load_image(board, image);
                            } catch (const emu::ImageError& e) {
                                fuzz::check_printable_line(e.what());
                            }
                        }};
    return fuzz::fuzz_main(argc, argv, target);
}
