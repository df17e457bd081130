// The receiver tree and the report tree: declaration, defaults, validation
// and reporting.
#include "rx_parameters.h"

#include <cstdlib>
#include <cstring>

#include "rx_constants.h"

namespace pyx_rx {

namespace {

// Builds two trees from constant leaf tables, lets the parser overwrite the receiver tree with the
// caller's text, replaces values outside their limits and hands the result on as one flat struct;
// later calls write computed codes back into the trees. Leaves are reached by branch and position,
// not by name, so this enum, the leaf tables, the check table and the copying code must stay in
// step. build_trees has to succeed first, then comes read_parameters, then validated; free_trees
// ends the life of the trees and of the strings borrowed from them.
enum Branch { kPreamp = 0, kCdr = 1, kCoeff = 2, kBranches = 3 };

struct Leaf {
    const char *name;
    NodeType type;
    double initial; // Double and Int leaves
};

constexpr Leaf kPreampLeaves[] = {{"offset", Double, 0}, {"cs", Double, 3e-13}};
constexpr Leaf kCdrLeaves[] = {{"phase_out", Int, 150}, {"mode", String, 0}, {"ref", Double, 0}};
// The first six positions equal the leaf names "0" to "5", which lets validated and the report
// functions index them with a loop counter; a leaf inserted before or among them would shift the
// indices used elsewhere.
constexpr Leaf kCoeffLeaves[] = {
    {"0", Int, 8},           {"1", Int, 0},         {"2", Int, 0},
    {"3", Int, 0},           {"4", Int, 0},         {"5", Int, 0},
    {"VGA_mode", String, 0}, {"mode", String, 0},   {"offset_cancel", Int, 0},
    {"Vref", Double, 0.22},  {"Mju", Double, 0.002}};
constexpr Leaf kReportCdr[] = {{"phase_out", Int, 150}};
constexpr Leaf kReportCoeff[] = {{"0", Int, 8}, {"1", Int, 0}, {"2", Int, 0},
                                 {"3", Int, 0}, {"4", Int, 0}, {"5", Int, 0}};

struct BranchLeaves {
    const char *name;
    const Leaf *leaves;
    int count;
};

template <int N> constexpr BranchLeaves branch(const char *name, const Leaf (&leaves)[N]) {
    return {name, leaves, N};
}

constexpr BranchLeaves kReceiverBranches[] = {
    branch("preamp", kPreampLeaves), branch("CDR1", kCdrLeaves), branch("coeff", kCoeffLeaves)};
// Here CDR1 is branch 0 and coeff is branch 1, so the Branch values do not fit this tree;
// report_adapted uses the plain numbers.
constexpr BranchLeaves kReportBranches[] = {branch("CDR1", kReportCdr),
                                            branch("coeff", kReportCoeff)};

const char kRoot[] = "Pyx_Tessaron_Rx";
const char kAuto[] = "auto";

char *heap_text(const char *text) {
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

// One tree: the root's children are Tree nodes whose values are branch
// records with their own children arrays. Every String leaf starts as its
// own heap copy of "auto".
template <int N> bool build_tree(AmiTree &root, const BranchLeaves (&branches)[N]) {
    root.name = kRoot;
    // Zeroed memory matters: if a later step fails, branches not yet reached hold a null tree
    // pointer, which free_branches can pass over.
    root.children = static_cast<TreeNode *>(std::calloc(N, sizeof(TreeNode)));
    if (root.children == nullptr)
        return false;
    root.count = N;
    for (int b = 0; b < N; ++b) {
        TreeNode &node = root.children[b];
        node.name = branches[b].name;
        node.type = Tree;
        AmiTree *sub = static_cast<AmiTree *>(std::calloc(1, sizeof(AmiTree)));
        // Stored before the null test, so the root already owns the record when a later allocation
        // fails.
        node.value.tree = sub;
        if (sub == nullptr)
            return false;
        sub->name = branches[b].name;
        sub->children = static_cast<TreeNode *>(
            std::calloc(static_cast<size_t>(branches[b].count), sizeof(TreeNode)));
        if (sub->children == nullptr)
            return false;
        sub->count = branches[b].count;
        for (int i = 0; i < branches[b].count; ++i) {
            const Leaf &leaf = branches[b].leaves[i];
            TreeNode &value = sub->children[i];
            value.name = leaf.name;
            value.type = leaf.type;
            if (leaf.type == Double)
                value.value.d = leaf.initial;
            else if (leaf.type == Int)
                value.value.i = static_cast<int>(leaf.initial);
            else if ((value.value.text = heap_text(kAuto)) == nullptr)
                return false;
        }
    }
    return true;
}

// Frees each branch's children array and then its record.
void free_branches(AmiTree &root) {
    for (int b = 0; b < root.count && root.children != nullptr; ++b) {
        AmiTree *sub = root.children[b].value.tree;
        if (sub != nullptr)
            std::free(sub->children);
        std::free(sub);
    }
}

// No bounds are checked: the tree must have been built and the indices must fit its tables.
// leaf(rx->params, kCoeff, 9), for instance, is "Vref".
TreeNode &leaf(const AmiTree &root, int branch_index, int leaf_index) {
    return root.children[branch_index].value.tree->children[leaf_index];
}

// ---- validation ----------------------------------------------------------

struct Check {
    Branch branch;
    int leaf;
    // The replacement need not equal the leaf's starting value: preamp "offset" starts at 0, but
    // an input of 0.2 lies above 0.1 and becomes 0.01.
    double lo, hi, replacement; // numeric leaves; ranges include their ends
    // Unused slots are null and are skipped; a String leaf ignores the numbers above and falls
    // back to "auto".
    const char *keywords[5];    // String leaves: the valid keywords
    const char *warning;
};

constexpr Check kChecks[] = {
    {kPreamp, 0, -0.1, 0.1, 0.01, {}, " Invalid preamp_offset\n\n"},
    {kPreamp, 1, 0, 6e-13, 3e-13, {}, " Invalid preamp_cs\n\n"},
    {kCdr, 0, 0, 255, 150, {}, " Invalid CDR1_phase_out\n\n"},
    {kCdr, 1, 0, 0, 0, {"auto", "off", "fixed", "adapt"}, " Invalid CDR1_mode\n\n"},
    {kCdr, 2, -0.0003, 0.0003, 0, {}, " Invalid CDR1_ref\n\n"},
    {kCoeff, 0, 0, kTapLimit[0], 8, {}, " Invalid coeff_tap0\n\n"},
    {kCoeff, 1, 0, kTapLimit[1], 0, {}, " Invalid coeff_tap1\n\n"},
    {kCoeff, 2, -kTapLimit[2], kTapLimit[2], 0, {}, " Invalid coeff_tap2\n\n"},
    {kCoeff, 3, -kTapLimit[3], kTapLimit[3], 0, {}, " Invalid coeff_tap3\n\n"},
    {kCoeff, 4, -kTapLimit[4], kTapLimit[4], 0, {}, " Invalid coeff_tap4\n\n"},
    {kCoeff, 5, -kOffsetLimit, kOffsetLimit, 0, {}, " Invalid coeff_tap5\n\n"},
    {kCoeff, 6, 0, 0, 0, {"fixed", "auto", "adapt"}, " Invalid coeff_VGA_mode\n\n"},
    {kCoeff, 7, 0, 0, 0, {"off", "fixed", "auto", "adapt"}, " Invalid coeff_mode\n\n"},
    {kCoeff, 8, 0, 1, 0, {}, " Invalid coeff_offset_cancel\n\n"},
    {kCoeff, 9, 0.1, 0.5, 0.22, {}, " Invalid coeff_Vref\n\n"},
    {kCoeff, 10, 0.001, 0.1, 0.002, {}, " Invalid coeff_Mju\n\n"},
};

// Keywords compare byte for byte: "Auto" and "on" are not keywords here.
bool valid_keyword(const char *text, const Check &check) {
    for (const char *keyword : check.keywords)
        if (keyword != nullptr && text != nullptr && std::strcmp(text, keyword) == 0)
            return true;
    return false;
}

// Written so that a NaN, which lies in no range, fails.
bool in_range(double v, const Check &check) { return v >= check.lo && v <= check.hi; }

// Checks one leaf; an invalid value is replaced. Returns false when it was.
bool check_leaf(TreeNode &node, const Check &check) {
    switch (node.type) {
    case Double:
        if (in_range(node.value.d, check))
            return true;
        node.value.d = check.replacement;
        return false;
    case Int:
        if (in_range(node.value.i, check))
            return true;
        node.value.i = static_cast<int>(check.replacement);
        return false;
    default: {
        if (valid_keyword(node.value.text, check))
            return true;
        // The new copy is made before the old text is freed, so the leaf is not left pointing at
        // freed memory; if the copy fails, the old text stays and the warning is still drawn.
        char *replacement = heap_text(kAuto);
        if (replacement != nullptr) {
            std::free(node.value.text);
            node.value.text = replacement;
        }
        return false;
    }
    }
}

} // namespace

// The second tree is not started when the first fails; its fields then keep the zeros that
// new_record gave them.
bool build_trees(RxModel *rx) {
    return build_tree(rx->params, kReceiverBranches) && build_tree(rx->params_out, kReportBranches);
}

void read_parameters(RxModel *rx, const char *parameters_in, ami::MessageScratch &scratch) {
    rx->message = nullptr;
    int configured = 0;
    if (parameters_in != nullptr)
        configured = ParseTree(parameters_in, rx->params, &rx->message);
    scratch.configured(&rx->message, configured);
    for (const Check &check : kChecks) {
        if (check_leaf(leaf(rx->params, check.branch, check.leaf), check))
            continue;
        WarnPrt(scratch.text, ami::kMessageSize, check.warning);
        scratch.flush(&rx->message);
    }
}

// Copies the numbers but borrows the strings: cdr_mode, vga_mode and coeff_mode point into the
// tree and die with it in free_trees. Call it after read_parameters, since nothing is checked
// here, and before report_settled, which overwrites several of the same leaves.
Parameters validated(const RxModel *rx) {
    const AmiTree &t = rx->params;
    Parameters p{};
    p.offset = leaf(t, kPreamp, 0).value.d;
    p.cs = leaf(t, kPreamp, 1).value.d;
    p.phase_out = leaf(t, kCdr, 0).value.i;
    p.cdr_mode = leaf(t, kCdr, 1).value.text;
    p.ref = leaf(t, kCdr, 2).value.d;
    for (int k = 0; k < 6; ++k)
        p.code[k] = leaf(t, kCoeff, k).value.i;
    p.vga_mode = leaf(t, kCoeff, 6).value.text;
    p.coeff_mode = leaf(t, kCoeff, 7).value.text;
    p.offset_cancel = leaf(t, kCoeff, 8).value.i;
    p.vref = leaf(t, kCoeff, 9).value.d;
    p.mju = leaf(t, kCoeff, 10).value.d;
    return p;
}

void report_settled(RxModel *rx, int phase_out, int setting, const int taps[4], int offset_code) {
    leaf(rx->params, kCdr, 0).value.i = phase_out;
    leaf(rx->params, kCoeff, 0).value.i = setting;
    // Shifted by one because leaf "0" holds the setting: taps[0] goes to leaf "1" and taps[3] to
    // leaf "4".
    for (int k = 0; k < 4; ++k)
        leaf(rx->params, kCoeff, k + 1).value.i = taps[k];
    leaf(rx->params, kCoeff, 5).value.i = offset_code;
}

// leaves[0] is the phase code, and leaves[1] to leaves[6] land in coeff "0" to "5"; the values are
// stored unchecked.
void report_adapted(RxModel *rx, const int leaves[7]) {
    leaf(rx->params_out, 0, 0).value.i = leaves[0];
    for (int k = 0; k < 6; ++k)
        leaf(rx->params_out, 1, k).value.i = leaves[k + 1];
}

void free_trees(RxModel *rx) {
    // The order runs from the inside out: FreeTree gets the trees still linked, free_branches
    // reads the root's children to find the records, and only then can the root's own arrays go.
    FreeTree(rx->params);
    FreeTree(rx->params_out);
    free_branches(rx->params);
    free_branches(rx->params_out);
    std::free(rx->params.children);
    std::free(rx->params_out.children);
    rx->params = AmiTree{};
    rx->params_out = AmiTree{};
}

} // namespace pyx_rx
