// What a run must not keep to itself: its version, the warnings a user must
// know (on standard error, one "warning:" line each, and in report.json),
// parameter strings checked like settings, options that mean nothing with
// the others, models that fail in ways the host sees, and numbers written
// as a person writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/channel/channel.h"
#include "link/number_text.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one run of the command left behind, copied into memory so that tests can look at it after
// the output folder's scope has ended. A status of -1 means the command's result has not been
// filled in yet.
struct LinkRun {
    int status = -1;
    std::string out, err; // standard output, standard error
    // Stays a JSON null when the run wrote no report.json, which is how the tests for refused runs
    // check that nothing was reported.
    json report;
    std::string page;
};

// A file that cannot be opened gives an empty string, because the stream iterator is at its end
// from the start. A run without a report.html therefore simply has an empty page.
std::string read_file(const fs::path &file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ami_link with `args` on `kit`, its output in a folder of its own.
LinkRun ami_link(const std::string &args, const std::string &kit = AMI_KIT_DIR) {
    // The folder lives until this function returns, so all the output has to be read into the
    // LinkRun before then.
    const ami_test::TempFolder folder("link_warnings_test");
    const fs::path out = folder / "out";
    // The paths are put in single quotes here, but `args` goes in as it stands so that one string
    // can hold several options. A caller must quote values with parentheses or spaces itself, as
    // '(Foo)' below. Standard error goes to a file, which keeps warnings and errors apart from the
    // captured output.
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + kit + "' --out '" +
                                out.string() + "' " + args + " 2>'" + (folder / "stderr").string() +
                                "'";
    LinkRun run;
    ami_test::CommandOutput result = ami_test::run_command(command);
    run.out = std::move(result.output);
    run.status = result.status;
    run.err = read_file(folder / "stderr");
    // Parsing the empty text of a missing file would throw, so a run that ends early skips this
    // and keeps its null report.
    if (fs::exists(out / "report.json"))
        run.report = json::parse(read_file(out / "report.json"));
    run.page = read_file(out / "report.html");
    return run;
}

// The lines of standard error that start "warning:".
std::vector<std::string> warning_lines(const std::string &err) {
    std::vector<std::string> lines;
    // A last line without a newline still counts: its end becomes the size of the text, and the
    // step past it ends the loop.
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos)
            end = err.size();
        const std::string line = err.substr(at, end - at);
        // Searching backwards from position 0 can match only at the start of the line, so
        // "warning: " further along does not count. The 9 characters cut off are that prefix:
        // "warning: x" gives "x".
        if (line.rfind("warning: ", 0) == 0)
            lines.push_back(line.substr(9));
        at = end + 1;
    }
    return lines;
}

// Every warning stands once on the console and once in report.json, alike.
void expect_same_warnings(const LinkRun &run) {
    // The vectors are compared whole, so order and repeats matter as well as the words. The run
    // must have written a report with a "warnings" entry, since indexing a const json cannot add a
    // missing one.
    std::vector<std::string> in_report;
    for (const json &w : run.report["warnings"])
        in_report.push_back(w.get<std::string>());
    EXPECT_EQ(warning_lines(run.err), in_report) << run.err;
}

TEST(LinkVersionTest, VersionFlagAndReport) {
    // The version has to agree in three places. The commit is taken from the report of a second,
    // real run and then looked for in the --version output and in the HTML page, so the test needs
    // no fixed commit.
    const LinkRun version = ami_link("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ami_link 1.0.0 (commit ", 0), 0u) << version.out;
    const LinkRun run = ami_link("--flow statistical");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["ami_link"]["version"], "1.0.0");
    const std::string commit = run.report["ami_link"]["commit"];
    // A commit of this checkout, or "unknown" outside git: never empty.
    EXPECT_FALSE(commit.empty());
    EXPECT_NE(version.out.find("(commit " + commit + ")"), std::string::npos) << version.out;
    EXPECT_NE(run.page.find("1.0.0, commit " + commit), std::string::npos);
    EXPECT_TRUE(run.report["warnings"].empty()) << run.report["warnings"];
}

// Too few bits compared after the receiver's 33000 Ignore_Bits.
TEST(LinkWarningsTest, FewBitsCompared) {
    // All 10 bits fall within the 33000 ignored ones, leaving nothing to compare. That is still a
    // successful run with exit status 0, and only the warning tells the user why there is no BER.
    // The 34000 it suggests is 33000 plus the 1000 compared bits below which the next warning
    // appears.
    const LinkRun none = ami_link("--bits 10");
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(warning_lines(none.err),
              std::vector<std::string>{"no bits compared after the receiver's Ignore_Bits (33000) "
                                       "of the 10 bits run, so no BER: run --bits 34000 or more"});
    expect_same_warnings(none);
    EXPECT_NE(none.page.find("no bits compared"), std::string::npos);

    // At most 33800 - 33000 = 800 bits are left to compare, which lands between the "none" and
    // "enough" cases.
    const LinkRun few = ami_link("--bits 33800");
    ASSERT_EQ(few.status, 0) << few.err;
    // The exact count is read from the report rather than fixed here. The two asserts keep it
    // between 1 and 999, the range in which the "only ... bits compared" wording applies.
    const long compared = few.report["time_domain"]["bits_compared"];
    ASSERT_GT(compared, 0);
    ASSERT_LT(compared, 1000);
    EXPECT_EQ(warning_lines(few.err),
              std::vector<std::string>{"only " + std::to_string(compared) +
                                       " bits compared after the receiver's Ignore_Bits (33000) "
                                       "of the 33800 bits run, fewer than 1000, so the BER says "
                                       "little: run --bits 34000 or more"});
    expect_same_warnings(few);

    // This leaves up to 1400 bits after the ignored ones, some way above the limit of 1000, so no
    // warning is expected.
    const LinkRun enough = ami_link("--bits 34400");
    ASSERT_EQ(enough.status, 0) << enough.err;
    EXPECT_GE(enough.report["time_domain"]["bits_compared"], 1000);
    EXPECT_TRUE(warning_lines(enough.err).empty()) << enough.err;
    // The statistical flow compares no bits and needs none.
    EXPECT_TRUE(warning_lines(ami_link("--bits 10 --flow statistical").err).empty());
}

// The receiver's .ami file says it is made for 9e9 to 11e9 bit/s.
TEST(LinkWarningsTest, BitRateOutsideTheDesign) {
    const std::string outside = "the bit rate %s bit/s is outside 9e9 to 1.1e10 bit/s, the rates "
                                "Pyx_Tessaron_Rx is made for (";
    struct Case {
        const char *rate;
        const char *written; // as the warning writes it, or null for none
    };
    // One rate above the range, one below, both ends and one inside. The ends 9e9 and 11e9 belong
    // to the range and must give no warning. The warning writes numbers its own way, so 25e9 on
    // the command line comes back as 2.5e10.
    for (const Case c : {Case{"25e9", "2.5e10"}, Case{"8.5e9", "8.5e9"}, Case{"9e9", nullptr},
                         Case{"11e9", nullptr}, Case{"10e9", nullptr}}) {
        const LinkRun run = ami_link(std::string("--flow statistical --bit-rate ") + c.rate);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = warning_lines(run.err);
        if (c.written == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.rate << ": " << run.err;
            continue;
        }
        std::string expected = outside;
        // Puts the rate in place of the two characters "%s"; the template is copied for each case
        // so that the next one still finds the mark.
        expected.replace(expected.find("%s"), 2, c.written);
        ASSERT_EQ(lines.size(), 1u) << c.rate << ": " << run.err;
        // Only the start is compared, because the text goes on with the location of the .ami file,
        // whose end is checked on its own.
        EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("Pyx_Tessaron_Rx.ami)"), std::string::npos) << lines[0];
        expect_same_warnings(run);
    }
}

// The 10-term peaking-filter set (cs 4.5e-13 and up) runs as sections from
// 2 ps down, and says so in its AMI_Init message and its output string.
TEST(LinkWarningsTest, ModelMessagesReachTheConsole) {
    // Both conditions are needed. At the default 10e9 bit/s a bit lasts 100 ps, so 64 samples per
    // bit give a step of 1.5625 ps, under the 2 ps limit, and cs=5e-13 lies above 4.5e-13.
    const LinkRun run = ami_link("--flow statistical --samples-per-bit 64 --rx preamp.cs=5e-13");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = warning_lines(run.err);
    ASSERT_FALSE(lines.empty()) << run.err;
    EXPECT_EQ(lines[0].rfind("Pyx_Tessaron_Rx AMI_Init says: **Warning**", 0), 0u) << lines[0];
    const std::string message = run.report["models"]["rx"]["message"];
    // The 31 characters skipped are "Pyx_Tessaron_Rx AMI_Init says: ", which the console line
    // adds. What remains, from "**Warning**" on, must stand unchanged in the model's message.
    EXPECT_NE(message.find(lines[0].substr(31)), std::string::npos) << message;
    // Its "**Info**" line stays in the report.
    EXPECT_EQ(message.rfind("**Info** Configured 16 items", 0), 0u) << message;
    expect_same_warnings(run);
}

// Bad input: one error line naming the problem, a non-zero exit, no report.
struct Refused {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *label;
    const char *args;
    const char *error; // the whole line after "ami_link: "
};

class LinkRefusedTest : public ::testing::TestWithParam<Refused> {};

// The error is compared whole, with its newline, so a warning or a second line on standard error
// fails the test too.
TEST_P(LinkRefusedTest, OneErrorLine) {
    const Refused &r = GetParam();
    const LinkRun run = ami_link(r.args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, std::string("ami_link: ") + r.error + "\n");
    EXPECT_TRUE(run.report.is_null());
}

// The files named /nonexistent do not exist, yet the expected error is about the clash of options,
// so that check has to come before the file is opened. The inner single quotes keep the shell from
// reading the parentheses.
INSTANTIATE_TEST_SUITE_P(
    Runs, LinkRefusedTest,
    ::testing::Values(
        Refused{"loss_with_channel", "--loss 20 --channel /nonexistent.s4p",
                "--loss and --delay shape the built-in line; with --channel or --impulse they "
                "would be ignored"},
        Refused{"delay_with_impulse", "--delay 1e-10 --impulse /nonexistent.txt",
                "--loss and --delay shape the built-in line; with --channel or --impulse they "
                "would be ignored"},
        Refused{"port_order_alone", "--port-order sequential",
                "--port-order pairs a Touchstone file's ports; without --channel it would be "
                "ignored"},
        Refused{"negative_loss", "--loss -3",
                "the built-in line's loss must be between 0 and 200 dB, not -3"},
        Refused{"huge_loss", "--loss 300",
                "the built-in line's loss must be between 0 and 200 dB, not 300"},
        Refused{"unreadable_string", "--rx-params '((((('",
                "Pyx_Tessaron_Rx: the parameter string ((((( cannot be read: '(' encountered in "
                "parameter string when text was expected."},
        Refused{"foreign_root", "--rx-params '(Banana (x 1))'",
                "Pyx_Tessaron_Rx: the parameter string (Banana (x 1)) has the root Banana, not "
                "Pyx_Tessaron_Rx"},
        Refused{"bare_root", "--tx-params '(Foo)'",
                "Pyx_Tessaron_Tx: the parameter string (Foo) has the root Foo, not "
                "Pyx_Tessaron_Tx"},
        Refused{"empty_string", "--tx-params '()'",
                "Pyx_Tessaron_Tx: the parameter string () cannot be read: ')' encountered in "
                "parameter string when text was expected."}),
    [](const ::testing::TestParamInfo<Refused> &param) { return param.param.label; });

// A whole string and the same settings as name=value: the same error, or
// the same string handed to the model.
TEST(LinkWholeStringTest, CheckedLikeSettings) {
    struct Pair {
        const char *whole;
        const char *settings;
        const char *error; // null: both run
    };
    // Each pair states one setting twice, as a nested string and as a dotted name: (coeff (0 99))
    // is coeff.0=99. The cases cover a number outside its Range, a text outside its List, an
    // unknown name and a valid pair.
    for (const Pair p :
         {Pair{"--rx-params '(Pyx_Tessaron_Rx (coeff (0 99)))'", "--rx coeff.0=99",
               "Pyx_Tessaron_Rx: coeff/0=99 is outside its Range 0 to 15"},
          Pair{"--tx-params '(Pyx_Tessaron_Tx (Tx_Post_Tap_Ctrl 99))'", "--tx Tx_Post_Tap_Ctrl=99",
               "Pyx_Tessaron_Tx: Tx_Post_Tap_Ctrl=99 is outside its Range 0 to 63"},
          Pair{"--rx-params '(Pyx_Tessaron_Rx (CDR1 (mode \"Auto\")))'", "--rx CDR1.mode=Auto",
               "Pyx_Tessaron_Rx: CDR1/mode=Auto is not in its List: auto off fixed adapt"},
          Pair{"--rx-params '(Pyx_Tessaron_Rx (coeff (7 1)))'", "--rx coeff.7=1",
               "Pyx_Tessaron_Rx: no parameter coeff.7 in "},
          Pair{"--rx-params '(Pyx_Tessaron_Rx (coeff (VGA_mode \"fixed\") (0 9)))'",
               "--rx coeff.VGA_mode=fixed --rx coeff.0=9", nullptr}}) {
        const LinkRun whole = ami_link(std::string("--flow statistical ") + p.whole);
        const LinkRun settings = ami_link(std::string("--flow statistical ") + p.settings);
        if (p.error == nullptr) {
            ASSERT_EQ(whole.status, 0) << whole.err;
            ASSERT_EQ(settings.status, 0) << settings.err;
            // Equal strings show that both ways of writing reach the model alike. The next check
            // wants quotes around "fixed", which the name=value form was given without.
            EXPECT_EQ(whole.report["models"]["rx"]["parameters_in"],
                      settings.report["models"]["rx"]["parameters_in"]);
            EXPECT_NE(whole.report["models"]["rx"]["parameters_in"].get<std::string>().find(
                          "(VGA_mode \"fixed\")"),
                      std::string::npos);
            continue;
        }
        EXPECT_NE(whole.status, 0) << p.whole;
        // Compared as a prefix, since the "no parameter coeff.7 in " error continues with text the
        // table leaves out. The full lines are compared with each other further down.
        EXPECT_EQ(whole.err.rfind(std::string("ami_link: ") + p.error, 0), 0u)
            << p.whole << ": " << whole.err;
        EXPECT_EQ(std::count(whole.err.begin(), whole.err.end(), '\n'), 1) << whole.err;
        EXPECT_TRUE(whole.report.is_null());
        EXPECT_EQ(whole.err, settings.err) << p.settings;
    }
}

// A kit whose receiver is one of the faulty models; the transmitter is the
// kit's own.
LinkRun run_faulty_receiver(const char *library, const std::string &args) {
    const ami_test::TempFolder folder("link_warnings_test_kit");
    for (const char *file : {"pyx_tessaron.ibs", "Pyx_Tessaron_Tx.ami", "Pyx_Tessaron_Rx.ami",
                             "Pyx_Tessaron_Tx_64.so"})
        fs::copy_file(fs::path(AMI_KIT_DIR) / file, folder / file);
    // The faulty library takes the file name of the kit's own receiver, so the host loads it with
    // the usual .ibs and .ami files and no special option.
    fs::copy_file(library, folder / "Pyx_Tessaron_Rx_64.so");
    // The copied kit must still be there while the command runs; `folder` lasts until the result
    // has been built.
    return ami_link(args, folder.path().string());
}

TEST(LinkHostChecksTest, FailedInitAndOverrunClockTimesEndTheRun) {
    // The statistical flow is enough here because the failure comes at AMI_Init. The second run
    // leaves out --flow so that bits are run and AMI_GetWave is called.
    const LinkRun init = run_faulty_receiver(AMI_INIT_FAILS_LIBRARY, "--flow statistical");
    EXPECT_NE(init.status, 0);
    EXPECT_EQ(init.err,
              "ami_link: Pyx_Tessaron_Rx: AMI_Init failed (returned 0): failing_receiver: "
              "AMI_Init fails on purpose\n");
    EXPECT_TRUE(init.report.is_null());

    const LinkRun overrun = run_faulty_receiver(AMI_OVERRUN_LIBRARY, "--bits 400");
    EXPECT_NE(overrun.status, 0);
    EXPECT_EQ(overrun.err, "ami_link: Pyx_Tessaron_Rx: AMI_GetWave wrote 5 clock times past the "
                           "room of its block 1\n");
    EXPECT_TRUE(overrun.report.is_null());
}

// --write-impulse saves the channel as --impulse reads it back.
TEST(LinkWriteImpulseTest, BuiltInLineRoundTrip) {
    const ami_test::TempFolder folder("link_warnings_test_impulse");
    const fs::path file = folder / "line.txt";
    // With 32 samples to a bit, 64 row bits make the 2048 samples expected in the output, and 100
    // ps / 32 is the 3.125e-12 s step.
    const LinkRun written =
        ami_link("--loss 12 --row-bits 64 --write-impulse '" + file.string() + "'");
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.out.find("2048 samples at 3.125e-12 s written to"), std::string::npos)
        << written.out;
    EXPECT_TRUE(written.report.is_null()) << "nothing runs";
    constexpr double kT = 3.125e-12;
    // Built directly with the loss, step and length of the run above. If these values and the
    // command's options drift apart, the comparison fails though the file is right.
    const ami_link::Channel line = ami_link::builtin_line(12, 5e9, 200e-12, kT, 2048);
    const ami_link::Channel back = ami_link::impulse_file(file.string(), kT, 2048, 5e9);
    ASSERT_EQ(back.impulse.size(), line.impulse.size());
    // The tolerance grows with the sample and has a fixed part for samples at or near zero: a
    // sample of 1e9 may differ by about 1e-3, a sample of 0 by 1e-6.
    for (size_t i = 0; i < line.impulse.size(); ++i)
        ASSERT_NEAR(back.impulse[i], line.impulse[i], 1e-12 * std::fabs(line.impulse[i]) + 1e-6);
    // Reads the file back through the command line as well. No --loss is given, as it is refused
    // together with --impulse, so the 12.00 dB reported must come from the saved samples.
    const LinkRun run =
        ami_link("--flow statistical --row-bits 64 --impulse '" + file.string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("loss at 5 GHz: 12.00 dB"), std::string::npos) << run.out;
}

TEST(NumberTextTest, AsAPersonWritesThem) {
    struct Case {
        double value;
        const char *text;
    };
    // Plain digits serve up to 33000, while 1e6 and very small values take an exponent without a
    // plus sign or padding zeros: 2.5e10, not 2.5e+10. The error and warning texts expected above,
    // such as "not -3" and "2.5e10", use this same style.
    for (const Case c : {Case{3, "3"}, Case{-3, "-3"}, Case{300, "300"}, Case{0.25, "0.25"},
                         Case{3e-13, "3e-13"}, Case{1e6, "1e6"}, Case{2.5e10, "2.5e10"},
                         Case{33000, "33000"}, Case{3.125e-12, "3.125e-12"}, Case{0, "0"}})
        EXPECT_EQ(ami_link::number_text(c.value), c.text) << c.value;
}

} // namespace
