// Overlap-add with FFTW's real transforms. The chunk is gathered straight
// into the forward transform's input (an out-of-place real transform leaves
// its input as it was), and the inverse transform's output goes out with the
// overlap added, so that each sample is copied once on its way in and once
// on its way out.
#include "link/convolver.h"

#include <algorithm>
#include <cmath>

namespace ami_link {

Convolver::Convolver(const std::vector<double> &impulse, double sample_interval) {
    taps_ = std::max<size_t>(impulse.size(), 1);
    size_ = 1;
    while (size_ < 4 * taps_)
        size_ *= 2;
    chunk_ = size_ - taps_ + 1;
    time_ = fftw_alloc_real(size_);
    input_ = fftw_alloc_real(size_);
    freq_ = fftw_alloc_complex(size_ / 2 + 1);
    product_ = fftw_alloc_complex(size_ / 2 + 1);
    forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(size_), time_, freq_, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_1d(static_cast<int>(size_), freq_, time_, FFTW_ESTIMATE);
    std::fill(time_, time_ + size_, 0.0);
    for (size_t k = 0; k < impulse.size(); ++k)
        time_[k] = impulse[k] * sample_interval / static_cast<double>(size_);
    fftw_execute(forward_);
    response_.resize(size_ / 2 + 1);
    for (size_t k = 0; k < response_.size(); ++k)
        response_[k] = {freq_[k][0], freq_[k][1]};
    overlap_.assign(taps_ - 1, 0.0);
    std::fill(input_, input_ + size_, 0.0);
}

Convolver::~Convolver() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(time_);
    fftw_free(input_);
    fftw_free(freq_);
    fftw_free(product_);
}

void Convolver::push(const double *x, size_t n, std::vector<double> &out) {
    while (n > 0) {
        const size_t take = std::min(n, chunk_ - filled_);
        std::copy(x, x + take, input_ + filled_);
        filled_ += take;
        x += take;
        n -= take;
        if (filled_ == chunk_)
            convolve_chunk(out, chunk_);
    }
}

void Convolver::flush(std::vector<double> &out) {
    if (filled_ > 0)
        convolve_chunk(out, filled_);
}

// The chunk's linear convolution: its first `count` outputs, plus the
// overlap of earlier chunks, go out; the rest becomes the new overlap.
void Convolver::convolve_chunk(std::vector<double> &out, size_t count) {
    // A short last chunk: what an earlier chunk left behind it is no input.
    std::fill(input_ + count, input_ + chunk_, 0.0);
    // The same plan on the chunk's own array: same alignment, also out of
    // place, so the same transform.
    fftw_execute_dft_r2c(forward_, input_, freq_);
    // The product as std::complex forms it (x = ac - bd, y = ad + bc), in a
    // loop that vectorises; where both parts come out NaN the operator
    // itself, for its recovery of infinities. The inverse transform takes
    // the product from an array of its own, as the forward one its input.
    const size_t bins = response_.size();
    bool both_nan = false;
    for (size_t k = 0; k < bins; ++k) {
        const double a = freq_[k][0], b = freq_[k][1];
        const double c = response_[k].real(), d = response_[k].imag();
        const double x = a * c - b * d, y = a * d + b * c;
        product_[k][0] = x;
        product_[k][1] = y;
        both_nan |= (x != x) & (y != y);
    }
    if (both_nan)
        for (size_t k = 0; k < bins; ++k)
            if (std::isnan(product_[k][0]) && std::isnan(product_[k][1])) {
                const std::complex<double> v =
                    std::complex<double>(freq_[k][0], freq_[k][1]) * response_[k];
                product_[k][0] = v.real();
                product_[k][1] = v.imag();
            }
    fftw_execute_dft_c2r(backward_, product_, time_);
    const size_t tail = taps_ - 1;
    const size_t at = out.size();
    out.resize(at + count);
    double *o = out.data() + at;
    const size_t added = std::min(tail, count);
    for (size_t i = 0; i < added; ++i)
        o[i] = time_[i] + overlap_[i];
    std::copy(time_ + added, time_ + count, o + added);
    // What reaches beyond this chunk's outputs is carried to the next, with
    // the older overlap that reaches beyond them too.
    for (size_t i = 0; i < tail; ++i) {
        const size_t n = count + i;
        double v = n < size_ ? time_[n] : 0.0;
        if (n < tail)
            v += overlap_[n];
        overlap_[i] = v;
    }
    filled_ = 0;
}

} // namespace ami_link
