#pragma once

// Hot loops get a second version for processors with AVX2 and FMA, picked when the program loads.
// Within one process every call takes the same version, so results do not change from call to call.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define NUVRA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define NUVRA_VECTOR_CLONES
#endif
