// Resuming: each case's row is a file of its own under out/cases, written
// whole, so a sweep run again into the same folder (or the gathering job of
// the Slurm engine) finds what earlier runs finished and runs only the rest.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/atomic_file.h"
#include "link/sweep/cases.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A case's row, when an earlier run left it for the same case.
bool load_done(const std::string &path, const SweepCase &c, json &row) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return false;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        return false;
    const json done = json::parse(text.str(), nullptr, false);
    if (done.is_discarded() || !done.is_object() || done.value("name", "") != c.name)
        return false;
    row = done;
    return true;
}

} // namespace

std::string case_file(const std::string &out, long index) {
    char name[32];
    std::snprintf(name, sizeof name, "case-%06ld.json", index);
    return (fs::path(out) / "cases" / name).string();
}

void write_case_row(const std::string &path, const json &row) {
    if (!write_atomically(path, row.dump(1) + "\n"))
        throw SetupError("cannot write " + partial_name(path));
}

std::vector<long> missing_cases(const Sweep &sweep, const std::string &out,
                                std::vector<json> &rows) {
    rows.assign(sweep.cases.size(), json());
    std::vector<long> todo;
    for (const SweepCase &c : sweep.cases)
        if (!load_done(case_file(out, c.index), c, rows[static_cast<size_t>(c.index)]))
            todo.push_back(c.index);
    return todo;
}

std::vector<json> gather_rows(const Sweep &sweep, const std::string &out) {
    std::vector<json> rows;
    const std::vector<long> missing = missing_cases(sweep, out, rows);
    if (!missing.empty())
        throw SetupError(std::to_string(missing.size()) + " of " +
                         std::to_string(sweep.cases.size()) + " cases have no result in " +
                         (fs::path(out) / "cases").string() + ", the first case " +
                         std::to_string(missing[0]));
    return rows;
}

} // namespace ami_link
