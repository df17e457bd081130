// The two flows of a link.
#include "link/link_simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/prbs.h"
#include "host/ami_host.h"
#include "host/channel.h"
#include "kit_reader/ami_file.h"
#include "kit_reader/parameter_string.h"
#include "link/convolver.h"
#include "link/impairments/noise.h"
#include "link/impairments/noise_gain.h"
#include "link/isolation/model_session.h"
#include "link/pipeline/block_fan_out.h"
#include "link/pipeline/block_queue.h"
#include "link/pipeline/usable_cores.h"

namespace ami_link {

namespace {

// The receiver's output stays within its second curve plus twice the
// offset; the picture spans a little more.
constexpr double kPictureVolts = 0.5;

// The latencies tried when the decisions are lined up with the bits sent: a
// channel row of 256 bits plus both models' delays stays well within it.
constexpr long kLatenciesTried = 256;

// Progress is reported every this many blocks: often enough for a bar,
// rarely enough to cost nothing.
constexpr long kBlocksPerProgress = 256;

// Chunks of the channel's output the sending thread may run ahead, and
// receiver blocks the eye's thread may lag behind.
constexpr size_t kChunksAhead = 4;
constexpr size_t kEyeBlocksAhead = 64;

// Transmitter blocks the stimulus and the transmitter may run ahead of the
// channel, when they have a thread of their own.
constexpr size_t kTxBlocksAhead = 32;

// Bits the sending and the eye's threads gather before they hand them to
// the checker: any interleaving counts the same.
constexpr size_t kCheckerBatch = 4096;

// One transmitter block on its way to the channel.
struct TxBlock {
    std::vector<double> wave;
    long bits = 0;
};

// The threads of the time-domain flow beside the receiver's (the caller's),
// from the cores usable. On fewer than four the stimulus and the
// transmitter share the channel's thread and one accumulator draws the
// whole eye. On four or five: the transmitter apart, and the eye's levels
// apart from its picture, each on a thread. From six the eye's bits are
// shared between two accumulators, each doing both, and the channel's
// transforms take a helper. Measured (pinned, interleaved runs): on four
// cores the shares and the helper gave nothing; on eight, three or four
// shares no more than two, and on a loaded machine four shares with two
// channel helpers (each transforming every third chunk) lost to two and
// one: 59 against 50 ns per sample, medians of 24 runs.
//
// At the end the eye's figures and the errors' bound run side by side,
// each on threads of its own from four cores: the bound's bisection tries
// the midpoints of two steps at a time (three from eight cores), the
// figures take their phase bins on half the cores.
struct ThreadPlan {
    bool transmitter_apart = false;
    bool channel_helper = false;
    bool picture_apart = false;
    int eye_shares = 1;
    unsigned bound_threads = 1, figure_threads = 1;
};

ThreadPlan thread_plan(unsigned cores) {
    ThreadPlan plan;
    if (cores < 4)
        return plan;
    plan.bound_threads = cores < 8 ? 3 : 7;
    plan.figure_threads = cores / 2;
    plan.transmitter_apart = true;
    if (cores < 6) {
        plan.picture_apart = true;
        return plan;
    }
    plan.channel_helper = true;
    plan.eye_shares = 2;
    return plan;
}

// One receiver block on its way to the eye.
struct EyeBlock {
    std::vector<double> samples;
    long first = 0; // sample index of samples[0]
    std::vector<double> clock_times;
};

// The run of an AMI_Init that succeeded; a failed one ends the link.
ModelRun run_of(const ModelSetup &model, const ModelSession &instance,
                const ami_host::InitResult &r) {
    if (r.status == 0 || instance.memory() == nullptr)
        throw SetupError(model.model + ": AMI_Init failed (" +
                         (r.status == 0 ? "returned 0" : "gave no memory handle") +
                         (r.message.empty() ? std::string(")") : "): " + r.message));
    return {r.parameters_out, r.message};
}

// A model that writes past its clock_times overruns a host that gives it
// no spare slots.
void check_room(const std::string &model, const ami_host::GetWaveResult &r, long block) {
    if (r.overran)
        throw SetupError(model + ": AMI_GetWave wrote " + std::to_string(r.overrun_slots) +
                         " clock times past the room of its block " + std::to_string(block));
}

// The impairments the statistical eye takes: the transmitter's jitter, and
// the receiver's input noise through its gain at `parameters` (a fixed
// receiver at the codes its AMI_Init chose) on the impulse the
// transmitter returned.
StatisticalImpairments statistical_impairments(const LinkConfig &config, const ModelSetup &rx,
                                               const std::string &init_out,
                                               const std::string &parameters,
                                               const std::vector<double> &h_tx,
                                               LinkResult &result) {
    StatisticalImpairments impairments;
    impairments.rj_rms_ui = config.jitter.rj_rms_ui;
    impairments.sj_amplitude_ui = config.jitter.sj_amplitude_ui;
    impairments.dcd_ui = config.jitter.dcd_ui;
    if (config.rx_noise_v > 0) {
        FinalCodes codes;
        const std::string fixed = read_final_codes(init_out, codes)
                                      ? parameters_at_codes(rx, parameters, codes)
                                      : parameters;
        result.noise_gain =
            receiver_noise_gain(rx, fixed, h_tx, config.samples_per_bit, config.sample_interval(),
                                config.bit_time(), config.clock_lag_samples);
        result.noise_at_decision_v = config.rx_noise_v * result.noise_gain;
        impairments.noise_rms_v = result.noise_at_decision_v;
    }
    return impairments;
}

// AMI_Init of both models, as a host calls them: the transmitter on the
// channel, the receiver on what the transmitter returned.
void statistical_flow(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                      const ModelSetup &rx, ModelSession &tx_instance, ModelSession &rx_instance,
                      AggressorLanes &lanes, LinkResult &result) {
    const double T = config.sample_interval();
    const int spb = config.samples_per_bit;
    const long row = static_cast<long>(channel.impulse.size());
    std::vector<double> h = channel.impulse;
    result.pulse_channel = pulse_of(h, spb, T);
    result.tx_init = run_of(
        tx, tx_instance, tx_instance.init(h, row, 0, T, config.bit_time(), tx.parameters.c_str()));
    result.pulse_tx = pulse_of(h, spb, T);
    const std::vector<double> h_tx = h;
    lanes.init(T, config.bit_time());
    std::vector<double> matrix = lanes.matrix(h);
    result.rx_init = run_of(
        rx, rx_instance,
        rx_instance.init(matrix, row, lanes.count(), T, config.bit_time(), rx.parameters.c_str()));
    h.assign(matrix.begin(), matrix.begin() + row);
    result.pulse_rx = pulse_of(h, spb, T);
    result.pulse_crosstalk = crosstalk_pulses(matrix, row, lanes.count(), spb, T);
    if (config.statistical)
        result.statistical =
            statistical_eye(result.pulse_rx, spb, config.target_ber, result.pulse_crosstalk,
                            statistical_impairments(config, rx, result.rx_init.parameters_out,
                                                    rx.parameters, h_tx, result));
    result.crosstalk_peak_v =
        crosstalk_peaks(result.pulse_rx, result.statistical.phase_ui, result.pulse_crosstalk, spb);
}

// AMI_GetWave of both models on the stimulus, block by block: the
// transmitter's output goes through the channel by FFT and on to the
// receiver, whose output is read at its own clock as it comes.
class TimeDomainFlow {
  public:
    TimeDomainFlow(const LinkConfig &config, const Channel &channel, const ModelSetup &tx_model,
                   const ModelSetup &rx, ModelSession &tx, ModelSession &rx_instance,
                   AggressorLanes &lanes, LinkResult &result)
        : tx_model_(tx_model.model), rx_model_(rx.model), config_(config),
          spb_(config.samples_per_bit), block_(config.block_bits * spb_), tx_(tx), rx_(rx_instance),
          result_(result), lanes_(lanes),
          stimulus_(config.prbs, spb_, config.bit_time(), ami_host::kNrzLevelVolts, config.jitter),
          noise_(config.rx_noise_v, config.jitter.seed),
          line_(channel.impulse, config.sample_interval()), ignore_bits_(rx.ignore_bits),
          counter_(rx.ignore_bits, kLatenciesTried), history_(rx.ignore_bits) {
        const int parts = plan_.picture_apart ? 2 : plan_.eye_shares;
        for (int part = 0; part < parts; ++part) {
            shares_.push_back(std::make_unique<EyeAccumulator>(spb_, config.sample_interval(),
                                                               kPictureVolts, rx.ignore_bits,
                                                               config.clock_lag_samples));
            if (!plan_.picture_apart)
                shares_.back()->share(part, parts);
        }
        if (plan_.picture_apart) {
            shares_[0]->keep_parts(EyeAccumulator::Parts::kLevels);
            shares_[1]->keep_parts(EyeAccumulator::Parts::kPicture);
        }
        if (config.analyse_jitter())
            shares_[0]->keep_clock_edges();
    }

    // The stimulus, the transmitter and the channel run ahead on a thread of
    // their own and hand the channel's output over chunk by chunk; the
    // receiver and the eye take it here. Each stage sees the blocks it saw
    // in one thread, so the run is the same to the bit.
    void run(const std::function<void(double)> &progress) {
        // Every receiver block to each share of the eye, gathered once.
        BlockFanOut<EyeBlock> to_eye(kEyeBlocksAhead, shares_.size());
        std::vector<std::unique_ptr<FanOutTaker<EyeBlock>>> eye;
        eye.push_back(std::make_unique<FanOutTaker<EyeBlock>>(to_eye, 0, [this](const EyeBlock &b) {
            EyeAccumulator &first = *shares_[0];
            first.add(b.samples.data(), static_cast<long>(b.samples.size()), b.first,
                      b.clock_times);
            const std::vector<uint8_t> decided = first.take_decisions();
            if (config_.analyse_jitter())
                decisions_.insert(decisions_.end(), decided.begin(), decided.end());
            decided_.insert(decided_.end(), decided.begin(), decided.end());
            if (decided_.size() >= kCheckerBatch)
                hand_to_checker(decided_, &ErrorCounter::decided);
        }));
        for (size_t part = 1; part < shares_.size(); ++part)
            eye.push_back(std::make_unique<FanOutTaker<EyeBlock>>(
                to_eye, part, [this, part](const EyeBlock &b) {
                    shares_[part]->add(b.samples.data(), static_cast<long>(b.samples.size()),
                                       b.first, b.clock_times);
                }));
        to_eye_ = &to_eye;
        eye_threads_ = &eye;
        {
            // With cores enough the stimulus and the transmitter run ahead
            // of the channel on a thread of their own; the channel's thread
            // takes their blocks in order.
            BlockQueue<TxBlock> tx_out(kTxBlocksAhead);
            std::optional<StageThread<TxBlock>> transmitter;
            if (plan_.transmitter_apart)
                transmitter.emplace(tx_out,
                                    [this](BlockQueue<TxBlock> &q) { return transmit_ahead(q); });
            // The channel's transforms, its slowest part, on two threads.
            if (plan_.channel_helper)
                line_.use_helper();
            BlockQueue<std::vector<double>> line_out(kChunksAhead);
            StageThread<std::vector<double>> sender(
                line_out, [this, &transmitter, &tx_out](BlockQueue<std::vector<double>> &q) {
                    return transmitter ? convolve(tx_out, q) : send(q);
                });
            std::vector<double> chunk;
            long next_progress = 0;
            while (line_out.pop(chunk)) {
                received_.insert(received_.end(), chunk.begin(), chunk.end());
                line_out.give_back(std::move(chunk));
                receive_whole_blocks();
                for (;
                     progress && next_progress < config_.bits && next_progress * spb_ <= rx_first_;
                     next_progress += kBlocksPerProgress * config_.block_bits)
                    progress(static_cast<double>(next_progress) /
                             static_cast<double>(config_.bits));
            }
        }
        if (received_.size() > received_at_)
            receive(static_cast<long>(received_.size() - received_at_));
        for (const std::unique_ptr<FanOutTaker<EyeBlock>> &share : eye)
            share->finish();
        to_eye_ = nullptr;
        eye_threads_ = nullptr;
        if (progress)
            progress(1.0);
        tally();
    }

  private:
    // One chunk of the channel's output into the queue, from as many
    // transmitter blocks as it takes, the channel flushed after the last;
    // false once that is sent or the taker has left.
    bool send(BlockQueue<std::vector<double>> &queue) {
        std::vector<double> out;
        queue.reuse(out);
        out.clear();
        while (out.empty() && sent_bits_ < config_.bits) {
            transmit(std::min(config_.block_bits, config_.bits - sent_bits_), out);
            sent_bits_ += config_.block_bits;
        }
        const bool last = sent_bits_ >= config_.bits;
        if (last) {
            const size_t from = out.size();
            line_.flush(out);
            lanes_.flush(out, from);
        }
        return queue.push(std::move(out)) && !last;
    }

    // The next bits of the pattern through the transmitter and the channel.
    void transmit(long bits, std::vector<double> &out) {
        through_transmitter(bits, levels_);
        const size_t from = out.size();
        line_.push(levels_.data(), levels_.size(), out);
        lanes_.transmit(bits, out, from);
    }

    // The next bits of the pattern through the transmitter alone, into wave.
    void through_transmitter(long bits, std::vector<double> &wave) {
        stimulus_.next(bits, sent_, wave);
        if (sent_.size() >= kCheckerBatch)
            hand_to_checker(sent_, &ErrorCounter::sent);
        check_room(tx_model_, tx_.get_wave(wave.data(), static_cast<long>(wave.size()), spb_),
                   ++tx_blocks_);
    }

    // One transmitter block into the queue; false after the last or once
    // the channel's thread has left.
    bool transmit_ahead(BlockQueue<TxBlock> &queue) {
        TxBlock block;
        queue.reuse(block);
        block.bits = std::min(config_.block_bits, config_.bits - sent_bits_);
        through_transmitter(block.bits, block.wave);
        sent_bits_ += config_.block_bits;
        return queue.push(std::move(block)) && sent_bits_ < config_.bits;
    }

    // As send(), the transmitter's blocks taken from its own thread: the
    // same blocks through the channel in the same order, so the same
    // samples; only where the chunks end differs, which the receiver's
    // blocks do not see.
    bool convolve(BlockQueue<TxBlock> &from, BlockQueue<std::vector<double>> &queue) {
        std::vector<double> out;
        queue.reuse(out);
        out.clear();
        TxBlock block;
        bool more = true;
        while (out.empty() && (more = from.pop(block))) {
            const size_t at = out.size();
            line_.push(block.wave.data(), block.wave.size(), out);
            lanes_.transmit(block.bits, out, at);
            from.give_back(std::move(block));
        }
        if (!more) {
            const size_t at = out.size();
            line_.flush(out);
            lanes_.flush(out, at);
        }
        return queue.push(std::move(out)) && more;
    }

    // One receiver block of n samples, read at its clock.
    void receive(long n) {
        double *samples = received_.data() + received_at_;
        noise_.add(samples, n);
        ami_host::GetWaveResult r = rx_.get_wave(samples, n, spb_);
        check_room(rx_model_, r, ++rx_blocks_);
        if (config_.analyse_jitter())
            crossings_.add(samples, n, rx_first_);
        EyeBlock *block = to_eye_->slot();
        if (block == nullptr) {
            // A share's thread failed: its exception.
            for (const std::unique_ptr<FanOutTaker<EyeBlock>> &share : *eye_threads_)
                share->finish();
            throw std::logic_error("an eye thread left without an exception");
        }
        block->samples.assign(samples, samples + n);
        block->first = rx_first_;
        block->clock_times.assign(r.clock_times.begin(), r.clock_times.end());
        to_eye_->publish();
        if (r.has_parameters_out)
            history_.add(rx_first_ / spb_ + n / spb_, r.parameters_out);
        rx_first_ += n;
        received_at_ += static_cast<size_t>(n);
    }

    // Whole receiver blocks while the channel has given them out; what was
    // read is let go once it is more than half of what is held.
    void receive_whole_blocks() {
        while (static_cast<long>(received_.size() - received_at_) >= block_)
            receive(block_);
        if (received_at_ > 0 && received_at_ * 2 > received_.size()) {
            received_.erase(received_.begin(), received_.begin() + static_cast<long>(received_at_));
            received_at_ = 0;
        }
    }

    // Bits gathered on one thread to the checker, in one hold of its lock.
    void hand_to_checker(std::vector<uint8_t> &bits, void (ErrorCounter::*take)(uint8_t)) {
        const std::lock_guard hold(counter_lock_);
        for (const uint8_t bit : bits)
            (counter_.*take)(bit);
        bits.clear();
    }

    // The eye's figures and the checker's count.
    void tally() {
        // What the sending and the eye's threads gathered last; both have
        // ended.
        hand_to_checker(sent_, &ErrorCounter::sent);
        hand_to_checker(decided_, &ErrorCounter::decided);
        result_.bits_run = config_.bits;
        result_.jitter_edges_held = stimulus_.edges_held();
        // The eye's figures and the errors' bound take a few milliseconds
        // each and share nothing: side by side.
        EyeAccumulator &eye = *shares_[0];
        std::future<EyeFigures> figures = std::async(std::launch::async, [this, &eye] {
            for (size_t part = 1; part < shares_.size(); ++part)
                eye.absorb(*shares_[part]);
            return eye.figures(config_.target_ber, plan_.figure_threads);
        });
        result_.count = counter_.finish(plan_.bound_threads);
        result_.time_domain = figures.get();
        result_.clocks = eye.clocks();
        result_.density = eye.density();
        result_.density_vmax = eye.vmax();
        result_.errors = result_.count.errors;
        result_.bits_compared = result_.count.bits_compared;
        result_.latency_bits = result_.count.latency_bits;
        result_.adaptation_reports = history_.reports();
        result_.adaptation_per_point = history_.reports_per_point();
        result_.adaptation_after_ignore = history_.span_after();
        result_.adaptation_marks = history_.marks();
        result_.adaptation = history_.take_points();
        if (config_.analyse_jitter()) {
            result_.has_jitter = true;
            result_.jitter = analyse_jitter(eye.clock_edges(), decisions_, crossings_.crossings(),
                                            ignore_bits_, config_.bit_time(), config_.target_ber);
        }
    }

    const std::string tx_model_, rx_model_; // for the errors that name them
    const ThreadPlan plan_ = thread_plan(usable_cores());
    const LinkConfig &config_;
    const int spb_;
    const long block_;
    ModelSession &tx_, &rx_;
    LinkResult &result_;
    AggressorLanes &lanes_; // summed at the receiver's input, on the sending thread
    JitteredStimulus stimulus_;
    ReceiverNoise noise_;
    Convolver line_;
    std::vector<std::unique_ptr<EyeAccumulator>> shares_; // the eye's, the first deciding
    CrossingFinder crossings_{config_.sample_interval()};
    const long ignore_bits_;
    // The checker hears the sent bits on the sending thread and the
    // decisions on the eye's, each gathered in batches (sent_, decided_)
    // so that the two threads seldom meet at its lock.
    std::mutex counter_lock_;
    ErrorCounter counter_;
    std::vector<uint8_t> decided_; // on the eye's first thread
    AdaptationHistory history_;
    std::vector<uint8_t> decisions_;          // every decision, for the jitter analysis only
    std::vector<uint8_t> sent_;               // on the sending thread
    std::vector<double> levels_, received_;   // levels_ on the sending thread
    BlockFanOut<EyeBlock> *to_eye_ = nullptr; // while the eye's threads run
    std::vector<std::unique_ptr<FanOutTaker<EyeBlock>>> *eye_threads_ = nullptr;
    long sent_bits_ = 0; // on the sending thread
    size_t received_at_ = 0;
    long rx_first_ = 0; // sample index of the receiver's next block
    long tx_blocks_ = 0, rx_blocks_ = 0;
};

void time_domain_flow(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                      const ModelSetup &rx, ModelSession &tx_instance, ModelSession &rx_instance,
                      AggressorLanes &lanes, LinkResult &result,
                      const std::function<void(double)> &progress) {
    const auto started = std::chrono::steady_clock::now();
    TimeDomainFlow(config, channel, tx, rx, tx_instance, rx_instance, lanes, result).run(progress);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The span of each code over the reports after Ignore_Bits, with the final
// codes.
void code_ranges(const CodeSpan &after, LinkResult &result) {
    FinalCodes &low = result.codes_low, &high = result.codes_high;
    low = high = result.final_codes;
    if (!after.any)
        return;
    low.phase = std::min(low.phase, after.low[0]);
    high.phase = std::max(high.phase, after.high[0]);
    low.setting = std::min(low.setting, after.low[1]);
    high.setting = std::max(high.setting, after.high[1]);
    for (int k = 0; k < 4; ++k) {
        low.taps[k] = std::min(low.taps[k], after.low[k + 2]);
        high.taps[k] = std::max(high.taps[k], after.high[k + 2]);
    }
    low.offset_code = std::min(low.offset_code, after.low[6]);
    high.offset_code = std::max(high.offset_code, after.high[6]);
}

std::string span(int low, int high) {
    return low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
}

// The codes the time domain ended on, their spans and the receiver's
// parameters fixed at them, where its last report gives them.
void settle_final_codes(const ModelSetup &rx, LinkResult &result) {
    if (result.adaptation.empty() ||
        !read_final_codes(result.adaptation.back().report, result.final_codes))
        return;
    result.has_final = true;
    code_ranges(result.adaptation_after_ignore, result);
    result.rx_final_parameters = parameters_at_codes(rx, rx.parameters, result.final_codes);
}

// The statistical flow once more, the receiver fixed at the time domain's
// final codes: the transmitter's Init again on the channel, then a fresh
// receiver instance.
void statistical_at_final_codes(const LinkConfig &config, const Channel &channel,
                                const ModelSetup &tx, const ModelSetup &rx,
                                const AggressorLanes &lanes, unsigned threads, LinkResult &result) {
    if (!result.has_final)
        return;
    const double T = config.sample_interval();
    const long row = static_cast<long>(channel.impulse.size());
    std::vector<double> h = channel.impulse;
    ModelSession tx_instance(tx), rx_instance(rx);
    tx_instance.init(h, row, 0, T, config.bit_time(), tx.parameters.c_str());
    const std::vector<double> h_tx = h;
    std::vector<double> matrix = lanes.matrix(h);
    result.rx_final_init = run_of(rx, rx_instance,
                                  rx_instance.init(matrix, row, lanes.count(), T, config.bit_time(),
                                                   result.rx_final_parameters.c_str()));
    h.assign(matrix.begin(), matrix.begin() + row);
    const int spb = config.samples_per_bit;
    // The noise gain at the final codes, kept apart from the Init codes' one.
    LinkResult scratch;
    result.statistical_final =
        statistical_eye(pulse_of(h, spb, T), spb, config.target_ber,
                        crosstalk_pulses(matrix, row, lanes.count(), spb, T),
                        statistical_impairments(config, rx, result.rx_final_init.parameters_out,
                                                result.rx_final_parameters, h_tx, scratch),
                        threads);
    tx_instance.close();
    rx_instance.close();
}

std::string mv(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mV", 1e3 * volts);
    return text;
}

std::string number(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The middle of the phases of a bathtub's lowest BER, UI from its data
// instant.
double lowest_phase(const Bathtub &tub) {
    if (tub.ber.empty())
        return 0;
    const double lowest = *std::min_element(tub.ber.begin(), tub.ber.end());
    size_t first = tub.ber.size(), last = 0;
    for (size_t i = 0; i < tub.ber.size(); ++i)
        if (tub.ber[i] <= lowest) {
            first = std::min(first, i);
            last = i;
        }
    return 0.5 * (tub.phase_ui[first] + tub.phase_ui[last]);
}

// Where and why the flows differ, from their figures.
std::vector<std::string> explain_differences(const LinkConfig &config, const LinkResult &r) {
    std::vector<std::string> words;
    if (r.has_final) {
        const FinalCodes &c = r.final_codes;
        words.push_back(
            "Adaptation: the statistical flow takes the receiver at its AMI_Init codes, the time "
            "domain adapts them; at the final codes (setting " +
            std::to_string(c.setting) + ", taps " + std::to_string(c.taps[0]) + " " +
            std::to_string(c.taps[1]) + " " + std::to_string(c.taps[2]) + " " +
            std::to_string(c.taps[3]) + ", offset code " + std::to_string(c.offset_code) +
            ", fixed) the statistical eye is " + mv(r.statistical_final.height) + " high and " +
            number("%.3f", r.statistical_final.width_ui) + " UI wide, against " +
            mv(r.statistical.height) + " and " + number("%.3f", r.statistical.width_ui) +
            " UI at the Init codes.");
        const FinalCodes &lo = r.codes_low, &hi = r.codes_high;
        words.push_back("Codes after Ignore_Bits: setting " + span(lo.setting, hi.setting) +
                        ", taps " + span(lo.taps[0], hi.taps[0]) + ", " +
                        span(lo.taps[1], hi.taps[1]) + ", " + span(lo.taps[2], hi.taps[2]) + ", " +
                        span(lo.taps[3], hi.taps[3]) + ", phase " + span(lo.phase, hi.phase) +
                        "/256: the time-domain eye holds every state the adaptation and the "
                        "clock passed through, the statistical flow one state held still.");
    }
    words.push_back(
        "Clock: the statistical flow samples where a bang-bang clock settles on the pulse (" +
        number("%+.3f", r.statistical.phase_ui) +
        " UI from its peak); the time domain at the receiver's own clock, half a bit after each "
        "edge it reports, which moves with its phase detector. Both bathtubs are drawn from their "
        "data instants; their lowest BER lies at " +
        number("%+.3f", lowest_phase(r.statistical.bathtub)) + " UI (statistical) and " +
        number("%+.3f", lowest_phase(r.time_domain.bathtub)) + " UI (time domain).");
    const double period = std::ldexp(1.0, config.prbs) - 1;
    std::string patterns =
        "Patterns: the time domain compared " + std::to_string(r.bits_compared) + " bits of PRBS" +
        std::to_string(config.prbs) + " (period " + number("%.0f", period) +
        " bits) on a channel " + std::to_string(config.row_bits) +
        " bits long; the statistical eye at BER " + number("%.0e", config.target_ber) +
        " holds every combination of the channel's cursors.";
    if (period < static_cast<double>(config.row_bits))
        patterns += " The pattern repeats within the channel's memory, so the time domain sees "
                    "only " +
                    number("%.0f", period) + " of its patterns.";
    else if (static_cast<double>(r.bits_compared) < 1 / config.target_ber)
        patterns += " The time domain's eye at that BER (" + mv(r.time_domain.height_at_ber) +
                    ") is extrapolated from the outer tails of the levels it saw; its opening "
                    "observed is " +
                    mv(r.time_domain.height) + ".";
    words.push_back(patterns);
    words.push_back(
        "Errors: the time domain counted " + std::to_string(r.errors) + " in " +
        std::to_string(r.bits_compared) + " bits (" + std::to_string(r.count.slips) +
        " slips), BER at most " + number("%.2g", r.count.ber_upper_95) +
        " at 95 % confidence. The statistical flow treats the receiver as linear around its "
        "Init operating point; the time domain runs its curves, decisions and feedback.");
    if (r.clocks.anomalies > 0)
        words.push_back("Clock times: " + std::to_string(r.clocks.anomalies) +
                        " intervals lay outside 0.5 to 1.5 bits (" +
                        std::to_string(r.clocks.interpolated) + " edges put in, " +
                        std::to_string(r.clocks.dropped) + " dropped).");
    return words;
}

int code_of(const ami_kit::AmiEntry *branch, const char *name, bool &found) {
    const ami_kit::AmiEntry *e = branch ? branch->find(name) : nullptr;
    if (!e || e->values.empty())
        return 0;
    found = true;
    return std::atoi(e->values[0].c_str());
}

} // namespace

bool read_final_codes(const std::string &report, FinalCodes &codes) {
    const ami_kit::AmiFile file = ami_kit::read_ami_text(report);
    if (file.roots.empty())
        return false;
    const ami_kit::AmiEntry &root = file.roots[0];
    const ami_kit::AmiEntry *coeff = root.find("coeff");
    bool found = false;
    codes.phase = code_of(root.find("CDR1"), "phase_out", found);
    codes.setting = code_of(coeff, "0", found);
    for (int k = 0; k < 4; ++k)
        codes.taps[k] = code_of(coeff, std::to_string(k + 1).c_str(), found);
    codes.offset_code = code_of(coeff, "5", found);
    return found;
}

std::string parameters_at_codes(const ModelSetup &rx, const std::string &parameters,
                                const FinalCodes &codes) {
    // Every input as the run gave it, then the codes and their modes.
    const ami_kit::AmiFile given = ami_kit::read_ami_text(parameters);
    std::map<int, std::string> values;
    for (size_t i = 0; i < rx.ami.parameters.size(); ++i) {
        const std::vector<std::string> &path = rx.ami.parameters[i].path;
        const ami_kit::AmiEntry *e = given.roots.empty() ? nullptr : &given.roots[0];
        for (size_t k = 0; e && k < path.size(); ++k)
            e = e->find(path[k]);
        if (e && !e->values.empty())
            values[static_cast<int>(i)] = e->values[0];
    }
    const std::map<std::string, std::string> fixed = {
        {"coeff.0", std::to_string(codes.setting)},
        {"coeff.1", std::to_string(codes.taps[0])},
        {"coeff.2", std::to_string(codes.taps[1])},
        {"coeff.3", std::to_string(codes.taps[2])},
        {"coeff.4", std::to_string(codes.taps[3])},
        // Reported negated, given as is.
        {"coeff.5", std::to_string(-codes.offset_code)},
        {"coeff.VGA_mode", "fixed"},
        {"coeff.mode", "fixed"},
        {"coeff.offset_cancel", "0"}};
    for (size_t i = 0; i < rx.ami.parameters.size(); ++i) {
        std::string name;
        for (const std::string &part : rx.ami.parameters[i].path)
            name += (name.empty() ? "" : ".") + part;
        const auto f = fixed.find(name);
        if (f != fixed.end())
            values[static_cast<int>(i)] = f->second;
    }
    return ami_kit::parameter_string(rx.ami, values);
}

std::vector<double> pulse_of(const std::vector<double> &impulse, int spb, double T) {
    std::vector<double> pulse(impulse.size(), 0.0);
    double running = 0;
    for (size_t i = 0; i < impulse.size(); ++i) {
        running += impulse[i];
        if (i >= static_cast<size_t>(spb))
            running -= impulse[i - static_cast<size_t>(spb)];
        pulse[i] = T * running;
    }
    return pulse;
}

LinkResult run_link(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                    const ModelSetup &rx, const std::function<void(double)> &progress) {
    return run_link(config, channel, tx, rx, progress, RunStages{});
}

LinkResult run_link(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                    const ModelSetup &rx, const std::function<void(double)> &progress,
                    const RunStages &stages) {
    LinkResult result;
    result.channel_loss_db = channel.loss_at_nyquist_db;
    ModelSession tx_instance(tx), rx_instance(rx);
    AggressorLanes lanes(channel, config.aggressors, tx, rx, config.samples_per_bit,
                         config.bit_time(), config.sample_interval());
    statistical_flow(config, channel, tx, rx, tx_instance, rx_instance, lanes, result);
    if (stages.after_init)
        stages.after_init(result);
    if (config.time_domain)
        time_domain_flow(config, channel, tx, rx, tx_instance, rx_instance, lanes, result,
                         progress);
    // Closed here, where a failing AMI_Close can still end the run.
    tx_instance.close();
    rx_instance.close();
    if (config.time_domain && config.statistical)
        settle_final_codes(rx, result);
    if (config.time_domain && stages.after_time_domain)
        stages.after_time_domain(result);
    if (config.time_domain && config.statistical) {
        statistical_at_final_codes(config, channel, tx, rx, lanes, stages.final_eye_threads,
                                   result);
        result.differences = explain_differences(config, result);
    }
    return result;
}

} // namespace ami_link
