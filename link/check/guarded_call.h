// The calls of a model under check: every array a model may write sits under
// guards, so that an overrun is seen and named rather than suffered, and the
// call under way is written where a supervising process can read it after a
// crash.
#ifndef AMI_LINK_CHECK_GUARDED_CALL_H
#define AMI_LINK_CHECK_GUARDED_CALL_H

#include <string>
#include <vector>

#include "host/ami_host.h"

namespace ami_check {

// Where a check writes the call under way, so that the supervising process
// can name it after the check dies (isolation.h gives it shared memory).
class CallMarker {
  public:
    CallMarker(char *text, size_t size) : text_(text), size_(size) {}
    void set(const std::string &what);
    std::string get() const;

  private:
    char *text_;
    size_t size_;
};

// The clock_times entries a strict host gives a block of wave_size samples:
// one per whole bit (models/clock_room.h), plus the terminator.
long clock_room(long wave_size, double sample_interval, double bit_time);

struct GuardedInit {
    std::vector<double> impulse; // as the model returned it
    std::string parameters_out, message;
    bool impulse_overran = false; // wrote past the matrix
};

struct GuardedBlock {
    std::vector<double> clock_times; // up to the terminator, within the room
    bool terminated = false;
    long room = 0;             // entries given, the terminator's included
    long written_past = 0;     // clock_times slots written past the room
    bool wave_overran = false; // samples written past the block
    std::string parameters_out;
    bool has_parameters_out = false;
};

// One model instance, called as a host does, with guards after every array.
class GuardedInstance {
  public:
    GuardedInstance(const ami_host::ModelLibrary &library, std::string model, CallMarker &marker)
        : library_(library), model_(std::move(model)), marker_(marker) {}
    ~GuardedInstance() { close(); }
    GuardedInstance(const GuardedInstance &) = delete;
    GuardedInstance &operator=(const GuardedInstance &) = delete;

    GuardedInit init(const std::vector<double> &impulse, double sample_interval, double bit_time,
                     const std::string &parameters);
    // Processes `size` samples of `wave` in place; `what` names the block
    // for the marker.
    GuardedBlock get_wave(double *wave, long size, const std::string &what);
    void close();

  private:
    const ami_host::ModelLibrary &library_;
    std::string model_;
    CallMarker &marker_;
    void *memory_ = nullptr;
    bool open_ = false;
    double sample_interval_ = 0, bit_time_ = 0;
};

// A waveform through one instance in blocks of `block` samples (the last
// one shorter; 0 or less: the whole waveform at once).
struct GuardedRun {
    std::vector<double> wave;
    std::vector<double> clock_times;
    std::vector<std::string> reports;
    long blocks = 0;
    long blocks_written_past = 0; // blocks whose clock_times were overrun
    long most_written_past = 0;
    std::string first_overrun; // which block, its size and room
    bool wave_overran = false;
};

GuardedRun run_blocks(GuardedInstance &instance, std::vector<double> wave, long block,
                      const std::string &what);

} // namespace ami_check

#endif
