// A function built twice, for AVX2 and for any x86-64, the loader choosing
// by the machine: the same operations either way (no fused multiply-add).
// ThreadSanitizer's runtime is not yet up when the loader chooses, so its
// builds take the one for any x86-64 alone.
#ifndef AMI_LINK_VECTOR_CLONES_H
#define AMI_LINK_VECTOR_CLONES_H

#if defined(__SANITIZE_THREAD__)
#define AMI_VECTOR_CLONES
#else
#define AMI_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

#endif
