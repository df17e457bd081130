// Fuzz target: the parameter reader on a tree with every node type, nested
// to the reader's deepest level, and the writer's round trip (write, read
// back into a fresh tree, write again: the same text).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tree/IBIS_AMI_tree.h"

namespace {

// A tree of every type: scalars, arrays and a String in each branch, a chain
// of branches 15 deep. Owns its node arrays, branch records and arrays.
class FuzzTree {
  public:
    FuzzTree() {
        branches_.resize(15);
        for (size_t level = 0; level < branches_.size(); ++level) {
            std::vector<TreeNode> &nodes = nodes_[level];
            add(nodes, "d", Double);
            add(nodes, "l", Long);
            add(nodes, "i", Int);
            add(nodes, "s", Short);
            add(nodes, "c", Char).value.c = 'a';
            for (NodeType t : {DoubleArray, LongArray, IntArray, ShortArray}) {
                arrays_.push_back(AmiArray{t, 0, nullptr});
                add(nodes, array_names[t - DoubleArray], t).value.array = &arrays_.back();
            }
            add(nodes, "t", String).value.text = strdup("auto");
        }
        for (size_t level = branches_.size(); level-- > 0;) {
            std::vector<TreeNode> &nodes = nodes_[level];
            if (level + 1 < branches_.size())
                add(nodes, names_[level + 1].c_str(), Tree).value.tree = &branches_[level + 1];
            branches_[level].name = names_[level].c_str();
            branches_[level].count = static_cast<int>(nodes.size());
            branches_[level].children = nodes.data();
        }
    }
    ~FuzzTree() {
        FreeTree(root());
        for (AmiArray &a : arrays_)
            a.data = nullptr;
    }
    FuzzTree(const FuzzTree &) = delete;
    FuzzTree &operator=(const FuzzTree &) = delete;

    AmiTree root() const { return branches_[0]; }

    // The writer's formats give back what they print except for a Char that
    // is a delimiter, white space, a quote or NUL ("%c" writes it bare), a
    // subnormal double (six digits of "%g" exceed its precision) and a text
    // holding a quote: there the round trip promises nothing.
    bool round_trip_defined() const {
        for (const auto &nodes : nodes_)
            for (const TreeNode &n : nodes) {
                if (n.type == Char && !printable(n.value.c))
                    return false;
                if (n.type == Double && subnormal(n.value.d))
                    return false;
                // An ignored quote inside an unquoted value stays in its
                // window; the writer's quotes cannot carry it back.
                if (n.type == String && n.value.text != nullptr &&
                    std::strchr(n.value.text, '"') != nullptr)
                    return false;
                if (n.type == DoubleArray)
                    for (int k = 0; k < n.value.array->count; ++k)
                        if (subnormal(static_cast<const double *>(n.value.array->data)[k]))
                            return false;
            }
        return true;
    }

  private:
    static bool subnormal(double d) { return d != 0 && std::fabs(d) < 2.2250738585072014e-308; }
    static bool printable(char c) {
        return c > ' ' && c < 127 && c != '(' && c != ')' && c != '"' && c != '|';
    }
    TreeNode &add(std::vector<TreeNode> &nodes, const char *name, NodeType type) {
        TreeNode n{};
        n.name = name;
        n.type = type;
        nodes.push_back(n);
        return nodes.back();
    }
    static constexpr const char *array_names[4] = {"da", "la", "ia", "sa"};
    std::vector<AmiTree> branches_;
    std::vector<TreeNode> nodes_[15];
    std::deque<AmiArray> arrays_;
    std::string names_[15] = {"m",  "b1", "b2",  "b3",  "b4",  "b5",  "b6", "b7",
                              "b8", "b9", "b10", "b11", "b12", "b13", "b14"};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    FuzzTree tree;
    char *msg = nullptr;
    ParseTree(text.c_str(), tree.root(), &msg);
    std::free(msg);
    char *first = GrowTree(tree.root());
    if (first == nullptr)
        return 0;
    if (tree.round_trip_defined()) {
        FuzzTree fresh;
        char *ignored = nullptr;
        ParseTree(first, fresh.root(), &ignored);
        std::free(ignored);
        char *second = GrowTree(fresh.root());
        if (second == nullptr || std::strcmp(first, second) != 0)
            std::abort(); // the writer's text did not read back as itself
        std::free(second);
    }
    std::free(first);
    return 0;
}
