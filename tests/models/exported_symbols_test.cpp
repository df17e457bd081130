// Each deliverable exports exactly the names of the exported surface: no
// missing extern "C", no misspelt name, no leaked helper.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened records a failure without stopping the test; the set then comes
// back empty. Blank lines are skipped and a repeated name counts once.
std::set<std::string> read_list(const std::string &file) {
    std::ifstream in(std::string(AMI_EXPORTS_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.insert(line);
    return names;
}

// The type arguments select the 32-bit or 64-bit ELF layout. Headers and symbols are copied out
// with memcpy because their offsets in a char buffer need not be aligned for the structs.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> defined_dynamic_symbols(const std::vector<char> &image) {
    std::set<std::string> names;
    Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Shdr section;
        std::memcpy(&section, image.data() + header.e_shoff + i * header.e_shentsize,
                    sizeof section);
        if (section.sh_type != SHT_DYNSYM)
            continue;
        Shdr strings;
        // In a dynamic symbol table's header, sh_link is the index of the section that holds its
        // names.
        std::memcpy(&strings, image.data() + header.e_shoff + section.sh_link * header.e_shentsize,
                    sizeof strings);
        const size_t count = static_cast<size_t>(section.sh_size) / sizeof(Sym);
        for (size_t k = 0; k < count; ++k) {
            Sym symbol;
            std::memcpy(&symbol, image.data() + section.sh_offset + k * sizeof(Sym), sizeof symbol);
            // The high four bits of st_info are the binding, the low four the type: 0x12 gives 1,
            // STB_GLOBAL.
            const unsigned binding = symbol.st_info >> 4;
            // Undefined symbols are imports, and local ones are invisible to a host, so neither
            // counts as exported.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
                (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

std::set<std::string> exported_by(const char *path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    const std::vector<char> image((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // The size is tested first, so that reading the magic and the class byte stays inside the
    // image.
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        ADD_FAILURE() << path << " is not an ELF file";
        return {};
    }
    if (image[EI_CLASS] == ELFCLASS64)
        return defined_dynamic_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    return defined_dynamic_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
}

std::set<std::string> expected_for(const std::string &model_list) {
    std::set<std::string> names = read_list("tree.txt");
    names.merge(read_list("toolkit.txt"));
    // The pointer size of this test program decides whether the 64-bit list applies, so the
    // libraries must be built for the same width.
    if (sizeof(void *) == 8)
        names.merge(read_list("toolkit_x86_64.txt"));
    names.merge(read_list(model_list));
    return names;
}

TEST(ExportedSymbols, ReceiverLibrary) {
    EXPECT_EQ(exported_by(AMI_RX_LIBRARY), expected_for("rx.txt"));
}

TEST(ExportedSymbols, TransmitterLibrary) {
    EXPECT_EQ(exported_by(AMI_TX_LIBRARY), expected_for("tx.txt"));
}

} // namespace
