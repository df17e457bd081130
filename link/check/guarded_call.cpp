// Guarded AMI calls: NaN guards after clock_times (GuardedClock, with its
// inaccessible page so that a wild overrun stops the check at once) and
// after each block, a guard tail after the impulse matrix.
#include "link/check/guarded_call.h"

#include "models/clock_room.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "link/isolation/guarded_clock.h"

namespace ami_check {

namespace {

// NaN marks a guard slot as unwritten. A zero filler would hide a model that writes zeros past its
// array.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Guard samples after a block and after the impulse matrix.
constexpr size_t kGuardSamples = 64;

// Uses isnan because NaN compares unequal even to itself, so a plain comparison with kNaN could
// not find an intact guard.
bool untouched(const double *guard, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isnan(guard[i]))
            return false;
    return true;
}

} // namespace

// Text longer than the buffer is cut to size_ - 1 characters, which leaves room for the
// terminator. A marker without a buffer ignores the call.
void CallMarker::set(const std::string &what) {
    if (text_ == nullptr || size_ == 0)
        return;
    const size_t n = std::min(what.size(), size_ - 1);
    std::memcpy(text_, what.data(), n);
    text_[n] = '\0';
}

std::string CallMarker::get() const {
    if (text_ == nullptr || size_ == 0)
        return "";
    return std::string(text_, strnlen(text_, size_));
}

long clock_room(long wave_size, double sample_interval, double bit_time) {
    return ami_clock::clock_room(wave_size, sample_interval, bit_time) + 1;
}

// Starts the model afresh: an instance still open is closed first, and the timing is kept for
// get_wave(). The model works on a copy of the impulse and is told the length without the guard
// samples.
GuardedInit GuardedInstance::init(const std::vector<double> &impulse, double sample_interval,
                                  double bit_time, const std::string &parameters) {
    GuardedInit result;
    close();
    sample_interval_ = sample_interval;
    bit_time_ = bit_time;
    std::vector<double> matrix(impulse);
    matrix.insert(matrix.end(), kGuardSamples, kNaN);
    std::vector<char> in(parameters.begin(), parameters.end());
    in.push_back('\0');
    char *out = nullptr, *msg = nullptr;
    marker_.set(model_ + ": AMI_Init");
    library_.init()(matrix.data(), static_cast<long>(impulse.size()), 0, sample_interval, bit_time,
                    in.data(), &out, &memory_, &msg);
    open_ = true;
    // The strings are copied here because the model owns them and may release them in AMI_Close.
    if (out != nullptr)
        result.parameters_out = out;
    if (msg != nullptr)
        result.message = msg;
    // The guards must be examined before the resize below cuts them off.
    result.impulse_overran = !untouched(matrix.data() + impulse.size(), kGuardSamples);
    matrix.resize(impulse.size());
    result.impulse = std::move(matrix);
    return result;
}

// Needs a preceding init(). If the guarded clock cannot be prepared, the model is not called: wave
// stays as it was and the result has room 0 and no terminator.
GuardedBlock GuardedInstance::get_wave(double *wave, long size, const std::string &what) {
    GuardedBlock result;
    ami_link::GuardedClock clock(kGuardSamples);
    if (!clock.prepare(static_cast<size_t>(clock_room(size, sample_interval_, bit_time_))))
        return result;
    std::vector<double> block(wave, wave + size);
    block.insert(block.end(), kGuardSamples, kNaN);
    char *out = nullptr;
    marker_.set(model_ + ": AMI_GetWave, " + what);
    library_.get_wave()(block.data(), size, clock.data(), &out, memory_);
    result.wave_overran = !untouched(block.data() + size, kGuardSamples);
    // Only the block's own samples go back, so an overrun cannot spill into the next block of the
    // caller's waveform.
    std::copy(block.begin(), block.begin() + size, wave);
    // The times end at the -1 terminator. If none turns up within the room, nothing tells how many
    // entries are valid, so the list is dropped altogether.
    for (size_t i = 0; i < clock.room(); ++i) {
        const double t = clock.data()[i];
        if (t == -1.0) {
            result.terminated = true;
            break;
        }
        result.clock_times.push_back(t);
    }
    if (!result.terminated)
        result.clock_times.clear();
    result.room = static_cast<long>(clock.room());
    result.written_past = clock.written_past();
    if (out != nullptr) {
        result.has_parameters_out = true;
        result.parameters_out = out;
    }
    return result;
}

// The flag is cleared before the call, so AMI_Close is called once per init() even when run_case
// closes the instance and the destructor follows.
void GuardedInstance::close() {
    if (!open_)
        return;
    open_ = false;
    marker_.set(model_ + ": AMI_Close");
    library_.close()(memory_);
    memory_ = nullptr;
}

// Works on its own copy of the waveform, each block being overwritten in place. With 100 samples
// and blocks of 40 the calls start at 0, 40 and 80 with 40, 40 and 20 samples, the last one named
// "samples 80 to 99".
GuardedRun run_blocks(GuardedInstance &instance, std::vector<double> wave, long block,
                      const std::string &what) {
    GuardedRun run;
    const long total = static_cast<long>(wave.size());
    // An empty waveform with block 0 gives a step of 0, but the loop is then not entered at all.
    const long size = block > 0 ? block : total;
    for (long at = 0; at < total; at += size) {
        const long n = std::min(size, total - at);
        const std::string name = what + ", block " + std::to_string(run.blocks + 1) + " (samples " +
                                 std::to_string(at) + " to " + std::to_string(at + n - 1) + ")";
        GuardedBlock b = instance.get_wave(wave.data() + at, n, name);
        ++run.blocks;
        run.clock_times.insert(run.clock_times.end(), b.clock_times.begin(), b.clock_times.end());
        if (b.has_parameters_out)
            run.reports.push_back(b.parameters_out);
        run.wave_overran = run.wave_overran || b.wave_overran;
        // The first overrun is kept in words; later ones only raise the count and the maximum.
        if (b.written_past > 0) {
            if (run.blocks_written_past == 0)
                run.first_overrun = name + ": " + std::to_string(b.written_past) +
                                    " slot(s) written past its room of " + std::to_string(b.room) +
                                    " entries";
            ++run.blocks_written_past;
            run.most_written_past = std::max(run.most_written_past, b.written_past);
        }
    }
    run.wave = std::move(wave);
    return run;
}

} // namespace ami_check
