// Our own AMI host: loads a model library with dlopen and drives it through
// AMI_Init, AMI_GetWave and AMI_Close the way a channel simulator does.
#ifndef AMI_HOST_H
#define AMI_HOST_H

#include <stdexcept>
#include <string>
#include <vector>

namespace ami_host {

// The three entry points, with the IBIS-AMI argument lists.
using InitFunction = long (*)(double *impulse_matrix, long row_size, long aggressors,
                              double sample_interval, double bit_time, char *parameters_in,
                              char **parameters_out, void **memory_handle, char **msg);
using GetWaveFunction = long (*)(double *wave, long wave_size, double *clock_times,
                                 char **parameters_out, void *memory);
using CloseFunction = long (*)(void *memory);

// A library that cannot be loaded or lacks one of the three functions.
class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A loaded model library. Not copyable; unloads when destroyed.
class ModelLibrary {
  public:
    explicit ModelLibrary(const std::string &path);
    ~ModelLibrary();
    ModelLibrary(const ModelLibrary &) = delete;
    ModelLibrary &operator=(const ModelLibrary &) = delete;

    const std::string &path() const { return path_; }
    InitFunction init() const { return init_; }
    GetWaveFunction get_wave() const { return get_wave_; }
    CloseFunction close() const { return close_; }

  private:
    std::string path_;
    void *handle_ = nullptr;
    InitFunction init_ = nullptr;
    GetWaveFunction get_wave_ = nullptr;
    CloseFunction close_ = nullptr;
};

struct InitResult {
    long status = 0;
    bool has_parameters_out = false;
    std::string parameters_out;
    bool has_message = false;
    std::string message;
};

struct GetWaveResult {
    long status = 0;
    // The clock times the model wrote, read up to its -1.0 terminator.
    std::vector<double> clock_times;
    // False when no -1.0 stood within the slots the host provided.
    bool terminated = false;
    // True when the model wrote past the slots it may use, and how many of
    // the spare slots it wrote.
    bool overran = false;
    long overrun_slots = 0;
    bool has_parameters_out = false;
    std::string parameters_out;
};

// One model instance: AMI_Init on construction of the session, AMI_GetWave
// per block, AMI_Close when closed or destroyed.
class ModelInstance {
  public:
    explicit ModelInstance(const ModelLibrary &library) : library_(library) {}
    ~ModelInstance() { close(); }
    ModelInstance(const ModelInstance &) = delete;
    ModelInstance &operator=(const ModelInstance &) = delete;

    // impulse_matrix holds (aggressors + 1) columns of row_size samples and
    // is rewritten in place. parameters may be null (no parameter string).
    InitResult init(std::vector<double> &impulse_matrix, long row_size, long aggressors,
                    double sample_interval, double bit_time, const char *parameters);

    // One block, processed in place. clock_times gets one slot per bit of
    // the block (samples_per_bit samples each, rounded up) plus one for the
    // terminator, and `spare` slots more that the model must not touch.
    GetWaveResult get_wave(double *block, long size, double samples_per_bit, int spare = 8);

    // Calls AMI_Close once; later calls do nothing.
    long close();

    bool initialised() const { return initialised_; }
    // The model's memory handle, for white-box checks of a model's record.
    void *memory() const { return memory_; }

  private:
    const ModelLibrary &library_;
    void *memory_ = nullptr;
    bool initialised_ = false;
    bool closed_ = false;
};

// A waveform run through an instance in blocks. Block sizes are taken from
// `blocks` in turn, cycling, the last block being whatever is left.
struct WaveRun {
    std::vector<double> clock_times;  // all blocks' times, in order
    std::vector<std::string> reports; // AMI_parameters_out after each block, if any
    bool all_terminated = true;
    bool any_overran = false;
};

WaveRun run_waveform(ModelInstance &instance, std::vector<double> &wave,
                     const std::vector<long> &blocks, double samples_per_bit);

// A model's clock times taken as a host takes them, call after call, each
// as it comes (a model may write an edge in a later call than the samples
// it falls in). An interval outside (0.5, 1.5) bits is an anomaly: a time
// that is not finite or within half a bit of the last edge (or before it)
// is left out; a gap of about n bits (n >= 2, up to kLongestGap) gets its
// n - 1 missing edges spaced evenly in it, so that no bit is skipped.
struct ClockReading {
    std::vector<double> edges; // in order, missing edges filled in
    long anomalies = 0;        // intervals outside (0.5, 1.5) bits, unusable times
    long filled = 0;           // edges put into gaps
    long left_out = 0;         // times not taken
};

class ClockReader {
  public:
    static constexpr double kLongestGap = 1000; // bits; a longer gap is taken as it is
    explicit ClockReader(double bit_time) : bit_time_(bit_time) {}
    void take(const std::vector<double> &times);
    const ClockReading &reading() const { return reading_; }
    // Lets go of the first `count` edges, never the last one (the next time
    // is measured from it), for a reader that has used them; returns how
    // many went.
    size_t forget(size_t count);

  private:
    double bit_time_;
    ClockReading reading_;
};

} // namespace ami_host

#endif
