// The receiver's report text after each block, made cheaply: the tree
// writer's text for a tree of branches and integer leaves written directly,
// and the last text kept, so that a block after which no reported value
// changed (most of them: the codes move once per 64 bits at most) costs a
// copy. The text is the tree writer's, character for character.
#ifndef PYX_TESSARON_RX_REPORT_TEXT_H
#define PYX_TESSARON_RX_REPORT_TEXT_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "../../tree/IBIS_AMI_tree.h"

namespace pyx_rx {

// What the report says: the phase code, the six codes as reported and the
// two counts.
struct ReportValues {
    int leaves[7];
    long long dropped, replaced;
};

struct ReportCache {
    static constexpr size_t kRoom = 256;
    bool valid;
    ReportValues values;
    size_t length;
    char text[kRoom];
};

namespace report_detail {

// Appends to a buffer of fixed room; `ok` turns false when it runs out.
struct Writer {
    char *at, *end;
    bool ok = true;
    void put(char c) {
        if (at < end)
            *at++ = c;
        else
            ok = false;
    }
    void put(const char *s) {
        for (; s != nullptr && *s != '\0'; ++s)
            put(*s);
    }
    void put(int v) { // as "%d" writes it
        char digits[12];
        long long u = v < 0 ? -static_cast<long long>(v) : v;
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0)
            put('-');
        while (n > 0)
            put(digits[--n]);
    }
};

// The tree writer's text for a tree of branches and integer leaves; false
// for a tree holding any other kind of node, or too long for the room.
inline bool write_tree(Writer &w, const AmiTree &tree) {
    w.put('(');
    w.put(tree.name);
    for (int i = 0; i < tree.count && tree.children != nullptr; ++i) {
        const TreeNode &node = tree.children[i];
        if (node.type == Int) {
            w.put('(');
            w.put(node.name);
            w.put(' ');
            w.put(node.value.i);
            w.put(')');
        } else if (node.type == Tree) {
            if (node.value.tree != nullptr && !write_tree(w, *node.value.tree))
                return false;
        } else {
            return false;
        }
    }
    w.put(')');
    return w.ok;
}

inline bool same(const ReportValues &a, const ReportValues &b) {
    for (int k = 0; k < 7; ++k)
        if (a.leaves[k] != b.leaves[k])
            return false;
    return a.dropped == b.dropped && a.replaced == b.replaced;
}

inline char *heap_copy(const char *text, size_t length) {
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace report_detail

// The heap copy of the report for `values`, whose leaves the tree already
// holds; `counts` appends the counts to a heap text (which it may replace)
// as AMI_GetWave reports them. Null when memory runs out.
inline char *report_text(const AmiTree &tree, const ReportValues &values, ReportCache &cache,
                         char *(*counts)(char *, long long, long long)) {
    using namespace report_detail;
    if (cache.valid && same(cache.values, values))
        return heap_copy(cache.text, cache.length);
    char buffer[ReportCache::kRoom];
    Writer w{buffer, buffer + sizeof buffer - 1};
    char *text = nullptr;
    if (write_tree(w, tree)) {
        *w.at = '\0';
        text = heap_copy(buffer, static_cast<size_t>(w.at - buffer));
    } else {
        text = GrowTree(tree);
    }
    text = counts(text, values.dropped, values.replaced);
    cache.valid = false;
    if (text != nullptr) {
        const size_t length = std::strlen(text);
        if (length < ReportCache::kRoom) {
            std::memcpy(cache.text, text, length + 1);
            cache.length = length;
            cache.values = values;
            cache.valid = true;
        }
    }
    return text;
}

} // namespace pyx_rx

#endif
