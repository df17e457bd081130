// Checks of a model kit: the .ami files' structure, their agreement with the
// model library, and the .ibs file's references.
#ifndef AMI_HOST_KIT_CHECK_H
#define AMI_HOST_KIT_CHECK_H

#include <map>
#include <string>
#include <vector>

#include "ami_file.h"
#include "ami_host.h"

namespace ami_host {

// A Model_Specific parameter as the .ami file declares it.
struct DeclaredParameter {
    std::vector<std::string> path; // branch names below Model_Specific, then the name
    std::string usage;             // In, Out, InOut, Info
    std::string type;              // Integer, Float, String, Boolean, UI, Tap
    std::string format;            // Value, Range, List, Corner, Increment, Steps
    std::vector<std::string> format_values;
    std::string default_value;
};

struct AmiCheck {
    std::vector<std::string> problems;
    std::string root;
    std::vector<DeclaredParameter> parameters;
};

// Structure: one root, Reserved_Parameters first with AMI_Version,
// Init_Returns_Impulse and GetWave_Exists, then Model_Specific; every
// parameter with a well-formed Usage, Type, format, Default and Description.
AmiCheck check_ami_structure(const AmiFile &file);

// The parameter string a host builds from the In and InOut parameters, with
// one parameter's value replaced when `override_index` is not negative.
std::string parameter_string(const AmiCheck &ami, int override_index = -1,
                             const std::string &override_value = "");
// The same with any number of values replaced, by parameter index.
std::string parameter_string(const AmiCheck &ami, const std::map<int, std::string> &overrides);

// Runs AMI_Init on a small channel (10 Gb/s, 32 samples per bit): with the
// defaults, and with every range
// end and list value, no validation message may appear; one step outside a
// range or list must draw exactly one message naming the parameter.
std::vector<std::string> check_against_model(const AmiCheck &ami, const ModelLibrary &model);

struct IbsExecutable {
    std::string platform, library, ami;
};

// The [Algorithmic Model] Executable lines of an .ibs file, and the problems
// found with them (files missing from kit_dir, a parameter file not ending
// in .ami).
std::vector<IbsExecutable> read_ibs_executables(const std::string &ibs_path,
                                                std::vector<std::string> &problems);
// Some hosts take a bracketed name anywhere in a line for a keyword: a '['
// is allowed only as the first character of a line (comments aside).
std::vector<std::string> check_ibs_brackets(const std::string &ibs_path);
// The brackets, and the references of check_ibs_executables.
std::vector<std::string> check_ibs(const std::string &ibs_path, const std::string &kit_dir);

// Hosts' parsers of .ami files and of AMI_parameters_out reject a node name
// that is a negative number and a number written with a trailing dot
// ("1."). The problems found in a parsed file or string, with `what` naming
// it.
std::vector<std::string> check_host_tokens(const AmiFile &file, const std::string &what);

// The strings a host reads back: AMI_parameters_out of AMI_Init with the
// defaults and of one AMI_GetWave block. Each must parse, start with the
// file's root name and pass check_host_tokens.
std::vector<std::string> check_output_strings(const AmiCheck &ami, const ModelLibrary &model);

} // namespace ami_host

#endif
