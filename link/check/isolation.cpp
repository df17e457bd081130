// The child process of one check: the result travels back as JSON text
// through a pipe; the call under way through a shared page.
#include "link/check/isolation.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "link/check/verdict.h"

namespace ami_check {

namespace {

// One byte goes to the terminator, so a marker holds up to 511 characters.
constexpr size_t kMarkerSize = 512;

// A pipe may take fewer bytes than offered, hence the loop. On an error the rest is dropped, and
// the parent then finds text that does not parse.
void write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// SIGALRM is read as the time limit, since isolated() sets an alarm in the child. Other signals
// are reported as crashes, by number alone if they have no description.
std::string how_it_ended(int status, int seconds) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGALRM)
            return "gave no result within " + std::to_string(seconds) + " s";
        const char *name = sigdescr_np(signal);
        return std::string("crashed (") + (name ? name : "signal") + ", signal " +
               std::to_string(signal) + ")";
    }
    if (WIFEXITED(status))
        return "ended with exit status " + std::to_string(WEXITSTATUS(status)) +
               " (a sanitizer's report or the model's own exit; see the standard error)";
    return "ended abnormally";
}

} // namespace

nlohmann::json isolated(const std::string &item, int seconds,
                        const std::function<nlohmann::json(CallMarker &)> &check) {
    // The mapping is shared and not copied at the fork, so the child's last marker stays readable
    // after its death.
    void *shared =
        mmap(nullptr, kMarkerSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int fds[2];
    if (shared == MAP_FAILED || pipe(fds) != 0)
        return verdict(item, kFails, "", "cannot start the check's process");
    char *text = static_cast<char *>(shared);
    text[0] = '\0';
    // Output still buffered here would otherwise be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Nothing here handles SIGALRM, so its default action ends a model that hangs.
        alarm(static_cast<unsigned>(seconds));
        CallMarker marker(text, kMarkerSize);
        std::string result;
        try {
            result = check(marker).dump();
        } catch (const std::exception &error) {
            result =
                verdict(item, kFails, "", std::string("the check stopped: ") + error.what()).dump();
        }
        write_all(fds[1], result);
        close(fds[1]);
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors the child inherited from the
        // parent.
        _exit(0);
    }
    // The parent must give up its write end, or read_all would wait for an end of file that never
    // comes.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        munmap(shared, kMarkerSize);
        return verdict(item, kFails, "", "cannot start the check's process");
    }
    // The pipe is emptied before waitpid: a result larger than the pipe's buffer would block the
    // child in write while the parent waited for it to end.
    const std::string result = read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string call(text, strnlen(text, kMarkerSize));
    munmap(shared, kMarkerSize);
    // A result counts only after a normal exit with status 0. A child that dies, exits by itself
    // or leaves broken JSON falls through to the failing verdict, which names the last marker.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !result.empty()) {
        nlohmann::json parsed = nlohmann::json::parse(result, nullptr, false);
        if (!parsed.is_discarded())
            return parsed;
    }
    const std::string where =
        call.empty() ? std::string("the check itself, before any model call") : call;
    return verdict(item, kFails, how_it_ended(status, seconds) + " in " + where,
                   "the check " + how_it_ended(status, seconds) + " in " + where);
}

} // namespace ami_check
