// Aggressor lanes: their options, channels, transmitters and waveforms.
#include "link/crosstalk/crosstalk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/channel.h"
#include "kit_reader/ami_file.h"
#include "link/convolver.h"
#include "link/impairments/jitter.h"
#include "link/isolation/model_session.h"
#include "link/link_simulation.h"
#include "link/number_text.h"

namespace ami_link {

namespace {

// Bits skipped at a time on the way to a lane's start bit.
constexpr long kSkipBits = 4096;

bool valid_prbs(int order) {
    return order == 7 || order == 9 || order == 15 || order == 23 || order == 31;
}

// A per-aggressor list holds one value for all or one per aggressor.
template <class T>
std::string list_problem(const std::vector<T> &values, size_t aggressors, const char *option) {
    // An empty list passes, since value_for then supplies the default. A list given while there
    // are no aggressors is refused rather than ignored.
    if (!values.empty() && aggressors == 0)
        return std::string(option) + " sets an aggressor's pattern; without --aggressor-ports or "
                                     "--aggressor-impulse there is none";
    // With three aggressors, one value or three pass and two are refused; value_for relies on this
    // when it indexes the list by aggressor.
    if (values.size() > 1 && values.size() != aggressors)
        return std::string(option) + " is given " + std::to_string(values.size()) + " times for " +
               std::to_string(aggressors) +
               " aggressors: give it once for all or once per aggressor";
    return "";
}

// The list must have passed list_problem for the same aggressor count: with two or more values, k
// indexes it unchecked. {7} gives 7 for any k, {7, 9} gives 9 for k = 1, and an empty list gives
// the fallback.
template <class T> T value_for(const std::vector<T> &values, size_t k, T fallback) {
    if (values.empty())
        return fallback;
    return values.size() == 1 ? values[0] : values[k];
}

} // namespace

// On a problem, ports may hold the items read before it, so a caller uses them only after an empty
// return.
std::string read_port_list(const std::string &text, size_t count, const std::string &option,
                           std::vector<int> &ports) {
    ports.clear();
    size_t start = 0;
    // Running up to and including the text's length lets a trailing comma show: in "1,3," the last
    // start is 4, equal to the size, and gives an empty item, which is refused. Empty text is
    // refused the same way.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        char *stop = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would refuse a good number.
        errno = 0;
        const long v = std::strtol(item.c_str(), &stop, 10);
        // The stop test refuses trailing characters, as in "3x", while strtol itself skips leading
        // blanks, so "1, 3" is read. The range is checked while v is still a long, before it is
        // narrowed to int.
        if (item.empty() || *stop != '\0' || errno != 0 || v < 1 || v > kMaxTouchstonePorts)
            return option + " " + text + ": \"" + item +
                   "\" is not a port number (whole numbers from 1, separated by commas)";
        ports.push_back(static_cast<int>(v));
        start = end + 1;
    }
    if (ports.size() != count)
        return option + " " + text + ": " + std::to_string(ports.size()) + " ports, " +
               (count == 4 ? "where the victim needs four: its input pair and its output pair, "
                             "each + then - (e.g. 1,3,2,4)"
                           : "where an aggressor needs two: the pair its transmitter drives, + "
                             "then - (e.g. 5,7)");
    // Each port is looked for among those before it in this same list: in "1,3,1,4" the third is
    // found at index 0 and refused.
    for (size_t i = 0; i < ports.size(); ++i)
        if (std::find(ports.begin(), ports.begin() + static_cast<long>(i), ports[i]) !=
            ports.begin() + static_cast<long>(i))
            return option + " " + text + ": port " + std::to_string(ports[i]) +
                   " is used twice; each port belongs to one pair";
    return "";
}

// Returns the first problem found. The parsed ports are scratch here; touchstone_ports reads the
// same texts again once they are known to be good.
std::string crosstalk_problem(const CrosstalkOptions &options, bool touchstone) {
    std::vector<int> ports;
    if (!options.ports.empty()) {
        if (!touchstone)
            return "--ports chooses a Touchstone file's ports; without --channel it would be "
                   "ignored";
        if (std::string p = read_port_list(options.ports, 4, "--ports", ports); !p.empty())
            return p;
    }
    if (!options.aggressor_ports.empty() && !touchstone)
        return "--aggressor-ports chooses a Touchstone file's ports; without --channel there is "
               "none";
    for (const std::string &pair : options.aggressor_ports)
        if (std::string p = read_port_list(pair, 2, "--aggressor-ports", ports); !p.empty())
            return p;
    const size_t n = options.aggressors();
    if (std::string p = list_problem(options.prbs, n, "--aggressor-prbs"); !p.empty())
        return p;
    if (std::string p = list_problem(options.start_bits, n, "--aggressor-start"); !p.empty())
        return p;
    if (std::string p = list_problem(options.amplitudes, n, "--aggressor-amplitude"); !p.empty())
        return p;
    for (int order : options.prbs)
        if (!valid_prbs(order))
            return "an aggressor's PRBS order must be 7, 9, 15, 23 or 31, not " +
                   std::to_string(order);
    for (long start : options.start_bits)
        if (start < 0 || start > kMaxAggressorStartBit)
            return "an aggressor's start bit must be between 0 and " +
                   number_text(static_cast<double>(kMaxAggressorStartBit)) + ", not " +
                   std::to_string(start);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    for (double a : options.amplitudes)
        if (!(a >= 0 && a <= kMaxAggressorAmplitude))
            return "an aggressor's amplitude must be between 0 and " +
                   number_text(kMaxAggressorAmplitude) + " (a share of the victim's swing), not " +
                   number_text(a);
    return "";
}

// Index k counts the Touchstone pairs first and then the impulse files, the order in which
// AggressorLanes must find the channels. Without start bits, k = 0 starts at 9973 and k = 1 at
// 19946.
std::vector<AggressorPattern> aggressor_patterns(const CrosstalkOptions &options, int victim_prbs) {
    std::vector<AggressorPattern> patterns;
    for (size_t k = 0; k < options.aggressors(); ++k)
        patterns.push_back(
            {value_for(options.prbs, k, victim_prbs),
             value_for(options.start_bits, k, static_cast<long>(k + 1) * kAggressorStartStep),
             value_for(options.amplitudes, k, 1.0)});
    return patterns;
}

// A list that does not parse is passed over here without a message, leaving the default victim or
// one aggressor fewer, so crosstalk_problem has to run first.
TouchstonePorts touchstone_ports(const CrosstalkOptions &options, PortOrder order) {
    TouchstonePorts chosen;
    chosen.order = order;
    chosen.victim = lane_ports(order);
    std::vector<int> ports;
    if (!options.ports.empty() && read_port_list(options.ports, 4, "--ports", ports).empty()) {
        chosen.victim_given = true;
        chosen.victim = {ports[0], ports[1], ports[2], ports[3]};
    }
    for (const std::string &pair : options.aggressor_ports)
        if (read_port_list(pair, 2, "--aggressor-ports", ports).empty())
            chosen.aggressors.emplace_back(ports[0], ports[1]);
    return chosen;
}

// The pulses must share the victim's time axis, sample 0 being the same moment in all, because one
// instant is applied to every one of them.
std::vector<double> crosstalk_peaks(const std::vector<double> &victim, double phase_ui,
                                    const std::vector<std::vector<double>> &pulses, int spb) {
    size_t peak = 0;
    // The magnitude is compared, so an inverted pulse is found as well; of equal peaks the
    // earliest wins, and an empty victim leaves the peak at 0.
    for (size_t i = 1; i < victim.size(); ++i)
        if (std::fabs(victim[i]) > std::fabs(victim[peak]))
            peak = i;
    // The instant stays fractional. With the peak at sample 120, phase_ui 0.25 and 32 samples per
    // bit it is 128.
    const double instant = static_cast<double>(peak) + phase_ui * spb;
    std::vector<double> peaks;
    for (const std::vector<double> &pulse : pulses)
        peaks.push_back(peak_distortion(pulse, instant, spb));
    return peaks;
}

// Appends to the aggressors already in the channel, so Touchstone ones have to be there first for
// the patterns to line up.
void add_impulse_aggressors(const CrosstalkOptions &options, double sample_interval, long row,
                            double nyquist_hz, Channel &channel) {
    for (const std::string &path : options.aggressor_impulses) {
        Channel c = impulse_file(path, sample_interval, row, nyquist_hz);
        channel.aggressors.push_back({"impulse file " + path, std::move(c.impulse)});
    }
}

// A failure to read the file comes out as a SetupError, the type the other setup failures here
// use.
int max_init_aggressors(const ModelSetup &model) {
    try {
        const std::string v =
            ami_kit::reserved_value(ami_kit::read_ami_file(model.ami_file), "Max_Init_Aggressors");
        // Text that is not a number reads as 0 through atoi, and a negative value is raised to 0,
        // so either allows no aggressors.
        return v.empty() ? 0 : std::max(0, std::atoi(v.c_str()));
    } catch (const std::exception &why) {
        throw SetupError(why.what());
    }
}

// A lane: its channel, pattern, transmitter and the channel's outputs not
// yet added to the victim's.
struct AggressorLanes::Lane {
    // The impulse is taken twice: column is a copy for AMI_Init to shape, while line keeps the
    // bare channel. The amplitude likewise enters both paths, here in the stimulus levels and in
    // init() on the column; neither feeds the other, so it counts once in each.
    Lane(const AggressorChannel &channel, const AggressorPattern &given, const ModelSetup &tx,
         int spb, double bit_time, double sample_interval)
        : pattern(given), column(channel.impulse), instance(tx),
          stimulus(given.prbs, spb, bit_time, ami_host::kNrzLevelVolts * given.amplitude,
                   TxJitter{}),
          line(channel.impulse, sample_interval) {}

    AggressorPattern pattern;
    std::vector<double> column; // through its transmitter's AMI_Init, scaled
    ModelSession instance;      // at arm's length, as the victim's models
    JitteredStimulus stimulus;
    Convolver line; // the channel alone: the transmitter shapes the waveform
    std::vector<std::uint8_t> sent;
    // levels carries a block from the stimulus through AMI_GetWave into line; out keeps channel
    // outputs for which the victim's waveform has no samples yet.
    std::vector<double> levels, out;
    // Blocks sent to AMI_GetWave so far, to name the one that overran, counted from 1.
    long blocks = 0;
};

AggressorLanes::AggressorLanes(const Channel &channel,
                               const std::vector<AggressorPattern> &patterns, const ModelSetup &tx,
                               const ModelSetup &rx, int spb, double bit_time,
                               double sample_interval)
    : tx_model_(tx.model), tx_parameters_(tx.parameters), spb_(spb) {
    // Returning before the receiver's .ami file is read keeps a link without crosstalk from
    // depending on Max_Init_Aggressors.
    if (channel.aggressors.empty())
        return;
    if (patterns.size() != channel.aggressors.size())
        throw SetupError(std::to_string(channel.aggressors.size()) + " aggressor channels but " +
                         std::to_string(patterns.size()) + " aggressor patterns");
    const int limit = max_init_aggressors(rx);
    if (static_cast<long>(channel.aggressors.size()) > limit)
        throw SetupError(rx.model + " takes at most " + std::to_string(limit) +
                         " aggressors in AMI_Init (Max_Init_Aggressors in " + rx.ami_file +
                         "), not " + std::to_string(channel.aggressors.size()));
    for (size_t k = 0; k < channel.aggressors.size(); ++k) {
        // Equal lengths let matrix() lay the columns out with one row size, and give each lane's
        // convolver the victim's chunk size: 100 taps mean a transform of 512 and chunks of 413
        // for both.
        if (channel.aggressors[k].impulse.size() != channel.impulse.size())
            throw SetupError("aggressor " + channel.aggressors[k].description + ": " +
                             std::to_string(channel.aggressors[k].impulse.size()) +
                             " samples, the through channel " +
                             std::to_string(channel.impulse.size()));
        lanes_.push_back(std::make_unique<Lane>(channel.aggressors[k], patterns[k], tx, spb,
                                                bit_time, sample_interval));
        // The lane's pattern from its start bit on.
        Lane &lane = *lanes_.back();
        // Start bit 9973 is skipped as 4096, 4096 and 1781 bits, which bounds the buffers for a
        // distant start. The skipped bits reach neither the transmitter nor the channel, so both
        // begin at rest.
        for (long skipped = 0; skipped < patterns[k].start_bit; skipped += kSkipBits) {
            lane.stimulus.next(std::min(kSkipBits, patterns[k].start_bit - skipped), lane.sent,
                               lane.levels);
            lane.sent.clear();
        }
    }
}

// Defined here, where Lane is complete, as destroying the unique_ptrs requires.
AggressorLanes::~AggressorLanes() = default;

// To be called once, before matrix() and transmit(): the columns are changed in place, so a second
// call would shape and scale them again.
void AggressorLanes::init(double sample_interval, double bit_time) {
    for (size_t k = 0; k < lanes_.size(); ++k) {
        Lane &lane = *lanes_[k];
        const long row = static_cast<long>(lane.column.size());
        const ami_host::InitResult r = lane.instance.init(lane.column, row, 0, sample_interval,
                                                          bit_time, tx_parameters_.c_str());
        // A model that reports success but leaves no memory handle is refused as well, since
        // transmit() goes on to call AMI_GetWave on the same instance.
        if (r.status == 0 || lane.instance.memory() == nullptr)
            throw SetupError(tx_model_ + " of aggressor " + std::to_string(k + 1) +
                             ": AMI_Init failed" +
                             (r.message.empty() ? std::string() : ": " + r.message));
        for (double &v : lane.column)
            v *= lane.pattern.amplitude;
    }
}

// Columns lie end to end, so through must be as long as a lane's column. With 1000 rows and two
// lanes there are 3000 values, the second lane's starting at 2000.
std::vector<double> AggressorLanes::matrix(const std::vector<double> &through) const {
    std::vector<double> m = through;
    for (const auto &lane : lanes_)
        m.insert(m.end(), lane->column.begin(), lane->column.end());
    return m;
}

// Adds as much as both sides have and keeps the rest for the next call: 500 outputs with from =
// 10000 and 10400 samples received add 400 and leave 100.
void AggressorLanes::add(Lane &lane, std::vector<double> &received, size_t from) {
    // Limiting from to the size makes the room 0 when from lies past the end, where the unsigned
    // subtraction would wrap.
    const size_t n = std::min(lane.out.size(), received.size() - std::min(from, received.size()));
    for (size_t i = 0; i < n; ++i)
        received[from + i] += lane.out[i];
    lane.out.erase(lane.out.begin(), lane.out.begin() + static_cast<long>(n));
}

// The victim's outputs for these bits must already be in received, because the lanes add to
// existing samples and never lengthen it.
void AggressorLanes::transmit(long bits, std::vector<double> &received, size_t from) {
    for (size_t k = 0; k < lanes_.size(); ++k) {
        Lane &lane = *lanes_[k];
        lane.stimulus.next(bits, lane.sent, lane.levels);
        lane.sent.clear();
        const ami_host::GetWaveResult r =
            lane.instance.get_wave(lane.levels.data(), static_cast<long>(lane.levels.size()), spb_);
        ++lane.blocks;
        // Tested before the push, so that an overrun block does not enter the channel's overlap.
        if (r.overran)
            throw SetupError(tx_model_ + " of aggressor " + std::to_string(k + 1) +
                             ": AMI_GetWave wrote " + std::to_string(r.overrun_slots) +
                             " clock times past the room of its block " +
                             std::to_string(lane.blocks));
        // No helper is started on this convolver, so it can give a chunk before a victim's
        // convolver that has one. That chunk waits in out and is added when the victim's two
        // arrive.
        lane.line.push(lane.levels.data(), lane.levels.size(), lane.out);
        add(lane, received, from);
    }
}

// The victim's own flush comes first, so that received has room for these tails; outputs still
// waiting from transmit() go in ahead of them.
void AggressorLanes::flush(std::vector<double> &received, size_t from) {
    for (const auto &lane : lanes_) {
        lane->line.flush(lane->out);
        add(*lane, received, from);
    }
}

// The matrix must hold (aggressors + 1) * row values. Starting at k = 1 passes over the through
// channel, so pulses[0] belongs to the first aggressor. Columns from matrix() after init() already
// carry their amplitude.
std::vector<std::vector<double>> crosstalk_pulses(const std::vector<double> &matrix, long row,
                                                  long aggressors, int spb, double T) {
    std::vector<std::vector<double>> pulses;
    for (long k = 1; k <= aggressors; ++k) {
        const auto first = matrix.begin() + k * row;
        pulses.push_back(pulse_of(std::vector<double>(first, first + row), spb, T));
    }
    return pulses;
}

} // namespace ami_link
