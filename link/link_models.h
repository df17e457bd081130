// The models of a link: found in a kit folder through its .ibs file, their
// libraries loaded once, their parameters set by name=value against the .ami
// declarations.
#ifndef AMI_LINK_MODELS_H
#define AMI_LINK_MODELS_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/ami_host.h"
#include "kit_reader/ami_declarations.h"
#include "link/isolation/call_limits.h"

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
    // The library once load_library has loaded it (run_link needs it);
    // copies share it, so the links of one kit load each library once.
    std::shared_ptr<const ami_host::ModelLibrary> loaded;
    std::string parameters; // AMI_parameters_in, as set_parameters builds it
    long ignore_bits = 0;   // Ignore_Bits, 0 when not declared
    bool getwave_exists = false;
    // The bit rates the model is made for, from its root Description's
    // "bit rates from <low> to <high> bit/s"; both 0 when it states none.
    double bit_rate_low = 0, bit_rate_high = 0;
    // How the link calls it: in process or isolated, with a time limit.
    CallLimits calls;
};

// The library and .ami file that kit_dir's .ibs file names for `model` on
// this platform (ami_kit::this_platform), its declarations read; the
// library not yet loaded, the parameters not yet set.
ModelSetup find_model(const std::string &kit_dir, const std::string &model);

// Loads the library, which checks its three functions, unless it is loaded
// already; a LoadError when it cannot be.
void load_library(ModelSetup &setup);

// Applies settings "name=value" (a name may carry its branches, as
// "coeff.mode" or "coeff/mode", and must when a bare name is ambiguous) to
// the defaults of the .ami file, checking each against its Range or List;
// or reads a whole parameter string (its root the model's) into the same
// settings, checked the same way. Either way the string the model gets is
// built from the declarations. Unknown names, values out of range and a
// string that cannot be read are a SetupError.
void set_parameters(ModelSetup &setup, const std::vector<std::string> &settings,
                    const std::string &whole_string);

// The two models of one kit folder, for every link that uses it (a sweep's
// cases share one): each found and read on first use, each library loaded
// on first use. Neither is looked for before a link asks.
class KitModels {
  public:
    explicit KitModels(std::string folder) : folder_(std::move(folder)) {}

    // Pyx_Tessaron_Tx and Pyx_Tessaron_Rx as find_model gives them, with
    // their libraries once load_libraries has run; a SetupError when one
    // cannot be found.
    const ModelSetup &transmitter();
    const ModelSetup &receiver();
    // The transmitter's library, then the receiver's; a LoadError when one
    // cannot be loaded.
    void load_libraries();

  private:
    std::string folder_;
    std::optional<ModelSetup> transmitter_, receiver_;
};

} // namespace ami_link

#endif
