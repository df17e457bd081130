// Kit reader: the libraries and .ami files an .ibs file names, per
// platform, and the one definition of this process's platform name.
#ifndef AMI_KIT_IBS_EXECUTABLES_H
#define AMI_KIT_IBS_EXECUTABLES_H

#include <string>
#include <vector>

namespace ami_kit {

struct IbsExecutable {
    std::string platform, library, ami;
};

// The [Algorithmic Model] Executable lines of an .ibs file, and the problems
// found with them (an unreadable file, a line without its three names, a
// section without its end, no section at all).
std::vector<IbsExecutable> read_ibs_executables(const std::string &ibs_path,
                                                std::vector<std::string> &problems);

// The platform name of the libraries this process can load.
inline const char *this_platform() { return sizeof(void *) == 8 ? "Linux_gcc_64" : "Linux_gcc_32"; }

} // namespace ami_kit

#endif
