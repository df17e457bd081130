// Kit reader: the parameters an .ami file declares, read with the rules
// hosts apply: one root, Reserved_Parameters first with AMI_Version,
// Init_Returns_Impulse and GetWave_Exists, then Model_Specific; every
// parameter with a well-formed Usage, Type, format, Default and
// Description. What breaks a rule is a problem of the reading, so a reader
// of the kit and its checker see the same ones.
#ifndef AMI_KIT_AMI_DECLARATIONS_H
#define AMI_KIT_AMI_DECLARATIONS_H

#include <string>
#include <vector>

#include "kit_reader/ami_file.h"

namespace ami_kit {

// A Model_Specific parameter as the .ami file declares it.
struct DeclaredParameter {
    std::vector<std::string> path; // branch names below Model_Specific, then the name
    std::string usage;             // In, Out, InOut, Info
    std::string type;              // Integer, Float, String, Boolean, UI, Tap
    std::string format;            // Value, Range, List, Corner, Increment, Steps
    std::vector<std::string> format_values;
    std::string default_value;
};

struct AmiDeclarations {
    std::vector<std::string> problems; // empty when hosts can use the file
    std::string root;
    std::vector<DeclaredParameter> parameters;
};

// The root name and the Model_Specific parameters, with every problem of
// syntax, structure and host tokens found on the way.
AmiDeclarations read_ami_declarations(const AmiFile &file);

// A reserved parameter's value (Ignore_Bits, GetWave_Exists, ...), from its
// Value or else its Default; empty when the file does not declare it.
std::string reserved_value(const AmiFile &file, const std::string &name);

// Hosts' parsers of .ami files and of AMI_parameters_out reject a node name
// that is a negative number and a number written with a trailing dot
// ("1."). The problems found in a parsed file or string, with `what` naming
// it.
std::vector<std::string> check_host_tokens(const AmiFile &file, const std::string &what);

} // namespace ami_kit

#endif
