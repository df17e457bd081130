// The channel of a link: an impulse response at the simulation's sample
// interval, behind one small interface so that other sources (Touchstone
// files, say) slot in beside the built-in line and the impulse file.
#ifndef AMI_LINK_CHANNEL_H
#define AMI_LINK_CHANNEL_H

#include <stdexcept>
#include <string>
#include <vector>

namespace ami_link {

// A channel that cannot be built: a missing or malformed file, a value that
// makes no sense. The text is one line that names the problem.
class ChannelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The measured or simulated response a channel came from, where there is one.
struct FrequencyResponse {
    std::vector<double> freq_hz;
    std::vector<double> insertion_loss_db;  // -20 log10 |SDD21|
    std::vector<double> return_loss_in_db;  // -20 log10 |SDD11|
    std::vector<double> return_loss_out_db; // -20 log10 |SDD22|
};

// A crosstalk path into the victim's receiver: the impulse response from an
// aggressor's transmitter to the victim's input, at the same interval and
// of the same length as the through response.
struct AggressorChannel {
    std::string description;     // e.g. "ports 5,6" or "impulse file x.txt"
    std::vector<double> impulse; // 1/s
};

// Every maker below fills the whole record: its loss at the Nyquist
// frequency it was made for comes from the maker alone, and what a user
// should be told about it travels in warnings (one line each, without a
// program name), to the console, the report and a sweep's row.
struct Channel {
    std::string description;             // e.g. "built-in line, 18 dB at 5 GHz"
    std::vector<double> impulse;         // 1/s, row samples at the sample interval
    std::string file;                    // the file it came from, if any
    double loss_at_nyquist_db = 0;       // at the bit rate's Nyquist frequency
    FrequencyResponse response;          // empty unless from a Touchstone file
    double energy_before_arrival = 0;    // fraction of the energy before the main arrival
    double minimum_phase_difference = 0; // Touchstone: fraction off the minimum-phase response
    bool causality_warning = false;      // that fraction is too large to be causal
    std::vector<std::string> warnings;
    // The victim's ports in the file's numbering (in+, in-, out+, out-),
    // empty unless from a Touchstone file of four ports or more.
    std::vector<int> ports;
    std::vector<AggressorChannel> aggressors; // empty: no crosstalk
};

// The built-in lossy differential line: its loss in dB grows with frequency
// as a skin-effect share (sqrt f) and a dielectric share (f), 40 % and 60 %
// of loss_db at nyquist_hz, with the minimum phase that this magnitude
// implies (a causal response) and a flight delay. Its loss at nyquist_hz is
// measured on the response it gives.
Channel builtin_line(double loss_db, double nyquist_hz, double delay, double sample_interval,
                     long row);

// An impulse response from a text file: one value per line at the sample
// interval, or two columns (time in seconds, value), resampled linearly to
// the sample interval. '#' starts a comment. The response is cut or padded
// with zeros to row samples. Its loss at nyquist_hz is measured on the
// response it gives.
Channel impulse_file(const std::string &path, double sample_interval, long row, double nyquist_hz);

// Writes an impulse response as two columns, time and value, that
// impulse_file reads back.
void write_impulse_file(const std::string &path, const std::vector<double> &impulse,
                        double sample_interval);

// The loss in dB at frequency f of an impulse response (1/s at interval T),
// from its own samples: -20 log10 |T sum h[n] e^{-j 2 pi f n T}|.
double loss_db_at(const std::vector<double> &impulse, double sample_interval, double f);

} // namespace ami_link

#endif
