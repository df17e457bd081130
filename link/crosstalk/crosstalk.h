// Crosstalk of a link: aggressor lanes, each with a channel into the
// victim's receiver and a transmitter instance of its own driven by its own
// pattern. The receiver's AMI_Init gets their columns beside the through
// channel, the statistical eye counts their cursors as interference, and
// the time domain adds their waveforms at the receiver's input.
#ifndef AMI_LINK_CROSSTALK_H
#define AMI_LINK_CROSSTALK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ami_host.h"
#include "link/channel/channel.h"
#include "link/channel/touchstone.h"
#include "link/crosstalk/crosstalk_cursors.h"
#include "link/link_models.h"

namespace ami_link {

// One aggressor's stimulus: its PRBS order, the bit of that sequence it
// starts at, and its swing as a share of the victim's.
struct AggressorPattern {
    int prbs = 15;
    long start_bit = 0;
    double amplitude = 1;
};

// By default aggressor k (from 1) runs the victim's PRBS order from bit
// k times this step: a prime, so that no two lanes of eight start at the
// same bit of any order's period, and the sequences are uncorrelated.
inline constexpr long kAggressorStartStep = 9973;
// Where a lane may start: skipping more bits than this costs time for
// nothing that another start would not give.
inline constexpr long kMaxAggressorStartBit = 100000000;
inline constexpr double kMaxAggressorAmplitude = 10;

// The crosstalk options as the user gives them. Each of prbs, start_bits
// and amplitudes holds one value for every aggressor or one per aggressor,
// the Touchstone aggressors first, then the impulse files.
struct CrosstalkOptions {
    std::string ports;                        // --ports in+,in-,out+,out-
    std::vector<std::string> aggressor_ports; // --aggressor-ports p,n (each)
    std::vector<std::string> aggressor_impulses;
    std::vector<int> prbs;
    std::vector<long> start_bits;
    std::vector<double> amplitudes;

    size_t aggressors() const { return aggressor_ports.size() + aggressor_impulses.size(); }
};

// The whole numbers of a list "1,3,2,4", `count` of them, each at least 1;
// what is wrong with it, naming `option`, or empty.
std::string read_port_list(const std::string &text, size_t count, const std::string &option,
                           std::vector<int> &ports);

// What makes the crosstalk options unusable, or empty; `touchstone` says
// whether the channel comes from a Touchstone file.
std::string crosstalk_problem(const CrosstalkOptions &options, bool touchstone);

// Each aggressor's pattern from the options, the defaults filled in.
std::vector<AggressorPattern> aggressor_patterns(const CrosstalkOptions &options, int victim_prbs);

// The Touchstone ports the options choose, the victim as `order` pairs them
// when --ports is not given.
TouchstonePorts touchstone_ports(const CrosstalkOptions &options, PortOrder order);

// The impulse-file aggressors added to the channel, cut or padded to row.
void add_impulse_aggressors(const CrosstalkOptions &options, double sample_interval, long row,
                            double nyquist_hz, Channel &channel);

// Max_Init_Aggressors of a model's .ami file, 0 when it declares none.
int max_init_aggressors(const ModelSetup &model);

// The aggressor lanes of one run. The constructor refuses more aggressors
// than the receiver's kit takes, or patterns that do not match them, with a
// SetupError. init() shapes each lane's channel by its own transmitter's
// AMI_Init; then the lanes give the receiver's matrix, and in the time
// domain add their waveforms to the victim's.
class AggressorLanes {
  public:
    AggressorLanes(const Channel &channel, const std::vector<AggressorPattern> &patterns,
                   const ModelSetup &tx, const ModelSetup &rx, int spb, double bit_time,
                   double sample_interval);
    ~AggressorLanes();
    AggressorLanes(const AggressorLanes &) = delete;
    AggressorLanes &operator=(const AggressorLanes &) = delete;

    long count() const { return static_cast<long>(lanes_.size()); }

    // Each lane's transmitter AMI_Init on its own channel; the columns then
    // scaled by its amplitude.
    void init(double sample_interval, double bit_time);

    // The receiver's impulse matrix: `through`, then each lane's column.
    std::vector<double> matrix(const std::vector<double> &through) const;

    // The next `bits` bits of every lane through its transmitter and
    // channel, added to received from index `from` on (the samples the
    // victim's channel has just given out; each lane's channel is as long
    // as the victim's, so it gives out as many).
    void transmit(long bits, std::vector<double> &received, size_t from);
    // The lanes' last channel outputs, added likewise.
    void flush(std::vector<double> &received, size_t from);

  private:
    struct Lane;
    void add(Lane &lane, std::vector<double> &received, size_t from);
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::string tx_model_, tx_parameters_;
    int spb_;
};

// Each crosstalk pulse's peak distortion at the victim's data instant,
// phase_ui from the victim pulse's peak.
std::vector<double> crosstalk_peaks(const std::vector<double> &victim, double phase_ui,
                                    const std::vector<std::vector<double>> &pulses, int spb);

// The pulse response of each crosstalk column of a matrix (column 0 the
// through channel).
std::vector<std::vector<double>> crosstalk_pulses(const std::vector<double> &matrix, long row,
                                                  long aggressors, int spb, double T);

} // namespace ami_link

#endif
