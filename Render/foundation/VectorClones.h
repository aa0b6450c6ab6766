// Loops written for the compiler to vectorise (their files built at -O3) are
// also built for AVX2 on x86-64 and chosen at load time: QV_VECTOR_CLONES
// before such a function.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif
