/*
 * Reads a 64-bit ELF file whole into memory and turns its section headers into symbol lists,
 * header facts and the dynamic flags. ReadElfFile checks the header, then walks the sections,
 * handing symbol tables with their linked string table to ReadSymbols and the dynamic section to
 * ReadFlags1. Offsets and sizes taken from the file pass InFile before the bytes behind them are
 * copied.
 */
#include "ElfSymbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quil_test {

namespace {

// Gives back the name unchanged when it does not demangle, so plain C names stay searchable. The
// demangler allocates its result with malloc, hence the free after copying.
std::string Demangle(const std::string& name) {
    int status = 0;
    char* lpText = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || lpText == nullptr) return name;
    std::string text(lpText);
    std::free(lpText);
    return text;
}

// Subtracting after the first test avoids the overflow that offset + size could have. With 100
// bytes, offset 90 and size 20 fail because 20 > 10; offset 120 fails before the subtraction could
// wrap.
bool InFile(const std::vector<char>& bytes, uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

std::vector<ElfSymbol> ReadSymbols(const std::vector<char>& bytes, const Elf64_Shdr& table,
                                   const Elf64_Shdr& strings) {
    std::vector<ElfSymbol> symbols;
    if (table.sh_entsize != sizeof(Elf64_Sym) || !InFile(bytes, table.sh_offset, table.sh_size) ||
        !InFile(bytes, strings.sh_offset, strings.sh_size)) {
        return symbols;
    }
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        // Copied out because the table's place in the byte buffer need not be aligned for
        // Elf64_Sym.
        std::memcpy(&sym, bytes.data() + table.sh_offset + at, sizeof(sym));
        if (sym.st_name >= strings.sh_size) continue;
        const char* lpName = bytes.data() + strings.sh_offset + sym.st_name;
        ElfSymbol symbol;
        // The length is capped at the end of the string table, so a name without a terminator
        // cannot run past it.
        symbol.name.assign(lpName, strnlen(lpName, strings.sh_size - sym.st_name));
        // Drops unnamed entries, among them the null symbol that starts an ELF symbol table.
        if (symbol.name.empty()) continue;
        symbol.demangled = Demangle(symbol.name);
        symbol.bind = ELF64_ST_BIND(sym.st_info);
        symbol.type = ELF64_ST_TYPE(sym.st_info);
        symbol.visibility = ELF64_ST_VISIBILITY(sym.st_other);
        symbol.defined = sym.st_shndx != SHN_UNDEF;
        symbols.push_back(symbol);
    }
    return symbols;
}

// DT_FLAGS_1 of a dynamic section, 0 when it has none.
uint64_t ReadFlags1(const std::vector<char>& bytes, const Elf64_Shdr& dynamic) {
    if (!InFile(bytes, dynamic.sh_offset, dynamic.sh_size)) return 0;
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, bytes.data() + dynamic.sh_offset + at, sizeof(entry));
        // DT_NULL ends the array; entries after it do not count.
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_FLAGS_1) return entry.d_un.d_val;
    }
    return 0;
}

}  // namespace

ElfFile ReadElfFile(const std::string& path) {
    ElfFile file;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (bytes.size() < sizeof(header)) return file;
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) ||
        !InFile(bytes, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
        return file;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_DYNAMIC) {
            file.hasDynamicSection = true;
            file.dynamicFlags1 = ReadFlags1(bytes, section);
            continue;
        }
        // For a symbol table, sh_link is the section index of its string table, so it must be in
        // range before it is used below.
        if ((section.sh_type != SHT_DYNSYM && section.sh_type != SHT_SYMTAB) || section.sh_link >= sections.size()) {
            continue;
        }
        std::vector<ElfSymbol> symbols = ReadSymbols(bytes, section, sections[section.sh_link]);
        (section.sh_type == SHT_DYNSYM ? file.dynamicSymbols : file.staticSymbols) = symbols;
    }
    file.type = header.e_type;
    file.machine = header.e_machine;
    // Set last: the early returns above leave before this point.
    file.valid = true;
    return file;
}

}  // namespace quil_test
