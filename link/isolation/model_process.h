// A model instance in a child process of its own. The child is forked once
// the library is loaded (no exec: the library is mapped already, and the
// child needs nothing else); the waveform blocks and the impulse matrix
// travel through shared memory (a memfd both map), the requests, the
// parameter strings and the replies through a socket pair. A call that the
// child does not answer within the limit kills it; a child that dies
// (a signal, an exit() of the model) is waited for and told of. Either way
// the call ends with a ModelFailure in the words model_failure.h gives.
#ifndef AMI_LINK_ISOLATION_MODEL_PROCESS_H
#define AMI_LINK_ISOLATION_MODEL_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/ami_host.h"

namespace ami_link {

class IsolatedModel {
  public:
    // `seconds` per call, 0: no limit. A ModelFailure when the child
    // cannot be started.
    IsolatedModel(const ami_host::ModelLibrary &library, std::string model, std::string path,
                  double seconds);
    ~IsolatedModel();
    IsolatedModel(const IsolatedModel &) = delete;
    IsolatedModel &operator=(const IsolatedModel &) = delete;

    ami_host::InitResult init(std::vector<double> &impulse_matrix, long row_size, long aggressors,
                              double sample_interval, double bit_time, const char *parameters);
    // `block` numbers the call for the messages.
    ami_host::GetWaveResult get_wave(double *wave, long size, double samples_per_bit, long block);
    long close();
    bool has_memory() const { return has_memory_; }

    // What travels over the socket (model_process.cpp).
    struct Request;
    struct Reply;

  private:
    void make_room(size_t doubles);
    std::string call(Request &request, const std::string &parameters, Reply &reply,
                     const char *name, long block);
    [[noreturn]] void failed(const char *name, long block, bool timed_out);
    void stop_child();

    std::string model_, path_;
    double seconds_;
    int socket_ = -1, memory_fd_ = -1;
    pid_t child_ = -1;
    double *shared_ = nullptr;
    size_t capacity_ = 0; // doubles mapped
    bool has_memory_ = false;
};

} // namespace ami_link

#endif
