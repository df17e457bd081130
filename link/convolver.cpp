// Overlap-add with FFTW's real transforms.
#include "link/convolver.h"

#include <algorithm>

namespace ami_link {

Convolver::Convolver(const std::vector<double> &impulse, double sample_interval) {
    taps_ = std::max<size_t>(impulse.size(), 1);
    size_ = 1;
    while (size_ < 4 * taps_)
        size_ *= 2;
    chunk_ = size_ - taps_ + 1;
    time_ = fftw_alloc_real(size_);
    freq_ = fftw_alloc_complex(size_ / 2 + 1);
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
    pending_.reserve(chunk_);
}

Convolver::~Convolver() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(time_);
    fftw_free(freq_);
}

void Convolver::push(const double *x, size_t n, std::vector<double> &out) {
    while (n > 0) {
        const size_t take = std::min(n, chunk_ - pending_.size());
        pending_.insert(pending_.end(), x, x + take);
        x += take;
        n -= take;
        if (pending_.size() == chunk_)
            convolve_chunk(out, chunk_);
    }
}

void Convolver::flush(std::vector<double> &out) {
    if (!pending_.empty())
        convolve_chunk(out, pending_.size());
}

// The chunk's linear convolution: its first `count` outputs, plus the
// overlap of earlier chunks, go out; the rest becomes the new overlap.
void Convolver::convolve_chunk(std::vector<double> &out, size_t count) {
    std::fill(time_, time_ + size_, 0.0);
    std::copy(pending_.begin(), pending_.end(), time_);
    fftw_execute(forward_);
    for (size_t k = 0; k < response_.size(); ++k) {
        const std::complex<double> v =
            std::complex<double>(freq_[k][0], freq_[k][1]) * response_[k];
        freq_[k][0] = v.real();
        freq_[k][1] = v.imag();
    }
    fftw_execute(backward_);
    const size_t tail = taps_ - 1;
    for (size_t i = 0; i < tail; ++i)
        time_[i] += overlap_[i];
    out.insert(out.end(), time_, time_ + count);
    // What reaches beyond this chunk's outputs is carried to the next.
    for (size_t i = 0; i < tail; ++i)
        overlap_[i] = count + i < size_ ? time_[count + i] : 0.0;
    pending_.clear();
}

} // namespace ami_link
