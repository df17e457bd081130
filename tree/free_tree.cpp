// Release of the values a parameter tree owns.
#include <cstdlib>

#include "IBIS_AMI_tree.h"

// Walks the branch's children and frees array data and string texts, calling itself for
// sub-branches. Pointers keep their old values, so a second call on the same tree would free the
// same blocks twice.
extern "C" AMI_EXPORT void FreeTree(AmiTree tree) noexcept {
    for (int i = 0; i < tree.count && tree.children != nullptr; ++i) {
        const TreeNode &node = tree.children[i];
        switch (node.type) {
        case DoubleArray:
        case LongArray:
        case IntArray:
        case ShortArray:
            if (node.value.array != nullptr)
                std::free(node.value.array->data);
            break;
        case String:
            // A null text needs no check, as free ignores it.
            std::free(node.value.text);
            break;
        case Tree:
            if (node.value.tree != nullptr)
                FreeTree(*node.value.tree);
            break;
        default:
            break;
        }
    }
}
