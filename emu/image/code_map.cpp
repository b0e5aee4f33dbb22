/*
 * Builds a map from code addresses to functions and source lines, and answers lookups in it.
 * read_code_map takes functions from the ELF symbol tables through libelf, then line rows and
 * function definitions from DWARF through libdw, both over one file descriptor. Source files are
 * stored once in the map and referred to by index, with index 0 kept for the unknown file.
 * Functions and rows are sorted by address at the end of their reading, because function_at and
 * line_at find their entry by binary search.
 */
#include "emu/image/code_map.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "emu/image/elf_file.hpp"
#include "emu/image/image.hpp"

namespace emu {

namespace {

// ARM marks a Thumb function by setting bit 0 of its symbol value: 0x24000401 stands for code at
// 0x24000400.
constexpr uint32_t THUMB_BIT = 1;

std::string demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that is not a mangled one, such as `main`, makes the demangler fail and is kept as it
    // is.
    if (status != 0 || text == nullptr) {
        return name;
    }
    std::string result(text);
    // __cxa_demangle allocates the text with malloc, so it is freed here once copied.
    std::free(text);
    return result;
}

void read_symbol_table(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, std::vector<FunctionSymbol>& functions)
{
    Elf_Data* data = elf_getdata(section, nullptr);
    // The entry size is the divisor below, so a header that gives zero is skipped.
    if (data == nullptr || header.sh_entsize == 0) {
        return;
    }
    const auto count = header.sh_size / header.sh_entsize;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Sym symbol;
        // An undefined symbol only refers to a function and has no code of its own here.
        if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr || GELF_ST_TYPE(symbol.st_info) != STT_FUNC ||
            symbol.st_shndx == SHN_UNDEF) {
            continue;
        }
        // For a symbol table, sh_link is the index of the section that holds its names.
        const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
        if (name != nullptr) {
            functions.push_back(FunctionSymbol{demangled(name), static_cast<uint32_t>(symbol.st_value) & ~THUMB_BIT,
                                               static_cast<uint32_t>(symbol.st_size)});
        }
    }
}

// Functions by address; of two names for one address (an alias), the first read is kept.
std::vector<FunctionSymbol> read_functions(Elf* elf)
{
    std::vector<FunctionSymbol> functions;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) != nullptr && header.sh_type == SHT_SYMTAB) {
            read_symbol_table(elf, section, header, functions);
        }
    }
    // The sort must be stable: std::unique keeps the first of each run of equal addresses, and
    // that has to be the one read first.
    std::stable_sort(functions.begin(), functions.end(),
                     [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.address < b.address; });
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](const FunctionSymbol& a, const FunctionSymbol& b) {
                                    return a.address == b.address;
                                }),
                    functions.end());
    return functions;
}

// One spelling per file: the line table names a file relative to its unit's folder or in full.
uint32_t file_index(const char* name, const char* unit_folder, CodeMap& map, std::map<std::string, uint32_t>& known)
{
    std::string file = UNKNOWN_CODE;
    if (name != nullptr) {
        std::filesystem::path path(name);
        if (path.is_relative() && unit_folder != nullptr) {
            path = std::filesystem::path(unit_folder) / path;
        }
        // With unit folder /work/build, the name ../src/main.cpp becomes /work/src/main.cpp. The
        // path is worked out as text only, so the sources need not exist on this machine.
        file = path.lexically_normal().string();
    }
    // The index offered is the position the file would get in map.files; if the spelling is
    // already known, emplace leaves the old index in place and nothing is appended.
    const auto [it, added] = known.emplace(file, static_cast<uint32_t>(map.files.size()));
    if (added) {
        map.files.push_back(file);
    }
    return it->second;
}

void read_unit_lines(Dwarf_Die& unit, CodeMap& map, std::map<std::string, uint32_t>& known)
{
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_getsrclines(&unit, &lines, &count) != 0) {
        return;
    }
    Dwarf_Attribute attribute;
    // A unit without a compilation folder gives null here, and file_index then leaves relative
    // names relative.
    const char* folder = dwarf_formstring(dwarf_attr(&unit, DW_AT_comp_dir, &attribute));
    for (size_t i = 0; i < count; ++i) {
        Dwarf_Line* line = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int number = 0;
        bool end = false;
        if (line == nullptr || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0 ||
            dwarf_lineendsequence(line, &end) != 0) {
            continue;
        }
        const uint32_t file = file_index(dwarf_linesrc(line, nullptr, nullptr), folder, map, known);
        // End-of-sequence rows are kept too: without them the last line before a gap would seem to
        // cover the whole gap.
        map.rows.push_back(
            LineRow{static_cast<uint32_t>(address), SourceLine{file, static_cast<uint32_t>(number)}, end});
    }
}

// Every function with code in the unit, however deep in namespaces and classes: where it is
// defined (a definition apart from its declaration says so itself; else its declaration does).
void read_definitions(Dwarf_Die& parent, const char* folder, CodeMap& map, std::map<std::string, uint32_t>& known)
{
    Dwarf_Die die;
    if (dwarf_child(&parent, &die) != 0) {
        return;
    }
    do {
        Dwarf_Addr entry = 0;
        int line = 0;
        const char* file = nullptr;
        // Only a subprogram with an entry address qualifies, which passes over mere declarations
        // and functions that exist only inlined.
        if (dwarf_tag(&die) == DW_TAG_subprogram && dwarf_lowpc(&die, &entry) == 0 &&
            (file = dwarf_decl_file(&die)) != nullptr && dwarf_decl_line(&die, &line) == 0) {
            // emplace keeps the first definition found for an entry address. The Thumb bit is
            // cleared so that keys match FunctionSymbol::address.
            map.definitions.emplace(static_cast<uint32_t>(entry) & ~THUMB_BIT,
                                    SourceLine{file_index(file, folder, map, known), static_cast<uint32_t>(line)});
        }
        if (dwarf_haschildren(&die) != 0) {
            read_definitions(die, folder, map, known);
        }
    } while (dwarf_siblingof(&die, &die) == 0);
}

void read_line_table(int fd, CodeMap& map)
{
    Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
    if (dwarf == nullptr) {
        return;  // no debug information: functions only
    }
    // Seeded to agree with map.files, whose entry 0 read_code_map has already filled.
    std::map<std::string, uint32_t> known{{UNKNOWN_CODE, 0}};
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    size_t header_size = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        // A unit's first entry lies just behind its header, hence the sum; `next` is where the
        // following unit's header begins.
        if (dwarf_offdie(dwarf, offset + header_size, &unit) != nullptr) {
            read_unit_lines(unit, map, known);
            Dwarf_Attribute attribute;
            read_definitions(unit, dwarf_formstring(dwarf_attr(&unit, DW_AT_comp_dir, &attribute)), map, known);
        }
        offset = next;
    }
    // Ending the session here loses nothing, since the map holds its own strings and numbers.
    dwarf_end(dwarf);
    // An end of sequence sorts before a row that starts at the same address.
    std::stable_sort(map.rows.begin(), map.rows.end(), [](const LineRow& a, const LineRow& b) {
        // line_at takes the last row at or before an address. If one sequence ends at 0x100 and
        // another starts there, the start must come last, or 0x100 would look uncovered.
        return a.address != b.address ? a.address < b.address : a.end_sequence && !b.end_sequence;
    });
}

}  // namespace

CodeMap read_code_map(const std::string& path)
{
    // libelf requires this version call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw ImageError("libelf is unusable");
    }
    // Owns the descriptor and the libelf session, so the throws below release both.
    ElfFile file;
    file.fd = open(path.c_str(), O_RDONLY);
    if (file.fd < 0) {
        throw ImageError(path + ": cannot open");
    }
    file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
    if (file.elf == nullptr) {
        throw ImageError(path + ": not an ELF file");
    }
    CodeMap map;
    // Must come before any line is read: file_index numbers new files by the size of this list.
    map.files.emplace_back(UNKNOWN_CODE);
    map.functions = read_functions(file.elf);
    read_line_table(file.fd, map);
    return map;
}

std::size_t function_at(const CodeMap& map, uint32_t address)
{
    const auto after = std::upper_bound(map.functions.begin(), map.functions.end(), address,
                                        [](uint32_t a, const FunctionSymbol& f) { return a < f.address; });
    if (after == map.functions.begin()) {
        return map.functions.size();
    }
    const auto it = std::prev(after);
    // A symbol of size 0 still covers its own address. Otherwise the end is exclusive: a function
    // at 0x100 of size 0x20 holds 0x11F but not 0x120. The subtraction cannot wrap, as `it` starts
    // at or before `address`.
    const bool inside = address - it->address < std::max<uint32_t>(it->size, 1U);
    return inside ? static_cast<std::size_t>(it - map.functions.begin()) : map.functions.size();
}

SourceLine line_at(const CodeMap& map, uint32_t address)
{
    const auto after = std::upper_bound(map.rows.begin(), map.rows.end(), address,
                                        [](uint32_t a, const LineRow& r) { return a < r.address; });
    if (after == map.rows.begin() || std::prev(after)->end_sequence) {
        return {};
    }
    return std::prev(after)->source;
}

SourceLine definition_at(const CodeMap& map, uint32_t address)
{
    // Only an exact entry address without the Thumb bit matches; an address inside a function
    // falls back to its own line.
    const auto it = map.definitions.find(address);
    return it != map.definitions.end() ? it->second : line_at(map, address);
}

}  // namespace emu
