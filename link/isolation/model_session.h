// One model instance of a link, called as ami_host::ModelInstance calls it
// (the same arguments, the same results) but at arm's length: in process
// under the run's CallGuard, or in a child process of its own
// (model_process.h). A model that writes clock times past its room, or
// crashes, hangs or exits in its child, ends the call with a ModelFailure.
#ifndef AMI_LINK_ISOLATION_MODEL_SESSION_H
#define AMI_LINK_ISOLATION_MODEL_SESSION_H

#include <memory>
#include <vector>

#include "host/ami_host.h"
#include "link/isolation/call_guard.h"
#include "link/isolation/guarded_clock.h"
#include "link/link_models.h"

namespace ami_link {

// The calls themselves, in this process: ModelInstance's, with
// clock_times in a GuardedClock so that even a wide overrun is counted.
class DirectModel {
  public:
    explicit DirectModel(const ami_host::ModelLibrary &library);
    ami_host::InitResult init(std::vector<double> &impulse_matrix, long row_size, long aggressors,
                              double sample_interval, double bit_time, const char *parameters) {
        return instance_.init(impulse_matrix, row_size, aggressors, sample_interval, bit_time,
                              parameters);
    }
    // As ModelInstance::get_wave with no spare slots: the room is one slot
    // per bit (rounded up) and the terminator; what lies past it counts.
    ami_host::GetWaveResult get_wave(double *block, long size, double samples_per_bit);
    long close() { return instance_.close(); }
    bool has_memory() const { return instance_.memory() != nullptr; }

  private:
    const ami_host::ModelLibrary &library_;
    ami_host::ModelInstance instance_;
    GuardedClock clock_;
};

class IsolatedModel;

class ModelSession {
  public:
    // The setup's library loaded; its calls as setup.calls says.
    explicit ModelSession(const ModelSetup &setup);
    ~ModelSession();
    ModelSession(const ModelSession &) = delete;
    ModelSession &operator=(const ModelSession &) = delete;

    ami_host::InitResult init(std::vector<double> &impulse_matrix, long row_size, long aggressors,
                              double sample_interval, double bit_time, const char *parameters);
    ami_host::GetWaveResult get_wave(double *block, long size, double samples_per_bit);
    // AMI_Close once; later calls do nothing. The destructor closes an
    // instance still open and keeps a failure of it to itself.
    long close();
    // Non-null when AMI_Init gave a memory handle (what the link checks).
    const void *memory() const;

  private:
    void check_room(const ami_host::GetWaveResult &result) const;

    std::string model_;
    CallWatch *guard_;
    CallRecord record_;
    std::unique_ptr<DirectModel> direct_;
    std::unique_ptr<IsolatedModel> isolated_;
    long blocks_ = 0;
    bool closed_ = false;
};

} // namespace ami_link

#endif
