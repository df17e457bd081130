// Kit reader (kit_reader/ reads a kit; ami_link and kit_check both use it):
// an .ami parameter definition file read into a plain tree of entries, with
// the parameter-tree unit's own lexer and parser.
#ifndef AMI_KIT_AMI_FILE_H
#define AMI_KIT_AMI_FILE_H

#include <string>
#include <vector>

namespace ami_kit {

// One parenthesised entry: a name, its values, and the entries inside it.
struct AmiEntry {
    std::string name;
    std::vector<std::string> values;
    std::vector<AmiEntry> children;
    bool is_branch = false;

    // The first child with this name, or null.
    const AmiEntry *find(const std::string &child) const;
};

struct AmiFile {
    std::vector<AmiEntry> roots;       // top-level entries (normally one)
    std::vector<std::string> problems; // the reader's syntax warnings
};

// Comments ("|" to the end of the line, outside quotes) are dropped first.
AmiFile read_ami_text(const std::string &text);
AmiFile read_ami_file(const std::string &path);

} // namespace ami_kit

#endif
