#include "link/interference_step.h"
#include "link/vector_clones.h"

#include <algorithm>
#include <cmath>

namespace ami_link {

namespace {

// The outcome's whole bins and fraction, as the scatter form takes them.
struct Outcome {
    long whole;
    double frac;
};

Outcome outcome(double s) {
    const double whole = std::floor(s);
    return {static_cast<long>(whole), s - whole};
}

// next[j] = what lands at j for the outcomes taken, in their order: for
// each, mass(j - 1 - w) frac, then mass(j - w) (1 - frac), from 0; m is the
// halved masses with n zeros on either side.
AMI_VECTOR_CLONES void gather(const double *__restrict m, long n, const Outcome *outcomes,
                              int count, double *__restrict next) {
    const double *lower[2], *upper[2];
    double frac[2], keep[2];
    for (int k = 0; k < count; ++k) {
        lower[k] = m + n - 1 - outcomes[k].whole;
        upper[k] = m + n - outcomes[k].whole;
        frac[k] = outcomes[k].frac;
        keep[k] = 1 - outcomes[k].frac;
    }
    if (count == 2) {
        for (long j = 0; j < n; ++j) {
            double v = 0;
            v += lower[0][j] * frac[0];
            v += upper[0][j] * keep[0];
            v += lower[1][j] * frac[1];
            v += upper[1][j] * keep[1];
            next[j] = v;
        }
    } else if (count == 1) {
        for (long j = 0; j < n; ++j) {
            double v = 0;
            v += lower[0][j] * frac[0];
            v += upper[0][j] * keep[0];
            next[j] = v;
        }
    } else {
        for (long j = 0; j < n; ++j)
            next[j] = 0;
    }
}

} // namespace

void interference_step(const std::vector<double> &p, double shift, std::vector<double> &next,
                       std::vector<double> &padded) {
    const long n = static_cast<long>(p.size());
    next.resize(p.size());
    // The zeros on either side are written once and stay.
    if (padded.size() != 3 * p.size())
        padded.assign(3 * p.size(), 0.0);
    for (long i = 0; i < n; ++i)
        padded[static_cast<size_t>(n + i)] = 0.5 * p[static_cast<size_t>(i)];
    Outcome taken[2];
    int count = 0;
    for (const double s : {-shift, shift}) {
        const Outcome o = outcome(s);
        // Moved a grid's width up, or more than one down, every term lands
        // outside: nothing to add.
        if (o.whole < n && o.whole >= -n)
            taken[count++] = o;
    }
    gather(padded.data(), n, taken, count, next.data());
}

} // namespace ami_link
