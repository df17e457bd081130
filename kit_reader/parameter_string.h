// Kit reader: the parameter string a host builds for a model from its .ami
// declarations, the one way ami_link and kit_check build theirs.
#ifndef AMI_KIT_PARAMETER_STRING_H
#define AMI_KIT_PARAMETER_STRING_H

#include <map>
#include <string>

#include "kit_reader/ami_declarations.h"

namespace ami_kit {

// The In and InOut parameters with their defaults, in declaration order and
// grouped by branch; String values are quoted. `overrides` replaces values
// by parameter index (into ami.parameters).
std::string parameter_string(const AmiDeclarations &ami,
                             const std::map<int, std::string> &overrides = {});
// The same with one parameter's value replaced when `override_index` is not
// negative.
std::string parameter_string(const AmiDeclarations &ami, int override_index,
                             const std::string &override_value);

} // namespace ami_kit

#endif
