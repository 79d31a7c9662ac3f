#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ElfSymbols.h"
#include "exchange/dce/interface/QuilDceMdApi.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"

namespace {

using quil_test::ElfFile;
using quil_test::ElfSymbol;
using quil_test::ReadElfFile;

const char* const kSharedLibrary = QUIL_SHARED_LIBRARY;
const char* const kImplObject = QUIL_IMPL_OBJECT;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Standard-library entities by their mangled names: std:: is "St" (or one of
// the abbreviations Sa, Sb, Ss, Si, So, Sd), libstdc++'s own __gnu_cxx too;
// vtables, type information, guards and thunks of them count the same.
bool IsStandardLibraryName(const std::string& mangled) {
    if (!StartsWith(mangled, "_Z")) return false;
    std::string rest = mangled.substr(2);
    for (const char* special : {"TV", "TI", "TS", "TT", "GV", "GR"}) {
        if (StartsWith(rest, special)) {
            rest = rest.substr(2);
            break;
        }
    }
    if (StartsWith(rest, "N")) rest = rest.substr(1);
    while (!rest.empty() && (rest[0] == 'K' || rest[0] == 'V' || rest[0] == 'r')) rest = rest.substr(1);
    for (const char* std : {"St", "Sa", "Sb", "Ss", "Si", "So", "Sd", "9__gnu_cxx"}) {
        if (StartsWith(rest, std)) return true;
    }
    return false;
}

// Names the linker and the C runtime put into every shared object.
bool IsLinkerName(const std::string& name) {
    static const std::set<std::string> names = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    return names.count(name) != 0;
}

bool IsExported(const ElfSymbol& symbol) {
    return symbol.defined && symbol.visibility == STV_DEFAULT &&
           (symbol.bind == STB_GLOBAL || symbol.bind == STB_WEAK || symbol.bind == STB_GNU_UNIQUE);
}

TEST(Deliverables, ElfTypes) {
    const ElfFile self = ReadElfFile("/proc/self/exe");
    const ElfFile library = ReadElfFile(kSharedLibrary);
    const ElfFile object = ReadElfFile(kImplObject);
    ASSERT_TRUE(self.valid);
    ASSERT_TRUE(library.valid) << kSharedLibrary;
    ASSERT_TRUE(object.valid) << kImplObject;
    EXPECT_EQ(library.type, ET_DYN);
    EXPECT_EQ(object.type, ET_REL);
    EXPECT_EQ(library.machine, self.machine);
    EXPECT_EQ(object.machine, self.machine);
    EXPECT_FALSE(library.dynamicSymbols.empty());
    EXPECT_FALSE(object.staticSymbols.empty());
}

// The interface's names with the binding and kind each must have: the two
// entry points, and what its default visibility carries along.
struct InterfaceName {
    unsigned char bind;
    unsigned char type;
};

const std::map<std::string, InterfaceName>& InterfaceNames() {
    static const std::map<std::string, InterfaceName> names = {
        {"CQuilDceMdApi::CreateQuilDceMdApi()", {STB_GLOBAL, STT_FUNC}},
        {"CQuilDceMdApi::DestroyQuilDceMdApi(CQuilDceMdApi&)", {STB_GLOBAL, STT_FUNC}},
        {"CQuilDceMdApi::CQuilDceMdApi()", {STB_WEAK, STT_FUNC}},
        {"vtable for CQuilDceMdApi", {STB_WEAK, STT_OBJECT}},
        {"typeinfo for CQuilDceMdApi", {STB_WEAK, STT_OBJECT}},
        {"typeinfo name for CQuilDceMdApi", {STB_WEAK, STT_OBJECT}},
    };
    return names;
}

// Every interface name is among the symbols, defined with default
// visibility, its binding and its kind. A constructor may come twice, as the
// complete and the base-object form; an object file also names the group of
// both with a local symbol of the same demangled name.
void ExpectInterfaceNames(const std::vector<ElfSymbol>& symbols) {
    std::set<std::string> found;
    for (const ElfSymbol& symbol : symbols) {
        const auto name = InterfaceNames().find(symbol.demangled);
        if (name == InterfaceNames().end() || !symbol.defined || symbol.bind == STB_LOCAL) continue;
        found.insert(symbol.demangled);
        EXPECT_EQ(symbol.visibility, STV_DEFAULT) << symbol.demangled;
        EXPECT_EQ(symbol.bind, name->second.bind) << symbol.demangled;
        EXPECT_EQ(symbol.type, name->second.type) << symbol.demangled;
    }
    std::set<std::string> expected;
    for (const auto& name : InterfaceNames()) expected.insert(name.first);
    EXPECT_EQ(found, expected);
}

TEST(Deliverables, SharedLibraryExportsOnlyTheInterface) {
    const ElfFile library = ReadElfFile(kSharedLibrary);
    ASSERT_TRUE(library.valid) << kSharedLibrary;
    ExpectInterfaceNames(library.dynamicSymbols);
    std::vector<std::string> unexpected;
    for (const ElfSymbol& symbol : library.dynamicSymbols) {
        if (!IsExported(symbol) || InterfaceNames().count(symbol.demangled) != 0) continue;
        if (!IsStandardLibraryName(symbol.name) && !IsLinkerName(symbol.name)) unexpected.push_back(symbol.demangled);
    }
    EXPECT_TRUE(unexpected.empty()) << "exported: " << ::testing::PrintToString(unexpected);
}

TEST(Deliverables, ImplObjectCallsNoVendorFunction) {
    const ElfFile object = ReadElfFile(kImplObject);
    ASSERT_TRUE(object.valid) << kImplObject;
    std::vector<std::string> vendorCalls;
    for (const ElfSymbol& symbol : object.staticSymbols) {
        if (!symbol.defined && StartsWith(symbol.name, "enyx_")) vendorCalls.push_back(symbol.name);
    }
    EXPECT_TRUE(vendorCalls.empty()) << ::testing::PrintToString(vendorCalls);
}

// The object carries the interface's names, and what it leaves open of the
// system's own names is exactly the logger's and both drivers' units.
TEST(Deliverables, ImplObjectNeedsOnlyTheLoggerAndDriverUnits) {
    const ElfFile object = ReadElfFile(kImplObject);
    ASSERT_TRUE(object.valid) << kImplObject;
    const std::vector<std::string> linkedUnits = {"Quil_U50::CCommonLog::", "Quil_U50::CDrvRegEnyx::",
                                                  "Quil_U50::CDrvDMAEnyx::", "vtable for Quil_U50::CDrvDMAEnyx",
                                                  "typeinfo for Quil_U50::CDrvDMAEnyx"};
    ExpectInterfaceNames(object.staticSymbols);
    std::vector<std::string> missing;
    for (const ElfSymbol& symbol : object.staticSymbols) {
        if (symbol.defined) continue;
        const bool ours = symbol.name.find("Quil_U50") != std::string::npos ||
                          symbol.name.find("QuilDce") != std::string::npos ||
                          symbol.name.find("g_Contractname") != std::string::npos ||
                          symbol.name.find("CSignalProcess") != std::string::npos ||
                          symbol.name.find("QUIL_U50_VERSION") != std::string::npos;
        if (!ours || IsStandardLibraryName(symbol.name)) continue;
        bool fromLinkedUnit = false;
        for (const std::string& unit : linkedUnits) fromLinkedUnit = fromLinkedUnit || StartsWith(symbol.demangled, unit);
        if (!fromLinkedUnit) missing.push_back(symbol.demangled);
    }
    EXPECT_TRUE(missing.empty()) << "undefined: " << ::testing::PrintToString(missing);
}

// The version text belongs to the unit that logs it: a program that links the
// object may have a name of its own like it.
TEST(Deliverables, ImplObjectKeepsTheVersionTextLocal) {
    const ElfFile object = ReadElfFile(kImplObject);
    ASSERT_TRUE(object.valid) << kImplObject;
    size_t found = 0;
    for (const ElfSymbol& symbol : object.staticSymbols) {
        if (symbol.name.find("QUIL_U50_VERSION") == std::string::npos) continue;
        ++found;
        EXPECT_EQ(symbol.bind, STB_LOCAL) << symbol.demangled;
    }
    EXPECT_LE(found, 1U);
}

// The signal handlers that start-up installs live in the shared library; it
// must stay mapped after dlclose.
TEST(Deliverables, SharedLibraryIsNeverUnloaded) {
    const ElfFile library = ReadElfFile(kSharedLibrary);
    ASSERT_TRUE(library.valid) << kSharedLibrary;
    ASSERT_TRUE(library.hasDynamicSection);
    EXPECT_NE(library.dynamicFlags1 & DF_1_NODELETE, 0U) << "DT_FLAGS_1 " << library.dynamicFlags1;
}

// A program loads the library at run time, starts an object (the start-up
// installs the handlers before it fails on the missing configuration),
// destroys it and closes the library. A SIGINT afterwards still reaches a
// live handler, and the normal exit writes its line.
TEST(Deliverables, SigintAfterDlcloseIsHandled) {
    const quil_test::ChildResult result = quil_test::RunInChild(
        []() -> int {
            void* lpLibrary = dlopen(kSharedLibrary, RTLD_NOW | RTLD_LOCAL);
            if (lpLibrary == nullptr) return 2;
            using Create = CQuilDceMdApi& (*)();
            using Destroy = void (*)(CQuilDceMdApi&);
            const auto create = reinterpret_cast<Create>(dlsym(lpLibrary, "_ZN13CQuilDceMdApi18CreateQuilDceMdApiEv"));
            const auto destroy =
                reinterpret_cast<Destroy>(dlsym(lpLibrary, "_ZN13CQuilDceMdApi19DestroyQuilDceMdApiERS_"));
            if (create == nullptr || destroy == nullptr) return 3;
            CQuilDceMdApi* volatile lpCreated = &create();
            CQuilDceMdApi* lpApi = lpCreated;
            if (lpApi == nullptr) return 4;
            CQuilDceMdSpi spi;
            if (lpApi->QuilStart(spi, "no-such-config.ini") != -2) return 5;
            destroy(*lpApi);
            if (dlclose(lpLibrary) != 0) return 6;
            raise(SIGINT);
            std::exit(0);
        },
        60);
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
    EXPECT_EQ(quil_test::CountLogLinesContaining("]received signal 2"), 1U);
}

}  // namespace
