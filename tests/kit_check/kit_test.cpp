// The model kit: the .ami file's structure and its agreement with the model,
// the .ibs file's references, and that the checks catch broken files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit_check/kit_check.h"
#include "kit_reader/ibs_executables.h"
#include "kit_reader/parameter_string.h"
#include "tests/temp_folder.h"

namespace {

using ami_kit::AmiDeclarations;

const std::string kKitSource = AMI_KIT_SOURCE;

// Parses the file anew on each call, so no test depends on what another did with the declarations.
AmiDeclarations tx_ami() {
    return ami_kit::read_ami_declarations(
        ami_kit::read_ami_file(kKitSource + "/Pyx_Tessaron_Tx.ami"));
}

TEST(KitAmiTest, TransmitterFileIsWellFormed) {
    const AmiDeclarations ami = tx_ami();
    EXPECT_EQ(ami.problems, std::vector<std::string>{});
    EXPECT_EQ(ami.root, "Pyx_Tessaron_Tx");
    // An assertion and not an expectation, because the loop and the lines after it index the first
    // four entries.
    ASSERT_EQ(ami.parameters.size(), 4u);
    const char *names[] = {"Tx_Amp", "Tx_Pre_Tap_Ctrl", "Tx_Post_Tap_Ctrl", "Process"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ami.parameters[i].path.back(), names[i]);
        EXPECT_EQ(ami.parameters[i].usage, "In");
        EXPECT_EQ(ami.parameters[i].type, "Integer");
    }
    EXPECT_EQ(ami.parameters[0].default_value, "32");
    EXPECT_EQ(ami.parameters[3].format, "List");
    // With no index given, each parameter carries its declared default. The order here is also the
    // one that the indices in StepsOutsideDrawTheModelsWarnings count by: 0 is Tx_Amp and 3 is
    // Process.
    EXPECT_EQ(ami_kit::parameter_string(ami),
              "(Pyx_Tessaron_Tx (Tx_Amp 32) (Tx_Pre_Tap_Ctrl 0) (Tx_Post_Tap_Ctrl 0) (Process 0))");
}

TEST(KitAmiTest, TransmitterAgreesWithItsFile) {
    // ModelLibrary throws LoadError when the library cannot be loaded or lacks an AMI function,
    // which fails the test before any comparison.
    const ami_host::ModelLibrary model(AMI_TX_LIBRARY);
    EXPECT_EQ(ami_kit::check_against_model(tx_ami(), model), std::vector<std::string>{});
}

AmiDeclarations rx_ami() {
    return ami_kit::read_ami_declarations(
        ami_kit::read_ami_file(kKitSource + "/Pyx_Tessaron_Rx.ami"));
}

TEST(KitAmiTest, ReceiverFileIsWellFormed) {
    const AmiDeclarations ami = rx_ami();
    EXPECT_EQ(ami.problems, std::vector<std::string>{});
    EXPECT_EQ(ami.root, "Pyx_Tessaron_Rx");
    // The count is of leaves, not branches: 2 under preamp, 3 under CDR1 and 11 under coeff.
    ASSERT_EQ(ami.parameters.size(), 16u);
    // Branches nest as they do in the file, and string values such as "auto" keep their quotes
    // while numbers stand bare. The name mode occurs under both CDR1 and coeff, so a parameter is
    // identified by its whole path and not by its last name.
    EXPECT_EQ(ami_kit::parameter_string(ami),
              "(Pyx_Tessaron_Rx (preamp (offset 0) (cs 3e-13)) (CDR1 (phase_out 150) "
              "(mode \"auto\") (ref 0)) (coeff (0 8) (1 0) (2 0) (3 0) (4 0) (5 0) "
              "(VGA_mode \"auto\") (mode \"auto\") (offset_cancel 0) (Vref 0.22) (Mju 0.002)))");
    // The values every AMI_GetWave reports are declared as outputs.
    for (const auto &p : ami.parameters) {
        const std::string name = p.path.back();
        // The length test limits the digit rule to the names 0 to 5 themselves. With phase_out
        // that makes seven InOut parameters; the other nine must be In.
        const bool reported =
            name == "phase_out" || (name.size() == 1 && name[0] >= '0' && name[0] <= '5');
        EXPECT_EQ(p.usage, reported ? "InOut" : "In") << name;
    }
    // The reserved entries are looked up in the raw tree, since the list of declarations above
    // holds just the 16 model parameters.
    const ami_kit::AmiFile file = ami_kit::read_ami_file(kKitSource + "/Pyx_Tessaron_Rx.ami");
    const ami_kit::AmiEntry *reserved = file.roots[0].find("Reserved_Parameters");
    ASSERT_NE(reserved, nullptr);
    ASSERT_NE(reserved->find("Ignore_Bits"), nullptr);
    EXPECT_EQ(reserved->find("Max_Init_Aggressors")->find("Value")->values[0], "8");
}

TEST(KitAmiTest, ReceiverAgreesWithItsFile) {
    const ami_host::ModelLibrary model(AMI_RX_LIBRARY);
    EXPECT_EQ(ami_kit::check_against_model(rx_ami(), model), std::vector<std::string>{});
}

// One step outside each range draws exactly the model's own warning.
TEST(KitAmiTest, StepsOutsideDrawTheModelsWarnings) {
    // The declarations supply the other three values, so each string differs from the defaults in
    // one place.
    const AmiDeclarations ami = tx_ami();
    const ami_host::ModelLibrary model(AMI_TX_LIBRARY);
    // A position in ami.parameters, the text put in place of that parameter's default, and the
    // warning the model must then give.
    struct Outside {
        int index;
        const char *value;
        const char *warning;
    };
    // Tx_Amp and Process are tried on both sides of their ranges, the two tap controls only above
    // their upper ends of 31 and 63. The Process warning lacks the **Error** mark that the others
    // carry.
    for (const Outside &o : {Outside{0, "-1", "**Error** **Warning** Invalid Tx_Amp\n\n"},
                             Outside{0, "64", "**Error** **Warning** Invalid Tx_Amp\n\n"},
                             Outside{1, "32", "**Error** **Warning** Invalid Tx_Pre_Tap_Ctrl\n\n"},
                             Outside{2, "64", "**Error** **Warning** Invalid Tx_Post_Tap_Ctrl\n\n"},
                             Outside{3, "2", "**Warning** Invalid Process\n\n"},
                             Outside{3, "-2", "**Warning** Invalid Process\n\n"}}) {
        // A new instance for every case, so that the message belongs to one AMI_Init call and no
        // state passes from one case to the next.
        ami_host::ModelInstance instance(model);
        // 256 zero samples at 1 ps with a 32 ps bit are 8 bits of 32 samples; the messages are
        // what counts here, not the response.
        std::vector<double> impulse(256, 0.0);
        const std::string params = ami_kit::parameter_string(ami, o.index, o.value);
        const auto r = instance.init(impulse, 256, 0, 1e-12, 32e-12, params.c_str());
        // The whole message is compared, so a second warning would fail the case too. The line
        // about 4 items shows that the value out of range was still read as a parameter and was
        // rejected only afterwards.
        EXPECT_EQ(r.message,
                  std::string("**Info** Configured 4 items through parameter string.\n") +
                      o.warning)
            << params;
    }
}

// One faulty .ami text with the complaint it must cause. The label also becomes the end of the
// test's name, so it must be unique and use only letters, digits and underscores.
struct BrokenAmi {
    const char *label;
    const char *text;
    const char *problem; // a fragment of the expected problem
};

// GoogleTest finds this by its name and argument types and prints the label for the parameter in
// place of the struct's bytes.
void PrintTo(const BrokenAmi &b, std::ostream *os) { *os << b.label; }

class KitAmiBroken : public ::testing::TestWithParam<BrokenAmi> {};

// The problems are joined into one text and searched for the fragment, so a case may draw further
// complaints without failing. The joined text is printed when the fragment is not found.
TEST_P(KitAmiBroken, IsReported) {
    const AmiDeclarations ami =
        ami_kit::read_ami_declarations(ami_kit::read_ami_text(GetParam().text));
    std::string all;
    for (const std::string &p : ami.problems)
        all += p + "\n";
    EXPECT_NE(all.find(GetParam().problem), std::string::npos) << all;
}

// A macro and not a constant, because the cases rely on the compiler joining adjacent string
// literals. It holds a complete reserved block, so that a case using it is broken only where its
// own text says so.
#define RESERVED                                                                                   \
    "(Reserved_Parameters (AMI_Version (Usage Info) (Type String) (Value \"7.0\"))"                \
    " (Init_Returns_Impulse (Usage Info) (Type Boolean) (Value True))"                             \
    " (GetWave_Exists (Usage Info) (Type Boolean) (Value True)))"

// A Range is written typ, min, max: in range_order, 5 0 1 puts the typical value 5 above the
// maximum 1, while 0 0 1 in the other cases is in order. In default_outside the range is sound and
// the default 7 lies beyond its maximum of 1.
INSTANTIATE_TEST_SUITE_P(
    Files, KitAmiBroken,
    ::testing::Values(
        BrokenAmi{"specific_first",
                  "(m (Model_Specific (a (Usage In) (Type Integer) (Range 0 0 1) (Default 0) "
                  "(Description \"a parameter here\"))) " RESERVED ")",
                  "Reserved_Parameters must come first"},
        BrokenAmi{"missing_reserved",
                  "(m (Reserved_Parameters (AMI_Version (Usage Info) (Type String) (Value \"7\")))"
                  " (Model_Specific))",
                  "GetWave_Exists missing"},
        BrokenAmi{"bad_usage",
                  "(m " RESERVED " (Model_Specific (a (Usage Input) (Type Integer) (Range 0 0 1) "
                  "(Default 0) (Description \"a parameter here\"))))",
                  "a: Usage missing"},
        BrokenAmi{"range_order",
                  "(m " RESERVED " (Model_Specific (a (Usage In) (Type Integer) (Range 5 0 1) "
                  "(Default 0) (Description \"a parameter here\"))))",
                  "min <= typ <= max"},
        BrokenAmi{"default_outside",
                  "(m " RESERVED " (Model_Specific (a (Usage In) (Type Integer) (Range 0 0 1) "
                  "(Default 7) (Description \"a parameter here\"))))",
                  "Default outside its Range"},
        BrokenAmi{"range_for_string",
                  "(m " RESERVED " (Model_Specific (a (Usage In) (Type String) (Range 0 0 1) "
                  "(Default 0) (Description \"a parameter here\"))))",
                  "needs a numeric Type"},
        BrokenAmi{"no_default",
                  "(m " RESERVED " (Model_Specific (a (Usage In) (Type Integer) (List 0 1) "
                  "(Description \"a parameter here\"))))",
                  "Default missing"},
        BrokenAmi{"no_description",
                  "(m " RESERVED " (Model_Specific (a (Usage In) (Type Integer) (List 0 1) "
                  "(Default 1))))",
                  "Description missing"},
        BrokenAmi{"unbalanced", "(m " RESERVED " (Model_Specific", "unbalanced parentheses"},
        // What stricter host parsers reject.
        BrokenAmi{"negative_node_name",
                  "(m " RESERVED " (Model_Specific (-1 (Usage In) (Type Integer) (Range 0 0 1) "
                  "(Default 0) (Description \"a parameter here\"))))",
                  "node name -1 is a negative number"},
        BrokenAmi{"trailing_dot_value",
                  "(m " RESERVED " (Model_Specific (a (Usage In) (Type Float) (Range 0 0 1.) "
                  "(Default 0) (Description \"a parameter here\"))))",
                  "value 1. of Range ends in a dot"},
        BrokenAmi{"trailing_dot_name",
                  "(m " RESERVED " (Model_Specific (1. (Usage In) (Type Integer) (Range 0 0 1) "
                  "(Default 0) (Description \"a parameter here\"))))",
                  "node name 1. ends in a dot"}),
    [](const ::testing::TestParamInfo<BrokenAmi> &param) { return param.param.label; });

// "|" starts a comment only outside quotes: inside a quoted value it is
// text, and the line goes on.
TEST(KitAmiTest, BarInsideQuotesIsText) {
    // The first bar drops "the model" up to the line's end, and the last one drops "note (x 1)",
    // so x must not appear as a child. Were the quoted bar taken for a comment, the closing quote
    // and parenthesis of Description would be lost with it.
    const ami_kit::AmiFile file =
        ami_kit::read_ami_text("(m | the model\n (Description \"a|b (c)\") | note (x 1)\n (y 2))");
    EXPECT_EQ(file.problems, std::vector<std::string>{});
    ASSERT_EQ(file.roots.size(), 1u);
    const ami_kit::AmiEntry &root = file.roots[0];
    // Description and y remain; a third child would mean that the commented (x 1) had been read.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "Description");
    EXPECT_EQ(root.children[0].values, std::vector<std::string>{"a|b (c)"});
    EXPECT_EQ(root.children[1].name, "y");
}

TEST(KitIbsTest, ExecutablesNameFilesOfTheKit) {
    // Passed by reference and filled by the reader, apart from the entries it returns, so both
    // must be checked.
    std::vector<std::string> problems;
    const auto executables =
        ami_kit::read_ibs_executables(kKitSource + "/pyx_tessaron.ibs", problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_EQ(executables.size(), 4u);
    const char *models[] = {"Tx", "Tx", "Rx", "Rx"};
    // Entries come in pairs per model, 64-bit before 32-bit: i = 2 is the Rx library for
    // Linux_gcc_64, and i = 3 the one for Linux_gcc_32. Both entries of a pair name the same .ami
    // file, as the parameters do not depend on the architecture.
    for (size_t i = 0; i < 4; ++i) {
        const std::string bits = i % 2 == 0 ? "64" : "32";
        EXPECT_EQ(executables[i].platform, "Linux_gcc_" + bits);
        EXPECT_EQ(executables[i].library,
                  std::string("Pyx_Tessaron_") + models[i] + "_" + bits + ".so");
        EXPECT_EQ(executables[i].ami, std::string("Pyx_Tessaron_") + models[i] + ".ami");
    }
    EXPECT_EQ(ami_kit::check_ibs_brackets(kKitSource + "/pyx_tessaron.ibs"),
              std::vector<std::string>{});

    // The assembled kit folder holds this architecture's libraries and the
    // parameter files beside the .ibs.
    const std::string kit = AMI_KIT_DIR;
    // The pointer size tells which of the two builds this test belongs to, and so which libraries
    // its kit folder must hold.
    const std::string mine = sizeof(void *) == 8 ? "Linux_gcc_64" : "Linux_gcc_32";
    EXPECT_EQ(ami_kit::this_platform(), mine); // the one name the link and kit_check use
    // Every entry's .ami file must be in the folder, but a library only when its platform is this
    // build's. The other architecture's libraries are listed in the .ibs file without being
    // required here.
    for (const auto &e : executables) {
        EXPECT_TRUE(std::filesystem::exists(kit + "/" + e.ami)) << e.ami;
        if (e.platform == mine) {
            EXPECT_TRUE(std::filesystem::exists(kit + "/" + e.library)) << e.library;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(kit + "/pyx_tessaron.ibs"));
}

// A bracketed keyword name inside free text is reported with its line;
// brackets after a comment bar are not.
TEST(KitIbsTest, BracketsInsideTextAreReported) {
    const ami_test::TempFolder folder("kit_test_brackets");
    const std::filesystem::path file = folder / "brackets.ibs";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the checker opens the file.
    std::ofstream(file) << "[IBIS Ver] 7.0\n[Notes] see the [Algorithmic Model] below\n"
                           "         more [text]\n| a comment [Model] is fine\n[End]\n";
    const auto problems = ami_kit::check_ibs_brackets(file.string());
    std::filesystem::remove(file);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("brackets.ibs:2:"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("brackets.ibs:3:"), std::string::npos) << problems[1];
}

TEST(KitIbsTest, MissingFilesAreReported) {
    const ami_test::TempFolder folder("kit_ibs_test");
    const std::filesystem::path dir = folder / "kit";
    std::filesystem::create_directories(dir);
    // The first entry is complete. The second has two faults: its library is missing, and its
    // parameter file has the wrong ending and is missing as well.
    std::ofstream(dir / "a.ibs") << "[Model] m\n[Algorithmic Model]\n"
                                    "Executable Linux_gcc_64 m_64.so m.ami\n"
                                    "Executable Linux_gcc_32 m_32.so m.txt\n"
                                    "[End Algorithmic Model]\n";
    std::ofstream(dir / "m.ami") << "(m)";
    // An empty file is enough, as check_ibs reports nothing about m_64.so: it has to exist, not to
    // load.
    std::ofstream(dir / "m_64.so") << "";
    const auto problems = ami_kit::check_ibs((dir / "a.ibs").string(), dir.string());
    std::filesystem::remove_all(dir);
    // m.txt accounts for two of the three, one for its ending and one for its absence. The indices
    // below also fix the order, with the ending reported before the missing files.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("must end in .ami"), std::string::npos);
    EXPECT_NE(problems[1].find("m_32.so is not in the kit"), std::string::npos);
    EXPECT_NE(problems[2].find("m.txt is not in the kit"), std::string::npos);
}

} // namespace

namespace {

// A reserved parameter's value comes from its Value, else its Default; an
// undeclared one is empty.
TEST(KitReader, ReservedValueFromValueOrDefault) {
    // Ignore_Bits has only a Value and GetWave_Exists only a Default, so each lookup can be
    // answered from one source alone.
    const ami_kit::AmiFile file = ami_kit::read_ami_text(
        "(m (Reserved_Parameters (Ignore_Bits (Usage Info) (Type Integer) (Value 7))"
        " (GetWave_Exists (Usage Info) (Type Boolean) (Default True)))"
        " (Model_Specific))");
    EXPECT_EQ(ami_kit::reserved_value(file, "Ignore_Bits"), "7");
    EXPECT_EQ(ami_kit::reserved_value(file, "GetWave_Exists"), "True");
    EXPECT_EQ(ami_kit::reserved_value(file, "Init_Returns_Impulse"), "");
    // A file with no roots at all must give the same answer as one that lacks the parameter, so
    // callers need not check for a root first.
    EXPECT_EQ(ami_kit::reserved_value(ami_kit::AmiFile{}, "Ignore_Bits"), "");
}

} // namespace
