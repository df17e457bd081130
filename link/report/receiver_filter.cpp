// The receiver's peaking filter through its own AMI_Init.
#include "link/report/receiver_filter.h"

#include <cstdlib>

#include "host/ami_host.h"
#include "kit_reader/ami_declarations.h"
#include "kit_reader/ami_file.h"

namespace ami_link {

namespace {

// Max_Init_Aggressors, 0 when the model's .ami file does not declare it or
// cannot be read.
long init_aggressors(const ModelSetup &rx) {
    // A value that doesn't start with a number also gives 0 through atol, and the caller then
    // treats the model as one without crosstalk columns.
    try {
        const std::string value =
            ami_kit::reserved_value(ami_kit::read_ami_file(rx.ami_file), "Max_Init_Aggressors");
        return std::atol(value.c_str());
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

std::vector<double> peaking_filter_impulse(const LinkConfig &config, const ModelSetup &rx,
                                           const std::vector<double> &through,
                                           const std::string &parameters) {
    const long row = static_cast<long>(through.size());
    if (!rx.loaded || row == 0 || init_aggressors(rx) < 1)
        return {};
    const double T = config.sample_interval();
    // One column after the other: the through channel fills 0 to row - 1, the crosstalk column row
    // to 2 * row - 1. The latter is zero except for its first sample, 1 / T, which makes a unit
    // impulse of area 1.
    std::vector<double> matrix(through);
    matrix.resize(2 * static_cast<size_t>(row), 0.0);
    matrix[static_cast<size_t>(row)] = 1 / T;
    ami_host::ModelInstance instance(*rx.loaded);
    const ami_host::InitResult r =
        instance.init(matrix, row, 1, T, config.bit_time(), parameters.c_str());
    if (r.status == 0 || instance.memory() == nullptr)
        return {};
    // init works on matrix in place, so the response is read from the second column of the same
    // buffer.
    std::vector<double> filter(matrix.begin() + row, matrix.end());
    bool changed = false;
    // An exact comparison suits here: an untouched column still holds the very values put in
    // above.
    for (long i = 0; i < row && !changed; ++i)
        changed = filter[static_cast<size_t>(i)] != (i == 0 ? 1 / T : 0.0);
    return changed ? filter : std::vector<double>();
}

std::vector<double> impulse_of_pulse(const std::vector<double> &pulse, int spb, double T) {
    std::vector<double> step(pulse.size()), impulse(pulse.size());
    for (size_t i = 0; i < pulse.size(); ++i) {
        // step[i - spb] already holds the sum of all earlier whole bits, so i must ascend. With
        // spb = 2, the pulse 1, 1, 0, 0 gives the step 1, 1, 1, 1 and the impulse 1 / T, 0, 0, 0.
        step[i] =
            pulse[i] + (i >= static_cast<size_t>(spb) ? step[i - static_cast<size_t>(spb)] : 0);
        impulse[i] = (step[i] - (i > 0 ? step[i - 1] : 0.0)) / T;
    }
    return impulse;
}

} // namespace ami_link
