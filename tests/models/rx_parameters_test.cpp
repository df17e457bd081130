// The receiver's parameters: defaults, the checks in their order with their
// warnings and replacements, and what AMI_Init and AMI_GetWave report.
#include <gtest/gtest.h>

#include <string>

#include "tests/models/rx_support.h"

namespace {

using namespace rx_test;

// Starts the receiver with parameter strings and compares what it reports with exact text and
// numbers. Most tests build a string, pass it to start, and then read the message, the output
// string or the model's own fields from the result. Because messages are compared whole, an extra,
// missing or reordered warning fails a test just as a wrong item count does. The later tests
// follow the tap and offset codes, whose sign differs between the string and the working codes,
// through AMI_Init and, for one of them, on into AMI_GetWave.
const char kInfo[] = "**Info** Configured %d items through parameter string.\n";

// The finished text is at most 64 characters, 53 fixed ones plus up to 11 for the number, so the
// buffer never cuts it short.
std::string info(int count) {
    char text[128];
    std::snprintf(text, sizeof text, kInfo, count);
    return text;
}

// Fixed modes report exactly what was given.
const char kFixedOut[] =
    "(Pyx_Tessaron_Rx(preamp(offset 0)(cs 3e-13))(CDR1(phase_out 150)(mode \"fixed\")(ref 0))"
    "(coeff(0 8)(1 0)(2 0)(3 0)(4 0)(5 0)(VGA_mode \"fixed\")(mode \"fixed\")(offset_cancel 0)"
    "(Vref 0.22)(Mju 0.002)))";
// These three entries account for 3 in each configured count below. They also make replacements
// visible: in "auto" the setting is searched and the tap codes are computed from the response, so
// a replaced value such as setting 8 would not show in the output.
const char kFixed[] = "(CDR1 (mode \"fixed\")) (coeff (VGA_mode \"fixed\") (mode \"fixed\"))";

// The extra entries come last and may open a second CDR1 or coeff group. A repeated name overrides
// the earlier one and still counts as an item, which is how the "vga_off" case reaches a count of
// 4.
std::string fixed_with(const std::string &more) {
    return "(Pyx_Tessaron_Rx " + std::string(kFixed) + " " + more + ")";
}

TEST(RxParametersTest, DefaultsWithoutAString) {
    // The cast gives the three elements one common type; with a bare nullptr the list's element
    // type could not be deduced.
    for (const char *params : {static_cast<const char *>(nullptr), "", "(Other_Model (x 1))"}) {
        const RxStarted s = start(params);
        EXPECT_EQ(s.init.message, info(0)) << (params ? params : "null");
        const RxModel *rx = s.model();
        EXPECT_EQ(rx->vga_mode, Auto);
        EXPECT_EQ(rx->dfe.mode, Auto);
        EXPECT_EQ(rx->cdr.mode, Auto);
        EXPECT_EQ(rx->offset_cancel, 0);
        EXPECT_EQ(rx->vref, 0.22);
        EXPECT_EQ(rx->mju, 0.002);
        EXPECT_EQ(rx->preamp_offset, 0.0);
        EXPECT_EQ(rx->preamp2.cap, 3e-13);
        EXPECT_EQ(rx->cdr.ref_offset, 0.0);
        EXPECT_EQ(rx->ctle.ncoef, 4) << "3e-13 selects the 3-term set";
        EXPECT_EQ(value_of(s.init.parameters_out, "VGA_mode"), "\"auto\"");
    }
    // Comparing the entire string also pins the order of the entries and the number format, 3e-13
    // for instance.
    const RxStarted fixed = start(fixed_with("").c_str());
    EXPECT_EQ(fixed.init.message, info(3));
    EXPECT_EQ(fixed.init.parameters_out, kFixedOut);
}

struct InvalidCase {
    const char *label;
    const char *more;     // entries added to the fixed-mode string
    int configured;       // items the reader configured, fixed modes included
    const char *warnings; // after the "**Info**" line
    const char *reported; // name whose reported value is checked
    const char *value;    // its value in AMI_parameters_out of AMI_Init
};

// GoogleTest finds this overload by argument type and prints the label instead of the raw bytes of
// the struct.
void PrintTo(const InvalidCase &c, std::ostream *os) { *os << c.label; }

class RxInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(RxInvalid, ReplacedAndWarnedInOrder) {
    const InvalidCase &c = GetParam();
    const RxStarted s = start(fixed_with(c.more).c_str());
    // The warnings must follow the info line directly and in this order, so an empty warnings
    // field asserts that there are none.
    EXPECT_EQ(s.init.message, info(c.configured) + c.warnings);
    EXPECT_EQ(value_of(s.init.parameters_out, c.reported), c.value) << s.init.parameters_out;
}

// Replacements are the defaults, except that a bad offset becomes 0.01 although its default is 0.
// The count includes rejected items: "several_in_table_order" gives 3 fixed modes plus 5 bad
// entries, 8 in all. Looking up "mode" yields the CDR1 entry, so the coeff mode cases check
// VGA_mode, which must stay "fixed". Labels become test names and must therefore be unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Checks, RxInvalid,
    ::testing::Values(
        InvalidCase{"setting_16", "(coeff (0 16))", 4, "**Warning**  Invalid coeff_tap0\n\n", "0",
                    "8"},
        InvalidCase{"offset_replaced_by_0_01", "(preamp (offset 0.2))", 4,
                    "**Warning**  Invalid preamp_offset\n\n", "offset", "0.01"},
        // A NaN lies in no range.
        InvalidCase{"offset_nan", "(preamp (offset nan))", 4,
                    "**Warning**  Invalid preamp_offset\n\n", "offset", "0.01"},
        InvalidCase{"cs_negative", "(preamp (cs -1e-13))", 4, "**Warning**  Invalid preamp_cs\n\n",
                    "cs", "3e-13"},
        InvalidCase{"phase_256", "(CDR1 (phase_out 256))", 4,
                    "**Warning**  Invalid CDR1_phase_out\n\n", "phase_out", "150"},
        InvalidCase{"ref_too_fast", "(CDR1 (ref 0.00031))", 4, "**Warning**  Invalid CDR1_ref\n\n",
                    "ref", "0"},
        InvalidCase{"tap1_negative", "(coeff (1 -1))", 4, "**Warning**  Invalid coeff_tap1\n\n",
                    "1", "0"},
        InvalidCase{"tap2_16", "(coeff (2 16))", 4, "**Warning**  Invalid coeff_tap2\n\n", "2",
                    "0"},
        InvalidCase{"tap3_minus_8", "(coeff (3 -8))", 4, "**Warning**  Invalid coeff_tap3\n\n", "3",
                    "0"},
        InvalidCase{"tap4_4", "(coeff (4 4))", 4, "**Warning**  Invalid coeff_tap4\n\n", "4", "0"},
        InvalidCase{"tap5_32", "(coeff (5 32))", 4, "**Warning**  Invalid coeff_tap5\n\n", "5",
                    "0"},
        InvalidCase{"offset_cancel_2", "(coeff (offset_cancel 2))", 4,
                    "**Warning**  Invalid coeff_offset_cancel\n\n", "offset_cancel", "0"},
        InvalidCase{"vref_low", "(coeff (Vref 0.09))", 4, "**Warning**  Invalid coeff_Vref\n\n",
                    "Vref", "0.22"},
        InvalidCase{"mju_high", "(coeff (Mju 0.2))", 4, "**Warning**  Invalid coeff_Mju\n\n", "Mju",
                    "0.002"},
        // Keywords compare byte for byte; "off" is valid for the tap mode only.
        InvalidCase{"vga_off", "(coeff (VGA_mode \"off\"))", 4,
                    "**Warning**  Invalid coeff_VGA_mode\n\n", "VGA_mode", "\"auto\""},
        InvalidCase{"coeff_mode_off", "(coeff (mode \"off\"))", 4, "", "VGA_mode", "\"fixed\""},
        InvalidCase{"cdr_mode_capital", "(CDR1 (mode \"Fixed\"))", 4,
                    "**Warning**  Invalid CDR1_mode\n\n", "mode", "\"auto\""},
        InvalidCase{"coeff_mode_on", "(coeff (mode \"on\"))", 4,
                    "**Warning**  Invalid coeff_mode\n\n", "VGA_mode", "\"fixed\""},
        // One warning each, in the table's order, whatever the string's order.
        InvalidCase{"several_in_table_order",
                    "(coeff (Mju 5) (0 99)) (CDR1 (ref 1)) (preamp (cs 1) (offset -1))", 8,
                    "**Warning**  Invalid preamp_offset\n\n**Warning**  Invalid preamp_cs\n\n"
                    "**Warning**  Invalid CDR1_ref\n\n**Warning**  Invalid coeff_tap0\n\n"
                    "**Warning**  Invalid coeff_Mju\n\n",
                    "Mju", "0.002"},
        // Every range includes its ends.
        InvalidCase{"range_ends",
                    "(preamp (offset -0.1) (cs 6e-13)) (CDR1 (phase_out 255) (ref -0.0003)) "
                    "(coeff (0 15) (1 31) (2 -15) (3 7) (4 -3) (5 31) (offset_cancel 1) "
                    "(Vref 0.5) (Mju 0.001))",
                    16, "", "phase_out", "255"}),
    [](const ::testing::TestParamInfo<InvalidCase> &param) { return param.param.label; });

// Code "5" with offset_cancel 0: AMI_Init reports 0, every AMI_GetWave the
// negated input code, and the loop works with the code as given.
TEST(RxParametersTest, OffsetCodeSignsAndReports) {
    RxStarted s = start(fixed_with("(coeff (5 7))").c_str());
    EXPECT_EQ(value_of(s.init.parameters_out, "5"), "0");
    // Unlike tap codes 1 to 4, code 5 is taken over without a change of sign.
    EXPECT_EQ(s.model()->codes[5], 7);
    Vec wave(64, 0.1);
    const auto block = s.instance->get_wave(wave.data(), 64, kSpb);
    const std::string &report = block.parameters_out;
    // The coeff group comes last, so the tail holds the six codes and the closing brackets; the
    // setting is still 8 because its mode is fixed.
    EXPECT_EQ(report.substr(report.find("(coeff")), "(coeff(0 8)(1 0)(2 0)(3 0)(4 0)(5 -7)))");
}

// Given tap codes in the fixed modes are used and reported unchanged; the
// working codes carry the opposite sign.
TEST(RxParametersTest, FixedTapCodesReportedUnchanged) {
    for (const char *mode : {"fixed", "off"}) {
        // VGA_mode is left at "auto" here, so code 0 comes from the search and is not checked.
        const std::string params = "(Pyx_Tessaron_Rx (coeff (mode \"" + std::string(mode) +
                                   "\") (1 5) (2 -3) (3 2) (4 -1)))";
        const RxStarted s = start(params.c_str());
        const std::string &out = s.init.parameters_out;
        EXPECT_EQ(value_of(out, "1"), "5") << mode;
        EXPECT_EQ(value_of(out, "2"), "-3") << mode;
        EXPECT_EQ(value_of(out, "3"), "2") << mode;
        EXPECT_EQ(value_of(out, "4"), "-1") << mode;
        const int *codes = s.model()->codes;
        EXPECT_EQ(codes[1], -5);
        EXPECT_EQ(codes[2], 3);
        EXPECT_EQ(codes[3], -2);
        EXPECT_EQ(codes[4], 1);
    }
}

// offset 0.05 at Mju 0.002 asks for code d2i(-150), limited to -31, and
// reported as 31.
TEST(RxParametersTest, OffsetCodeIsLimited) {
    const RxStarted s = start("(Pyx_Tessaron_Rx (preamp (offset 0.05)) (coeff (offset_cancel 1)))");
    EXPECT_EQ(value_of(s.init.parameters_out, "5"), "31");
    EXPECT_EQ(s.model()->codes[5], -31);
    // In "auto" the accumulator counts in codes, hence -31.0; in "fixed" it would hold the code
    // times Mju, here -0.062.
    EXPECT_EQ(s.model()->dfe.taps[5], -31.0);
}

} // namespace
