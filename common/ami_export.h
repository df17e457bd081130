// The one export macro of every deliverable. Everything else is hidden
// (-fvisibility=hidden plus a linker version script built from exports/).
#ifndef AMI_EXPORT_H
#define AMI_EXPORT_H

#define AMI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define AMI_NOEXCEPT noexcept
#else
#define AMI_NOEXCEPT
#endif

// The x86-64 builds carry the extra blocks and the "_64" unit names; the i386
// builds leave them out.
#if defined(__LP64__)
#define AMI_LP64 1
#define AMI_UNIT_SUFFIX "_64"
#else
#define AMI_LP64 0
#define AMI_UNIT_SUFFIX ""
#endif

#endif
