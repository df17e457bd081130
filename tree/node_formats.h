// One table of what each node type is made of: the scanf conversion the
// reader uses, the printf conversion the writer uses, and the size of one
// value (of one element, for the array types).
#ifndef AMI_TREE_NODE_FORMATS_H
#define AMI_TREE_NODE_FORMATS_H

#include <cstddef>
#include <iterator>
#include <string>

#include "IBIS_AMI_tree.h"

namespace ami {

struct NodeFormat {
    const char *scan;  // null: not scanned as a number or character
    const char *print; // null: not printed as a number or character
    std::size_t size;
};

inline constexpr NodeFormat kNodeFormats[] = {
    {"%lf", "%g", sizeof(double)},         // Double
    {"%li", "%ld", sizeof(long)},          // Long
    {"%i", "%d", sizeof(int)},             // Int
    {"%hi", "%hd", sizeof(short)},         // Short
    {"%c", "%c", sizeof(char)},            // Char
    {"%lf", "%g", sizeof(double)},         // DoubleArray
    {"%li", "%ld", sizeof(long)},          // LongArray
    {"%i", "%d", sizeof(int)},             // IntArray
    {"%hi", "%hd", sizeof(short)},         // ShortArray
    {nullptr, nullptr, sizeof(char *)},    // String
    {nullptr, nullptr, sizeof(AmiTree *)}, // Tree
};
static_assert(std::size(kNodeFormats) == Tree + 1, "one entry per node type");

constexpr bool is_array_type(NodeType type) { return type >= DoubleArray && type <= ShortArray; }

// The scalar type of an array type's elements (Double for DoubleArray, ...).
constexpr NodeType element_type(NodeType array) {
    return static_cast<NodeType>(array - DoubleArray + Double);
}
static_assert(element_type(ShortArray) == Short && element_type(DoubleArray) == Double);
static_assert(kNodeFormats[DoubleArray].size == kNodeFormats[Double].size &&
              kNodeFormats[LongArray].size == kNodeFormats[Long].size &&
              kNodeFormats[IntArray].size == kNodeFormats[Int].size &&
              kNodeFormats[ShortArray].size == kNodeFormats[Short].size);

// Scans one number of a numeric scalar type (Double, Long, Int, Short) from
// text into value (kNodeFormats[type].size bytes). Returns what sscanf gives.
int scan_value(const char *text, NodeType type, void *value);

// Appends value (of a scalar type, Double to Char) to out, a std::string
// or a StackText.
template <typename Text> void print_value(Text &out, NodeType type, const void *value);

} // namespace ami

#endif
