// Reading the ARM image and placing it into the board's RAM as the loader does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "emu/image/image.hpp"
#include "firmware/board/memory_map.hpp"
#include "tests/emu/elf_bytes.hpp"
#include "tests/emu/two_ways.hpp"
#include "vboard/bus/board.hpp"

namespace {

// Tests the two stages that bring an ELF image into the board's RAM: reading, which checks the
// file and turns its program headers into segments, and loading, which copies those segments to
// their addresses. The loading cases build an emu::Image directly, so only the loader's range
// checks act on them. The reading cases use files made in memory or in the temporary folder,
// mostly with one thing wrong each, and look for a fragment of the ImageError text. The firmware's
// own image goes through both stages in turn.
constexpr uint32_t AXI_SRAM = board::memory::AXI_SRAM, AXI_SRAM_END = board::memory::AXI_SRAM_END;
constexpr uint32_t DTCM = board::memory::DTCM, DTCM_END = board::memory::DTCM + board::memory::DTCM_BYTES;

// Skips the ELF reader, so addresses it might refuse still reach load_image. The fill is nonzero,
// which tells a loaded byte from RAM nobody wrote.
emu::Image image_of(uint32_t address, std::size_t bytes)
{
    return emu::Image{"test.elf", {emu::Segment{address, std::vector<uint8_t>(bytes, 0xA5)}}};
}

TEST(ImageLoading, SegmentsGoToTheirLoadAddressesOnlyWhenAllFit)
{
    // The END constants are one past the last byte: 16 bytes at AXI_SRAM_END - 16 fit exactly, 17
    // do not. The last case starts 4 bytes below DTCM, so a check of the end address alone would
    // let it through.
    const struct {
        uint32_t address;
        std::size_t bytes;
        bool fits;
    } cases[] = {
        {AXI_SRAM, 16, true},           {AXI_SRAM_END - 16, 16, true}, {DTCM_END - 4, 4, true},
        {AXI_SRAM_END - 16, 17, false}, {DTCM_END - 4, 8, false},      {0x08000000, 4, false},
        {DTCM - 4, 8, false},
    };
    for (const auto& c : cases) {
        vboard::Board board;
        emu::Image image = image_of(c.address, c.bytes);
        // A segment that fits goes first. A loader that checked and copied one segment at a time
        // would have written it before reaching the bad one, and the zero expected below would be
        // a 1.
        image.segments.insert(image.segments.begin(), emu::Segment{AXI_SRAM + 0x100, {1, 2, 3, 4}});
        if (c.fits) {
            emu::load_image(board, image);
            // Looking at the last byte shows that the whole length was copied, not just its start.
            EXPECT_EQ(board.memory(c.address, c.bytes)[c.bytes - 1], 0xA5);
        } else {
            try {
                emu::load_image(board, image);
                ADD_FAILURE() << "loaded " << c.bytes << " bytes at " << c.address;
            } catch (const emu::ImageError& e) {
                EXPECT_NE(std::string(e.what()).find("does not fit the board's RAM"), std::string::npos) << e.what();
            }
            EXPECT_EQ(board.memory(AXI_SRAM + 0x100, 1)[0], 0) << "nothing is written from a refused image";
        }
    }
}

TEST(ImageLoading, AFileThatIsNoArmImageIsRefusedInOneLine)
{
    const std::filesystem::path text = std::filesystem::temp_directory_path() / "emu_test_not_an_image.elf";
    // The file exists and can be opened, so only its content can be the reason for the refusal.
    std::ofstream(text) << "wait 400\n";
    const struct {
        std::string path;
        const char* says;
    } cases[] = {{"/nonexistent/image.elf", "cannot open"}, {text.string(), "not an ELF file"}};
    for (const auto& c : cases) {
        try {
            (void)emu::read_image(c.path);
            ADD_FAILURE() << c.path;
        } catch (const emu::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    std::filesystem::remove(text);
}

TEST(ImageLoading, AnImageThatCannotBootOrLiesAboutItsSizesIsRefusedInOneLine)
{
    using elf_bytes::segment;
    // Covers 0x24000000 to 0x240001FF, so a segment at offset 0x1F0 overlaps its last 16 bytes.
    const auto table = segment(AXI_SRAM, 0x200);
    // The header claims more than the 16 bytes stored. Used as the last header, its data ends the
    // file, so a claim of 17 is already one byte too many: data at 628, file end at 644, claimed
    // end at 645.
    const auto claims_more = [](uint32_t paddr, uint32_t claimed) {
        elf_bytes::ProgramHeader h = segment(paddr, 16);
        h.filesz = claimed;
        return h;
    };
    // Two cases aim at 32-bit wraparound: offset 0xFFFFFFF0 plus 16 bytes gives 0 when cut to 32
    // bits, and 32 bytes at address 0xFFFFFFF0 would end at 0x10. A 4-byte segment at the table's
    // address holds the stack pointer but not the reset vector.
    const struct {
        std::vector<elf_bytes::ProgramHeader> headers;
        const char* says;
    } cases[] = {
        {{segment(AXI_SRAM + 0x100, 64)}, "no segment holds the vector table at 0x24000000"},
        {{segment(AXI_SRAM, 4)}, "no segment holds the vector table"},
        {{segment(DTCM, 64)}, "no segment holds the vector table"},
        // The flash image: a board boots it from its own flash, so the refusal says where it goes.
        {{segment(0x08000000, 64), segment(0x08002000, 64)},
         "its segments lie in flash: program it into a board's --flash FILE"},
        {{table, segment(AXI_SRAM + 0x1F0, 32)}, "segments at 0x24000000 and 0x240001F0 overlap"},
        {{segment(AXI_SRAM + 0x1000, 32), table, segment(AXI_SRAM + 0x100F, 1)}, "overlap"},
        // Claimed sizes far beyond the file are refused before anything is allocated for them.
        {{table, claims_more(AXI_SRAM + 0x400, 0xFFFFFFFF)}, "beyond the end of the"},
        {{table, claims_more(AXI_SRAM + 0x400, 17)}, "beyond the end of the"},
        {{table, {AXI_SRAM + 0x400, 16, {}, 1, 0xFFFFFFF0}}, "beyond the end of the"},
        {{segment(0xFFFFFFF0, 32)}, "runs past the end of the address space"},
        {{{AXI_SRAM, 0, {}, 1, 0}}, "nothing to load"},
    };
    for (const auto& c : cases) {
        const auto bytes = elf_bytes::executable(c.headers);
        try {
            (void)emu::read_image_bytes("case.elf", bytes);
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const emu::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    // The same checks hold for a file, and the smallest bootable image passes them.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "emu_test_table_only.elf";
    // A DTCM segment is refused on its own above, but is accepted beside one that holds the vector
    // table.
    const auto bytes = elf_bytes::executable({table, segment(DTCM, 8)});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const emu::Image image = emu::read_image(path.string());
    EXPECT_EQ(image.segments.size(), 2U);
    std::filesystem::remove(path);
}

TEST(ImageLoading, TheBuiltImageLoadsItsVectorTableAndItsInitialValues)
{
    // FAIL returns from the test, so a missing image is reported as a failure and never read.
    if (!two_ways::image_built()) {
        FAIL() << "no image at " << two_ways::IMAGE << " (the firmware preset builds it)";
    }
    const emu::Image image = emu::read_image(two_ways::IMAGE);
    vboard::Board board;
    emu::load_image(board, image);
    // A Cortex-M takes its initial stack pointer from the table's first word and its reset address
    // from the second.
    uint32_t sp = 0, reset = 0;
    std::memcpy(&sp, board.memory(AXI_SRAM, 4), 4);
    std::memcpy(&reset, board.memory(AXI_SRAM + 4, 4), 4);
    // The top of the stack in DTCM, above the system's few variables.
    EXPECT_GT(sp, DTCM);
    // Equality is allowed because a push lowers the stack pointer before it stores, so DTCM_END
    // itself is never written.
    EXPECT_LE(sp, DTCM_END);
    // The ARM procedure call standard wants the stack 8-byte aligned at public interfaces.
    EXPECT_EQ(sp % 8U, 0U);
    EXPECT_EQ(reset & 1U, 1U) << "Thumb bit";
    // The initial values travel inside AXI SRAM; start-up copies them to DTCM. Nothing lands in DTCM.
    for (const emu::Segment& s : image.segments) {
        EXPECT_GE(s.load_address, AXI_SRAM);
        // The segment's end is compared, not its start, so that no loaded byte reaches the
        // framebuffers.
        EXPECT_LT(s.load_address + s.bytes.size(), board::memory::FRAMEBUFFERS);
    }
}

TEST(ImageLoading, OnlyAnExecutableIsTakenAndOnlyFromARegularFile)
{
    using elf_bytes::segment;
    constexpr std::size_t TYPE_AT = 16;
    for (const uint16_t type : {uint16_t{1} /*ET_REL*/, uint16_t{3} /*ET_DYN*/, uint16_t{4} /*ET_CORE*/}) {
        // The file is valid until its type is overwritten, so the type alone decides the refusal.
        auto bytes = elf_bytes::executable({segment(AXI_SRAM, 0x200)});
        elf_bytes::put16(bytes, TYPE_AT, type);
        try {
            (void)emu::read_image_bytes("case.elf", bytes);
            ADD_FAILURE() << "accepted ELF type " << type;
        } catch (const emu::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find("not an executable"), std::string::npos) << e.what();
        }
    }
    // A pipe nobody writes into is refused at once, not waited on.
    const std::filesystem::path fifo = std::filesystem::temp_directory_path() / "emu_test_image_fifo.elf";
    // mkfifo fails if the path exists, as it would after an interrupted earlier run.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        (void)emu::read_image(fifo.string());
        ADD_FAILURE() << "read a FIFO";
    } catch (const emu::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    std::filesystem::remove(fifo);
}

// Segments in any order, as many as a header can count: an overlap is found wherever it lies.
TEST(ImageLoading, AnOverlapAmongThousandsOfSegmentsIsFoundWhateverTheirOrder)
{
    using elf_bytes::segment;
    constexpr uint32_t COUNT = 20'000;
    // Segments of 8 bytes every 16 leave gaps of 8, so none of them overlap each other.
    constexpr uint32_t STRIDE = 16;
    std::vector<elf_bytes::ProgramHeader> headers;
    // Addresses run downwards from the highest, and i stops at 1 to leave the place at AXI_SRAM
    // free for the table.
    for (uint32_t i = COUNT; i > 0; --i) {
        headers.push_back(segment(AXI_SRAM + i * STRIDE, 8));
    }
    headers.push_back(segment(AXI_SRAM, 0x200));  // over the first 0x1F0 / 16 of them
    try {
        (void)emu::read_image_bytes("case.elf", elf_bytes::executable(headers));
        ADD_FAILURE() << "accepted overlapping segments";
    } catch (const emu::ImageError& e) {
        // The table is last in the file but is named first: the message gives the lower address,
        // then its nearest neighbour.
        EXPECT_NE(std::string(e.what()).find("segments at 0x24000000 and 0x24000010 overlap"), std::string::npos)
            << e.what();
    }
    // Cut to 8 bytes, the table ends before 0x24000010 and still holds both vectors, so the same
    // headers are now accepted and each one gives a segment.
    headers.back() = segment(AXI_SRAM, 8);
    EXPECT_EQ(emu::read_image_bytes("case.elf", elf_bytes::executable(headers)).segments.size(), COUNT + 1);
}

}  // namespace
