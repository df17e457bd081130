// Which ami_link made a result: its version and the commit it was built
// from, both taken when it was built.
#ifndef AMI_LINK_VERSION_H
#define AMI_LINK_VERSION_H

namespace ami_link {

// The project's version, e.g. "1.0.0".
const char *version();
// The commit's short hash, with "-dirty" when the sources differed from
// it; "unknown" when the sources were built outside git.
const char *commit();

} // namespace ami_link

#endif
