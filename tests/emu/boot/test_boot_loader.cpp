// The boot loader on the emulated core, from the flash the firmware preset built: it copies the
// image into AXI SRAM and enters it at its reset handler with its stack pointer, within its time
// budget; a damaged or missing payload leaves it in its named fault loop, the reason in r0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/core/core.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/bootloader/boot_map.hpp"
#include "firmware/bootloader/crc32.hpp"
#include "firmware/bootloader/payload_check.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/peripherals/flash_memory.hpp"

namespace {

const std::string FIRMWARE_DIR = MANDEL_FIRMWARE_DIR;
constexpr uint32_t WORD = 4;
constexpr uint32_t THUMB_BIT = 1;
// The copy and its check may take 5 ms at the reset's 64 MHz, one instruction a cycle.
constexpr uint64_t BUDGET_INSTRUCTIONS = 64'000'000 / 1000 * 5;
constexpr uint64_t SLICE = 1000;

std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t word_at(const std::vector<uint8_t>& bytes, uint32_t offset)
{
    uint32_t w = 0;
    std::memcpy(&w, bytes.data() + offset, WORD);
    return w;
}

// The address range of `name` in the symbol table of the ELF file at `path`.
std::pair<uint32_t, uint32_t> symbol_range(const std::string& path, const std::string& name)
{
    const int fd = open(path.c_str(), O_RDONLY);
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::pair<uint32_t, uint32_t> range{0, 0};
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr h;
        gelf_getshdr(scn, &h);
        if (h.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::size_t i = 0; i < h.sh_size / h.sh_entsize; ++i) {
            GElf_Sym sym;
            gelf_getsym(data, static_cast<int>(i), &sym);
            if (name == elf_strptr(elf, h.sh_link, sym.st_name)) {
                const auto start = static_cast<uint32_t>(sym.st_value & ~uint64_t{THUMB_BIT});
                range = {start, start + static_cast<uint32_t>(sym.st_size)};
            }
        }
    }
    elf_end(elf);
    close(fd);
    return range;
}

// Notes the first block the core enters in AXI SRAM, and the instructions executed before it.
struct FirstBlockInImage : emu::BlockListener {
    std::optional<emu::BlockEntry> entered;
    void block_entered(uint32_t address, uint32_t size, uint64_t executed) override
    {
        if (!entered && address >= board::memory::IMAGE &&
            address < board::memory::IMAGE + board::memory::IMAGE_BYTES) {
            entered = emu::BlockEntry{address, size, executed};
        }
    }
};

// A fresh board whose flash holds `contents` from 0x08000000 (the rest erased), and the core at
// reset from the table there, as it boots with the factory boot address.
class BootLoaderOnCore : public ::testing::Test {
protected:
    void boot(const std::vector<uint8_t>& contents)
    {
        ASSERT_FALSE(contents.empty()) << "the firmware preset builds the flash image";
        core.reset();
        board.emplace();
        board->get<vboard::FlashMemory>().program(0, contents);
        core.emplace(*board);
        core->set(emu::Reg::sp, word_at(contents, 0));
        core->set(emu::Reg::pc, word_at(contents, WORD));
        first.entered.reset();
        core->follow_blocks(&first);
    }
    // Runs until the core enters the image, or `limit` instructions.
    void run(uint64_t limit)
    {
        while (!first.entered && core->executed() < limit) {
            const emu::Slice s = core->run(SLICE);
            ASSERT_EQ(s.end, emu::SliceEnd::completed) << s.why;
        }
    }

    std::optional<vboard::Board> board;
    std::optional<emu::Core> core;
    FirstBlockInImage first;
};

TEST_F(BootLoaderOnCore, CopiesTheImageAndEntersItsResetHandlerWithItsStackPointerWithinFiveMilliseconds)
{
    boot(file_bytes(FIRMWARE_DIR + "/mandelbrot-flash.bin"));
    const std::vector<uint8_t> image = file_bytes(FIRMWARE_DIR + "/mandelbrot.bin");
    run(BUDGET_INSTRUCTIONS * 2);
    ASSERT_TRUE(first.entered) << "the loader never entered the image; pc " << std::hex << core->get(emu::Reg::pc);
    EXPECT_EQ(first.entered->address, word_at(image, WORD) & ~THUMB_BIT);
    EXPECT_LE(first.entered->executed, BUDGET_INSTRUCTIONS);
    EXPECT_EQ(std::memcmp(board->memory(board::memory::IMAGE, image.size()), image.data(), image.size()), 0);
    std::printf("loader: %llu instructions from reset to the image's reset handler\n",
                static_cast<unsigned long long>(first.entered->executed));

    // Again, stopped exactly before the image's first instruction: MSP is the image's word 0.
    const uint64_t to_entry = first.entered->executed;
    boot(file_bytes(FIRMWARE_DIR + "/mandelbrot-flash.bin"));
    while (core->executed() < to_entry) {
        ASSERT_EQ(core->run(std::min(SLICE, to_entry - core->executed())).end, emu::SliceEnd::completed);
    }
    EXPECT_EQ(core->get(emu::Reg::pc), word_at(image, WORD) & ~THUMB_BIT);
    EXPECT_EQ(core->get(emu::Reg::sp), word_at(image, 0));
}

TEST_F(BootLoaderOnCore, AMissingOrDamagedPayloadEndsInBootImageInvalidWithTheReason)
{
    const std::vector<uint8_t> programmed = file_bytes(FIRMWARE_DIR + "/mandelbrot-flash.bin");
    const std::string elf = FIRMWARE_DIR + "/mandelbrot-flash.elf";
    const auto [loop, loop_end] = symbol_range(elf, "boot_image_invalid");
    ASSERT_NE(loop, 0U);
    struct Case {
        const char* what;
        uint32_t changed;  // offset in flash: erased from here on, or one byte flipped
        bool erase_from;
        boot::BootFailure reason;
    };
    const Case cases[] = {
        {"the payload's sectors erased", boot::PAYLOAD - boot::FLASH, true, boot::BootFailure::no_payload},
        {"one byte of the image", boot::IMAGE_AT - boot::FLASH + 0x1000, false, boot::BootFailure::payload_damaged},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> contents = programmed;
        if (c.erase_from) {
            contents.resize(c.changed);
        } else {
            contents[c.changed] ^= 0x40;
        }
        boot(contents);
        run(BUDGET_INSTRUCTIONS * 2);
        EXPECT_FALSE(first.entered) << c.what;
        const uint32_t pc = core->get(emu::Reg::pc);
        EXPECT_TRUE(pc >= loop && pc < loop_end) << c.what << ": pc " << std::hex << pc;
        EXPECT_EQ(core->get(emu::Reg::r0), static_cast<uint32_t>(c.reason)) << c.what;
        EXPECT_NE(core->get(emu::Reg::primask), 0U) << c.what << ": interrupts masked";
    }
}

// An image whose length is not a whole number of 64-bit words: the copy writes its last word
// whole, padding and all, over whatever AXI SRAM held (at power-up, anything).
TEST_F(BootLoaderOnCore, CopiesTheLastPartWordOfAnImageWithItsPadding)
{
    std::vector<uint8_t> contents = file_bytes(FIRMWARE_DIR + "/mandelbrot-flash.bin");
    ASSERT_FALSE(contents.empty()) << "the firmware preset builds the flash image";
    const uint32_t header_at = boot::PAYLOAD - boot::FLASH;
    const uint32_t image_at = boot::IMAGE_AT - boot::FLASH;
    boot::PayloadHeader header{};
    std::memcpy(&header, contents.data() + header_at, sizeof header);
    header.length = boot::padded(header.length) + WORD;
    const uint32_t padded = boot::padded(header.length);
    ASSERT_NE(padded, header.length);
    contents.resize(image_at + padded, 0);
    std::fill(contents.begin() + image_at + header.length - WORD, contents.end(), uint8_t{0});
    header.crc = boot::crc32(contents.data() + image_at, padded);
    header.header_crc = boot::crc32(reinterpret_cast<const uint8_t*>(&header), boot::HEADER_CHECKED_BYTES);
    std::memcpy(contents.data() + header_at, &header, sizeof header);

    boot(contents);
    constexpr uint8_t LEFT_OVER = 0xA5;
    std::memset(board->memory(board::memory::IMAGE, padded), LEFT_OVER, padded);
    run(BUDGET_INSTRUCTIONS * 2);
    ASSERT_TRUE(first.entered) << "the loader never entered the image; r0 " << core->get(emu::Reg::r0);
    EXPECT_EQ(std::memcmp(board->memory(board::memory::IMAGE, padded), contents.data() + image_at, padded), 0);
}

// At reset VTOR holds the boot address: until the image sets its own table, every exception the
// core takes goes through the loader's, to its fault loop.
TEST(BootLoaderVectorTable, SendsEveryExceptionToItsFaultLoopAndResetToTheLoader)
{
    const std::vector<uint8_t> flash = file_bytes(FIRMWARE_DIR + "/mandelbrot-flash.bin");
    const std::string elf = FIRMWARE_DIR + "/mandelbrot-flash.elf";
    ASSERT_FALSE(flash.empty());
    const uint32_t fault = symbol_range(elf, "boot_fault").first;
    const uint32_t reset = symbol_range(elf, "boot_reset").first;
    ASSERT_TRUE(fault != 0 && reset != 0);
    EXPECT_EQ(word_at(flash, 0), board::memory::DTCM + board::memory::DTCM_BYTES) << "the top of DTCM";
    EXPECT_EQ(word_at(flash, WORD), reset | THUMB_BIT);
    constexpr unsigned SYSTEM_WORDS = 16;
    for (unsigned w = 2; w < SYSTEM_WORDS; ++w) {
        const bool reserved = (w >= 7 && w <= 10) || w == 13;
        EXPECT_EQ(word_at(flash, w * WORD), reserved ? 0U : (fault | THUMB_BIT)) << "word " << w;
    }
}

}  // namespace
