// The models of a link: found in a kit folder through its .ibs file, with
// their parameters set by name=value against the .ami declarations.
#ifndef AMI_LINK_MODELS_H
#define AMI_LINK_MODELS_H

#include <stdexcept>
#include <string>
#include <vector>

#include "kit_reader/ami_declarations.h"

namespace ami_link {

// A setting or a kit that cannot be used; one line naming the problem.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ModelSetup {
    std::string model;            // the .ibs [Model] name, e.g. Pyx_Tessaron_Rx
    std::string library;          // path of this platform's library
    std::string ami_file;         // path of its .ami file
    ami_kit::AmiDeclarations ami; // its declarations
    std::string parameters;       // AMI_parameters_in
    long ignore_bits = 0;         // Ignore_Bits, 0 when not declared
    bool getwave_exists = false;
};

// The library and .ami file that kit_dir's .ibs file names for `model` on
// this platform (Linux_gcc_64 or Linux_gcc_32).
ModelSetup find_model(const std::string &kit_dir, const std::string &model);

// Applies settings "name=value" (a name may carry its branches, as
// "coeff.mode" or "coeff/mode", and must when a bare name is ambiguous) to
// the defaults of the .ami file, checking each against its Range or List;
// or takes a whole parameter string as it is. Unknown names and values out
// of range are a SetupError.
void set_parameters(ModelSetup &setup, const std::vector<std::string> &settings,
                    const std::string &whole_string);

} // namespace ami_link

#endif
