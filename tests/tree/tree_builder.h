// Builds parameter trees for tests the way a model declares them: node
// arrays and branch records owned here, values owned by the tree.
#ifndef AMI_TESTS_TREE_BUILDER_H
#define AMI_TESTS_TREE_BUILDER_H

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "tree/IBIS_AMI_tree.h"

class TreeBuilder {
  public:
    // A branch under construction; nodes are appended with the add functions.
    struct Branch {
        AmiTree tree{};
        std::vector<TreeNode> nodes;
    };

    TreeBuilder() = default;
    TreeBuilder(const TreeBuilder &) = delete;
    TreeBuilder &operator=(const TreeBuilder &) = delete;
    ~TreeBuilder() {
        if (!freed_)
            FreeTree(root());
    }

    Branch &branch(const char *name) {
        branches_.emplace_back();
        branches_.back().tree.name = name;
        return branches_.back();
    }

    static TreeNode &add(Branch &b, const char *name, NodeType type) {
        TreeNode node{};
        node.name = name;
        node.type = type;
        b.nodes.push_back(node);
        return b.nodes.back();
    }
    static void add_int(Branch &b, const char *name, int v) { add(b, name, Int).value.i = v; }
    static void add_double(Branch &b, const char *name, double v) {
        add(b, name, Double).value.d = v;
    }
    static void add_string(Branch &b, const char *name, const char *v) {
        add(b, name, String).value.text = v ? strdup(v) : nullptr;
    }
    AmiArray *add_array(Branch &b, const char *name, NodeType type) {
        arrays_.emplace_back();
        arrays_.back().type = type;
        add(b, name, type).value.array = &arrays_.back();
        return &arrays_.back();
    }
    // Points a Tree node of parent at child's finished record.
    static void add_branch(Branch &parent, Branch &child) {
        add(parent, child.tree.name, Tree).value.tree = &child.tree;
    }

    // Fixes every branch's count and children; call after all nodes are added.
    AmiTree root() {
        for (Branch &b : branches_) {
            b.tree.count = static_cast<int>(b.nodes.size());
            b.tree.children = b.nodes.empty() ? nullptr : b.nodes.data();
        }
        return branches_.front().tree;
    }

    void mark_freed() { freed_ = true; }

  private:
    std::deque<Branch> branches_;
    std::deque<AmiArray> arrays_;
    bool freed_ = false;
};

// The transmitter's tree with its defaults.
inline TreeBuilder::Branch &make_tx_tree(TreeBuilder &builder) {
    TreeBuilder::Branch &root = builder.branch("Pyx_Tessaron_Tx");
    TreeBuilder::add_int(root, "Tx_Amp", 32);
    TreeBuilder::add_int(root, "Tx_Pre_Tap_Ctrl", 0);
    TreeBuilder::add_int(root, "Tx_Post_Tap_Ctrl", 0);
    TreeBuilder::add_int(root, "Process", 0);
    return root;
}

// Takes ownership of a heap string from the library and frees it.
struct HeapText {
    char *text = nullptr;
    HeapText() = default;
    explicit HeapText(char *t) : text(t) {}
    HeapText(const HeapText &) = delete;
    HeapText &operator=(const HeapText &) = delete;
    ~HeapText() { std::free(text); }
    const char *str() const { return text ? text : "<null>"; }
};

#endif
