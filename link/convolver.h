// Streaming convolution of a waveform with a channel's impulse response by
// FFT, overlap-add: the waveform arrives in blocks of any size, and the
// output comes out as soon as it is final.
#ifndef AMI_LINK_CONVOLVER_H
#define AMI_LINK_CONVOLVER_H

#include <complex>
#include <vector>

#include <fftw3.h>

namespace ami_link {

class Convolver {
  public:
    // y[n] = sample_interval * sum_k impulse[k] x[n - k], from rest.
    Convolver(const std::vector<double> &impulse, double sample_interval);
    ~Convolver();
    Convolver(const Convolver &) = delete;
    Convolver &operator=(const Convolver &) = delete;

    // Every other chunk's transforms on a thread of its own, before the
    // first push: the outputs are the same, two chunks at a time.
    void use_helper();

    // Takes n input samples; appends to out every output sample that is now
    // final (a whole chunk at a time, or two with a helper).
    void push(const double *x, size_t n, std::vector<double> &out);
    // Appends the outputs of the input not yet given out, as many as inputs
    // remain, as if the waveform ended there.
    void flush(std::vector<double> &out);

  private:
    // One chunk's arrays: its inputs (zeros past those filled), its
    // spectrum and product, and the inverse transform's output.
    struct Slot {
        double *input = nullptr;
        fftw_complex *freq = nullptr;
        fftw_complex *product = nullptr;
        double *time = nullptr;
        size_t count = 0;
    };
    class Helper;

    void chunk_done(std::vector<double> &out);
    void transform(Slot &slot) const;
    void emit(const Slot &slot, std::vector<double> &out);

    size_t taps_;                                // impulse length M
    size_t size_;                                // transform length F
    size_t chunk_;                               // inputs per transform, F - M + 1
    std::vector<std::complex<double>> response_; // F/2 + 1 bins of the scaled impulse
    std::vector<double> overlap_;                // tail of the previous chunks, M - 1
    // The chunk being filled is slots_[filling_], its first filled_ inputs;
    // with a helper, the other slot may be on its thread.
    Slot slots_[2];
    size_t filling_ = 0;
    size_t filled_ = 0;
    bool handed_ = false; // the other slot is with the helper
    Helper *helper_ = nullptr;
    fftw_plan forward_ = nullptr;
    fftw_plan backward_ = nullptr;
};

} // namespace ami_link

#endif
