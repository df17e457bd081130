// The parameter string writer: string_cat, GrowTree and print_array.
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/ami_assert.h"
#include "IBIS_AMI_tree.h"
#include "text_append.h"

#define AMI_UNIT UNIT_IBIS_AMI_TREE

namespace ami {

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

void append_element(std::string &out, NodeType type, const void *data, int index) {
    switch (type) {
    case DoubleArray:
        ami::append_format(out, "%g", static_cast<const double *>(data)[index]);
        break;
    case LongArray:
        ami::append_format(out, "%ld", static_cast<const long *>(data)[index]);
        break;
    case IntArray:
        ami::append_format(out, "%d", static_cast<const int *>(data)[index]);
        break;
    default:
        ami::append_format(out, "%hd", static_cast<const short *>(data)[index]);
        break;
    }
}

} // namespace

extern "C" {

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
    std::free(s);
    return joined;
}

AMI_EXPORT char *print_array(const char *name, AmiArray array) noexcept {
    if (array.count <= 0)
        return nullptr;
    const NodeType type = array.type;
    AMI_ASSERT(type >= DoubleArray && type <= ShortArray);
    if (array.data == nullptr)
        return nullptr;
    std::string out;
    ami::append_format(out, "(%s ", name_or_empty(name));
    for (int i = 0; i < array.count; ++i) {
        if (i > 0)
            out += ' ';
        append_element(out, type, array.data, i);
    }
    out += ')';
    return ami::heap_copy(out.data(), out.size());
}

AMI_EXPORT char *GrowTree(AmiTree tree) noexcept {
    std::string out = "(";
    out += name_or_empty(tree.name);
    for (int i = 0; i < tree.count && tree.children != nullptr; ++i) {
        const TreeNode &node = tree.children[i];
        const char *name = name_or_empty(node.name);
        switch (node.type) {
        case Double:
            ami::append_format(out, "(%s %g)", name, node.value.d);
            break;
        case Long:
            ami::append_format(out, "(%s %ld)", name, node.value.l);
            break;
        case Int:
            ami::append_format(out, "(%s %d)", name, node.value.i);
            break;
        case Short:
            ami::append_format(out, "(%s %hd)", name, node.value.s);
            break;
        case Char:
            ami::append_format(out, "(%s %c)", name, node.value.c);
            break;
        case DoubleArray:
        case LongArray:
        case IntArray:
        case ShortArray:
            if (node.value.array != nullptr) {
                char *entry = print_array(node.name, *node.value.array);
                if (entry != nullptr)
                    out += entry;
                std::free(entry);
            }
            break;
        case String:
            ami::append_format(out, "(%s ", name);
            out += '"';
            if (node.value.text != nullptr)
                out += node.value.text;
            out += "\")";
            break;
        case Tree:
            if (node.value.tree != nullptr) {
                char *entry = GrowTree(*node.value.tree);
                if (entry != nullptr)
                    out += entry;
                std::free(entry);
            }
            break;
        default:
            break;
        }
    }
    out += ')';
    return ami::heap_copy(out.data(), out.size());
}

} // extern "C"
