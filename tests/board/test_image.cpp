// The built ARM image, read back from its ELF file: memory map and vector table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "firmware/board/memory_map.hpp"

namespace {

// The vector table, the load addresses and the reset vector are all measured from this address;
// the DTCM symbols are measured from DTCM instead.
constexpr uint32_t IMAGE_BASE = board::memory::IMAGE;
using board::memory::DTCM;
using board::memory::FRAMEBUFFERS;
constexpr uint32_t DTCM_END = board::memory::DTCM + board::memory::DTCM_BYTES;
using board::memory::STACK_BYTES;
constexpr unsigned VECTOR_WORDS = 171;
// Reserved system entries and the interrupt lines the device does not have.
constexpr unsigned ZERO_WORDS[] = {7,   8,   9,   10,  13,  77,  78,  114, 115, 116, 117, 119,
                                   120, 121, 122, 123, 124, 125, 130, 139, 142, 159, 162, 164};

// Section header fields, plus the contents. A section of type SHT_NOBITS, such as .bss, keeps its
// size but has empty bytes, so size must not be used to index bytes without checking the type
// first.
struct Section {
    uint64_t address, size;
    uint32_t type;
    uint64_t flags;
    std::vector<uint8_t> bytes;
};

// Sections and symbols are keyed by name alone, so when a name occurs twice the later entry
// replaces the earlier one.
struct Image {
    std::map<std::string, Section> sections;
    std::map<std::string, uint64_t> symbols;
    std::vector<GElf_Phdr> segments;

    // Finds the one section with file contents that holds all four bytes. With a section of 684
    // bytes at A, the last address that works is A + 680. An address in .bss or in a gap throws,
    // which fails the calling test.
    [[nodiscard]] uint32_t word_at(uint64_t address) const
    {
        for (const auto& [name, s] : sections) {
            if (s.type == SHT_PROGBITS && address >= s.address && address + 4 <= s.address + s.size) {
                uint32_t w;
                // The offset need not suit a uint32_t, so the bytes are copied rather than read
                // through a cast pointer. The result has the host's byte order, which must be
                // little-endian like the image.
                std::memcpy(&w, s.bytes.data() + (address - s.address), 4);
                return w;
            }
        }
        throw std::runtime_error("no contents at this address");
    }
};

// Copies what the tests need out of the ELF file, so that nothing in image points into libelf's
// memory afterwards. Returns false, with image unchanged, when the file cannot be opened.
bool read_image(const char* path, Image& image)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    // libelf demands this call before elf_begin, which fails without it.
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::size_t names = 0;
    elf_getshdrstrndx(elf, &names);
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr h;
        gelf_getshdr(scn, &h);
        Section s{h.sh_addr, h.sh_size, h.sh_type, h.sh_flags, {}};
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (h.sh_type != SHT_NOBITS && data != nullptr && data->d_buf != nullptr) {
            const auto* p = static_cast<const uint8_t*>(data->d_buf);
            s.bytes.assign(p, p + data->d_size);
        }
        if (h.sh_type == SHT_SYMTAB && data != nullptr) {
            // The table's size divided by the size of one entry gives the number of symbols.
            for (std::size_t i = 0; i < h.sh_size / h.sh_entsize; ++i) {
                GElf_Sym sym;
                gelf_getsym(data, static_cast<int>(i), &sym);
                // For a symbol table, sh_link is the index of the string section holding its
                // names; section names come from another one, found above as names.
                image.symbols[elf_strptr(elf, h.sh_link, sym.st_name)] = sym.st_value;
            }
        }
        image.sections[elf_strptr(elf, names, h.sh_name)] = std::move(s);
    }
    std::size_t count = 0;
    elf_getphdrnum(elf, &count);
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        gelf_getphdr(elf, static_cast<int>(i), &ph);
        image.segments.push_back(ph);
    }
    // Names and contents have been copied by now; the strings and buffers libelf handed out end
    // here. The descriptor is still the caller's to close.
    elf_end(elf);
    close(fd);
    return true;
}

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(MANDEL_IMAGE_PATH)) {
            FAIL() << MANDEL_IMAGE_PATH << " is not built (cmake --build --preset firmware)";
        }
        ASSERT_TRUE(read_image(MANDEL_IMAGE_PATH, image));
    }
    // Gives 0 for a name the symbol table lacks. The checks on impure_data and _impure_ptr use
    // this to prove absence.
    uint64_t symbol(const std::string& name) const
    {
        const auto it = image.symbols.find(name);
        return it == image.symbols.end() ? 0 : it->second;
    }
    Image image;
};

TEST_F(ImageTest, VectorTableHas171WordsAtTheStartOfAxiSram)
{
    ASSERT_TRUE(image.sections.count(".vectors"));
    const Section& v = image.sections.at(".vectors");
    EXPECT_EQ(v.address, IMAGE_BASE);
    EXPECT_EQ(v.size, VECTOR_WORDS * 4U);
    EXPECT_EQ(image.word_at(IMAGE_BASE), symbol("__stack_top__"));

    std::vector<bool> zero(VECTOR_WORDS, false);
    for (unsigned w : ZERO_WORDS) {
        zero[w] = true;
    }
    const uint64_t reset = symbol("_ZN5board13reset_handlerEv"), hardfault = symbol("_ZN5board17hardfault_handlerEv"),
                   systick = symbol("_ZN5board15systick_handlerEv"), other = symbol("_ZN5board15default_handlerEv");
    // A handler missing from the symbol table counts as 0 and makes the product 0, which stops the
    // test before entries are compared with it.
    ASSERT_NE(reset * hardfault * systick * other, 0U);
    for (unsigned w = 1; w < VECTOR_WORDS; ++w) {
        SCOPED_TRACE("vector word " + std::to_string(w));
        const uint32_t entry = image.word_at(IMAGE_BASE + 4 * w);
        if (zero[w]) {
            EXPECT_EQ(entry, 0U);
            continue;
        }
        EXPECT_EQ(entry & 1U, 1U);  // Thumb state
        const uint64_t expected = w == 1 ? reset : w == 3 ? hardfault : w == 15 ? systick : other;
        // Bit 0 is the Thumb mark, not part of the address. It was checked above, so it is masked
        // from both sides here.
        EXPECT_EQ(entry & ~1U, expected & ~1ULL);
    }
}

TEST_F(ImageTest, VariablesThenTheStackFillDtcmFromItsStart)
{
    EXPECT_EQ(symbol("__data_start__"), DTCM);
    EXPECT_EQ(image.sections.at(".data").address, DTCM);
    EXPECT_EQ(symbol("__bss_start__"), symbol("__data_end__"));
    EXPECT_EQ(image.sections.at(".bss").address, symbol("__bss_start__"));
    const uint64_t stack_top = symbol("__stack_top__");
    // The end of .bss is rounded up to 8 before the stack's size is added: an end at offset 0x2D
    // gives 0x30, and 0x30 stays. The stack grows down from its top towards .bss.
    EXPECT_EQ(stack_top, ((symbol("__bss_end__") + 7) & ~7ULL) + STACK_BYTES);
    EXPECT_EQ(stack_top % 8, 0U);
    EXPECT_LT(stack_top, DTCM_END);
    // Only the system's own variables: nothing of the C library's per-thread state.
    EXPECT_LT(symbol("__bss_end__") - DTCM, 0x100U);
    EXPECT_EQ(symbol("impure_data"), 0U);
    EXPECT_EQ(symbol("_impure_ptr"), 0U);
}

TEST_F(ImageTest, TheLoadedImageEndsBelowTheFrameBuffers)
{
    const uint64_t image_end = symbol("__image_end__");
    EXPECT_GT(image_end, IMAGE_BASE);
    EXPECT_LE(image_end, FRAMEBUFFERS);
    unsigned loaded = 0;
    for (const GElf_Phdr& ph : image.segments) {
        // A segment without file bytes, such as one of zeroed variables, puts nothing into the
        // image and has no load address to check.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        ++loaded;
        SCOPED_TRACE(ph.p_paddr);
        EXPECT_GE(ph.p_paddr, IMAGE_BASE);  // loaded into AXI SRAM, data from its image copy
        EXPECT_LE(ph.p_paddr + ph.p_filesz, image_end);
    }
    EXPECT_GT(loaded, 0U);
    for (const auto& [name, s] : image.sections) {
        // Here the run address and the size in memory count, so sections without file contents are
        // covered too. Those in DTCM lie below IMAGE_BASE and drop out.
        if ((s.flags & SHF_ALLOC) != 0 && s.address >= IMAGE_BASE) {
            EXPECT_LE(s.address + s.size, FRAMEBUFFERS) << name;
        }
    }
    // Start-up runs no constructors.
    EXPECT_TRUE(!image.sections.count(".init_array") || image.sections.at(".init_array").size == 0);
}

}  // namespace
