// The values of ami_link's whole-number options, checked as the command
// line is read: one line naming the option and what it takes.
#ifndef AMI_LINK_OPTION_VALUES_H
#define AMI_LINK_OPTION_VALUES_H

#include <CLI/CLI.hpp>

#include <string>

namespace ami_link {

// The text must be a whole number from lo to hi (hi: what the option's type
// holds); it may be written with an exponent or a point ("1e6", "40.0"),
// which becomes its digits here. Otherwise the option is refused with
// "takes <allows>, not <text>". Whole numbers above lo but outside what the
// link allows are left to the link's own checks, which know why.
CLI::Validator whole_number(long double lo, long double hi, const std::string &allows);

// A command line's error as ami_link says it: the parser's message on one
// line; help and version as the parser gives them. Returns the exit status.
int command_line_error(const CLI::App &app, const CLI::ParseError &error);

} // namespace ami_link

#endif
