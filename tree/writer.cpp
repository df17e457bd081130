// The parameter string writer: string_cat, GrowTree and print_array.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../common/ami_assert.h"
#include "IBIS_AMI_tree.h"
#include "node_formats.h"
#include "text_append.h"

// Turns parameter trees and arrays back into parenthesised text and joins C strings. Both writers
// build their text in a StackText through the append functions, which recurse for nested trees,
// and heap_text then makes the one malloc'd copy that the caller receives. The exported functions
// turn exceptions into null.
#define AMI_UNIT UNIT_IBIS_AMI_TREE

namespace ami {

// Takes an explicit length because StackText's data has no terminator while it sits on the stack;
// the terminator is added here.
char *heap_copy(const char *text, size_t length) {
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

} // namespace ami

namespace {

const char *name_or_empty(const char *name) { return name ? name : ""; }

} // namespace

extern "C" {

// Takes ownership of s, which must be null or come from malloc: after a successful join the old
// pointer is freed, so callers must carry on with the returned one. A null text, or a failed
// allocation for the join, returns s unchanged and still owned by the caller.
AMI_EXPORT char *string_cat(char *s, const char *text) noexcept {
    if (text == nullptr)
        return s;
    const size_t text_length = std::strlen(text);
    if (s == nullptr)
        return ami::heap_copy(text, text_length);
    const size_t s_length = std::strlen(s);
    char *joined = static_cast<char *>(std::malloc(s_length + text_length + 1));
    if (joined == nullptr)
        return s;
    std::memcpy(joined, s, s_length);
    std::memcpy(joined + s_length, text, text_length + 1);
    // Freed only after both copies, so text may point into s itself.
    std::free(s);
    return joined;
}

} // extern "C"

namespace {

// The writers append to one text on the stack (a string beyond it), so
// that a tree's text costs one allocation: its heap copy.
using Text = ami::StackText;

// Null data writes nothing at all, while a count of 0 with data still writes the name and an empty
// list, "(name )".
void append_array(Text &out, const char *name, AmiArray array) {
    const NodeType type = array.type;
    if (array.data == nullptr)
        return;
    ami::append_format(out, "(%s ", name_or_empty(name));
    for (int i = 0; i < array.count; ++i) {
        if (i > 0)
            out += ' ';
        // The offset is in bytes: with 8-byte elements, element 2 starts at byte 16.
        ami::print_value(out, ami::element_type(type),
                         static_cast<const char *>(array.data) +
                             static_cast<size_t>(i) * ami::kNodeFormats[type].size);
    }
    out += ')';
}

// Writes children in order with no space before them, as in "(root(a 1)(b 2))". A null children
// pointer ends the loop at once, whatever the count.
void append_tree(Text &out, AmiTree tree) {
    out += '(';
    out += name_or_empty(tree.name);
    for (int i = 0; i < tree.count && tree.children != nullptr; ++i) {
        const TreeNode &node = tree.children[i];
        const char *name = name_or_empty(node.name);
        switch (node.type) {
        case Double:
        case Long:
        case Int:
        case Short:
        case Char:
            ami::append_format(out, "(%s ", name);
            ami::print_value(out, node.type, &node.value);
            out += ')';
            break;
        case DoubleArray:
        case LongArray:
        case IntArray:
        case ShortArray:
            // A null array drops the whole node, name included. Otherwise the element type comes
            // from the array's own type field, not from node.type.
            if (node.value.array != nullptr)
                append_array(out, node.name, *node.value.array);
            break;
        case String:
            ami::append_format(out, "(%s ", name);
            out += '"';
            // Unlike a null array or subtree, null text keeps its node and is written as an empty
            // pair of quotes.
            if (node.value.text != nullptr)
                out += node.value.text;
            out += "\")";
            break;
        case Tree:
            if (node.value.tree != nullptr)
                append_tree(out, *node.value.tree);
            break;
        default:
            break;
        }
    }
    out += ')';
}

// `write`'s text, copied out once.
template <typename Write> char *heap_text(Write write) {
    Text out;
    write(out);
    return ami::heap_copy(out.data(), out.size());
}

char *print_array_text(const char *name, AmiArray array) {
    // Returns before heap_text, which would otherwise hand back an allocated empty string instead
    // of null.
    if (array.data == nullptr)
        return nullptr;
    return heap_text([&](Text &out) { append_array(out, name, array); });
}

char *grow_tree_text(AmiTree tree) {
    return heap_text([&](Text &out) { append_tree(out, tree); });
}

} // namespace

// The writers build their text in a std::string; an allocation that fails
// there gives null instead of an exception across the C boundary.
extern "C" {

// Null can mean an empty array, null data or a failed allocation; any other result is released
// with free().
AMI_EXPORT char *print_array(const char *name, AmiArray array) noexcept {
    if (array.count <= 0)
        return nullptr;
    const NodeType type = array.type;
    // Checked after the count, so an empty array returns null whatever its type. The type later
    // indexes kNodeFormats, and the range test relies on the array types being contiguous in
    // NodeType.
    AMI_ASSERT(type >= DoubleArray && type <= ShortArray);
    try {
        return print_array_text(name, array);
    } catch (...) {
        return nullptr;
    }
}

AMI_EXPORT char *GrowTree(AmiTree tree) noexcept {
    try {
        // The catch is needed because an exception leaving a noexcept function would terminate the
        // process.
        return grow_tree_text(tree);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
