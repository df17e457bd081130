// An open file descriptor, closed on every way out.
#ifndef AMI_LINK_FILE_DESCRIPTOR_H
#define AMI_LINK_FILE_DESCRIPTOR_H

#include <unistd.h>

namespace ami_link {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace ami_link

#endif
