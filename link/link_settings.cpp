#include "link/link_settings.h"

#include "link/channel/touchstone.h"
#include "link/link_limits.h"

namespace ami_link {

namespace {

bool valid_prbs(int order) {
    return order == 7 || order == 9 || order == 15 || order == 23 || order == 31;
}

} // namespace

std::string settings_problem(const LinkSettings &link) {
    const LinkConfig &config = link.config;
    if (!(config.bit_rate > 1e6 && config.bit_rate < 1e12))
        return "the bit rate must be between 1e6 and 1e12 bit/s";
    if (config.samples_per_bit < 4 || config.samples_per_bit > 1024)
        return "samples per bit must be between 4 and 1024";
    if (!valid_prbs(config.prbs))
        return "PRBS order must be 7, 9, 15, 23 or 31, not " + std::to_string(config.prbs);
    if (config.bits < 1 || config.block_bits < 1 || config.row_bits < 16)
        return "bits and block bits must be positive, row bits at least 16";
    if (!(config.target_ber > 0 && config.target_ber < 0.5))
        return "the target BER must lie between 0 and 0.5";
    if (link.flow != "both" && link.flow != "statistical" && link.flow != "time-domain")
        return "flow must be statistical, time-domain or both, not " + link.flow;
    if (!link.impulse_path.empty() && !link.touchstone_path.empty())
        return "give --impulse or --channel, not both";
    if (link.port_order != "odd-even" && link.port_order != "sequential")
        return "port order must be odd-even or sequential, not " + link.port_order;
    return size_problem(link, memory_available());
}

void choose_flows(LinkSettings &link) {
    link.config.statistical = link.flow != "time-domain";
    link.config.time_domain = link.flow != "statistical";
}

void accept_settings(LinkSettings &link) {
    if (const std::string problem = settings_problem(link); !problem.empty())
        throw SetupError(problem);
    choose_flows(link);
}

PreparedModels prepare_models(const LinkSettings &link, KitModels &kit) {
    PreparedModels models{kit.transmitter(), kit.receiver()};
    std::vector<std::string> tx_settings = link.tx_settings;
    if (tx_settings.empty() && link.tx_string.empty())
        tx_settings = {kDefaultTxSetting};
    set_parameters(models.tx, tx_settings, link.tx_string);
    set_parameters(models.rx, link.rx_settings, link.rx_string);
    if (link.config.time_domain && (!models.tx.getwave_exists || !models.rx.getwave_exists))
        throw SetupError("the time-domain flow needs AMI_GetWave in both models");
    // Loading checks the three functions before anything runs.
    kit.load_libraries();
    models.tx.loaded = kit.transmitter().loaded;
    models.rx.loaded = kit.receiver().loaded;
    return models;
}

Channel prepare_channel(const LinkSettings &link) {
    const LinkConfig &config = link.config;
    if (!link.touchstone_path.empty())
        return touchstone_channel(link.touchstone_path,
                                  link.port_order == "odd-even" ? PortOrder::kOddEven
                                                                : PortOrder::kSequential,
                                  config.sample_interval(), config.row(), config.bit_rate / 2);
    if (!link.impulse_path.empty())
        return impulse_file(link.impulse_path, config.sample_interval(), config.row(),
                            config.bit_rate / 2);
    return builtin_line(link.loss_db, config.bit_rate / 2, link.delay, config.sample_interval(),
                        config.row());
}

} // namespace ami_link
