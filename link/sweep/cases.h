// Within the sweep: what its reading, its engines and its results share
// about the cases. A case is one point of the axes' product: a setting of
// each axis over the base link.
#ifndef AMI_LINK_SWEEP_CASES_H
#define AMI_LINK_SWEEP_CASES_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/sweep/sweep.h"

namespace ami_link {

// One setting: "tx.<name>" and "rx.<name>" go to the models (checked
// against their .ami files later, with every other setting), the rest to
// the link.
void apply_setting(LinkSettings &link, const std::string &key, const std::string &value);

// The product of the axes over the base link, the first axis slowest; a
// SetupError past a million cases.
std::vector<SweepCase> expand_cases(const LinkSettings &base, const std::vector<SweepAxis> &axes);

// A case's row: its axes' values, every summary figure (null for a flow
// not run), both models' parameter strings and its warnings, where it has
// any: the channel's, then the run's (link_warnings). link is the case's
// accepted settings.
nlohmann::json case_row(const Sweep &sweep, const SweepCase &c, const LinkSettings &link,
                        const PreparedModels &models, const Channel &channel, const LinkResult &r);

// Where a case's row is kept: out/cases/case-<index>.json.
std::string case_file(const std::string &out, long index);

// Removes the temporary files that writers killed mid-write left in
// out/cases; only the holder of the folder's lock may.
void remove_partial_files(const std::string &out);

// Writes a case's row with the settings it was made from (CaseSettings),
// whole or not at all; an OutputError gives the reason it could not.
void write_case_row(const std::string &path, const nlohmann::json &row,
                    const nlohmann::json &settings);

// What a case costs to run, estimated from its settings (flows, bits,
// samples per bit, row bits, Touchstone or not); only the order counts.
double case_cost(const LinkSettings &link);

// The cases of `indices`, the dearest first (case_cost), equal costs in
// the order given: the last cases to end are then the short ones.
std::vector<long> dearest_first(const Sweep &sweep, std::vector<long> indices);

} // namespace ami_link

#endif
