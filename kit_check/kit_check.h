// The kit checker (kit_check/ checks a kit): each model's agreement with
// its .ami file, the strings it returns, and the .ibs file's brackets and
// references. Each check returns the problems it finds and changes nothing.
// The .ami structure is checked as the kit reader reads it
// (read_ami_declarations); the kit is read through kit_reader/ and the
// libraries loaded through host/. The link uses none of this.
#ifndef AMI_KIT_CHECK_H
#define AMI_KIT_CHECK_H

#include <string>
#include <vector>

#include "host/ami_host.h"
#include "kit_reader/ami_declarations.h"

namespace ami_kit {

// Runs AMI_Init on a small channel (10 Gb/s, 32 samples per bit): with the
// defaults, and with every range end and list value, no validation message
// may appear; one step outside a range or list must draw exactly one
// message naming the parameter.
std::vector<std::string> check_against_model(const AmiDeclarations &ami,
                                             const ami_host::ModelLibrary &model);

// Some hosts take a bracketed name anywhere in a line for a keyword: a '['
// is allowed only as the first character of a line (comments aside).
std::vector<std::string> check_ibs_brackets(const std::string &ibs_path);
// The brackets, and the Executable references: each names a library and an
// .ami file that kit_dir holds, the latter ending in .ami.
std::vector<std::string> check_ibs(const std::string &ibs_path, const std::string &kit_dir);

// The strings a host reads back: AMI_parameters_out of AMI_Init with the
// defaults (the parameter string of ami's defaults) and of one AMI_GetWave
// block. Each must parse, start with the file's root name and pass
// check_host_tokens.
std::vector<std::string> check_output_strings(const AmiDeclarations &ami,
                                              const std::string &defaults,
                                              const ami_host::ModelLibrary &model);

} // namespace ami_kit

#endif
