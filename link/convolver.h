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

    // Takes n input samples; appends to out every output sample that is now
    // final (a whole chunk at a time).
    void push(const double *x, size_t n, std::vector<double> &out);
    // Appends the outputs of the input not yet given out, as many as inputs
    // remain, as if the waveform ended there.
    void flush(std::vector<double> &out);

  private:
    void convolve_chunk(std::vector<double> &out, size_t count);

    size_t taps_;                                // impulse length M
    size_t size_;                                // transform length F
    size_t chunk_;                               // inputs per transform, F - M + 1
    std::vector<std::complex<double>> response_; // F/2 + 1 bins of the scaled impulse
    std::vector<double> overlap_;                // tail of the previous chunks, M - 1
    // The chunk being filled: its first filled_ inputs, zeros after.
    double *input_ = nullptr;
    size_t filled_ = 0;
    double *time_ = nullptr; // the inverse transform's output
    fftw_complex *freq_ = nullptr;
    fftw_complex *product_ = nullptr; // freq_ times response_
    fftw_plan forward_ = nullptr;
    fftw_plan backward_ = nullptr;
};

} // namespace ami_link

#endif
