// Resuming: each case's row is a file of its own under out/cases, written
// whole, so a sweep run again into the same folder (or the gathering job of
// the Slurm engine) finds what earlier runs finished and runs only the rest.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/atomic_file.h"
#include "link/sweep/cases.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A case's row, when an earlier run left it for the same case made from
// the same settings; the settings stay in the case file.
bool load_done(const std::string &path, const SweepCase &c, const json &settings, json &row) {
    // With an error code, a missing or unreachable file is simply a case not done, not an
    // exception.
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return false;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        return false;
    // Parsing without exceptions turns damaged text into a discarded value, so that case is run
    // again.
    const json done = json::parse(text.str(), nullptr, false);
    // The object test must come before value(), which throws on other types. Name and settings
    // must both match, so a result made from other settings is not reused.
    if (done.is_discarded() || !done.is_object() || done.value("name", "") != c.name ||
        !done.contains("settings") || done["settings"] != settings)
        return false;
    // Taking the settings out again restores the row as write_case_row was given it.
    row = done;
    row.erase("settings");
    return true;
}

// The file stays when a sweep ends. What counts is the lock on the open descriptor, not whether
// the file exists.
constexpr char kLockFile[] = "sweep.lock";

std::string host_name() {
    char name[256] = {};
    // One byte is held back so that the name stays null-terminated even when it is cut short.
    return gethostname(name, sizeof name - 1) == 0 ? name : "this machine";
}

} // namespace

SweepLock::SweepLock(const std::string &out) {
    std::error_code error;
    // A failure here is not checked, since the open below then fails and reports it.
    fs::create_directories(out, error);
    const std::string path = (fs::path(out) / kLockFile).string();
    // Opened without truncation, because the text may be a running sweep's note, needed for the
    // refusal. O_CLOEXEC keeps started programs from inheriting the descriptor and holding the
    // lock after this process ends.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw SetupError(path + ": cannot open the sweep's lock: " + std::strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since pread and close may change errno.
        const int failure = errno;
        char holder[512] = {};
        const ssize_t n = pread(fd_, holder, sizeof holder - 1, 0);
        std::string who = n > 0 ? std::string(holder, static_cast<size_t>(n)) : "";
        // The note may have several lines; it is folded into one for the message, so "process 12
        // on a", a line break and "job 7" read "process 12 on a;job 7".
        while (!who.empty() && who.back() == '\n')
            who.pop_back();
        for (char &ch : who)
            if (ch == '\n')
                ch = ';';
        ::close(fd_);
        fd_ = -1;
        // EWOULDBLOCK alone means that someone else holds the lock; other errors say nothing about
        // another sweep.
        if (failure != EWOULDBLOCK)
            throw SetupError(path + ": cannot lock: " + std::strerror(failure));
        throw SetupError("another sweep is running in " + out +
                         (who.empty() ? std::string() : " (" + who + ")") +
                         "; wait for it to end, or give this one another folder");
    }
    const std::string me = "process " + std::to_string(getpid()) + " on " + host_name() + "\n";
    // The old note is cleared only once the lock is held, so a running sweep's note is never
    // wiped.
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, me.data(), me.size(), 0) < 0) {
        // The lock holds without the note; only a refused sweep's message is poorer.
    }
    try {
        check_slurm_hold(out);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

SweepLock::~SweepLock() {
    if (fd_ >= 0)
        ::close(fd_); // drops the lock
}

void SweepLock::note(const std::string &text) {
    const std::string line = text + "\n";
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) >= 0 && ::write(fd_, line.data(), line.size()) < 0) {
        // As above: the note only words a refusal.
    }
}

void remove_partial_files(const std::string &out) {
    std::error_code error;
    // Without a cases folder the iterator is empty and nothing is done.
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(out) / "cases", error))
        if (is_partial_name(entry.path().filename().string()))
            fs::remove(entry.path(), error);
}

std::string case_file(const std::string &out, long index) {
    char name[32];
    // Index 42 becomes case-000042.json. Six digits cover the million cases that expand_cases
    // allows, so the names sort in case order.
    std::snprintf(name, sizeof name, "case-%06ld.json", index);
    return (fs::path(out) / "cases" / name).string();
}

void write_case_row(const std::string &path, const json &row, const json &settings) {
    json stored = row;
    stored["settings"] = settings;
    write_atomically(path, stored.dump(1) + "\n");
}

// `rows` gets one slot per case, placed by its index. The slots of the returned cases stay null
// for the caller to fill, and the list keeps the sweep's order.
std::vector<long> missing_cases(const Sweep &sweep, CaseSettings &settings, const std::string &out,
                                std::vector<json> &rows) {
    rows.assign(sweep.cases.size(), json());
    std::vector<long> todo;
    for (const SweepCase &c : sweep.cases)
        if (!load_done(case_file(out, c.index), c, settings.of(sweep, c),
                       rows[static_cast<size_t>(c.index)]))
            todo.push_back(c.index);
    return todo;
}

void print_reused(const Sweep &sweep, size_t missing) {
    std::printf("sweep: %zu of %zu cases reused\n", sweep.cases.size() - missing,
                sweep.cases.size());
    std::fflush(stdout);
}

std::vector<json> gather_rows(const Sweep &sweep, const std::string &kit, const std::string &out) {
    std::vector<json> rows;
    CaseSettings settings(kit);
    const std::vector<long> missing = missing_cases(sweep, settings, out, rows);
    // All or nothing: one missing case refuses the whole table, so no null row is returned.
    if (!missing.empty())
        throw SetupError(std::to_string(missing.size()) + " of " +
                         std::to_string(sweep.cases.size()) + " cases have no result in " +
                         (fs::path(out) / "cases").string() + ", the first case " +
                         std::to_string(missing[0]));
    return rows;
}

} // namespace ami_link
