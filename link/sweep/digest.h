// SHA-256 digests of files, for telling whether what a stored result was
// made from is still the same.
#ifndef AMI_LINK_SWEEP_DIGEST_H
#define AMI_LINK_SWEEP_DIGEST_H

#include <string>

namespace ami_link {

// The SHA-256 of the file's content as 64 lowercase hex digits, or
// "unreadable: <reason>" when it cannot be read (which equals no digest).
std::string sha256_of_file(const std::string &path);

// The SHA-256 of text, as above.
std::string sha256_of_text(const std::string &text);

} // namespace ami_link

#endif
