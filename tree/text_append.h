// Small text helpers shared by the tree unit's sources.
#ifndef AMI_TREE_TEXT_APPEND_H
#define AMI_TREE_TEXT_APPEND_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "../common/bounded_append.h"

namespace ami {

// Text built on the stack while it fits, in a std::string beyond: the
// writers' scratch, so that a tree's text costs no allocation until its
// heap copy.
class StackText {
  public:
    StackText() = default;
    StackText(const StackText &) = delete;
    StackText &operator=(const StackText &) = delete;

    void append(const char *text, size_t length) {
        if (spill_.empty() && used_ + length <= sizeof stack_) {
            std::memcpy(stack_ + used_, text, length);
            used_ += length;
            return;
        }
        if (spill_.empty())
            spill_.assign(stack_, used_);
        spill_.append(text, length);
    }
    StackText &operator+=(const char *text) {
        append(text, std::strlen(text));
        return *this;
    }
    StackText &operator+=(char c) {
        append(&c, 1);
        return *this;
    }
    const char *data() const { return spill_.empty() ? stack_ : spill_.data(); }
    size_t size() const { return spill_.empty() ? used_ : spill_.size(); }

  private:
    char stack_[1024];
    size_t used_ = 0;
    std::string spill_; // once the stack is full, all of the text
};

// Appends printf-formatted text to out. Outside text must enter through a
// "%s" conversion, never as the format.
// Text is a std::string or a StackText.
template <typename Text>
__attribute__((format(printf, 2, 3))) inline void append_format(Text &out, const char *format,
                                                                ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        return;
    if (static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
        return;
    }
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), static_cast<size_t>(needed));
}

// Returns a malloc'd copy of text, which the receiver releases with free().
char *heap_copy(const char *text, size_t length);

} // namespace ami

#endif
