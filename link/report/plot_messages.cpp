#include "link/report/plot_messages.h"

#include <fcntl.h>
#include <plplot/plplot.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ami_link {

namespace {

// Where the console waits while PLplot's standard error is redirected: a
// descriptor number of its own, so that the exit handler, which PLplot
// calls without any context, finds it without a variable of the process.
constexpr int kConsole = 241;

int console_descriptor() { return fcntl(kConsole, F_GETFD) != -1 ? kConsole : 2; }

// PLplot calls this before it would print its own lines and exit.
int on_plot_exit(const char *message) {
    dprintf(console_descriptor(), "ami_link: the plotting library stopped: %s\n",
            message && *message ? message : "no reason given");
    std::_Exit(1);
}

} // namespace

PlotMessages::PlotMessages() {
    plsexit(on_plot_exit);
    if (fcntl(kConsole, F_GETFD) != -1)
        return; // taken: leave standard error as it is
    capture_ = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (capture_ < 0) {
        std::FILE *file = std::tmpfile();
        capture_ = file ? dup(fileno(file)) : -1;
        if (file)
            std::fclose(file);
    }
    std::fflush(stderr);
    if (capture_ >= 0 && dup2(2, kConsole) < 0) {
        close(capture_);
        capture_ = -1;
    }
    if (capture_ >= 0 && dup2(capture_, 2) < 0) {
        close(kConsole);
        close(capture_);
        capture_ = -1;
    }
}

PlotMessages::~PlotMessages() {
    if (capture_ < 0)
        return;
    std::fflush(stderr);
    dup2(kConsole, 2);
    close(kConsole);
    close(capture_);
}

std::string PlotMessages::text() const {
    if (capture_ < 0)
        return "";
    std::fflush(stderr);
    char chunk[512];
    const ssize_t n = pread(capture_, chunk, sizeof chunk, 0);
    return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : "";
}

} // namespace ami_link
