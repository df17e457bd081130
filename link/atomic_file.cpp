#include "link/atomic_file.h"

#include <filesystem>
#include <fstream>

namespace ami_link {

std::string partial_name(const std::string &path) { return path + ".partial"; }

bool write_atomically(const std::string &path, const std::string &text) {
    const std::string partial = partial_name(path);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
            return false;
    }
    std::filesystem::rename(partial, path);
    return true;
}

} // namespace ami_link
