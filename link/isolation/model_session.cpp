// A model's session: the calls in this process under the guard's record,
// or passed to the model's child process.
#include "link/isolation/model_session.h"

#include <cmath>
#include <mutex>

#include "link/isolation/model_failure.h"
#include "link/isolation/model_process.h"

namespace ami_link {

namespace {

// Slots past the room in which an overrun is counted rather than felt: a
// few thousand clock times written past a block's end are still a count.
constexpr size_t kClockGuard = 4096;

// Marks a model call under way for the guard, when there is one.
class Watched {
  public:
    // Without a guard this does nothing. With one, the lock is taken before begin(), so model
    // calls from several threads take turns and the guard deals with one record at a time.
    Watched(CallWatch *guard, CallRecord &record, const char *call, long block) : guard_(guard) {
        if (guard_ == nullptr)
            return;
        turn_ = std::unique_lock(guard_->one_call());
        guard_->begin(record, call, block);
    }
    ~Watched() {
        if (guard_ != nullptr)
            guard_->end();
    }
    Watched(const Watched &) = delete;
    Watched &operator=(const Watched &) = delete;

  private:
    CallWatch *guard_;
    // Members are destroyed after the destructor's body, so the next thread can enter only when
    // this call has been marked as ended.
    std::unique_lock<std::mutex> turn_; // released after end()
};

} // namespace

DirectModel::DirectModel(const ami_host::ModelLibrary &library)
    : library_(library), instance_(library), clock_(kClockGuard) {}

// Calls the library directly with a slot array of its own, then reads the clock times back up to
// the terminator and asks the array how far the model wrote past its room.
ami_host::GetWaveResult DirectModel::get_wave(double *block, long size, double samples_per_bit) {
    ami_host::GetWaveResult result;
    // Fewer than one sample per bit is taken as one, which avoids a division by zero and keeps the
    // room at one slot per sample plus one.
    const double spb = samples_per_bit >= 1 ? samples_per_bit : 1;
    // One slot per started bit and one for the terminator: 100 samples at 32 per bit give
    // ceil(3.125) + 1 = 5.
    const size_t usable =
        static_cast<size_t>(std::ceil(static_cast<double>(size > 0 ? size : 0) / spb)) + 1;
    if (!clock_.prepare(usable))
        throw ModelFailure("cannot map " + std::to_string(usable) + " clock_times slots");
    double *clock_times = clock_.data();
    char *out = nullptr;
    result.status = library_.get_wave()(block, size, clock_times, &out, instance_.memory());
    for (size_t i = 0; i < usable; ++i) {
        // A clock time of -1.0 ends the list and is not part of it. The search stays within the
        // room, so a terminator written past it does not count.
        if (clock_times[i] == -1.0) {
            result.terminated = true;
            break;
        }
        result.clock_times.push_back(clock_times[i]);
    }
    // Without a terminator there is no telling which slots the model filled, so none are passed
    // on.
    if (!result.terminated)
        result.clock_times.clear();
    result.overrun_slots = clock_.written_past();
    result.overran = result.overrun_slots > 0;
    if (out != nullptr) {
        result.has_parameters_out = true;
        result.parameters_out = out;
    }
    return result;
}

// The guard is dropped for an isolated model, as the child and its time limit take its place.
// Exactly one of isolated_ and direct_ is set, and the other methods choose their path by testing
// isolated_.
ModelSession::ModelSession(const ModelSetup &setup)
    : model_(setup.model), guard_(setup.calls.isolate ? nullptr : setup.calls.guard) {
    if (!setup.loaded)
        throw SetupError(setup.model + ": its library is not loaded");
    // The record's texts are put together now, before the first call hands the record to the
    // guard.
    record_.model = model_words(setup.model, setup.library);
    record_.who = "ami_link: " + record_.model;
    record_.limit_seconds = setup.calls.seconds;
    record_.limit = limit_words(setup.calls.seconds);
    if (setup.calls.isolate)
        isolated_ = std::make_unique<IsolatedModel>(*setup.loaded, setup.model, setup.library,
                                                    setup.calls.seconds);
    else
        direct_ = std::make_unique<DirectModel>(*setup.loaded);
}

ModelSession::~ModelSession() {
    try {
        close();
    } catch (const std::exception &) {
        // A destructor cannot end the run; an explicit close() says it.
    }
    // close() above may still use the record, so the guard lets go of it afterwards, while the
    // record still exists.
    if (guard_ != nullptr)
        guard_->release(record_);
}

ami_host::InitResult ModelSession::init(std::vector<double> &impulse_matrix, long row_size,
                                        long aggressors, double sample_interval, double bit_time,
                                        const char *parameters) {
    if (isolated_)
        return isolated_->init(impulse_matrix, row_size, aggressors, sample_interval, bit_time,
                               parameters);
    const Watched watched(guard_, record_, "AMI_Init", 0);
    return direct_->init(impulse_matrix, row_size, aggressors, sample_interval, bit_time,
                         parameters);
}

ami_host::GetWaveResult ModelSession::get_wave(double *block, long size, double samples_per_bit) {
    // Counted before the call, so the first block is 1 and a failure names the block under way; 0
    // would leave the number out of the message.
    ++blocks_;
    ami_host::GetWaveResult result;
    if (isolated_) {
        result = isolated_->get_wave(block, size, samples_per_bit, blocks_);
    } else {
        const Watched watched(guard_, record_, "AMI_GetWave", blocks_);
        result = direct_->get_wave(block, size, samples_per_bit);
    }
    // Checked once the guard's watch has ended, and for both paths alike. The caller gets no
    // result from a block that overran.
    check_room(result);
    return result;
}

void ModelSession::check_room(const ami_host::GetWaveResult &result) const {
    if (result.overran)
        throw ModelFailure(model_ + ": AMI_GetWave wrote " + std::to_string(result.overrun_slots) +
                           " clock times past the room of its block " + std::to_string(blocks_));
}

long ModelSession::close() {
    if (closed_)
        return 1;
    // Set before the call, so that a close that throws is not tried again by the destructor.
    closed_ = true;
    if (isolated_)
        return isolated_->close();
    const Watched watched(guard_, record_, "AMI_Close", 0);
    return direct_->close();
}

// The address is just a token for "there is a handle": an isolated model's real one belongs to the
// child process, so the result must not be passed to a model or read through.
const void *ModelSession::memory() const {
    if (isolated_)
        return isolated_->has_memory() ? this : nullptr;
    return direct_->has_memory() ? this : nullptr;
}

} // namespace ami_link
