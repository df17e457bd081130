// The receiver's report text after each block, made cheaply: the tree
// writer's text for a tree of branches and integer leaves written directly,
// and a private copy of the last text kept, so that after a block in which
// no reported value changed (most of them: the codes move once per 64 bits
// at most) the text handed out last is handed out again, with no allocation.
// The text is the tree writer's, character for character.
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
    void put(int v) { put(static_cast<long long>(v)); }
    void put(long long v) { // as "%lld" writes it
        char digits[20];
        unsigned long long u =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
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

// The counts AMI_GetWave appends inside the root's closing parenthesis,
// from the first lost edge and the first replaced sample on.
inline void write_counts(Writer &w, long long dropped, long long replaced) {
    if (dropped > 0) {
        w.put("(clock_times_dropped ");
        w.put(dropped);
        w.put(')');
    }
    if (replaced > 0) {
        w.put("(nonfinite_samples_replaced ");
        w.put(replaced);
        w.put(')');
    }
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

// The report for `values`, whose leaves the tree already holds, in place of
// `last`, the text handed out after the previous block (the host may hold it
// until this call). When nothing reported changed and the host left `last`
// as it was, `last` itself; otherwise a fresh heap text, `last` freed.
// `counts` appends the counts to a heap text (which it may replace) as
// AMI_GetWave reports them. Null when memory runs out.
inline char *report_text(const AmiTree &tree, const ReportValues &values, ReportCache &cache,
                         char *(*counts)(char *, long long, long long), char *last) {
    using namespace report_detail;
    if (cache.valid && same(cache.values, values)) {
        // The cache is valid only for a text `last` of this length, so the
        // comparison stays inside it whatever the host wrote.
        if (last != nullptr && std::memcmp(last, cache.text, cache.length + 1) == 0)
            return last;
        std::free(last);
        return heap_copy(cache.text, cache.length);
    }
    std::free(last);
    char buffer[ReportCache::kRoom];
    Writer w{buffer, buffer + sizeof buffer - 1};
    char *text = nullptr;
    bool written = write_tree(w, tree);
    if (written) {
        --w.at; // the root's ')' comes after the counts
        write_counts(w, values.dropped, values.replaced);
        w.put(')');
        written = w.ok;
    }
    if (written) {
        *w.at = '\0';
        text = heap_copy(buffer, static_cast<size_t>(w.at - buffer));
    } else {
        text = counts(GrowTree(tree), values.dropped, values.replaced);
    }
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
