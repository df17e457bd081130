// Files written whole or not at all: the text goes to the name with
// ".partial" appended, renamed over the name once every byte is written, so
// a reader (the page, a resumed sweep) never finds half a file.
#ifndef AMI_LINK_ATOMIC_FILE_H
#define AMI_LINK_ATOMIC_FILE_H

#include <string>

namespace ami_link {

// The name a file is written under before it is renamed into place.
std::string partial_name(const std::string &path);

// Writes text to partial_name(path), then renames that to path. Returns
// false, renaming nothing, when the partial file cannot be written; the
// caller words the error. A failed rename throws
// std::filesystem::filesystem_error.
bool write_atomically(const std::string &path, const std::string &text);

} // namespace ami_link

#endif
