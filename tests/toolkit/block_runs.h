// A block's samples fed in calls of varying sizes, as hosts do: into a
// second array, or in place.
#ifndef AMI_TESTS_BLOCK_RUNS_H
#define AMI_TESTS_BLOCK_RUNS_H

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

// apply(in, n, out) over x in calls whose sizes cycle through `sizes`;
// returns what came out.
template <typename Apply>
std::vector<double> run_in_blocks(const std::vector<double> &x, std::initializer_list<int> sizes,
                                  bool in_place, Apply apply) {
    std::vector<double> wave = x, out(x.size());
    const int *size = sizes.begin();
    for (size_t at = 0; at < x.size();) {
        const int n = std::min(*size, static_cast<int>(x.size() - at));
        apply(wave.data() + at, n, in_place ? wave.data() + at : out.data() + at);
        at += static_cast<size_t>(n);
        size = size + 1 == sizes.end() ? sizes.begin() : size + 1;
    }
    return in_place ? wave : out;
}

#endif
