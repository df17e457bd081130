// The two flows of a link.
#include "link/link_simulation.h"

#include <chrono>
#include <cmath>

#include "common/prbs.h"
#include "host/ami_host.h"
#include "host/channel.h"
#include "link/convolver.h"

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

ModelRun run_of(const ami_host::InitResult &r) { return {r.parameters_out, r.message}; }

// AMI_Init of both models, as a host calls them: the transmitter on the
// channel, the receiver on what the transmitter returned.
void statistical_flow(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                      const ModelSetup &rx, ami_host::ModelInstance &tx_instance,
                      ami_host::ModelInstance &rx_instance, LinkResult &result) {
    const double T = config.sample_interval();
    const int spb = config.samples_per_bit;
    const long row = static_cast<long>(channel.impulse.size());
    std::vector<double> h = channel.impulse;
    result.pulse_channel = pulse_of(h, spb, T);
    result.tx_init =
        run_of(tx_instance.init(h, row, 0, T, config.bit_time(), tx.parameters.c_str()));
    result.pulse_tx = pulse_of(h, spb, T);
    result.rx_init =
        run_of(rx_instance.init(h, row, 0, T, config.bit_time(), rx.parameters.c_str()));
    result.pulse_rx = pulse_of(h, spb, T);
    if (config.statistical)
        result.statistical = statistical_eye(result.pulse_rx, spb, config.target_ber);
}

// Decision k against sent bit k - lag: the lag with the fewest errors over
// the bits after `from` is the link's latency.
void count_errors(const std::vector<uint8_t> &decisions, const std::vector<uint8_t> &sent,
                  long from, LinkResult &result) {
    long best_errors = -1;
    for (long lag = 0; lag < kLatenciesTried; ++lag) {
        long errors = 0, compared = 0;
        for (long k = std::max(from, lag); k < static_cast<long>(decisions.size()); ++k) {
            const long s = k - lag;
            if (s >= static_cast<long>(sent.size()))
                break;
            errors += decisions[static_cast<size_t>(k)] != sent[static_cast<size_t>(s)];
            ++compared;
        }
        if (compared > 0 && (best_errors < 0 || errors < best_errors)) {
            best_errors = errors;
            result.errors = errors;
            result.bits_compared = compared;
            result.latency_bits = lag;
        }
    }
}

// AMI_GetWave of both models on the stimulus, block by block: the
// transmitter's output goes through the channel by FFT and on to the
// receiver, whose output is read at its own clock as it comes.
void time_domain_flow(const LinkConfig &config, const Channel &channel, const ModelSetup &rx,
                      ami_host::ModelInstance &tx_instance, ami_host::ModelInstance &rx_instance,
                      LinkResult &result, const std::function<void(double)> &progress) {
    const auto started = std::chrono::steady_clock::now();
    const double T = config.sample_interval();
    const int spb = config.samples_per_bit;

    ami::PrbsGenerator prbs(config.prbs);
    Convolver line(channel.impulse, T);
    EyeAccumulator eye(spb, T, kPictureVolts, rx.ignore_bits);
    std::vector<uint8_t> sent;
    sent.reserve(static_cast<size_t>(config.bits));
    const long block = config.block_bits * spb;
    std::vector<double> levels, received, clock_times;
    size_t received_at = 0;
    long rx_first = 0; // sample index of the receiver's next block
    auto receive = [&](long n) {
        double *samples = received.data() + received_at;
        const ami_host::GetWaveResult r = rx_instance.get_wave(samples, n, spb);
        eye.add(samples, n, rx_first, r.clock_times);
        if (r.has_parameters_out)
            result.adaptation.push_back({rx_first / spb + n / spb, r.parameters_out});
        rx_first += n;
        received_at += static_cast<size_t>(n);
    };
    for (long bit = 0; bit < config.bits; bit += config.block_bits) {
        const long bits = std::min(config.block_bits, config.bits - bit);
        levels.clear();
        for (long b = 0; b < bits; ++b) {
            const int value = prbs.next();
            sent.push_back(static_cast<uint8_t>(value));
            levels.insert(levels.end(), static_cast<size_t>(spb),
                          value ? ami_host::kNrzLevelVolts : -ami_host::kNrzLevelVolts);
        }
        tx_instance.get_wave(levels.data(), static_cast<long>(levels.size()), spb);
        line.push(levels.data(), levels.size(), received);
        while (static_cast<long>(received.size() - received_at) >= block)
            receive(block);
        if (received_at > 0 && received_at * 2 > received.size()) {
            received.erase(received.begin(), received.begin() + static_cast<long>(received_at));
            received_at = 0;
        }
        if (progress && (bit / config.block_bits) % kBlocksPerProgress == 0)
            progress(static_cast<double>(bit) / static_cast<double>(config.bits));
    }
    line.flush(received);
    if (received.size() > received_at)
        receive(static_cast<long>(received.size() - received_at));
    if (progress)
        progress(1.0);
    result.bits_run = config.bits;
    result.time_domain = eye.figures();
    result.density = eye.density();
    result.density_vmax = eye.vmax();
    count_errors(eye.decisions(), sent, rx.ignore_bits, result);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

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
    LinkResult result;
    result.channel_loss_db =
        channel.loss_db_from_data >= 0
            ? channel.loss_db_from_data
            : loss_db_at(channel.impulse, config.sample_interval(), config.bit_rate / 2);
    ami_host::ModelInstance tx_instance(*tx.loaded), rx_instance(*rx.loaded);
    statistical_flow(config, channel, tx, rx, tx_instance, rx_instance, result);
    if (config.time_domain)
        time_domain_flow(config, channel, rx, tx_instance, rx_instance, result, progress);
    return result;
}

} // namespace ami_link
