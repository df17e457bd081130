// The parameter string writer, string_cat, FreeTree and the echo file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/assertion_text.h"
#include "tests/tree/tree_builder.h"

namespace {

// Builds trees in memory and checks the exact text that GrowTree and print_array make of them,
// then the helpers string_cat, FreeTree and EchoTree, and last that written text reads back
// unchanged. Strings returned by the library belong to the caller, so most go straight into a
// HeapText. Values inside a tree are released by the builder's destructor, unless a test has
// called FreeTree itself and told the builder so.
TEST(GrowTreeTest, TransmitterDefaults) {
    TreeBuilder builder;
    make_tx_tree(builder);
    HeapText text(GrowTree(builder.root()));
    EXPECT_STREQ(text.str(),
                 "(Pyx_Tessaron_Tx(Tx_Amp 32)(Tx_Pre_Tap_Ctrl 0)(Tx_Post_Tap_Ctrl 0)(Process 0))");
}

// A text longer than the writer's stack buffer, with the crossing inside
// a value and inside a subtree: every character kept, in order.
TEST(GrowTreeTest, TextPastTheStackBufferKeptWhole) {
    // The text before the value, (root(t ", has 9 characters. With 1013 the entry for t therefore
    // ends after 9 + 1013 + 2 = 1024 characters and the subtree follows; with 5000 the value alone
    // is longer than that.
    for (const size_t length : {size_t{1000}, size_t{1013}, size_t{5000}}) {
        std::string long_text;
        // A repeating alphabet makes a lost, doubled or swapped stretch visible, which a run of
        // one letter would not.
        for (size_t i = 0; i < length; ++i)
            long_text += static_cast<char>('a' + i % 26);
        TreeBuilder builder;
        TreeBuilder::Branch &root = builder.branch("root");
        TreeBuilder::add_string(root, "t", long_text.c_str());
        TreeBuilder::Branch &sub = builder.branch("sub");
        TreeBuilder::add_int(sub, "b", 2);
        TreeBuilder::add_branch(root, sub);
        HeapText text(GrowTree(builder.root()));
        EXPECT_EQ(std::string(text.str()), "(root(t \"" + long_text + "\")(sub(b 2)))") << length;
    }
}

TEST(GrowTreeTest, EmptyBranchIsItsNameInParentheses) {
    TreeBuilder builder;
    // Without nodes, root() sets the count to 0 and children to null, so the writer gets no child
    // array at all.
    builder.branch("Pyx_Tessaron_Tx");
    HeapText text(GrowTree(builder.root()));
    EXPECT_STREQ(text.str(), "(Pyx_Tessaron_Tx)");
}

TEST(GrowTreeTest, EveryTypeWithItsFormat) {
    TreeBuilder builder;
    TreeBuilder::Branch &root = builder.branch("root");
    TreeBuilder::add_double(root, "a", 0.22);
    TreeBuilder::add_double(root, "b", 3e-13);
    // Doubles are written with six significant digits, so 1234567 comes out as 1.23457e+06 and
    // loses its last digit.
    TreeBuilder::add_double(root, "g", 1234567.0);
    TreeBuilder::add(root, "l", Long).value.l = -5;
    TreeBuilder::add_int(root, "i", -150);
    TreeBuilder::add(root, "s", Short).value.s = -3;
    TreeBuilder::add(root, "c", Char).value.c = 'q';
    // Inner quotes and parentheses are written as they stand, with no escape character.
    TreeBuilder::add_string(root, "t", "say \"(hi)\"");
    // A null text is written as a pair of quotes, just like an empty one.
    TreeBuilder::add_string(root, "n", nullptr);
    // An array without elements leaves nothing in the output, not even its name.
    AmiArray *empty = builder.add_array(root, "none", IntArray);
    (void)empty;
    AmiArray *d = builder.add_array(root, "da", DoubleArray);
    // Array data must come from malloc, because the builder's destructor hands it to FreeTree.
    d->data = std::malloc(2 * sizeof(double));
    static_cast<double *>(d->data)[0] = 0.5;
    static_cast<double *>(d->data)[1] = -2e-9;
    d->count = 2;
    AmiArray *la = builder.add_array(root, "la", LongArray);
    la->data = std::malloc(sizeof(long));
    static_cast<long *>(la->data)[0] = -7;
    la->count = 1;
    // A node whose type the writer does not handle is left out, and the entries after it are still
    // written.
    TreeBuilder::add(root, "odd", static_cast<NodeType>(11)).value.i = 1;
    TreeBuilder::Branch &sub = builder.branch("sub");
    TreeBuilder::add_int(sub, "b", 2);
    TreeBuilder::add_branch(root, sub);

    HeapText text(GrowTree(builder.root()));
    EXPECT_STREQ(text.str(), "(root(a 0.22)(b 3e-13)(g 1.23457e+06)(l -5)(i -150)(s -3)(c q)"
                             "(t \"say \"(hi)\"\")(n \"\")(da 0.5 -2e-09)(la -7)(sub(b 2)))");
}

TEST(GrowTreeTest, TwoWritesGiveEqualSeparateStrings) {
    TreeBuilder builder;
    make_tx_tree(builder);
    HeapText first(GrowTree(builder.root()));
    HeapText second(GrowTree(builder.root()));
    EXPECT_STREQ(first.str(), second.str());
    // Each HeapText frees its own pointer, so a shared buffer would be freed twice.
    EXPECT_NE(first.text, second.text);
}

TEST(PrintArrayTest, FormatsByTheArraysOwnType) {
    int ints[] = {1, -2, 3};
    short shorts[] = {7};
    // The temporary HeapText lives until the comparison is done, so the text is still valid when
    // it is read.
    EXPECT_STREQ(HeapText(print_array("x", AmiArray{IntArray, 3, ints})).str(), "(x 1 -2 3)");
    EXPECT_STREQ(HeapText(print_array("y", AmiArray{ShortArray, 1, shorts})).str(), "(y 7)");
    // With no elements the result is null and not "(z)", so a caller has to check it before use.
    EXPECT_EQ(print_array("z", AmiArray{IntArray, 0, nullptr}), nullptr);
}

TEST(PrintArrayDeathTest, TypeOutsideArraysStops) {
    int ints[] = {1};
    // Int is a scalar type, so it falls outside the range that the assertion accepts.
    EXPECT_DEATH(print_array("x", AmiArray{Int, 1, ints}),
                 assertion_pattern("IBIS_AMI_tree", "print_array",
                                   "type >= DoubleArray && type <= ShortArray"));
}

TEST(StringCatTest, AllFourCases) {
    EXPECT_EQ(string_cat(nullptr, nullptr), nullptr);
    char *s = string_cat(nullptr, "ab");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "ab");
    // Appending null returns the same pointer, so s remains the one string to free.
    EXPECT_EQ(string_cat(s, nullptr), s);
    // The result must replace s: the call takes over the old string, and the single free at the
    // end releases just the last result.
    s = string_cat(s, "cd");
    EXPECT_STREQ(s, "abcd");
    s = string_cat(s, "");
    EXPECT_STREQ(s, "abcd");
    std::free(s);
}

// FreeTree releases texts and array data at every level and nothing else;
// the sanitizer build reports any double free or leak here.
TEST(FreeTreeTest, ReleasesValuesAtEveryLevel) {
    TreeBuilder builder;
    TreeBuilder::Branch &root = builder.branch("root");
    TreeBuilder::add_string(root, "t", "text");
    TreeBuilder::add_string(root, "null_text", nullptr);
    builder.add_array(root, "empty", DoubleArray);
    // An unknown type must be passed over without treating its value as a pointer.
    TreeBuilder::add(root, "odd", static_cast<NodeType>(42)).value.i = 0;
    TreeBuilder::Branch &a = builder.branch("a");
    TreeBuilder::Branch &b = builder.branch("b");
    TreeBuilder::add_string(b, "deep", "deep text");
    AmiArray *arr = builder.add_array(b, "arr", IntArray);
    arr->data = std::malloc(4 * sizeof(int));
    arr->count = 4;
    TreeBuilder::add_branch(a, b);
    TreeBuilder::add_branch(root, a);
    AmiTree tree = builder.root();
    FreeTree(tree);
    // Without this the builder's destructor would call FreeTree again on the same texts and array
    // data.
    builder.mark_freed();
    // The five are t, null_text, empty, odd and a. Nodes and array records belong to the builder,
    // so they can still be read after FreeTree, with their counts unchanged.
    EXPECT_EQ(tree.count, 5);
    EXPECT_EQ(arr->count, 4);
    FreeTree(AmiTree{"empty", 0, nullptr});
}

TEST(EchoTreeTest, WritesTheTextExactly) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("echo_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path previous = std::filesystem::current_path();
    // EchoTree takes no path and writes to the current directory, so the test moves into one of
    // its own. The process id in the name keeps parallel runs apart.
    std::filesystem::current_path(dir);
    EchoTree("(root(a 1))\nsecond");
    // The second, shorter text must replace the first completely, with nothing left over from it
    // and no newline added.
    EchoTree("short");
    std::ifstream in("orvane_echo_param.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // The old directory is restored before the temporary one is removed, so the process is not
    // left in a deleted directory.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(content.str(), "short");
}

} // namespace

namespace {

// The writer's "" for an empty text reads back as the empty text, and the
// entries after it are read too; writing again gives the same string.
TEST(RoundTripTest, EmptyStringAndWhatFollows) {
    TreeBuilder written;
    TreeBuilder::Branch &root = written.branch("m");
    TreeBuilder::add_string(root, "tag", "");
    TreeBuilder::add_int(root, "a", 5);
    TreeBuilder::add_string(root, "mode", "auto");
    HeapText text(GrowTree(written.root()));
    EXPECT_STREQ(text.str(), "(m(tag \"\")(a 5)(mode \"auto\"))");

    TreeBuilder read;
    TreeBuilder::Branch &back = read.branch("m");
    // Every starting value differs from the written one, so the checks pass only if the reader
    // really stores all three.
    TreeBuilder::add_string(back, "tag", "x");
    TreeBuilder::add_int(back, "a", 0);
    TreeBuilder::add_string(back, "mode", "off");
    AmiTree tree = read.root();
    char *msg = nullptr;
    EXPECT_EQ(ParseTree(text.str(), tree, &msg), 3);
    EXPECT_EQ(msg, nullptr);
    // The empty quotes must replace "x" with an empty text, not leave it or store null.
    EXPECT_STREQ(tree.children[0].value.text, "");
    EXPECT_EQ(tree.children[1].value.i, 5);
    EXPECT_STREQ(tree.children[2].value.text, "auto");
    HeapText again(GrowTree(tree));
    EXPECT_STREQ(again.str(), text.str());
}

} // namespace
