// The built shared library as a program that loads it sees it: the symbols it exports (read from
// its dynamic symbol table) and its going away again after dlclose.
#include "gas-solver/simulation.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char ABI_VERSION[] = "GAS_SOLVER_0"; // lib/exports.map's version node

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct DynamicSymbol {
    std::string name;    // as the linker sees it, mangled
    std::string version; // the version it is defined with; "" for none
    unsigned binding;    // STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE...
};

// The symbols that the 64-bit ELF shared library `image` defines in its dynamic symbol table.
std::vector<DynamicSymbol> defined_dynamic_symbols(const std::string& image) {
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    const auto at = [&image](const Elf64_Shdr& section) { return image.data() + section.sh_offset; };
    const Elf64_Shdr *symbols = nullptr, *versions = nullptr, *definitions = nullptr;
    for (int s = 0; s < header->e_shnum; ++s) {
        if (sections[s].sh_type == SHT_DYNSYM) symbols = &sections[s];
        if (sections[s].sh_type == SHT_GNU_versym) versions = &sections[s];
        if (sections[s].sh_type == SHT_GNU_verdef) definitions = &sections[s];
    }
    std::vector<DynamicSymbol> found;
    if (!symbols) return found;
    const char* names = at(sections[symbols->sh_link]);
    // The version definitions by index.
    std::vector<std::string> version_names(1 << 15);
    if (definitions) {
        const char* definition = at(*definitions);
        for (Elf64_Word d = 0; d < definitions->sh_info; ++d) {
            const auto* verdef = reinterpret_cast<const Elf64_Verdef*>(definition);
            const auto* aux = reinterpret_cast<const Elf64_Verdaux*>(definition + verdef->vd_aux);
            version_names[verdef->vd_ndx & 0x7fff] = names + aux->vda_name;
            definition += verdef->vd_next;
        }
    }
    const auto* table = reinterpret_cast<const Elf64_Sym*>(at(*symbols));
    const std::size_t count = symbols->sh_size / sizeof(Elf64_Sym);
    for (std::size_t k = 1; k < count; ++k) {
        if (table[k].st_shndx == SHN_UNDEF) continue;
        const int version =
            versions ? reinterpret_cast<const Elf64_Half*>(at(*versions))[k] & 0x7fff : 0;
        found.push_back({names + table[k].st_name, version_names[std::size_t(version)],
                         unsigned(ELF64_ST_BIND(table[k].st_info))});
    }
    return found;
}

std::string demangled(const std::string& name) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 ? text.get() : name;
}

// What the public headers declare: every word, and the classes they define (not those they only
// name, such as gas::Simulation::State).
struct PublicHeaders {
    std::set<std::string> words, defined_classes;
};

// The identifiers of C++ `text`, in order.
std::vector<std::string> identifiers(const std::string& text) {
    std::vector<std::string> words;
    const auto starts = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto continues = [&starts](char c) { return starts(c) || std::isdigit(static_cast<unsigned char>(c)); };
    for (std::size_t at = 0; at < text.size();) {
        if (!starts(text[at]) || (at > 0 && continues(text[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && continues(text[end])) ++end;
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

PublicHeaders read_public_headers() {
    PublicHeaders headers;
    for (const auto& entry : std::filesystem::directory_iterator(GAS_PUBLIC_HEADERS)) {
        const std::string text = read_file(entry.path().string());
        for (const std::string& word : identifiers(text)) headers.words.insert(word);
        // "class|struct [GAS_API] NAME ... {" defines NAME; "... ;" first only names it.
        for (std::size_t at = 0; (at = text.find_first_of("cs", at)) != std::string::npos; ++at) {
            const bool keyword = (text.compare(at, 6, "class ") == 0 || text.compare(at, 7, "struct ") == 0) &&
                                 (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1])));
            if (!keyword) continue;
            const std::size_t end = text.find_first_of(";{)", at);
            if (end == std::string::npos || text[end] != '{') continue;
            std::vector<std::string> words = identifiers(text.substr(at, end - at));
            words.erase(words.begin()); // the keyword
            if (!words.empty() && words[0] == "GAS_API") words.erase(words.begin());
            if (!words.empty()) headers.defined_classes.insert(words[0]);
        }
    }
    return headers;
}

// `symbol` without its abi tags ("[abi:cxx11]") and parameter lists (with a following " const").
std::string without_parameters(const std::string& symbol) {
    std::string bare;
    int depth = 0;
    for (std::size_t at = 0; at < symbol.size(); ++at) {
        if (depth == 0 && symbol.compare(at, 5, "[abi:") == 0) {
            at = symbol.find(']', at);
            if (at == std::string::npos) break;
            continue;
        }
        if (symbol[at] == '(') ++depth;
        if (depth == 0) bare += symbol[at];
        if (symbol[at] == ')' && --depth == 0 && symbol.compare(at + 1, 6, " const") == 0) at += 6;
    }
    return bare;
}

// The names from `gas::` to the symbol's own, of a demangled symbol: "gas::Session::on_key(char)"
// gives {"gas", "Session", "on_key"}; a function's static object gives its function's names and
// then its own after "()::".
std::vector<std::string> qualified_names(std::string symbol) {
    for (const char* prefix : {"vtable for ", "typeinfo name for ", "typeinfo for "})
        if (symbol.rfind(prefix, 0) == 0) symbol.erase(0, std::strlen(prefix));
    symbol = without_parameters(symbol);
    std::vector<std::string> names;
    for (std::size_t from = 0;;) {
        const std::size_t to = symbol.find("::", from);
        names.push_back(symbol.substr(from, to - from));
        if (to == std::string::npos) return names;
        from = to + 2;
    }
}

// Every symbol the library exports is of the gas:: API that include/gas-solver/ declares: in
// gas::, inside classes that the headers define, named there, under the ABI's version; and none
// is a unique object (STB_GNU_UNIQUE), which would keep the library loaded after dlclose.
// Internals of the library (gas::Simulation::State's destructor, a static object inside
// gas::Offscreen::Context) once were exported.
TEST(LibrarySymbols, ExportsThePublicApiAloneUnderItsVersion) {
    const std::string image = read_file(GAS_LIBRARY_PATH);
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0);
    ASSERT_EQ(image[EI_CLASS], ELFCLASS64);
    const PublicHeaders headers = read_public_headers();
    const std::vector<DynamicSymbol> symbols = defined_dynamic_symbols(image);
    int api_symbols = 0;
    for (const DynamicSymbol& symbol : symbols) {
        if (symbol.name == ABI_VERSION) continue; // the version's own symbol
        const std::string shown = demangled(symbol.name);
        SCOPED_TRACE(shown);
        EXPECT_NE(symbol.binding, unsigned(STB_GNU_UNIQUE)) << "a unique object";
        EXPECT_EQ(symbol.version, ABI_VERSION);
        const std::vector<std::string> names = qualified_names(shown);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], "gas");
        for (std::size_t k = 1; k + 1 < names.size(); ++k)
            EXPECT_EQ(headers.defined_classes.count(names[k]), 1u) << names[k] << " is not a public class";
        std::string own = names.back();
        if (!own.empty() && own[0] == '~') own.erase(0, 1);
        if (own.rfind("operator", 0) != 0) {
            EXPECT_EQ(headers.words.count(own), 1u) << own << " is not in the public headers";
        }
        ++api_symbols;
    }
    EXPECT_GT(api_symbols, 0) << "no symbol found: the dynamic symbol table was not read";
}

bool mapped(const std::string& path) {
    const std::string maps = read_file("/proc/self/maps");
    return maps.find(std::filesystem::canonical(path).string()) != std::string::npos;
}

// A program that loads the library, makes a simulation with it and closes it again finds it gone
// from its memory, and its own threaded FFTW transforms still run: the library's hook for FFTW's
// parallel loops, which would now lead into unmapped code, went with it.
TEST(LibrarySymbols, UnloadedAfterDlclose) {
    ASSERT_FALSE(mapped(GAS_LIBRARY_PATH)) << "this test links the library itself";
    ASSERT_NE(fftwf_init_threads(), 0);
    void* library = dlopen(GAS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_TRUE(mapped(GAS_LIBRARY_PATH));
    // gas::Simulation::Simulation(int, int) and ~Simulation(), called as the compiler would.
    const auto make = reinterpret_cast<void (*)(void*, int, int)>(
        dlsym(library, "_ZN3gas10SimulationC1Eii"));
    const auto destroy = reinterpret_cast<void (*)(void*)>(dlsym(library, "_ZN3gas10SimulationD1Ev"));
    ASSERT_TRUE(make && destroy) << dlerror();
    alignas(gas::Simulation) unsigned char simulation[sizeof(gas::Simulation)];
    make(simulation, 64, 2);
    destroy(simulation);
    ASSERT_EQ(dlclose(library), 0) << dlerror();
    EXPECT_FALSE(mapped(GAS_LIBRARY_PATH)) << "still mapped after dlclose";

    constexpr int N = 64;
    float* const data = fftwf_alloc_real(N * (N + 2));
    fftwf_plan_with_nthreads(4);
    const fftwf_plan plan = fftwf_plan_dft_r2c_2d(N, N, data, reinterpret_cast<fftwf_complex*>(data),
                                                  FFTW_ESTIMATE);
    ASSERT_NE(plan, nullptr);
    std::fill(data, data + N * (N + 2), 1.0f);
    fftwf_execute(plan);
    EXPECT_EQ(data[0], float(N * N)); // all ones: the zero-frequency coefficient is N²
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}

} // namespace
