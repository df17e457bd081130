// The AMI host: dlopen, the three calls, and block-wise waveform runs.
#include "ami_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ami_host {

namespace {

// Loads a model library, resolves its three entry points and wraps each call so that the model's C
// strings come back as copies. A ModelInstance holds a reference to its ModelLibrary and its
// destructor may still call into it, so the library must outlive the instance. The calls go init,
// get_wave, close, joined by the memory handle that init stores. run_waveform cuts a waveform into
// blocks for get_wave, and ClockReader turns raw clock times into an ordered list of edges.
template <typename Function>
Function resolve(void *handle, const std::string &path, const char *name) {
    // Clears any earlier error, so that the text read after dlsym belongs to this lookup.
    dlerror();
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char *why = dlerror();
        throw LoadError(path + ": missing symbol " + name +
                        (why ? std::string(" (") + why + ")" : ""));
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

ModelLibrary::ModelLibrary(const std::string &path) : path_(path) {
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a run; RTLD_LOCAL
    // keeps this library's symbols from serving libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw LoadError(path + ": cannot load (" + (why ? why : "unknown reason") + ")");
    }
    // A constructor that throws gets no destructor call, so the handle is released here before the
    // error goes on.
    try {
        init_ = resolve<InitFunction>(handle_, path_, "AMI_Init");
        get_wave_ = resolve<GetWaveFunction>(handle_, path_, "AMI_GetWave");
        close_ = resolve<CloseFunction>(handle_, path_, "AMI_Close");
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

ModelLibrary::~ModelLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

InitResult ModelInstance::init(std::vector<double> &impulse_matrix, long row_size, long aggressors,
                               double sample_interval, double bit_time, const char *parameters) {
    InitResult result;
    // The model may not modify the parameter string; it gets its own copy.
    std::vector<char> in;
    if (parameters != nullptr)
        in.assign(parameters, parameters + std::char_traits<char>::length(parameters) + 1);
    char *out = nullptr;
    char *msg = nullptr;
    result.status =
        library_.init()(impulse_matrix.empty() ? nullptr : impulse_matrix.data(), row_size,
                        aggressors, sample_interval, bit_time,
                        parameters != nullptr ? in.data() : nullptr, &out, &memory_, &msg);
    // Set whatever the status is, so close() still calls AMI_Close after an init that reported
    // failure.
    initialised_ = true;
    if (out != nullptr) {
        result.has_parameters_out = true;
        result.parameters_out = out;
    }
    if (msg != nullptr) {
        result.has_message = true;
        result.message = msg;
    }
    return result;
}

GetWaveResult ModelInstance::get_wave(double *block, long size, double samples_per_bit, int spare) {
    GetWaveResult result;
    const double spb = samples_per_bit >= 1 ? samples_per_bit : 1;
    // One slot per started bit plus the terminator: 100 samples at 32 per bit give ceil(3.125) + 1
    // = 5 slots, and the default 8 spare ones make 13.
    const size_t usable =
        static_cast<size_t>(std::ceil(static_cast<double>(size > 0 ? size : 0) / spb)) + 1;
    // Guard slots hold NaN: never taken for a reference time, and any change
    // to them shows an overrun.
    std::vector<double> clock_times(usable + static_cast<size_t>(spare > 0 ? spare : 0),
                                    std::numeric_limits<double>::quiet_NaN());
    char *out = nullptr;
    result.status = library_.get_wave()(block, size, clock_times.data(), &out, memory_);
    for (size_t i = 0; i < usable; ++i) {
        if (clock_times[i] == -1.0) {
            result.terminated = true;
            break;
        }
        result.clock_times.push_back(clock_times[i]);
    }
    // Without a terminator the end of the written times is unknown, so the whole block's times are
    // dropped.
    if (!result.terminated)
        result.clock_times.clear();
    for (size_t i = usable; i < clock_times.size(); ++i)
        if (!std::isnan(clock_times[i]))
            ++result.overrun_slots;
    result.overran = result.overrun_slots > 0;
    if (out != nullptr) {
        result.has_parameters_out = true;
        result.parameters_out = out;
    }
    return result;
}

long ModelInstance::close() {
    // Returns 1 without calling the model when init never ran or close already did; the destructor
    // relies on this after an explicit close().
    if (!initialised_ || closed_)
        return 1;
    closed_ = true;
    return library_.close()(memory_);
}

WaveRun run_waveform(ModelInstance &instance, std::vector<double> &wave,
                     const std::vector<long> &blocks, double samples_per_bit) {
    WaveRun run;
    const long total = static_cast<long>(wave.size());
    size_t which = 0;
    // Blocks {100, 200} over 450 samples run as 100, 200, 100 and 50. A size of zero or less takes
    // all that is left, so `at` moves forward in each pass.
    for (long at = 0; at < total;) {
        long size = blocks.empty() ? total : blocks[which % blocks.size()];
        ++which;
        if (size <= 0 || size > total - at)
            size = total - at;
        GetWaveResult block = instance.get_wave(wave.data() + at, size, samples_per_bit);
        run.clock_times.insert(run.clock_times.end(), block.clock_times.begin(),
                               block.clock_times.end());
        run.all_terminated = run.all_terminated && block.terminated;
        run.any_overran = run.any_overran || block.overran;
        if (block.has_parameters_out)
            run.reports.push_back(block.parameters_out);
        at += size;
    }
    return run;
}

size_t ClockReader::forget(size_t count) {
    std::vector<double> &edges = reading_.edges;
    // With 5 edges and a count of 9, 4 go. The empty case is split off because size() - 1 would
    // wrap around.
    const size_t gone = std::min(count, edges.empty() ? 0 : edges.size() - 1);
    edges.erase(edges.begin(), edges.begin() + static_cast<long>(gone));
    return gone;
}

void ClockReader::take(const std::vector<double> &times) {
    std::vector<double> &edges = reading_.edges;
    const bool usable_bit = bit_time_ > 0 && std::isfinite(bit_time_);
    for (const double t : times) {
        if (!std::isfinite(t)) {
            ++reading_.anomalies;
            ++reading_.left_out;
            continue;
        }
        // The first time has no interval to measure. Without a usable bit time, a later one only
        // has to be greater than the last edge.
        if (edges.empty() || !usable_bit) {
            if (!edges.empty() && !(t > edges.back())) {
                ++reading_.anomalies;
                ++reading_.left_out;
                continue;
            }
            edges.push_back(t);
            continue;
        }
        const double last = edges.back();
        const double bits = (t - last) / bit_time_;
        if (bits > 0.5 && bits < 1.5) {
            edges.push_back(t);
            continue;
        }
        ++reading_.anomalies;
        if (!(bits > 0.5)) {
            ++reading_.left_out; // a second edge in one bit, or one going back
            continue;
        }
        // With a 32 ps bit, a last edge at 100 ps and t at 196 ps, bits is 3: edges go in at 132
        // and 164 ps, filled grows by 2, and t itself follows below. The limit bounds how many
        // edges one stray time can add.
        if (bits < kLongestGap) {
            const long n = std::lround(bits);
            for (long k = 1; k < n; ++k)
                edges.push_back(last +
                                (t - last) * static_cast<double>(k) / static_cast<double>(n));
            reading_.filled += n - 1;
        }
        edges.push_back(t);
    }
}

} // namespace ami_host
