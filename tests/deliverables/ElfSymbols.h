#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quil_test {

// One symbol of an ELF file's symbol table.
struct ElfSymbol {
    std::string name;       // as stored (mangled)
    std::string demangled;  // C++ demangled form, else the name itself
    unsigned char bind = 0;        // STB_*
    unsigned char type = 0;        // STT_*
    unsigned char visibility = 0;  // STV_*
    bool defined = false;          // not SHN_UNDEF
};

// A 64-bit little-endian ELF file read whole; every offset is checked
// against the file's size before it is used.
struct ElfFile {
    bool valid = false;
    uint16_t type = 0;     // ET_*
    uint16_t machine = 0;  // EM_*
    std::vector<ElfSymbol> dynamicSymbols;  // .dynsym
    std::vector<ElfSymbol> staticSymbols;   // .symtab
    bool hasDynamicSection = false;
    uint64_t dynamicFlags1 = 0;  // DT_FLAGS_1 of the dynamic section (DF_1_*), 0 if absent
};

ElfFile ReadElfFile(const std::string& path);

}  // namespace quil_test
