#include "emu/image/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "emu/image/elf_file.hpp"
#include "vboard/bus/hex.hpp"
#include "vboard/machine/address_map.hpp"

namespace emu {

namespace {

constexpr uint64_t ADDRESS_SPACE_END = 1ULL << 32U;
constexpr uint64_t VECTOR_TABLE_START_BYTES = 8;  // initial SP, reset vector

[[noreturn]] void refuse(const std::string& path, const std::string& why) { throw ImageError(path + ": " + why); }

void check_header(const std::string& path, Elf* elf)
{
    if (elf_kind(elf) != ELF_K_ELF) {
        refuse(path, "not an ELF file");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(elf, &header) == nullptr) {
        refuse(path, std::string("unreadable ELF header: ") + elf_errmsg(-1));
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM) {
        refuse(path, "not a 32-bit little-endian ARM image");
    }
    // A relocatable object or a core dump has loadable parts too, but nothing that runs.
    if (header.e_type != ET_EXEC) {
        refuse(path, "not an executable (ELF type " + std::to_string(header.e_type) + ", an executable is " +
                         std::to_string(ET_EXEC) + ")");
    }
}

// The bytes of the file, wherever they are kept: a file on disk or a buffer in memory.
struct Source {
    std::string path;
    uint64_t size = 0;
    std::function<bool(uint8_t* into, std::size_t count, uint64_t offset)> read;
};

// A range of addresses a segment's file bytes are loaded to, end exclusive; 64 bits wide so
// that a segment past the top of the 32-bit space cannot wrap.
struct Placement {
    uint64_t first = 0;
    uint64_t end = 0;
};

// Every size is checked against the file before anything is allocated: a header may claim
// any size at all.
Segment read_segment(const Source& source, const GElf_Phdr& program_header)
{
    if (program_header.p_filesz > source.size || program_header.p_offset > source.size - program_header.p_filesz) {
        refuse(source.path, "segment at " + vboard::hex(program_header.p_paddr) + " claims " +
                                std::to_string(program_header.p_filesz) + " bytes at offset " +
                                std::to_string(program_header.p_offset) + ", beyond the end of the " +
                                std::to_string(source.size) + "-byte file");
    }
    if (program_header.p_paddr + program_header.p_filesz > ADDRESS_SPACE_END) {
        refuse(source.path,
               "segment at " + vboard::hex(program_header.p_paddr) + " runs past the end of the address space");
    }
    Segment segment;
    segment.load_address = static_cast<uint32_t>(program_header.p_paddr);
    segment.bytes.resize(program_header.p_filesz);
    if (!source.read(segment.bytes.data(), segment.bytes.size(), program_header.p_offset)) {
        refuse(source.path, "segment at " + vboard::hex(program_header.p_paddr) + " is cut short in the file");
    }
    return segment;
}

Placement placement_of(const Segment& s) { return {s.load_address, uint64_t{s.load_address} + s.bytes.size()}; }

// A later segment over an earlier one would silently replace its bytes: the image is broken.
// Sorted by address, only neighbours can overlap: n log n for any number of segments.
void check_no_overlap(const std::string& path, const std::vector<Segment>& segments)
{
    std::vector<Placement> placed;
    placed.reserve(segments.size());
    for (const Segment& s : segments) {
        placed.push_back(placement_of(s));
    }
    std::sort(placed.begin(), placed.end(), [](const Placement& a, const Placement& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < placed.size(); ++i) {
        if (placed[i].first < placed[i - 1].end) {
            refuse(path, "segments at " + vboard::hex(placed[i - 1].first) + " and " + vboard::hex(placed[i].first) +
                             " overlap");
        }
    }
}

bool lies_in_flash(const Segment& s)
{
    return s.load_address >= vboard::FLASH_MEMORY_BASE &&
           s.load_address - vboard::FLASH_MEMORY_BASE < vboard::FLASH_MEMORY_SIZE;
}

// The flash image (boot loader and payload) is what a board's flash holds, not a RAM image: the
// board boots it from its own flash once OpenOCD has programmed it there.
std::string flash_image_hint(const std::vector<Segment>& segments)
{
    if (segments.empty() || !std::all_of(segments.begin(), segments.end(), lies_in_flash)) {
        return "";
    }
    return "; its segments lie in flash: program it into a board's --flash FILE with OpenOCD (make flash-emulated)";
}

// The core starts from the initial stack pointer and reset vector at the start of AXI SRAM.
void check_vector_table(const std::string& path, const std::vector<Segment>& segments)
{
    for (const Segment& s : segments) {
        const Placement p = placement_of(s);
        if (p.first <= IMAGE_VECTOR_TABLE && uint64_t{IMAGE_VECTOR_TABLE} + VECTOR_TABLE_START_BYTES <= p.end) {
            return;
        }
    }
    refuse(path, "no segment holds the vector table at " + vboard::hex(IMAGE_VECTOR_TABLE) +
                     " (initial stack pointer and reset vector): the core could not start" +
                     flash_image_hint(segments));
}

Image read_elf(const Source& source, Elf* elf)
{
    const std::string& path = source.path;
    if (elf == nullptr) {
        refuse(path, std::string("not readable as ELF: ") + elf_errmsg(-1));
    }
    check_header(path, elf);
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) {
        refuse(path, std::string("unreadable program headers: ") + elf_errmsg(-1));
    }
    Image image;
    image.path = path;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr program_header;
        if (gelf_getphdr(elf, static_cast<int>(i), &program_header) == nullptr) {
            refuse(path, std::string("unreadable program header: ") + elf_errmsg(-1));
        }
        // Only the file's bytes are loaded: zero-initialised space is the start-up code's to clear.
        if (program_header.p_type == PT_LOAD && program_header.p_filesz != 0) {
            image.segments.push_back(read_segment(source, program_header));
        }
    }
    if (image.segments.empty()) {
        refuse(path, "nothing to load");
    }
    check_no_overlap(path, image.segments);
    check_vector_table(path, image.segments);
    return image;
}

void start_libelf(const std::string& path)
{
    if (elf_version(EV_CURRENT) == EV_NONE) {
        refuse(path, "libelf is unusable");
    }
}

}  // namespace

Image read_image(const std::string& path)
{
    start_libelf(path);
    ElfFile file;
    // Not blocking in open on a pipe that nobody writes: only a regular file is read.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0) {
        refuse(path, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse(path, "not a regular file");
    }
    const int fd = file.fd;
    const Source source{path, static_cast<uint64_t>(st.st_size),
                        [fd](uint8_t* into, std::size_t count, uint64_t offset) {
                            const auto got = pread(fd, into, count, static_cast<off_t>(offset));
                            return got >= 0 && static_cast<std::size_t>(got) == count;
                        }};
    file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
    return read_elf(source, file.elf);
}

Image read_image_bytes(const std::string& name, const std::vector<uint8_t>& bytes)
{
    start_libelf(name);
    // libelf reads the buffer in place; it gets a copy of its own to read.
    std::vector<char> copy(bytes.begin(), bytes.end());
    ElfFile file;
    const Source source{name, copy.size(), [&copy](uint8_t* into, std::size_t count, uint64_t offset) {
                            std::memcpy(into, copy.data() + offset, count);
                            return true;
                        }};
    file.elf = elf_memory(copy.data(), copy.size());
    return read_elf(source, file.elf);
}

void check_fits(vboard::Board& board, const Image& image)
{
    for (const Segment& s : image.segments) {
        if (board.memory(s.load_address, s.bytes.size()) == nullptr) {
            refuse(image.path, "does not fit the board's RAM: " + std::to_string(s.bytes.size()) + " bytes at " +
                                   vboard::hex(s.load_address) + " lie outside AXI SRAM and DTCM");
        }
    }
}

void load_image(vboard::Board& board, const Image& image)
{
    check_fits(board, image);
    for (const Segment& s : image.segments) {
        std::memcpy(board.memory(s.load_address, s.bytes.size()), s.bytes.data(), s.bytes.size());
    }
}

}  // namespace emu
