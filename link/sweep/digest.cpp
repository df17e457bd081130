// SHA-256 through OpenSSL's libcrypto, the file read in pieces.
#include "link/sweep/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "link/file_descriptor.h"

namespace ami_link {

namespace {

// Hashes a file or a string along one path: started() hands out a SHA-256 context that frees
// itself, the caller feeds it bytes, and finished() closes it and spells the result in hex. A
// failed open, read or digest step comes back as text beginning with "unreadable: " instead of an
// exception, so a caller can compare the answer as it would a digest.
struct ContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// The high four bits come first, so each byte gives two digits: for 0x3f, 63 >> 4 = 3 and 63 & 15
// = 15 give "3f".
std::string hex(const unsigned char *bytes, unsigned size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

Context started() {
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return nullptr;
    return context;
}

std::string finished(EVP_MD_CTX *context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context, digest, &size) != 1)
        return "unreadable: the digest failed";
    return hex(digest, size);
}

} // namespace

std::string sha256_of_file(const std::string &path) {
    // Without blocking, and only a regular file: a FIFO would wait for a
    // writer (the case's own check then names what it is).
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return "unreadable: " + std::string(std::strerror(errno));
    // Asked of the open descriptor, not of the path, so the file checked is the file read.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return "unreadable: not a regular file";
    const Context context = started();
    if (!context)
        return "unreadable: the digest failed";
    std::vector<char> piece(1 << 16);
    for (;;) {
        const ssize_t n = ::read(file.get(), piece.data(), piece.size());
        // A signal interrupted the read before it took any bytes, so the digest so far still
        // holds.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "unreadable: " + std::string(std::strerror(errno));
        if (n == 0)
            break;
        // A read may return fewer bytes than the piece holds, so only the n bytes just read are
        // hashed.
        if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(n)) != 1)
            return "unreadable: the digest failed";
    }
    return finished(context.get());
}

std::string sha256_of_text(const std::string &text) {
    const Context context = started();
    if (!context || EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1)
        return "unreadable: the digest failed";
    return finished(context.get());
}

} // namespace ami_link
