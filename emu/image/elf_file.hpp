// An ELF file open for libelf: closes the descriptor and ends the libelf session whichever way
// reading ends.
#pragma once

#include <libelf.h>
#include <unistd.h>

namespace emu {

struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ElfFile() = default;
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;
    ~ElfFile()
    {
        if (elf != nullptr) {
            elf_end(elf);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

}  // namespace emu
