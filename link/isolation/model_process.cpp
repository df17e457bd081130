// The model's child process and the parent's side of it.
#include "link/isolation/model_process.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/isolation/model_failure.h"
#include "link/isolation/model_session.h"
#include "link/isolation/stream_io.h"

namespace ami_link {

// The value crosses the socket inside a Request, and serve() takes whatever is neither kInit nor
// kGetWave as a close.
enum class Op : int { kInit = 1, kGetWave = 2, kClose = 3 };

// Sent as raw bytes, which works because the forked child runs the same binary and so has the same
// layout. Members must stay plain values: a pointer or a std::string would mean nothing on the
// other side. The parameter string follows separately, with its length given here.
struct IsolatedModel::Request {
    Op op = Op::kClose;
    long size = 0; // doubles in the shared block: the matrix, or the wave
    long row_size = 0, aggressors = 0;
    double sample_interval = 0, bit_time = 0, samples_per_bit = 0;
    int has_parameters = 0;
    size_t parameters_length = 0;
    size_t capacity = 0; // doubles the parent has mapped
};

// Raw bytes like Request, followed on the socket by out_length bytes of the model's parameter
// string and then message_length bytes of its message. The wave, the matrix and the clock times
// stay in the shared block.
struct IsolatedModel::Reply {
    long status = 0;
    int has_memory = 0, has_out = 0, has_message = 0, terminated = 0;
    long overrun_slots = 0;
    size_t clocks = 0; // clock times after the wave in the shared block
    size_t out_length = 0, message_length = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// The first shared block, in doubles; it grows as a call needs.
constexpr size_t kFirstCapacity = 8192;

// Turns MAP_FAILED into nullptr so that callers have one failure value to test. errno is left as
// mmap set it, and the parent reports it.
double *map_shared(int fd, size_t doubles) {
    void *p = mmap(nullptr, doubles * sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<double *>(p);
}

// The child keeps only its socket and the shared block's descriptor (and
// the standard streams): another session's socket held here would keep
// that session's child from being seen to end.
void close_others(int keep_low, int keep_high) {
    const auto range = [](int first, int last) {
        if (first > last)
            return;
        // Where the kernel refuses close_range, the loop below closes the descriptors one by one,
        // up to 4096 so that the open-ended last range stays short.
        if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
            return;
        for (int fd = first; fd <= std::min(last, 4096); ++fd)
            close(fd);
    };
    // The three gaps around the two kept descriptors: with 5 and 7 kept, they are 3 to 4, 6, and 8
    // upwards. A gap with nothing in it has first > last and is skipped.
    range(3, keep_low - 1);
    range(keep_low + 1, keep_high - 1);
    range(keep_high + 1, 0x7fffffff);
}

// The child: requests until the parent closes or asks for AMI_Close.
[[noreturn]] void serve(const ami_host::ModelLibrary &library, int fd, int memory_fd) {
    close_others(std::min(fd, memory_fd), std::max(fd, memory_fd));
    // A crash ends the child by its signal, which the parent names; the
    // handlers inherited (the in-process guard's, a sanitizer's) would
    // turn it into an exit status.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, SIG_DFL);
    // A model that calls exit() ends the child with its status at once. The
    // handlers the parent left (its guard's, the streams', a sanitizer's
    // leak check) are not the child's to run, and one may wait on a lock
    // that a thread of the parent held at the fork, which would make the
    // exit look like a hang.
    on_exit([](int status, void *) { _exit(status); }, nullptr);
    // The instance is made after the fork, so the model's state lives in this process alone; the
    // library's code is already mapped here.
    DirectModel model(library);
    double *shared = nullptr;
    size_t mapped = 0;
    std::string parameters, out, message;
    for (;;) {
        IsolatedModel::Request request;
        // A failed read means the parent has closed its end or ended itself, so there is nobody
        // left to report to. _exit leaves without running the exit handlers copied from the
        // parent.
        if (!receive_all(fd, &request, sizeof request, nullptr, nullptr))
            _exit(0);
        parameters.assign(request.parameters_length, '\0');
        if (!receive_all(fd, parameters.data(), parameters.size(), nullptr, nullptr))
            _exit(0);
        // The parent enlarges the memfd before it sends a larger capacity, so the new size can be
        // mapped here at once. The old mapping goes first; its contents are not lost, because they
        // belong to the memfd.
        if (request.capacity > mapped) {
            if (shared != nullptr)
                munmap(shared, mapped * sizeof(double));
            shared = map_shared(memory_fd, request.capacity);
            if (shared == nullptr)
                _exit(0);
            mapped = request.capacity;
        }
        IsolatedModel::Reply reply;
        out.clear();
        message.clear();
        const size_t n = static_cast<size_t>(request.size);
        if (request.op == Op::kInit) {
            // The model's init works on a vector, so the matrix is copied out of the shared block
            // and the changed values are copied back after the call.
            std::vector<double> matrix(shared, shared + n);
            // has_parameters keeps a null pointer apart from an empty string, as both arrive with
            // length 0.
            const ami_host::InitResult r =
                model.init(matrix, request.row_size, request.aggressors, request.sample_interval,
                           request.bit_time, request.has_parameters ? parameters.c_str() : nullptr);
            std::copy(matrix.begin(), matrix.end(), shared);
            reply.status = r.status;
            reply.has_out = r.has_parameters_out;
            reply.has_message = r.has_message;
            out = r.parameters_out;
            message = r.message;
            // The parent cannot see the child's memory handle, so it learns here whether there is
            // one and remembers the answer.
            reply.has_memory = model.has_memory();
        } else if (request.op == Op::kGetWave) {
            // The wave is worked on in place in the shared block, which is how the parent gets the
            // changed samples without a copy over the socket.
            const ami_host::GetWaveResult r =
                model.get_wave(shared, request.size, request.samples_per_bit);
            reply.status = r.status;
            reply.terminated = r.terminated;
            reply.overrun_slots = r.overrun_slots;
            // The clock times go right behind the n samples and are cut to what the mapping still
            // holds. The parent made room for 2n + 2 doubles, which covers the n + 1 slots a block
            // can need at most.
            reply.clocks = std::min(r.clock_times.size(), mapped - n);
            std::copy(r.clock_times.begin(),
                      r.clock_times.begin() + static_cast<long>(reply.clocks), shared + n);
            reply.has_out = r.has_parameters_out;
            out = r.parameters_out;
        } else {
            reply.status = model.close();
        }
        reply.out_length = out.size();
        reply.message_length = message.size();
        // The reply goes first, since its lengths tell the parent how much text to read. After a
        // close the child ends here, once the status has been sent.
        if (!send_all(fd, &reply, sizeof reply) || !send_all(fd, out.data(), out.size()) ||
            !send_all(fd, message.data(), message.size()) || request.op == Op::kClose)
            _exit(0);
    }
}

} // namespace

IsolatedModel::IsolatedModel(const ami_host::ModelLibrary &library, std::string model,
                             std::string path, double seconds)
    : model_(std::move(model)), path_(std::move(path)), seconds_(seconds) {
    const std::string why =
        model_words(model_, path_) + "cannot be started in a process of its own: ";
    // A memfd has no name in the file system and lives as long as a descriptor or mapping refers
    // to it. The child inherits the descriptor through the fork and makes its own mapping from it.
    memory_fd_ = memfd_create("ami_link_model", MFD_CLOEXEC);
    if (memory_fd_ < 0 || ftruncate(memory_fd_, kFirstCapacity * sizeof(double)) != 0 ||
        (shared_ = map_shared(memory_fd_, kFirstCapacity)) == nullptr)
        throw ModelFailure(why + std::strerror(errno));
    capacity_ = kFirstCapacity;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw ModelFailure(why + std::strerror(errno));
    // Text still buffered in the streams would be copied into the child by the fork and could then
    // be written twice.
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
        ::close(pair[0]);
        // serve() does not return, so the child never reaches the parent's code below.
        serve(library, pair[1], memory_fd_);
    }
    // Kept before close(), which may change errno. The parent must drop its copy of the child's
    // end, or it would not see the stream end when the child dies.
    const int error = errno;
    ::close(pair[1]);
    socket_ = pair[0];
    if (child_ < 0)
        throw ModelFailure(why + std::strerror(error));
}

IsolatedModel::~IsolatedModel() {
    // The child is stopped first, because stop_child() uses the socket to tell it to end.
    stop_child();
    if (socket_ >= 0)
        ::close(socket_);
    if (shared_ != nullptr)
        munmap(shared_, capacity_ * sizeof(double));
    if (memory_fd_ >= 0)
        ::close(memory_fd_);
}

void IsolatedModel::stop_child() {
    if (child_ <= 0)
        return;
    // An idle child ends at the end of its socket; one that does not is
    // not waited for.
    ::shutdown(socket_, SHUT_RDWR);
    // Up to 100 tries with 1 ms between them, so an idle child has about a tenth of a second to
    // leave by itself before SIGKILL. Each way out has collected the child with waitpid, so no
    // zombie stays behind.
    for (int tries = 0; tries < 100; ++tries) {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            return;
        }
        usleep(1000);
    }
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
}

void IsolatedModel::make_room(size_t doubles) {
    if (doubles <= capacity_)
        return;
    // At least doubling keeps the number of remappings small when blocks grow step by step. From
    // 8192 doubles, a need of 8194 gives 16384.
    const size_t grown = std::max(doubles, 2 * capacity_);
    if (ftruncate(memory_fd_, static_cast<off_t>(grown * sizeof(double))) != 0)
        throw ModelFailure(model_words(model_, path_) + "cannot have " +
                           std::to_string(grown * sizeof(double)) +
                           " bytes of shared memory: " + std::strerror(errno));
    // The new mapping is made before the old one is dropped, so a failure here leaves shared_ and
    // capacity_ matching each other. The child follows at its next request, which carries the new
    // capacity.
    double *mapped = map_shared(memory_fd_, grown);
    if (mapped == nullptr)
        throw ModelFailure(model_words(model_, path_) +
                           "cannot map its shared memory: " + std::strerror(errno));
    munmap(shared_, capacity_ * sizeof(double));
    shared_ = mapped;
    capacity_ = grown;
}

// Finds out how the child ended, collects it and throws, so callers need no return after it. The
// three cases are a child gone before the call, one that ran out of time, and one whose end of the
// socket closed.
void IsolatedModel::failed(const char *name, long block, bool timed_out) {
    const std::string call = call_words(name, block);
    std::string words;
    if (child_ <= 0) {
        words = "had already ended before " + call;
    } else if (timed_out) {
        // A hung child does not end by itself; SIGKILL cannot be caught, so the wait that follows
        // comes back.
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        words = hung_words(call, seconds_);
    } else {
        // The stream broke before a full reply came, so the status tells whether a signal or an
        // exit() was behind it. A signal ends up as "crashed in AMI_Init: signal 11 (SIGSEGV)",
        // for example.
        int status = 0;
        waitpid(child_, &status, 0);
        if (WIFSIGNALED(status))
            words = crashed_words(call, WTERMSIG(status));
        else if (WIFEXITED(status))
            words = exited_words(call, WEXITSTATUS(status));
        else
            words = "ended in " + call;
    }
    // The process id has been given back and may be reused, so stop_child() must not signal it. It
    // also makes a later call fail at once as already ended.
    child_ = -1;
    throw ModelFailure(model_words(model_, path_) + words);
}

// One round trip: the request and the parameter string go out, then the reply and its texts come
// back. The returned string holds the parameters out and the message joined, to be split at
// reply.out_length.
std::string IsolatedModel::call(Request &request, const std::string &parameters, Reply &reply,
                                const char *name, long block) {
    if (child_ <= 0)
        failed(name, block, false);
    request.parameters_length = parameters.size();
    // Taken after the caller's make_room(), so the child maps enough before it touches the block.
    request.capacity = capacity_;
    // One deadline covers the whole answer, reply and texts together, rather than each read. With
    // seconds_ at 0 no limit is passed and the reads wait as long as it takes.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds_ > 0 ? seconds_ : 0));
    const Clock::time_point *limit = seconds_ > 0 ? &deadline : nullptr;
    bool timed_out = false;
    if (!send_all(socket_, &request, sizeof request) ||
        !send_all(socket_, parameters.data(), parameters.size()) ||
        !receive_all(socket_, &reply, sizeof reply, limit, &timed_out))
        failed(name, block, timed_out);
    std::string text(reply.out_length + reply.message_length, '\0');
    if (!receive_all(socket_, text.data(), text.size(), limit, &timed_out))
        failed(name, block, timed_out);
    return text;
}

ami_host::InitResult IsolatedModel::init(std::vector<double> &impulse_matrix, long row_size,
                                         long aggressors, double sample_interval, double bit_time,
                                         const char *parameters) {
    // Room first, then the copy: make_room() may move shared_ to another address.
    make_room(impulse_matrix.size());
    std::copy(impulse_matrix.begin(), impulse_matrix.end(), shared_);
    Request request;
    request.op = Op::kInit;
    request.size = static_cast<long>(impulse_matrix.size());
    request.row_size = row_size;
    request.aggressors = aggressors;
    request.sample_interval = sample_interval;
    request.bit_time = bit_time;
    request.has_parameters = parameters != nullptr;
    Reply reply;
    const std::string text =
        call(request, parameters != nullptr ? parameters : "", reply, "AMI_Init", 0);
    // The model changes the matrix in place, so the result goes back into the caller's vector,
    // whose size stays as it was.
    std::copy(shared_, shared_ + impulse_matrix.size(), impulse_matrix.begin());
    ami_host::InitResult result;
    result.status = reply.status;
    result.has_parameters_out = reply.has_out != 0;
    // The text is the parameters out followed by the message: with out_length 10, the first 10
    // bytes are the one and the rest is the other.
    result.parameters_out = text.substr(0, reply.out_length);
    result.has_message = reply.has_message != 0;
    result.message = text.substr(reply.out_length);
    has_memory_ = reply.has_memory != 0;
    return result;
}

ami_host::GetWaveResult IsolatedModel::get_wave(double *wave, long size, double samples_per_bit,
                                                long block) {
    const size_t n = static_cast<size_t>(size > 0 ? size : 0);
    // The wave, then room for its clock times (at most one per sample and
    // the terminator).
    make_room(2 * n + 2);
    std::copy(wave, wave + n, shared_);
    Request request;
    request.op = Op::kGetWave;
    request.size = size;
    request.samples_per_bit = samples_per_bit;
    Reply reply;
    const std::string text = call(request, "", reply, "AMI_GetWave", block);
    std::copy(shared_, shared_ + n, wave);
    ami_host::GetWaveResult result;
    result.status = reply.status;
    result.terminated = reply.terminated != 0;
    result.overrun_slots = reply.overrun_slots;
    result.overran = reply.overrun_slots > 0;
    // The clock times are copied out here because the next call overwrites the shared block.
    result.clock_times.assign(shared_ + n, shared_ + n + reply.clocks);
    result.has_parameters_out = reply.has_out != 0;
    // A wave's reply carries no message, so the whole text is the parameters out.
    result.parameters_out = text;
    return result;
}

// The child exits after this reply but is not collected here; stop_child() does that in the
// destructor. A further call would find no one to answer it.
long IsolatedModel::close() {
    Request request;
    request.op = Op::kClose;
    Reply reply;
    call(request, "", reply, "AMI_Close", 0);
    return reply.status;
}

} // namespace ami_link
