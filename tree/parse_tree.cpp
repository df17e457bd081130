// The reader's driver (ParseTree) and the array element append (AddToArray).
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/ami_assert.h"
#include "../common/scan_number.h"
#include "IBIS_AMI_tree.h"
#include "text_append.h"

#define AMI_UNIT UNIT_IBIS_AMI_TREE

namespace {

constexpr int kPathDepth = 16;
constexpr int kWarnSize = 256;

bool is_array_type(NodeType type) { return type >= DoubleArray && type <= ShortArray; }

size_t element_size(NodeType type) {
    switch (type) {
    case DoubleArray:
        return sizeof(double);
    case LongArray:
        return sizeof(long);
    case IntArray:
        return sizeof(int);
    default:
        return sizeof(short);
    }
}

// Converts a value token into a scalar or text node. Returns 1 when the node
// took a value; any other scan result (0, or EOF when only white space as
// scanf sees it is left) counts as a failed conversion.
int convert_scalar(TreeNode &node, const AmiToken &token) {
    switch (node.type) {
    case Double: {
        double v = 0;
        if (ami::scan_number(token.start, "%lf", &v) != 1)
            return 0;
        node.value.d = v;
        return 1;
    }
    case Long: {
        long v = 0;
        if (ami::scan_number(token.start, "%li", &v) != 1)
            return 0;
        node.value.l = v;
        return 1;
    }
    case Int: {
        int v = 0;
        if (ami::scan_number(token.start, "%i", &v) != 1)
            return 0;
        node.value.i = v;
        return 1;
    }
    case Short: {
        short v = 0;
        if (ami::scan_number(token.start, "%hi", &v) != 1)
            return 0;
        node.value.s = v;
        return 1;
    }
    case Char:
        // "%c" takes the token's first character, white space included.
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

void warn_node(std::string &messages, const char *prefix, const TreeNode &node,
               const char *suffix) {
    messages += prefix;
    messages += node.name ? node.name : "";
    messages += suffix;
}

} // namespace

extern "C" {

AMI_EXPORT int AddToArray(const char *start, int /*length*/, NodeType type,
                          AmiArray *array) noexcept {
    AMI_ASSERT(type >= DoubleArray && type <= ShortArray);
    if (array == nullptr || start == nullptr || array->count < 0 || array->count == INT_MAX)
        return 0;

    union {
        double d;
        long l;
        int i;
        short s;
    } element{};
    const char *format = type == DoubleArray ? "%lf"
                         : type == LongArray ? "%li"
                         : type == IntArray  ? "%i"
                                             : "%hi";
    if (ami::scan_number(start, format, &element) != 1)
        return 0;

    // Grows by one element; realloc keeps a long array's growth linear.
    const size_t size = element_size(type);
    const size_t count = static_cast<size_t>(array->count);
    void *grown = std::realloc(array->count > 0 ? array->data : nullptr, (count + 1) * size);
    if (grown == nullptr)
        return 0;
    std::memcpy(static_cast<char *>(grown) + count * size, &element, size);
    array->data = grown;
    array->count += 1;
    return 1;
}

AMI_EXPORT int ParseTree(const char *params, AmiTree tree, char **msg) noexcept {
    char *unused_message = nullptr;
    if (msg == nullptr)
        msg = &unused_message;
    *msg = nullptr;
    if (params == nullptr || params[0] == '\0')
        return 0;

    // The outermost entry must name the model's root: the pseudo-root's only
    // child is a branch node pointing at the model's tree.
    TreeNode root_node{};
    root_node.name = tree.name;
    root_node.type = Tree;
    root_node.value.tree = &tree;
    AmiTree path[kPathDepth] = {};
    path[0].name = "MotherEarth";
    path[0].count = 1;
    path[0].children = &root_node;

    TokenType previous = WhiteSpace;
    ParserState state = ExpectParen;
    int in_quotes = 0;
    int complete = 0;
    int depth = 0;
    int configured = 0;
    TreeNode *current = nullptr;
    AmiToken token{params, 0};
    char warn[kWarnSize + 1] = {};
    // Collected here and handed out once, so that a string full of warnings
    // costs linear time.
    std::string messages;

    auto flush_warning = [&]() {
        if (warn[0] != '\0') {
            messages += warn;
            messages += '\n';
            std::memset(warn, 0, sizeof warn);
        }
    };

    for (const char *c = params; *c != '\0'; ++c) {
        const TokenType type =
            AmiLexer(c, previous, state, &token, &in_quotes, &complete, warn, kWarnSize);
        previous = type;
        flush_warning();

        if (complete == 1 && type == Text) {
            if (state == ExpectName) {
                current = find_child(path[depth], token);
            } else if ((state == ExpectValue || state == ExpectClose) && current != nullptr) {
                // Every value of an array node is one more element; a scalar or
                // text node takes only the first value after its name.
                const bool array = is_array_type(current->type);
                if (state == ExpectClose && !array)
                    warn_node(messages,
                              "**Warning** Extra white space and text encountered in value for ",
                              *current, ".\n");
                const int result = array ? AddToArray(token.start, token.length, current->type,
                                                      current->value.array)
                                   : state == ExpectValue ? convert_scalar(*current, token)
                                                          : 0;
                configured += result;
                if (result != 1)
                    warn_node(messages, "**Warning** Could not convert value for ", *current,
                              ".\n");
            }
        }

        if (complete == 1 && type == OpenParen && state == ExpectValue && depth <= kPathDepth - 2) {
            AmiTree &entered = path[depth + 1];
            if (current != nullptr && current->type == Tree && current->value.tree != nullptr) {
                entered = *current->value.tree;
            } else {
                // Everything inside a branch the model did not declare is skipped.
                entered.name = "NotMine";
                entered.count = 0;
                entered.children = nullptr;
                if (current != nullptr)
                    warn_node(messages,
                              "**Warning** '(' encountered in parameter string when value for ",
                              *current, " was expected.\n");
            }
        }

        state = AmiParser(type, state, &complete, &depth, warn, kWarnSize);
        flush_warning();
    }

    if (!messages.empty() && msg != &unused_message)
        *msg = string_cat(nullptr, messages.c_str());
    return configured;
}

} // extern "C"
