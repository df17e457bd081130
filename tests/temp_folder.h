// A fresh folder of a test's own under the system's temporary folder, made
// by mkdtemp so that suites running side by side (two checkouts on one
// machine) never share a name, and removed with all it holds at the end.
#ifndef AMI_TESTS_TEMP_FOLDER_H
#define AMI_TESTS_TEMP_FOLDER_H

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace ami_test {

class TempFolder {
  public:
    // The prefix says which test a folder left by a crashed run belongs to.
    explicit TempFolder(const std::string &prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    // A moved-from folder is empty and removes nothing.
    TempFolder(TempFolder &&other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    TempFolder &operator=(TempFolder &&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path &path() const { return path_; }
    // A name inside the folder.
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace ami_test

#endif
