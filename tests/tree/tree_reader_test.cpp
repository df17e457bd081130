// The parameter string reader: counts, values, warnings, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

#include "tests/assertion_text.h"
#include "tests/tree/tree_builder.h"

namespace {

// Runs ParseTree on small trees and compares the returned count of converted values, the values
// left in the nodes and the exact message text. A table drives the transmitter tree through short
// strings, a fixture covers the value types, and separate tests cover nesting, long warnings,
// random and very large input and null arguments. The usual order is to add all nodes, call root()
// to fix the child pointers, parse, and hand the message to HeapText, which frees it. Parsed
// values land in the builder's own nodes, whose texts and array data its destructor releases
// through FreeTree.
struct ReaderCase {
    const char *label;
    const char *input;
    int count;
    int tx_amp;
    const char *message; // nullptr: no message string at all
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.label; }

// The label becomes the suffix of the test name, so labels must be unique within the suite and
// hold only letters, digits and underscores.
std::string CaseLabel(const ::testing::TestParamInfo<ReaderCase> &param) {
    return param.param.label;
}

class TxTreeReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TxTreeReader, CountValueAndMessages) {
    const ReaderCase &c = GetParam();
    TreeBuilder builder;
    make_tx_tree(builder);
    // The record is a copy, but its children pointer refers to the builder's node vector, so what
    // the reader writes is visible through root.children.
    AmiTree root = builder.root();
    char *msg = reinterpret_cast<char *>(1); // must be reset by the reader
    const int count = ParseTree(c.input, root, &msg);
    // From here the message belongs to HeapText; msg stays valid for the comparisons below because
    // message outlives them.
    HeapText message(msg);
    EXPECT_EQ(count, c.count);
    // Child 0 is Tx_Amp, which starts at 32. A case expecting 32 therefore shows that nothing was
    // stored.
    EXPECT_EQ(root.children[0].value.i, c.tx_amp);
    if (c.message == nullptr)
        EXPECT_EQ(msg, nullptr) << message.str();
    else
        EXPECT_STREQ(message.str(), c.message);
    // The other parameters keep their defaults whatever the string held.
    EXPECT_EQ(root.children[1].value.i, 0);
    // Child 3 is Process. In the unclosed_quote case the text "(Process 1)" lies inside the open
    // quote, so a 0 here also shows that it was not read as an entry.
    EXPECT_EQ(root.children[3].value.i, 0);
}

// One surplus token gives both lines. For "(Tx_Amp 4 0)" the 4 is stored and counted, then the 0
// is reported as extra text and as a failed conversion, so the count stays 1.
const char kExtraAmp[] = "**Warning** Extra white space and text encountered in value for Tx_Amp.\n"
                         "**Warning** Could not convert value for Tx_Amp.\n";

// The count is the number of successful conversions, not of distinct parameters: two Tx_Amp
// entries give 2 and the later value stays. Integers take their base from the prefix, so 010 is 8
// and 0x1F is 31, and 12abc yields 12. Warnings that name a parameter end in one newline, the
// other ones in two, and the comparison is exact, so both newlines belong in the expected text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TxTreeReader,
    ::testing::Values(
        ReaderCase{"empty", "", 0, 32, nullptr},
        ReaderCase{"glued", "(Pyx_Tessaron_Tx(Tx_Amp 40))", 1, 40, nullptr},
        ReaderCase{"separators", "\t(Pyx_Tessaron_Tx\r\n ( Tx_Amp\t40 ) )\n", 1, 40, nullptr},
        ReaderCase{"no_root_entry", "(Tx_Amp 40)", 0, 32, nullptr},
        ReaderCase{"undeclared_leaf", "(Pyx_Tessaron_Tx (Foo 1) (Tx_Amp 40))", 1, 40, nullptr},
        ReaderCase{"undeclared_branch", "(Pyx_Tessaron_Tx (Foo (Tx_Amp 40)))", 0, 32, nullptr},
        ReaderCase{"second_value", "(Pyx_Tessaron_Tx (Tx_Amp 4 0))", 1, 4, kExtraAmp},
        ReaderCase{"not_a_number", "(Pyx_Tessaron_Tx (Tx_Amp x))", 0, 32,
                   "**Warning** Could not convert value for Tx_Amp.\n"},
        ReaderCase{"number_prefix", "(Pyx_Tessaron_Tx (Tx_Amp 12abc))", 1, 12, nullptr},
        ReaderCase{"octal", "(Pyx_Tessaron_Tx (Tx_Amp 010))", 1, 8, nullptr},
        ReaderCase{"hex", "(Pyx_Tessaron_Tx (Tx_Amp 0x1F))", 1, 31, nullptr},
        ReaderCase{"negative", "(Pyx_Tessaron_Tx (Tx_Amp -7))", 1, -7, nullptr},
        ReaderCase{"quoted_number", "(Pyx_Tessaron_Tx (Tx_Amp \"41\"))", 1, 41, nullptr},
        ReaderCase{"last_wins", "(Pyx_Tessaron_Tx (Tx_Amp 40) (Tx_Amp 41))", 2, 41, nullptr},
        ReaderCase{"format_skipped", "(Pyx_Tessaron_Tx (Format Tx_Amp 5))", 1, 5, nullptr},
        // Only the whole word "Format" is skipped; "FormatX" is a name.
        ReaderCase{"format_prefix_is_a_name", "(Pyx_Tessaron_Tx (FormatX Tx_Amp 5))", 0, 32,
                   nullptr},
        // A name matches only in full: a prefix of a declared name is unknown.
        ReaderCase{"prefix_of_a_name", "(Pyx_Tessaron_Tx (Tx 5) (Tx_Am 6))", 0, 32, nullptr},
        ReaderCase{"name_with_extra_tail", "(Pyx_Tessaron_Tx (Tx_Amp2 5))", 0, 32, nullptr},
        ReaderCase{"extra_close", "(Pyx_Tessaron_Tx (Tx_Amp 40)))", 1, 40,
                   "**Warning** Too many close parens in parameter string.\n\n"},
        // scanf sees VT as white space and reports end of input (EOF), not a
        // match failure: that is a failed conversion, counted 0 and reported.
        ReaderCase{"vertical_tab_at_end", "(Pyx_Tessaron_Tx (Tx_Amp \v", 0, 32,
                   "**Warning** Could not convert value for Tx_Amp.\n"},
        ReaderCase{"form_feed_value", "(Pyx_Tessaron_Tx (Tx_Amp \f))", 0, 32,
                   "**Warning** Could not convert value for Tx_Amp.\n"},
        ReaderCase{"unclosed_quote", "(Pyx_Tessaron_Tx (Tx_Amp \"40)) (Process 1)", 0, 32, nullptr},
        // An empty pair of quotes is an empty value: an Int cannot take it.
        ReaderCase{"empty_quotes", "(Pyx_Tessaron_Tx (Tx_Amp \"\"))", 0, 32,
                   "**Warning** Could not convert value for Tx_Amp.\n"},
        ReaderCase{"empty_quotes_then_more", "(Pyx_Tessaron_Tx (Tx_Amp \"\")(Tx_Amp 40))", 1, 40,
                   "**Warning** Could not convert value for Tx_Amp.\n"},
        ReaderCase{"quote_glued_to_name", "(Pyx_Tessaron_Tx (Tx_Amp\"5\"))", 0, 32,
                   "**Warning** Ignoring unexpected quote found at \"5\"))\n\n"
                   "**Warning** Could not convert value for Tx_Amp.\n"
                   "**Warning** Ignoring unexpected quote found at \"))\n\n"},
        ReaderCase{"value_for_branch", "(Pyx_Tessaron_Tx 5)", 0, 32,
                   "**Warning** Could not convert value for Pyx_Tessaron_Tx.\n"},
        ReaderCase{"text_between_entries", "(Pyx_Tessaron_Tx (Tx_Amp 40) stray)", 1, 40,
                   "**Warning** Text encountered in parameter string when '(' or ')' was "
                   "expected.\n\n"},
        ReaderCase{"open_instead_of_name", "((", 0, 32,
                   "**Warning** '(' encountered in parameter string when text was "
                   "expected.\n\n"},
        ReaderCase{"close_instead_of_name", "()", 0, 32,
                   "**Warning** ')' encountered in parameter string when text was "
                   "expected.\n\n"},
        ReaderCase{"open_after_value", "(Pyx_Tessaron_Tx (Tx_Amp 40 (", 1, 40,
                   "**Warning** '(' encountered in parameter string when ')' was "
                   "expected.\n\n"},
        ReaderCase{"open_after_leaf_name", "(Pyx_Tessaron_Tx (Tx_Amp (x 1)) (Tx_Amp 9))", 1, 9,
                   "**Warning** '(' encountered in parameter string when value for Tx_Amp was "
                   "expected.\n"}),
    CaseLabel);

// A tree with every value type, a nested branch and default array elements.
class TypedTree : public ::testing::Test {
  protected:
    // The order of the add calls fixes the indices used by node(): d 0, l 1, s 2, c 3, t 4, arr 5,
    // da 6, la 7, sa 8, sub 9. The branch "m" must be created first because root() returns the
    // first branch.
    void SetUp() override {
        TreeBuilder::Branch &root = builder.branch("m");
        TreeBuilder::add_double(root, "d", 1.0);
        TreeBuilder::add(root, "l", Long).value.l = 0;
        TreeBuilder::add(root, "s", Short).value.s = 0;
        TreeBuilder::add(root, "c", Char).value.c = 'a';
        TreeBuilder::add_string(root, "t", "auto");
        ints = builder.add_array(root, "arr", IntArray);
        doubles = builder.add_array(root, "da", DoubleArray);
        longs = builder.add_array(root, "la", LongArray);
        shorts = builder.add_array(root, "sa", ShortArray);
        // The reference root stays usable after this call, since appending to a deque does not
        // move its existing elements.
        TreeBuilder::Branch &sub = builder.branch("sub");
        TreeBuilder::add_int(sub, "x", 0);
        // The node stores the address of sub's record, so the count and children that root() fills
        // in later are seen through it.
        TreeBuilder::add_branch(root, sub);
        // A default element given by the model comes first.
        ints->data = std::malloc(sizeof(int));
        static_cast<int *>(ints->data)[0] = 99;
        // The count must agree with the one element allocated above, as parsed values are appended
        // after it and start at index 1.
        ints->count = 1;
        // Comes last: a node added afterwards could make the vector reallocate and leave
        // tree.children pointing at released memory.
        tree = builder.root();
    }
    TreeNode &node(int i) { return tree.children[i]; }

    // Owns the nodes and array records that tree and the four array pointers refer to. GoogleTest
    // builds a new fixture for each test, so no parsed value carries over.
    TreeBuilder builder;
    AmiTree tree{};
    // The array pointers refer to deque elements, which keep their addresses while further arrays
    // are added.
    AmiArray *ints = nullptr;
    AmiArray *doubles = nullptr;
    AmiArray *longs = nullptr;
    AmiArray *shorts = nullptr;
};

TEST_F(TypedTree, EveryTypeConverts) {
    char *msg = nullptr;
    const int count = ParseTree("(m (d 3e-13) (l -2147483647) (s 0x7f) (c zed) (t \"a b (c)\") "
                                "(arr 1 2 3) (arr 4 x) (da 0.5 -1e3) (la 010) (sa -2) (sub (x 7)))",
                                tree, &msg);
    HeapText message(msg);
    // Five scalars (d, l, s, c, t), three elements and then one for arr, two for da, and one each
    // for la, sa and x make 14. The x in "(arr 4 x)" is not counted and causes the single warning.
    EXPECT_EQ(count, 14);
    EXPECT_STREQ(message.str(), "**Warning** Could not convert value for arr.\n");
    EXPECT_DOUBLE_EQ(node(0).value.d, 3e-13);
    EXPECT_EQ(node(1).value.l, -2147483647L);
    EXPECT_EQ(node(2).value.s, 0x7f);
    // A Char takes the first character of its token, here the z of "zed".
    EXPECT_EQ(node(3).value.c, 'z');
    // Inside quotes, spaces and parentheses are part of the value; the quotes themselves are not
    // stored.
    EXPECT_STREQ(node(4).value.text, "a b (c)");
    // A second entry for an array appends instead of replacing: the preset 99, then 1 2 3, then 4
    // make five elements.
    ASSERT_EQ(ints->count, 5);
    const int *v = static_cast<const int *>(ints->data);
    EXPECT_EQ(v[0], 99);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[4], 4);
    ASSERT_EQ(doubles->count, 2);
    EXPECT_EQ(static_cast<const double *>(doubles->data)[1], -1e3);
    ASSERT_EQ(longs->count, 1);
    EXPECT_EQ(static_cast<const long *>(longs->data)[0], 8L);
    ASSERT_EQ(shorts->count, 1);
    EXPECT_EQ(static_cast<const short *>(shorts->data)[0], -2);
    // Node 9 is the link to sub, so x is reached through the nested record and not through the
    // root's own children.
    EXPECT_EQ(node(9).value.tree->children[0].value.i, 7);
}

// A number that does not fit its type does not convert, and the value stays
// as it was, alike on both architectures; each type's limits convert.
TEST_F(TypedTree, IntegersAtAndPastTheirLimits) {
    const std::string long_max = std::to_string(LONG_MAX), long_min = std::to_string(LONG_MIN);
    // The first value beyond each end of long is written as text, because no long could hold it
    // for std::to_string.
    const std::string long_past = sizeof(long) == 8 ? "9223372036854775808" : "2147483648";
    const std::string long_below = sizeof(long) == 8 ? "-9223372036854775809" : "-2147483649";
    struct Limit {
        const char *name;
        std::string value;
        bool converts;
    };
    // Several rows would look plausible if the value were merely truncated: 4294967297 is 2^32 + 1
    // and would become 1 in an int, 70000 would become 4464 in a 16-bit short, and 0x80000000
    // would turn negative. All of these must be refused.
    const Limit limits[] = {{"x", "2147483647", true},  {"x", "-2147483648", true},
                            {"x", "2147483648", false}, {"x", "-2147483649", false},
                            {"x", "0x7fffffff", true},  {"x", "0x80000000", false},
                            {"x", "4294967297", false}, {"x", "99999999999999999999999", false},
                            {"s", "32767", true},       {"s", "-32768", true},
                            {"s", "32768", false},      {"s", "-32769", false},
                            {"s", "70000", false},      {"l", long_max, true},
                            {"l", long_min, true},      {"l", long_past, false},
                            {"l", long_below, false},   {"arr", "2147483648", false},
                            {"sa", "32768", false},     {"la", long_past, false},
                            {"sa", "-32768", true}};
    for (const Limit &limit : limits) {
        // A new tree for each row keeps the 11s and the empty arrays as the known starting state,
        // whatever the row before it stored.
        TreeBuilder b;
        TreeBuilder::Branch &root = b.branch("m");
        TreeBuilder::add_int(root, "x", 11);
        TreeBuilder::add(root, "s", Short).value.s = 11;
        TreeBuilder::add(root, "l", Long).value.l = 11;
        AmiArray *arr = b.add_array(root, "arr", IntArray);
        AmiArray *sa = b.add_array(root, "sa", ShortArray);
        AmiArray *la = b.add_array(root, "la", LongArray);
        AmiTree t = b.root();
        const std::string input = "(m (" + std::string(limit.name) + " " + limit.value + "))";
        char *msg = nullptr;
        const int count = ParseTree(input.c_str(), t, &msg);
        HeapText message(msg);
        // Each input holds a single value, so the count is exactly 1 or 0. The input text is added
        // to the failure output to identify the row.
        EXPECT_EQ(count, limit.converts ? 1 : 0) << input;
        if (!limit.converts) {
            EXPECT_STREQ(message.str(), ("**Warning** Could not convert value for " +
                                         std::string(limit.name) + ".\n")
                                            .c_str());
            // All three scalars are checked for a refused value, not just the named one, so a
            // write to the wrong node shows up too.
            EXPECT_EQ(t.children[0].value.i, 11);
            EXPECT_EQ(t.children[1].value.s, 11);
            EXPECT_EQ(t.children[2].value.l, 11);
            // The arrays start empty; a sum of 0 means that none of them gained an element from
            // the refused value.
            EXPECT_EQ(arr->count + sa->count + la->count, 0);
        }
    }
}

TEST_F(TypedTree, LongHoldsThePlatformLong) {
    char *msg = nullptr;
    // 123456789012 is above 2147483647, so whether it converts depends on the width of long.
    const int count = ParseTree("(m (l 123456789012) (la 123456789012))", tree, &msg);
    // The text is not compared here, and freeing a null pointer is harmless, so no HeapText is
    // needed.
    std::free(msg);
    if (sizeof(long) == 8) {
        EXPECT_EQ(count, 2);
        ASSERT_EQ(longs->count, 1);
        EXPECT_EQ(node(1).value.l, 123456789012L);
        EXPECT_EQ(static_cast<const long *>(longs->data)[0], 123456789012L);
        // Appending must leave the element type as declared, since the data is read back as long.
        EXPECT_EQ(longs->type, LongArray);
    } else {
        // A 32-bit Long cannot hold it: nothing converts, nothing changes.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(longs->count, 0);
        EXPECT_EQ(node(1).value.l, 0L);
    }
}

TEST_F(TypedTree, StringValueIsReplacedAndTextKeepsLastToken) {
    char *msg = nullptr;
    // Both entries convert and count, and the second text takes the place of the first, which had
    // itself replaced the preset "auto".
    EXPECT_EQ(ParseTree("(m (t fixed) (t \"adapt\"))", tree, &msg), 2);
    EXPECT_EQ(msg, nullptr);
    EXPECT_STREQ(node(4).value.text, "adapt");
}

TEST_F(TypedTree, FurtherValueForTextIsRejected) {
    char *msg = nullptr;
    // A String node takes one token, unlike an array node: "fixed" is stored and counted, while
    // "more" gives the two warnings and leaves the stored text alone.
    EXPECT_EQ(ParseTree("(m (t fixed more))", tree, &msg), 1);
    HeapText message(msg);
    EXPECT_STREQ(message.str(),
                 "**Warning** Extra white space and text encountered in value for t.\n"
                 "**Warning** Could not convert value for t.\n");
    EXPECT_STREQ(node(4).value.text, "fixed");
}

TEST_F(TypedTree, FailedArrayElementKeepsElements) {
    char *msg = nullptr;
    EXPECT_EQ(ParseTree("(m (arr x))", tree, &msg), 0);
    HeapText message(msg);
    EXPECT_STREQ(message.str(), "**Warning** Could not convert value for arr.\n");
    // The failed element must neither shorten the array nor add an empty slot, so the preset 99 is
    // still its only element.
    ASSERT_EQ(ints->count, 1);
    EXPECT_EQ(static_cast<const int *>(ints->data)[0], 99);
}

// Sixteen levels of entries, the root being the first; the "(" of a
// seventeenth level is refused and its name is looked up one level up.
TEST(TreeReaderDepth, SeventeenthLevelIsRefused) {
    TreeBuilder builder;
    static const char *names[] = {"root", "b2",  "b3",  "b4",  "b5",  "b6",  "b7",  "b8",
                                  "b9",   "b10", "b11", "b12", "b13", "b14", "b15", "b16"};
    // Pointers into the builder's deque stay valid as later branches are added. Index i holds
    // level i + 1.
    std::vector<TreeBuilder::Branch *> chain;
    for (const char *name : names)
        chain.push_back(&builder.branch(name));
    // Stopping one short of the end makes 15 links for 16 branches; each link becomes nodes[0] of
    // its parent.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        TreeBuilder::add_branch(*chain[i], *chain[i + 1]);
    // Two nodes of the same name show where the lookup happened: this one must receive the value
    // and the one in b16 must not.
    TreeBuilder::add_int(*chain[14], "v", 0); // beside b16, in branch b15
    TreeBuilder::add_int(*chain[15], "v", 0); // inside b16
    AmiTree root = builder.root();

    std::string input;
    for (const char *name : names)
        input += std::string("(") + name;
    // Sixteen "(" are open at this point, so the one before v is refused. The ")" after 5 then
    // closes b16, and of the sixteen that follow only fifteen match an open level, which leaves
    // one too many.
    input += "(v 5)";
    input += std::string(16, ')');
    char *msg = nullptr;
    EXPECT_EQ(ParseTree(input.c_str(), root, &msg), 1);
    HeapText message(msg);
    EXPECT_STREQ(message.str(), "**Warning** Parameter string nested too deeply.\n\n"
                                "**Warning** Too many close parens in parameter string.\n\n");
    // nodes[0] of b15 is the link to b16, so v is nodes[1]; b16 has no link, so its v is nodes[0].
    EXPECT_EQ(chain[14]->nodes[1].value.i, 5);
    EXPECT_EQ(chain[15]->nodes[0].value.i, 0);
}

TEST(TreeReaderQuotes, WarningWithLongRestIsDroppedWhole) {
    // The quote warning carries the rest of the string; it fits the 256-byte
    // buffer while that rest is at most 207 characters.
    for (const size_t rest : {size_t{207}, size_t{208}}) {
        TreeBuilder builder;
        make_tx_tree(builder);
        // The rest is counted from the quote itself, hence rest - 1 filler characters after it.
        // The leading x makes the quote appear where none is expected.
        const std::string input = "x" + std::string("\"") + std::string(rest - 1, 'y');
        char *msg = nullptr;
        ParseTree(input.c_str(), builder.root(), &msg);
        HeapText message(msg);
        const std::string text = message.str();
        const std::string quote_warning = "**Warning** Ignoring unexpected quote found at \"";
        // Searching for the start of the warning also proves that 208 leaves no shortened form of
        // it behind. A search is used because the same input may cause other warnings.
        if (rest == 207)
            EXPECT_NE(text.find(quote_warning), std::string::npos) << rest;
        else
            EXPECT_EQ(text.find(quote_warning), std::string::npos) << rest;
    }
}

// Whatever the string holds, the reader returns, keeps every buffered warning
// below 256 characters and leaves what it did not configure at its default.
TEST(TreeReaderHostileInput, ReturnsAndKeepsDefaults) {
    std::vector<std::string> inputs = {
        "(",
        std::string(20000, '('),
        std::string(20000, ')'),
        "(Pyx_Tessaron_Tx" + std::string(5000, '(') + "(Tx_Amp 1)",
        "(Pyx_Tessaron_Tx (Process 99999999999999999999999999))",
        "(Pyx_Tessaron_Tx (Process \x01\x02\x7f\xff))",
        "\"" + std::string(100000, '"'),
        "(Pyx_Tessaron_Tx (Process \"" + std::string(1 << 20, 'q'),
    };
    // With a fixed seed mt19937 yields the same numbers everywhere, and plain remainders avoid the
    // library's distributions, whose results may differ between implementations. A failing string
    // can thus be reproduced.
    std::mt19937 random(12345);
    // The characters can spell Tx_Amp and Process but contain neither C nor l, so Tx_Pre_Tap_Ctrl
    // and Tx_Post_Tap_Ctrl can never be named. That is why children 1 and 2 must stay 0 below.
    // Adding those letters would undermine the check.
    const char alphabet[] = "()\" \t\n\r\v\fxF0123456789-+.eE_Tx_AmpProcessormat";
    for (int n = 0; n < 200; ++n) {
        std::string s = "(Pyx_Tessaron_Tx ";
        const int length = static_cast<int>(random() % 200);
        // Taking one off sizeof alphabet excludes the terminating zero, which would otherwise cut
        // the string short for the reader.
        for (int i = 0; i < length; ++i)
            s += alphabet[random() % (sizeof alphabet - 1)];
        inputs.push_back(s);
    }
    for (const std::string &input : inputs) {
        TreeBuilder builder;
        make_tx_tree(builder);
        AmiTree root = builder.root();
        char *msg = nullptr;
        const int count = ParseTree(input.c_str(), root, &msg);
        HeapText message(msg);
        EXPECT_GE(count, 0);
        EXPECT_EQ(root.children[1].value.i, 0);
        EXPECT_EQ(root.children[2].value.i, 0);
        // Uses the raw pointer because str() would put the placeholder "<null>" in place of a
        // missing message.
        const std::string text = message.text ? message.text : "";
        // Walks the message line by line; next is set in the body before the step reads it. The
        // blank line after some warnings simply has length 0.
        for (size_t at = 0, next; at < text.size(); at = next + 1) {
            next = text.find('\n', at);
            if (next == std::string::npos)
                break;
            EXPECT_LT(next - at, 256u);
        }
    }
}

// Long strings must read in linear time; a reader that rescanned the rest of
// the string per value, or regrew its message per warning, would not finish.
TEST(TreeReaderHostileInput, MegabyteOfValuesAndWarnings) {
    TreeBuilder builder;
    TreeBuilder::Branch &root = builder.branch("Pyx_Tessaron_Tx");
    TreeBuilder::add_int(root, "Tx_Amp", 32);
    AmiArray *array = builder.add_array(root, "list", DoubleArray);
    AmiTree tree = builder.root();
    std::string input = "(Pyx_Tessaron_Tx (list";
    for (int i = 0; i < 20000; ++i)
        input += " 1.5";
    input += ")";
    // Each entry converts the 7 and then rejects the x with two warnings, giving 80000 conversions
    // and 160000 warnings.
    for (int i = 0; i < 80000; ++i)
        input += "(Tx_Amp 7 x)";
    input += ")";
    char *msg = nullptr;
    const int count = ParseTree(input.c_str(), tree, &msg);
    HeapText message(msg);
    // 20000 list elements plus 80000 values for Tx_Amp.
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(array->count, 20000);
    EXPECT_EQ(tree.children[0].value.i, 7);
    // Must abort the test on null, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(msg, nullptr);
    // Two warnings per entry; past 256 KiB they are counted, not kept, and
    // every one of the 160 000 is either kept or counted.
    const std::string text = msg;
    // The last warning prefix starts the closing line that holds the number left out; everything
    // before it is kept text.
    const size_t closing_at = text.rfind("**Warning** ");
    ASSERT_NE(closing_at, std::string::npos);
    const std::string kept_text = text.substr(0, closing_at);
    // Both warnings of an entry end in exactly one newline, so counting newlines counts the kept
    // warnings.
    const long kept = std::count(kept_text.begin(), kept_text.end(), '\n');
    // The prefix "**Warning** " is 12 characters long, so the number starts right after it.
    const long left_out = std::atol(text.c_str() + closing_at + 12);
    EXPECT_EQ(text.substr(text.find(' ', closing_at + 12)), " more warnings were left out.\n");
    EXPECT_EQ(kept + left_out, 160000);
    EXPECT_GE(kept_text.size(), 256u * 1024);
    // The margin covers one warning that crosses the bound: the longer of the two has 72
    // characters with its newline.
    EXPECT_LT(kept_text.size(), 256u * 1024 + 100);
}

// Sixteen megabytes of ')' keep the message near its bound, on both
// architectures.
TEST(TreeReaderHostileInput, SixteenMegabytesOfCloseParens) {
    TreeBuilder builder;
    make_tx_tree(builder);
    // 16 << 20 is 16777216. The first ")" closes the root entry and every later one is surplus.
    const std::string input = "(Pyx_Tessaron_Tx" + std::string(16 << 20, ')');
    char *msg = nullptr;
    ParseTree(input.c_str(), builder.root(), &msg);
    HeapText message(msg);
    ASSERT_NE(msg, nullptr);
    EXPECT_LT(std::string(msg).size(), 256u * 1024 + 512);
    EXPECT_NE(std::string(msg).find("more warnings were left out."), std::string::npos);
}

TEST(TreeReaderNullInput, NullStringAndNullMessageAddress) {
    TreeBuilder builder;
    make_tx_tree(builder);
    char *msg = reinterpret_cast<char *>(1);
    // A null string counts as no values, and msg must still be reset from its invalid start value
    // to null.
    EXPECT_EQ(ParseTree(nullptr, builder.root(), &msg), 0);
    EXPECT_EQ(msg, nullptr);
    // The x fails to convert and would normally be reported; with no address for the message the
    // reader must still return 0.
    EXPECT_EQ(ParseTree("(Pyx_Tessaron_Tx (Tx_Amp x))", builder.root(), nullptr), 0);
}

TEST(AddToArrayTest, ScansUpToTheDelimiterAndAppends) {
    // Starts with no data, so the first successful call has to allocate it.
    AmiArray a{ShortArray, 0, nullptr};
    const char text[] = "12)(rest";
    // The length 2 covers just "12"; the delimiter and the text after it do not affect the value.
    EXPECT_EQ(AddToArray(text, 2, ShortArray, &a), 1);
    EXPECT_EQ(AddToArray("0x10", 4, ShortArray, &a), 1);
    EXPECT_EQ(AddToArray("\v", 1, ShortArray, &a), 0);
    EXPECT_EQ(AddToArray("(", 1, ShortArray, &a), 0);
    // The two refused inputs, a lone white-space character and a delimiter, added no element.
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(static_cast<short *>(a.data)[0], 12);
    EXPECT_EQ(static_cast<short *>(a.data)[1], 16);
    // No builder owns this array, so the test frees the data itself.
    std::free(a.data);
}

TEST(AddToArrayDeathTest, TypeOutsideArraysStops) {
    AmiArray a{IntArray, 0, nullptr};
    // The call runs in a child process, so the array here is never changed and has nothing to
    // free. String lies outside the array types, which the check treats as one unbroken range of
    // the enumeration.
    EXPECT_DEATH(AddToArray("1", 1, String, &a),
                 assertion_pattern("IBIS_AMI_tree", "AddToArray",
                                   "type >= DoubleArray && type <= ShortArray"));
}

} // namespace
