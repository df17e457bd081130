// How a model's failure is told, in the process that called it or from its
// child process alike: one line naming the model, its library and the call.
#ifndef AMI_LINK_ISOLATION_MODEL_FAILURE_H
#define AMI_LINK_ISOLATION_MODEL_FAILURE_H

#include <stdexcept>
#include <string>

namespace ami_link {

// ami_link's status when a model crashed, hung, called exit() or wrote
// past its room: apart from 1 (a setting, a file or an output that cannot
// be used) and from what a model's own exit() could pass for.
inline constexpr int kModelFailedStatus = 4;

// A model that ended the run; the message is one line without a prefix.
class ModelFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "MODEL (LIBRARY) ", how every failure line names the model.
std::string model_words(const std::string &model, const std::string &library);

// The call: "AMI_Init", "AMI_GetWave, block 3".
std::string call_words(const char *call, long block);

// A time limit as the messages give it: "60", "0.5".
std::string limit_words(double seconds);

// The short name of the signals a crash is told by ("SIGSEGV"), "signal"
// for one without; async-signal-safe.
const char *signal_name(int signal);

// The three failures, after model_words: "crashed in CALL: signal 11
// (SIGSEGV)", "called exit(3) in CALL", "did not return from CALL within
// LIMIT s".
std::string crashed_words(const std::string &call, int signal);
std::string exited_words(const std::string &call, int status);
std::string hung_words(const std::string &call, double seconds);

} // namespace ami_link

#endif
