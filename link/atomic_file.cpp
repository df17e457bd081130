/*
 * Writes files under temporary names inside the target folder and renames them into place, so that
 * a name leads to the old contents or to the new ones. write_atomically does this for a single
 * file. OutputSet does it for a group: the constructor makes a staging folder, the caller fills
 * it, commit moves the files out and the destructor removes what is left. Both work within one
 * folder because rename and hard links do not cross file systems. An OutputSet can be committed
 * once, as commit makes a folder that must not exist yet.
 */
#include "link/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace ami_link {

namespace {

namespace fs = std::filesystem;

constexpr char kStagingPrefix[] = ".ami_link-staging-";
// Inside the staging folder: the older set's files, linked there before
// the new ones replace them, so that a failed commit can put them back.
constexpr char kPreviousFolder[] = ".previous";

std::string reason(int error) { return std::strerror(error); }

// Takes the error number as an argument so that callers can save errno before clean-up calls
// change it.
[[noreturn]] void fail(const std::string &path, const std::string &what, int error) {
    throw OutputError(path + ": " + what + ": " + reason(error));
}

void write_all(int fd, const std::string &text, const std::string &path) {
    // write() may take only part of the text, so the loop goes on from what was accepted. A
    // signal's interruption is retried; a result of 0 is reported as a full disk, since it sets no
    // errno.
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(path, "cannot write", n < 0 ? errno : ENOSPC);
        at += static_cast<size_t>(n);
    }
}

std::string host_name() {
    // Zeroed, and one byte longer than the length passed, so a truncated name still ends in a
    // null.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The process that made a staging folder, from its name: prefix, pid, '-',
// host, '-'; -1 unless it was made on this host, where only its process
// can say whether it still runs (the folder may be shared with others).
long staging_owner(const std::string &name) {
    if (name.rfind(kStagingPrefix, 0) != 0)
        return -1;
    const std::string rest = name.substr(sizeof kStagingPrefix - 1);
    char *end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '-' || pid <= 0)
        return -1;
    // ".ami_link-staging-4242-nodeA-x1Y2z3" gives 4242 on nodeA and -1 on nodeB.
    return std::string(end + 1).rfind(host_name() + "-", 0) == 0 ? pid : -1;
}

// Staging folders whose runs on this host have ended (killed before they
// could remove their own); a live run's folder is left alone.
void remove_abandoned_staging(const fs::path &folder) {
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        const long pid = staging_owner(entry.path().filename().string());
        // Signal 0 sends nothing and only tests for the process. Other errors, such as EPERM for
        // another user's process, mean that it exists, so ESRCH alone allows the removal.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), error);
    }
}

} // namespace

std::string partial_name(const std::string &path) { return path + ".partial"; }

// False means the file could not be opened; `text` is then empty.
bool read_whole_file(const std::string &path, std::string &text) {
    text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    if (in.seekg(0, std::ios::end)) {
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            in.read(text.data(), size);
            // Drops the zero bytes left over if the file shrank between the size query and the
            // read.
            text.resize(static_cast<size_t>(in.gcount()));
        }
    }
    // Whatever more there is (a file still growing, or one of no known size).
    in.clear();
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool is_partial_name(const std::string &file_name) {
    const size_t at = file_name.rfind(".partial.");
    // 9 is the length of ".partial." and 6 that of the random ending: "report.json.partial.a1b2c3"
    // has 11 + 9 + 6 = 26 characters.
    return at != std::string::npos && file_name.size() == at + 9 + 6;
}

bool write_atomically(const std::string &path, const std::string &text) {
    // Not mkstemp: its files are 0600 whatever the user's umask says.
    std::random_device random;
    std::string partial;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        partial = partial_name(path) + ".";
        for (int k = 0; k < 6; ++k)
            partial += kLetters[random() % (sizeof kLetters - 1)];
        // O_EXCL makes a name that is already taken fail with EEXIST, the one error that leads to
        // another try.
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            fail(path, "cannot write", errno);
    }
    if (fd < 0)
        fail(path, "cannot write", EEXIST);
    try {
        write_all(fd, text, path);
    } catch (...) {
        ::close(fd);
        ::unlink(partial.c_str());
        throw;
    }
    // Some file systems report a failed write only at close, so this is checked before the rename.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(partial.c_str());
        fail(path, "cannot write", error);
    }
    if (::rename(partial.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(partial.c_str());
        fail(path, "cannot put in place", error);
    }
    return true;
}

OutputSet::OutputSet(const std::string &folder) : folder_(folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw OutputError(folder + ": cannot make the output folder: " + error.message());
    if (!fs::is_directory(folder))
        throw OutputError(folder + ": the output folder is not a folder");
    // Runs before this run's own staging folder is made.
    remove_abandoned_staging(folder);
    std::string pattern = (fs::path(folder) / (kStagingPrefix + std::to_string(getpid()) + "-" +
                                               host_name() + "-XXXXXX"))
                              .string();
    // mkdtemp replaces the X's in the string itself, so `pattern` then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        fail(folder, "cannot write in the output folder", errno);
    staging_ = pattern;
}

OutputSet::~OutputSet() {
    // Errors are dropped, as a destructor must not throw.
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
}

void OutputSet::commit(const std::vector<std::string> &previous, const std::string &last) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(staging_, error))
        if (entry.is_regular_file() && !is_partial_name(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    if (error)
        throw OutputError(staging_ + ": cannot list: " + error.message());
    // Sorted for a fixed order, then `last` goes to the end: a.svg, report.json, z.svg becomes
    // a.svg, z.svg, report.json.
    std::sort(names.begin(), names.end());
    std::stable_partition(names.begin(), names.end(),
                          [&](const std::string &n) { return n != last; });

    // The older files, kept by a second name until the new set is in place.
    const fs::path kept = fs::path(staging_) / kPreviousFolder;
    if (::mkdir(kept.c_str(), 0700) != 0)
        fail(kept.string(), "cannot make", errno);
    auto target = [&](const std::string &n) { return (fs::path(folder_) / n).string(); };
    // A hard link keeps the old contents reachable after the rename takes over their name. ENOENT
    // just means there was no older file.
    for (const std::string &n : names)
        if (::link(target(n).c_str(), (kept / n).c_str()) != 0 && errno != ENOENT)
            fail(target(n), "cannot keep the older file while the new one is put in place", errno);

    size_t moved = 0;
    for (; moved < names.size(); ++moved) {
        const std::string &n = names[moved];
        if (::rename((fs::path(staging_) / n).c_str(), target(n).c_str()) != 0)
            break;
    }
    if (moved < names.size()) {
        const int failure = errno;
        // Undoes the moves made so far: the older file goes back over the new one, or, where there
        // was none, the new one is deleted.
        for (size_t k = 0; k < moved; ++k) {
            const std::string &n = names[k];
            if (::rename((kept / n).c_str(), target(n).c_str()) != 0)
                ::unlink(target(names[k]).c_str());
        }
        fail(target(names[moved]), "cannot put in place", failure);
    }
    // Old files the new set no longer has go last, and only plain names directly in the folder,
    // never hidden ones or paths.
    for (const std::string &n : previous)
        if (std::find(names.begin(), names.end(), n) == names.end() &&
            n.find('/') == std::string::npos && !n.empty() && n[0] != '.')
            ::unlink(target(n).c_str());
}

std::string OutputSet::in_place(std::string text) const {
    const std::string from = staging_ + "/";
    const std::string to = (fs::path(folder_) / "").string();
    // Searching on from behind the inserted text keeps the loop from matching its own replacement.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace ami_link
