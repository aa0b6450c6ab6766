// Loops written for the compiler to vectorise (their files are built at -O3)
// are also built for AVX2 on x86-64 and chosen at load time. Sanitizer builds
// take the plain build only.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif
