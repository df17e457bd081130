// The reader's driver (ParseTree) and the array element append (AddToArray).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/ami_assert.h"
#include "IBIS_AMI_tree.h"
#include "node_formats.h"
#include "text_append.h"
#include "token_loop.h"

#define AMI_UNIT UNIT_IBIS_AMI_TREE

namespace {

// The most text of warnings the reader keeps.
constexpr size_t kMaxMessageText = 256 * 1024;

// The pseudo-root, the root and every level the parser follows.
constexpr int kPathDepth = ami::kMaxNesting + 1;

// Converts a value token into a scalar or text node. Returns 1 when the node
// took a value; any other scan result (0, or EOF when only white space as
// scanf sees it is left) counts as a failed conversion.
int convert_scalar(TreeNode &node, const AmiToken &token) {
    switch (node.type) {
    case Double:
    case Long:
    case Int:
    case Short:
        return ami::scan_value(token.start, node.type, &node.value) == 1 ? 1 : 0;
    case Char:
        // "%c" takes the token's first character, white space included; an
        // empty value has none.
        if (token.length == 0)
            return 0;
        node.value.c = *token.start;
        return 1;
    case String: {
        char *text = ami::heap_copy(token.start, static_cast<size_t>(token.length));
        std::free(node.value.text);
        node.value.text = text;
        return 1;
    }
    default:
        return 0;
    }
}

TreeNode *find_child(const AmiTree &branch, const AmiToken &token) {
    if (branch.children == nullptr)
        return nullptr;
    const size_t length = static_cast<size_t>(token.length);
    for (int i = 0; i < branch.count; ++i) {
        TreeNode &node = branch.children[i];
        if (node.name != nullptr && std::strncmp(node.name, token.start, length) == 0 &&
            node.name[length] == '\0')
            return &node;
    }
    return nullptr;
}

// Walks the token steps into the tree: names select nodes of the branch in
// hand, values configure them, a '(' after a name enters its branch.
class TreeReader {
  public:
    explicit TreeReader(AmiTree &tree) {
        // The outermost entry must name the model's root: the pseudo-root's
        // only child is a branch node pointing at the model's tree.
        root_node_.name = tree.name;
        root_node_.type = Tree;
        root_node_.value.tree = &tree;
        path_[0].name = "MotherEarth";
        path_[0].count = 1;
        path_[0].children = &root_node_;
    }

    void warning(const char *text) {
        if (!room_for_one_more())
            return;
        messages_ += text;
        messages_ += '\n';
    }

    void token(const ami::TokenStep &step) {
        if (!step.complete)
            return;
        if (step.type == Text && step.before == ExpectName)
            current_ = find_child(path_[step.depth_before], step.token);
        else if (step.type == Text && (step.before == ExpectValue || step.before == ExpectClose))
            take_value(step);
        else if (step.type == OpenParen && step.before == ExpectValue &&
                 step.depth_before <= kPathDepth - 2)
            enter_branch(path_[step.depth_before + 1]);
    }

    void parsed(const ami::TokenStep &) {}

    int configured() const { return configured_; }
    // The warnings, and a closing line for those left out.
    std::string messages() const {
        if (left_out_ == 0)
            return messages_;
        char line[128];
        std::snprintf(line, sizeof line, "**Warning** %ld more warnings were left out.\n",
                      left_out_);
        return messages_ + line;
    }

  private:
    // Every value of an array node is one more element; a scalar or text
    // node takes only the first value after its name.
    void take_value(const ami::TokenStep &step) {
        if (current_ == nullptr)
            return;
        const bool array = ami::is_array_type(current_->type);
        if (step.before == ExpectClose && !array)
            warn_node("**Warning** Extra white space and text encountered in value for ", ".\n");
        const int result = array ? AddToArray(step.token.start, step.token.length, current_->type,
                                              current_->value.array)
                           : step.before == ExpectValue ? convert_scalar(*current_, step.token)
                                                        : 0;
        configured_ += result;
        if (result != 1)
            warn_node("**Warning** Could not convert value for ", ".\n");
    }

    void enter_branch(AmiTree &entered) {
        if (current_ != nullptr && current_->type == Tree && current_->value.tree != nullptr) {
            entered = *current_->value.tree;
            return;
        }
        // Everything inside a branch the model did not declare is skipped.
        entered.name = "NotMine";
        entered.count = 0;
        entered.children = nullptr;
        if (current_ != nullptr)
            warn_node("**Warning** '(' encountered in parameter string when value for ",
                      " was expected.\n");
    }

    // Past kMaxMessageText the warnings are counted, not stored: a hostile
    // string of megabytes would otherwise grow the message to gigabytes.
    bool room_for_one_more() {
        if (messages_.size() < kMaxMessageText)
            return true;
        ++left_out_;
        return false;
    }

    void warn_node(const char *prefix, const char *suffix) {
        if (!room_for_one_more())
            return;
        messages_ += prefix;
        messages_ += current_->name ? current_->name : "";
        messages_ += suffix;
    }

    TreeNode root_node_{};
    AmiTree path_[kPathDepth] = {};
    TreeNode *current_ = nullptr;
    int configured_ = 0;
    // Collected here and handed out once, so that a string full of warnings
    // costs linear time.
    std::string messages_;
    long left_out_ = 0;
};

} // namespace

extern "C" {

AMI_EXPORT int AddToArray(const char *start, int /*length*/, NodeType type,
                          AmiArray *array) noexcept {
    AMI_ASSERT(type >= DoubleArray && type <= ShortArray);
    if (array == nullptr || start == nullptr || array->count < 0 || array->count == INT_MAX)
        return 0;
    const NodeType element = ami::element_type(type);
    union {
        double d;
        long l;
        int i;
        short s;
    } value{};
    if (ami::scan_value(start, element, &value) != 1)
        return 0;

    // Grows by one element; realloc keeps a long array's growth linear.
    const size_t size = ami::kNodeFormats[type].size;
    const size_t count = static_cast<size_t>(array->count);
    void *grown = std::realloc(array->count > 0 ? array->data : nullptr, (count + 1) * size);
    if (grown == nullptr)
        return 0;
    std::memcpy(static_cast<char *>(grown) + count * size, &value, size);
    array->data = grown;
    array->count += 1;
    return 1;
}

AMI_EXPORT int ParseTree(const char *params, AmiTree tree, char **msg) noexcept {
    if (msg != nullptr)
        *msg = nullptr;
    if (params == nullptr || params[0] == '\0')
        return 0;
    TreeReader reader(tree);
    try {
        ami::read_tokens(params, reader);
    } catch (...) {
        // Out of memory for the warnings: what was configured stays, and
        // the warnings collected so far are handed out.
    }
    try {
        const std::string messages = reader.messages();
        if (!messages.empty() && msg != nullptr)
            *msg = string_cat(nullptr, messages.c_str());
    } catch (...) {
        // No memory for the message: the values configured are kept.
    }
    return reader.configured();
}

} // extern "C"
