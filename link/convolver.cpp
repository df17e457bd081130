// Overlap-add with FFTW's real transforms. The chunk is gathered straight
// into the forward transform's input (an out-of-place real transform leaves
// its input as it was), and the inverse transform's output goes out with the
// overlap added, so that each sample is copied once on its way in and once
// on its way out. With a helper, every other chunk is transformed on its
// thread; the overlap is added in the chunks' order all the same.
#include "link/convolver.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ami_link {

// The helper's thread: one chunk at a time, handed over and waited for.
class Convolver::Helper {
  public:
    explicit Helper(const Convolver &owner)
        : owner_(owner), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              for (;;) {
                  wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
                  if (job_ == nullptr)
                      return;
                  Slot *job = job_;
                  lock.unlock();
                  owner_.transform(*job);
                  // Each side woken after the lock is let go, so that it
                  // does not at once wait for it.
                  lock.lock();
                  job_ = nullptr;
                  lock.unlock();
                  done_.notify_one();
                  lock.lock();
              }
          }) {}
    ~Helper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            wake_.notify_one();
        }
        thread_.join();
    }
    void hand(Slot &slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &slot;
        }
        wake_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return job_ == nullptr; });
    }

  private:
    const Convolver &owner_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Slot *job_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

Convolver::Convolver(const std::vector<double> &impulse, double sample_interval) {
    taps_ = std::max<size_t>(impulse.size(), 1);
    size_ = 1;
    while (size_ < 4 * taps_)
        size_ *= 2;
    chunk_ = size_ - taps_ + 1;
    for (Slot &slot : slots_) {
        slot.time = fftw_alloc_real(size_);
        slot.input = fftw_alloc_real(size_);
        slot.freq = fftw_alloc_complex(size_ / 2 + 1);
        slot.product = fftw_alloc_complex(size_ / 2 + 1);
        std::fill(slot.input, slot.input + size_, 0.0);
    }
    double *time = slots_[0].time;
    fftw_complex *freq = slots_[0].freq;
    forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(size_), time, freq, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_1d(static_cast<int>(size_), freq, time, FFTW_ESTIMATE);
    std::fill(time, time + size_, 0.0);
    for (size_t k = 0; k < impulse.size(); ++k)
        time[k] = impulse[k] * sample_interval / static_cast<double>(size_);
    fftw_execute(forward_);
    response_.resize(size_ / 2 + 1);
    for (size_t k = 0; k < response_.size(); ++k)
        response_[k] = {freq[k][0], freq[k][1]};
    overlap_.assign(taps_ - 1, 0.0);
}

Convolver::~Convolver() {
    delete helper_;
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    for (Slot &slot : slots_) {
        fftw_free(slot.time);
        fftw_free(slot.input);
        fftw_free(slot.freq);
        fftw_free(slot.product);
    }
}

void Convolver::use_helper() {
    if (helper_ == nullptr)
        helper_ = new Helper(*this);
}

void Convolver::push(const double *x, size_t n, std::vector<double> &out) {
    while (n > 0) {
        const size_t take = std::min(n, chunk_ - filled_);
        std::copy(x, x + take, slots_[filling_].input + filled_);
        filled_ += take;
        x += take;
        n -= take;
        if (filled_ == chunk_)
            chunk_done(out);
    }
}

void Convolver::flush(std::vector<double> &out) {
    if (filled_ > 0 && (helper_ == nullptr || handed_)) {
        chunk_done(out);
    } else if (filled_ > 0) {
        // The last chunk, with none on the helper: here.
        Slot &slot = slots_[filling_];
        slot.count = filled_;
        filled_ = 0;
        transform(slot);
        emit(slot, out);
    } else if (handed_) {
        helper_->wait();
        emit(slots_[1 - filling_], out);
        handed_ = false;
    }
}

// The chunk filled so far is done: transformed here, or handed to the
// helper while the next one fills; with one handed, this one is
// transformed here meanwhile and both go out in order.
void Convolver::chunk_done(std::vector<double> &out) {
    Slot &slot = slots_[filling_];
    slot.count = filled_;
    filled_ = 0;
    if (helper_ == nullptr) {
        transform(slot);
        emit(slot, out);
        return;
    }
    if (!handed_) {
        helper_->hand(slot);
        handed_ = true;
        filling_ = 1 - filling_;
        return;
    }
    transform(slot);
    helper_->wait();
    emit(slots_[1 - filling_], out);
    emit(slot, out);
    handed_ = false;
    filling_ = 1 - filling_;
}

// The chunk's linear convolution into slot.time. Reads only the slot and
// what the constructor set, so that the helper may run it on another slot.
void Convolver::transform(Slot &slot) const {
    // A short last chunk: what an earlier chunk left behind it is no input.
    std::fill(slot.input + slot.count, slot.input + chunk_, 0.0);
    // The same plan on the chunk's own array: same alignment, also out of
    // place, so the same transform.
    fftw_execute_dft_r2c(forward_, slot.input, slot.freq);
    // The product as std::complex forms it (x = ac - bd, y = ad + bc), in a
    // loop that vectorises; where both parts come out NaN the operator
    // itself, for its recovery of infinities. The inverse transform takes
    // the product from an array of its own, as the forward one its input.
    const size_t bins = response_.size();
    bool both_nan = false;
    fftw_complex *freq = slot.freq, *product = slot.product;
    for (size_t k = 0; k < bins; ++k) {
        const double a = freq[k][0], b = freq[k][1];
        const double c = response_[k].real(), d = response_[k].imag();
        const double x = a * c - b * d, y = a * d + b * c;
        product[k][0] = x;
        product[k][1] = y;
        both_nan |= (x != x) & (y != y);
    }
    if (both_nan)
        for (size_t k = 0; k < bins; ++k)
            if (std::isnan(product[k][0]) && std::isnan(product[k][1])) {
                const std::complex<double> v =
                    std::complex<double>(freq[k][0], freq[k][1]) * response_[k];
                product[k][0] = v.real();
                product[k][1] = v.imag();
            }
    fftw_execute_dft_c2r(backward_, product, slot.time);
}

// A transformed chunk's first `count` outputs, plus the overlap of earlier
// chunks, go out; the rest becomes the new overlap.
void Convolver::emit(const Slot &slot, std::vector<double> &out) {
    const size_t count = slot.count;
    const double *time = slot.time;
    const size_t tail = taps_ - 1;
    // Copied out, then the overlap added in place: the same sums, and the
    // output is written once, not zeroed first.
    const size_t at = out.size();
    out.insert(out.end(), time, time + count);
    double *o = out.data() + at;
    const size_t added = std::min(tail, count);
    for (size_t i = 0; i < added; ++i)
        o[i] += overlap_[i];
    // What reaches beyond this chunk's outputs is carried to the next, with
    // the older overlap that reaches beyond them too.
    for (size_t i = 0; i < tail; ++i) {
        const size_t n = count + i;
        double v = n < size_ ? time[n] : 0.0;
        if (n < tail)
            v += overlap_[n];
        overlap_[i] = v;
    }
}

} // namespace ami_link
