// ami_link's whole-number options: a fraction, a negative number, a word or
// a number beyond a double is refused as the command line is read, in one
// line that names the option and says what it takes, with nothing of the
// parser's own; a whole number written with an exponent still runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

struct Refusal {
    const char *label;
    const char *arguments;
    const char *line;
};

class OptionValues : public ::testing::TestWithParam<Refusal> {};

TEST_P(OptionValues, OneLineNamingTheOption) {
    const ami_test::TempFolder folder("ami_option_values_test");
    const std::string command = std::string("cd '") + folder.path().string() + "' && '" + AMI_LINK +
                                "' --kit '" + AMI_KIT_DIR + "' --out out " + GetParam().arguments +
                                " 2>&1";
    const ami_test::CommandOutput run = ami_test::run_command(command);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.output, std::string(GetParam().line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionValues,
    ::testing::Values(
        Refusal{"bits_fraction", "--bits 2.5",
                "ami_link: --bits: takes a whole number of bits, 1 or more, not 2.5"},
        Refusal{"bits_negative", "--bits -3",
                "ami_link: --bits: takes a whole number of bits, 1 or more, not -3"},
        Refusal{"bits_word", "--bits many",
                "ami_link: --bits: takes a whole number of bits, 1 or more, not many"},
        Refusal{"bits_beyond_a_double", "--bits 1e400",
                "ami_link: --bits: takes a whole number of bits, 1 or more, not 1e400"},
        Refusal{"bits_beyond_a_long", "--bits 1e19",
                "ami_link: --bits: takes a whole number of bits, 1 or more, not 1e19"},
        Refusal{"block_bits", "--block-bits 0.5",
                "ami_link: --block-bits: takes a whole number of bits, 1 or more, not 0.5"},
        Refusal{"row_bits", "--row-bits -256",
                "ami_link: --row-bits: takes a whole number of bits, 16 or more, not -256"},
        Refusal{"samples_per_bit", "--samples-per-bit 32.5",
                "ami_link: --samples-per-bit: takes a whole number from 4 to 1024, not 32.5"},
        Refusal{"prbs", "--prbs 7.5", "ami_link: --prbs: takes 7, 9, 15, 23 or 31, not 7.5"},
        Refusal{"seed", "--seed -1",
                "ami_link: --seed: takes a whole number from 0 to 18446744073709551615, not -1"},
        Refusal{"workers", "sweep x.json -j 2.5",
                "ami_link: --workers: takes a whole number of threads, 0 (one per CPU) or more, "
                "not 2.5"},
        Refusal{"case", "sweep x.json --case -1",
                "ami_link: --case: takes a case's index, a whole number from 0, not -1"}),
    [](const ::testing::TestParamInfo<Refusal> &param) { return param.param.label; });

// Whole numbers written with an exponent or a point are taken, and so is the
// largest seed.
TEST(OptionValuesTest, WholeNumbersWithAnExponentRun) {
    const ami_test::TempFolder folder("ami_option_values_test");
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' --out '" + (folder.path() / "out").string() +
                                "' --flow statistical --bits 2e3 --block-bits 4.0e1 --seed "
                                "18446744073709551615 2>&1";
    const ami_test::CommandOutput run = ami_test::run_command(command);
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
