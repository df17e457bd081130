// The models of any kit, read through its .ibs file: each [Model] with an
// [Algorithmic Model] section, its libraries per platform, its .ami file and
// the reserved parameters a check needs.
#ifndef AMI_LINK_CHECK_KIT_MODELS_H
#define AMI_LINK_CHECK_KIT_MODELS_H

#include <string>
#include <vector>

#include "kit_reader/ami_declarations.h"

namespace ami_check {

struct KitModel {
    std::string name;         // the [Model] name
    bool transmitter = false; // Model_type Output, I/O and their kinds; else a receiver
    std::string library;      // this platform's library, a path
    std::string library32;    // the Linux_gcc_32 library, empty when the kit has none
    std::string ami_file;
    ami_kit::AmiDeclarations ami;
    std::string parameters; // AMI_parameters_in with the defaults
    bool init_returns_impulse = false;
    bool getwave_exists = false;
    long ignore_bits = 0;
    std::string problem; // why the model cannot be checked, empty when it can
};

struct Kit {
    std::string dir, ibs;
    std::vector<KitModel> models;
    std::vector<std::string> problems; // of the .ibs file
};

// The first .ibs file of kit_dir and its models. A model whose library or
// .ami file cannot be used carries its problem and is reported, not run.
Kit read_kit(const std::string &kit_dir);

// The AMI_parameters_in with adaptation frozen: every String List parameter
// with a "fixed" option set to it, else to "off" where that is an option.
// Returns the string and appends to `changed` what it set.
std::string frozen_parameters(const KitModel &model, std::vector<std::string> &changed);

} // namespace ami_check

#endif
