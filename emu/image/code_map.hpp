// What the image's code is, by address: its functions from the ELF symbol table and the source
// line of every instruction from the DWARF line table. What a profile is told in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

struct FunctionSymbol {
    std::string name;      // demangled
    uint32_t address = 0;  // without the Thumb bit
    uint32_t size = 0;     // bytes
};

struct SourceLine {
    uint32_t file = 0;  // index into CodeMap::files; 0 is the unknown file
    uint32_t line = 0;  // 0: unknown
};

// One row of the line table: from `address` on (up to the next row) the code is of `source`; an
// end of sequence covers nothing.
struct LineRow {
    uint32_t address = 0;
    SourceLine source;
    bool end_sequence = false;
};

struct CodeMap {
    std::vector<FunctionSymbol> functions;  // by address
    std::vector<std::string> files;         // files[0] is "???"
    std::vector<LineRow> rows;              // by address
    // Where each function is defined, by its entry address (DWARF). Its first instruction may be
    // of code inlined from elsewhere (a register accessor from a header), so its line is no guide.
    std::map<uint32_t, SourceLine> definitions;
};

// The name a profile gives code that is in no file, or in no function.
inline const char* const UNKNOWN_CODE = "???";

// Reads the functions and the line table of the ELF file at `path` (an image without debug
// information has functions only). Throws ImageError.
CodeMap read_code_map(const std::string& path);

// The function that holds `address`: an index into `functions`, or functions.size() for none.
[[nodiscard]] std::size_t function_at(const CodeMap& map, uint32_t address);
[[nodiscard]] SourceLine line_at(const CodeMap& map, uint32_t address);
// Where the function at `address` is defined: its definition when the debug information gives it,
// else the line of its first instruction.
[[nodiscard]] SourceLine definition_at(const CodeMap& map, uint32_t address);

}  // namespace emu
