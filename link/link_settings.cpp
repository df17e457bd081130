/*
 * Turns a user's link settings into what a run needs, and a finished run into the warnings its
 * user should see. Settings are checked first and the first problem found becomes the error; only
 * then are the flow flags and the aggressors' patterns written into link.config. Preparing the
 * models reads those flags, so accept_settings has to come before prepare_models. The channel is
 * built separately from the same settings, and link_warnings later combines settings, models and
 * result without changing them.
 */
#include "link/link_settings.h"

#include <algorithm>
#include <cstdio>

#include "link/channel/touchstone.h"
#include "link/impairments/noise.h"
#include "link/link_limits.h"
#include "link/number_text.h"

namespace ami_link {

namespace {

bool valid_prbs(int order) {
    return order == 7 || order == 9 || order == 15 || order == 23 || order == 31;
}

// Each line of a model's AMI_Init message, trimmed, but for "**Info**".
void message_warnings(const ModelSetup &model, const ModelRun &run,
                      std::vector<std::string> &warnings) {
    // Walks the message line by line; an empty message never enters the loop and so adds nothing.
    size_t start = 0;
    while (start < run.message.size()) {
        size_t end = run.message.find('\n', start);
        if (end == std::string::npos)
            end = run.message.size();
        std::string line = run.message.substr(start, end - start);
        // On a line of blanks only, find_first_not_of gives npos and the erase empties the line.
        // The next search then also gives npos, and npos + 1 wraps to 0, so the second erase is a
        // valid no-op and the line is dropped below.
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        // "**Info**" lines say what went as meant; they stay in the report.
        if (!line.empty() && line.rfind("**Info**", 0) != 0)
            warnings.push_back(model.model + " AMI_Init says: " + line);
        // After a last line without a newline, end is the message's size, so start lands one past
        // it and the loop ends.
        start = end + 1;
    }
}

// Each "**Warning**" or "**Error**" in an output string, up to the end of
// its quoted text or its line; a text already warned of is not repeated.
void marked_warnings(const ModelSetup &model, const std::string &where, const std::string &out,
                     std::vector<std::string> &warnings) {
    // One pass per marker, so a string's warnings are listed before its errors, whatever their
    // order in the text.
    for (const char *marker : {"**Warning**", "**Error**"}) {
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
            // The text stops at the first quote, newline or closing parenthesis. With none of
            // them, find_first_of gives npos and the huge count is cut by substr to the rest of
            // the string.
            std::string text = out.substr(at, out.find_first_of("\"\n)", at) - at);
            text.erase(text.find_last_not_of(" \t\r") + 1);
            // The model and the place are part of the text compared, so the same words from
            // AMI_Init and from AMI_GetWave are both kept, while repeats across many reports
            // collapse into one.
            const std::string warning = model.model + " " + where + " says: " + text;
            if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
                warnings.push_back(warning);
        }
    }
}

} // namespace

std::string settings_problem(const LinkSettings &link) {
    const LinkConfig &config = link.config;
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too. The target BER and the loss below are tested the same way.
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
    const bool other_channel = !link.impulse_path.empty() || !link.touchstone_path.empty();
    // Tests whether the options were given, not their values: loss_db and delay hold defaults, so
    // a value alone can't show that the user asked for it.
    if (link.line_given && other_channel)
        return "--loss and --delay shape the built-in line; with --channel or --impulse they "
               "would be ignored";
    if (link.port_order_given && link.touchstone_path.empty())
        return "--port-order pairs a Touchstone file's ports; without --channel it would be "
               "ignored";
    // The loss matters only when the built-in line is used; 0 dB is accepted, 200 dB is not.
    if (!other_channel && !(link.loss_db >= 0 && link.loss_db < 200))
        return "the built-in line's loss must be between 0 and 200 dB, not " +
               number_text(link.loss_db);
    if (const std::string jitter = jitter_problem(link.config.jitter); !jitter.empty())
        return jitter;
    if (link.port_order_given && !link.crosstalk.ports.empty())
        return "--ports names the victim's four ports; --port-order beside it would be ignored";
    if (const std::string crosstalk =
            crosstalk_problem(link.crosstalk, !link.touchstone_path.empty());
        !crosstalk.empty())
        return crosstalk;
    if (const std::string noise = noise_problem(link.config.rx_noise_v); !noise.empty())
        return noise;
    // Comes last, so the size estimate works on settings that have passed the range checks above.
    return size_problem(link, memory_available());
}

// Each flow is on unless the other one is named alone, so "both" turns on both. A misspelt name
// would do the same, which is why settings_problem has to refuse it first.
void choose_flows(LinkSettings &link) {
    link.config.statistical = link.flow != "time-domain";
    link.config.time_domain = link.flow != "statistical";
}

void accept_settings(LinkSettings &link) {
    if (const std::string problem = settings_problem(link); !problem.empty())
        throw SetupError(problem);
    choose_flows(link);
    // Needs the PRBS order already checked.
    link.config.aggressors = aggressor_patterns(link.crosstalk, link.config.prbs);
}

PreparedModels prepare_models(const LinkSettings &link, KitModels &kit) {
    // These are copies: the parameters set below belong to this link alone, and the kit's own
    // setups stay as found for the next link.
    PreparedModels models{kit.transmitter(), kit.receiver()};
    std::vector<std::string> tx_settings = link.tx_settings;
    // The default applies only when the user gave the transmitter neither settings nor a whole
    // string; a single setting of any name replaces it.
    if (tx_settings.empty() && link.tx_string.empty())
        tx_settings = {kDefaultTxSetting};
    set_parameters(models.tx, tx_settings, link.tx_string);
    set_parameters(models.rx, link.rx_settings, link.rx_string);
    // Checked from the declarations, before any library is loaded. A purely statistical link
    // passes without AMI_GetWave.
    if (link.config.time_domain && (!models.tx.getwave_exists || !models.rx.getwave_exists))
        throw SetupError("the time-domain flow needs AMI_GetWave in both models");
    // Loading checks the three functions before anything runs.
    kit.load_libraries();
    // The copies were taken before loading, so on a kit's first link their pointers are still
    // empty and must be taken over here; run_link needs them.
    models.tx.loaded = kit.transmitter().loaded;
    models.rx.loaded = kit.receiver().loaded;
    return models;
}

namespace {

// settings_problem refuses a Touchstone file together with an impulse file, so the order of these
// tests decides nothing for an accepted link. Half the bit rate is the Nyquist frequency: 16 GHz
// at 32 Gbit/s.
Channel through_channel(const LinkSettings &link) {
    const LinkConfig &config = link.config;
    if (!link.touchstone_path.empty())
        return touchstone_channel(link.touchstone_path,
                                  touchstone_ports(link.crosstalk, link.port_order == "odd-even"
                                                                       ? PortOrder::kOddEven
                                                                       : PortOrder::kSequential),
                                  config.sample_interval(), config.row(), config.bit_rate / 2);
    if (!link.impulse_path.empty())
        return impulse_file(link.impulse_path, config.sample_interval(), config.row(),
                            config.bit_rate / 2);
    return builtin_line(link.loss_db, config.bit_rate / 2, link.delay, config.sample_interval(),
                        config.row());
}

} // namespace

Channel prepare_channel(const LinkSettings &link) {
    Channel channel = through_channel(link);
    add_impulse_aggressors(link.crosstalk, link.config.sample_interval(), link.config.row(),
                           link.config.bit_rate / 2, channel);
    return channel;
}

void write_channel_impulse(const LinkSettings &link) {
    const Channel channel = prepare_channel(link);
    write_impulse_file(link.write_impulse, channel.impulse, link.config.sample_interval());
    // Reached only when the writing did not throw.
    std::printf("impulse response of %s: %zu samples at %s s written to %s\n",
                channel.description.c_str(), channel.impulse.size(),
                number_text(link.config.sample_interval()).c_str(), link.write_impulse.c_str());
}

std::vector<std::string> link_warnings(const LinkSettings &link, const PreparedModels &models,
                                       const LinkResult &result) {
    std::vector<std::string> warnings;
    const double rate = link.config.bit_rate;
    // A model that states no rates has bit_rate_high 0 and is skipped. Both ends of a stated range
    // count as inside.
    for (const ModelSetup *model : {&models.tx, &models.rx})
        if (model->bit_rate_high > 0 &&
            !(rate >= model->bit_rate_low && rate <= model->bit_rate_high))
            warnings.push_back("the bit rate " + number_text(rate) + " bit/s is outside " +
                               number_text(model->bit_rate_low) + " to " +
                               number_text(model->bit_rate_high) + " bit/s, the rates " +
                               model->model + " is made for (" + model->ami_file + ")");
    // Without the time-domain flow no bits are compared, so the flag keeps a statistical run from
    // being warned about it.
    if (link.config.time_domain && result.bits_compared < kMinimumBitsCompared) {
        const std::string ignored = "the receiver's Ignore_Bits (" +
                                    std::to_string(models.rx.ignore_bits) + ") of the " +
                                    std::to_string(result.bits_run) + " bits run";
        // With Ignore_Bits at 5000 the advice is 5000 + 1000, so "run --bits 6000 or more".
        const std::string enough = "run --bits " +
                                   std::to_string(models.rx.ignore_bits + kMinimumBitsCompared) +
                                   " or more";
        warnings.push_back(result.bits_compared == 0
                               ? "no bits compared after " + ignored + ", so no BER: " + enough
                               : "only " + std::to_string(result.bits_compared) +
                                     " bits compared after " + ignored + ", fewer than " +
                                     std::to_string(kMinimumBitsCompared) +
                                     ", so the BER says little: " + enough);
    }
    message_warnings(models.tx, result.tx_init, warnings);
    message_warnings(models.rx, result.rx_init, warnings);
    marked_warnings(models.tx, "AMI_Init", result.tx_init.parameters_out, warnings);
    marked_warnings(models.rx, "AMI_Init", result.rx_init.parameters_out, warnings);
    // The marks come from the receiver's AMI_GetWave reports, gathered by the time-domain flow; a
    // statistical run leaves them empty.
    for (const std::string &mark : result.adaptation_marks)
        marked_warnings(models.rx, "AMI_GetWave", mark, warnings);
    return warnings;
}

} // namespace ami_link
