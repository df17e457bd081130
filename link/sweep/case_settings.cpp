// What a case's stored result was made from, so that a sweep run again
// reuses it only when nothing it depends on has changed.
#include <algorithm>
#include <filesystem>

#include "link/sweep/digest.h"
#include "link/sweep/sweep.h"
#include "link/version.h"

namespace ami_link {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every regular file directly in the kit folder (the .ibs, the .ami files,
// the libraries) by name, each with its digest; its subfolders (the
// golden data) are not the models.
json kit_files(const std::string &kit) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(kit, error))
        if (entry.is_regular_file(error))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    json files = json::object();
    for (const std::string &name : names)
        files[name] = sha256_of_file((fs::path(kit) / name).string());
    return files;
}

} // namespace

CaseSettings::CaseSettings(std::string kit) : kit_(std::move(kit)) {}

std::string CaseSettings::digest(const std::string &path) {
    const auto it = digests_.find(path);
    if (it != digests_.end())
        return it->second;
    return digests_[path] = sha256_of_file(path);
}

json CaseSettings::of(const Sweep &sweep, const SweepCase &c) {
    json axes = json::object();
    for (size_t a = 0; a < sweep.axes.size() && a < c.values.size(); ++a)
        axes[sweep.axes[a].name] = c.values[a];
    json files = json::object();
    const std::lock_guard hold(lock_);
    if (!kit_read_) {
        kit_files_ = kit_files(kit_);
        kit_read_ = true;
    }
    for (const std::string *path : {&c.link.touchstone_path, &c.link.impulse_path})
        if (!path->empty())
            files[*path] = digest(*path);
    return {{"base", sweep.base_settings}, {"axes", axes},         {"files", files},
            {"kit", kit_files_},           {"version", version()}, {"commit", commit()}};
}

} // namespace ami_link
