// Unaligned loads and stores for the portable bodies, with vectors of the GCC/Clang
// vector extension so that the compiler emits plain vector moves.  Every access stays
// inside the caller's buffers, which keeps the bodies clean under AddressSanitizer.
#pragma once

#include <Base.h>

// Wide vectors only pass between inlined helpers, never across a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#define ALWAYS_INLINE [[gnu::always_inline]] inline

// VECTOR<N>: N bytes as 64-bit lanes.  The byte-aligned form is a typedef of its own
// (attributes do not survive as template arguments).
template <UINTN N>
struct VECTOR_OF;
template <>
struct VECTOR_OF<16> {
  typedef UINT64 Type __attribute__((vector_size(16)));
  typedef Type Unaligned __attribute__((aligned(1), may_alias));
};
template <>
struct VECTOR_OF<32> {
  typedef UINT64 Type __attribute__((vector_size(32)));
  typedef Type Unaligned __attribute__((aligned(1), may_alias));
};
template <>
struct VECTOR_OF<64> {
  typedef UINT64 Type __attribute__((vector_size(64)));
  typedef Type Unaligned __attribute__((aligned(1), may_alias));
};
template <UINTN N>
using VECTOR = typename VECTOR_OF<N>::Type;

template <UINTN N>
ALWAYS_INLINE VECTOR<N> LoadVector(const UINT8 *Address) {
  return *reinterpret_cast<const typename VECTOR_OF<N>::Unaligned *>(Address);
}

template <UINTN N>
ALWAYS_INLINE void StoreVector(UINT8 *Address, const VECTOR<N> &Value) {
  *reinterpret_cast<typename VECTOR_OF<N>::Unaligned *>(Address) = Value;
}

template <UINTN N>
ALWAYS_INLINE VECTOR<N> Splat(UINT64 Pattern) {
  return VECTOR<N>{} + Pattern;
}

template <UINTN N>
ALWAYS_INLINE bool AnyBitSet(const VECTOR<N> &Value) {
  UINT64 Bits = 0;
  for (UINTN Lane = 0; Lane < N / 8; Lane++) {
    Bits |= Value[Lane];
  }
  return Bits != 0;
}

typedef UINT64 UNALIGNED_UINT64 __attribute__((aligned(1), may_alias));
typedef UINT32 UNALIGNED_UINT32 __attribute__((aligned(1), may_alias));
typedef UINT16 UNALIGNED_UINT16 __attribute__((aligned(1), may_alias));

ALWAYS_INLINE UINT64 Load8(const UINT8 *Address) { return *reinterpret_cast<const UNALIGNED_UINT64 *>(Address); }
ALWAYS_INLINE UINT32 Load4(const UINT8 *Address) { return *reinterpret_cast<const UNALIGNED_UINT32 *>(Address); }
ALWAYS_INLINE void Store8(UINT8 *Address, UINT64 Value) { *reinterpret_cast<UNALIGNED_UINT64 *>(Address) = Value; }
ALWAYS_INLINE void Store4(UINT8 *Address, UINT32 Value) { *reinterpret_cast<UNALIGNED_UINT32 *>(Address) = Value; }
ALWAYS_INLINE void Store2(UINT8 *Address, UINT16 Value) { *reinterpret_cast<UNALIGNED_UINT16 *>(Address) = Value; }

// The large-size loops are built for 16-, 32- and 64-byte vectors and run with the
// widest the processor has.  16 bytes is the portable baseline; before the compiler's
// run-time library has looked at the processor, the baseline is what runs.
#if defined(__x86_64__)
#define TARGET_WIDTH_32 __attribute__((target("avx2")))
#define TARGET_WIDTH_64 __attribute__((target("avx512f")))
#else
#define TARGET_WIDTH_32
#define TARGET_WIDTH_64
#endif

// The tests build the bodies again with a lower limit, to run every width on any processor.
#ifndef HOST_VECTOR_WIDTH_LIMIT
#define HOST_VECTOR_WIDTH_LIMIT 64
#endif

inline UINTN HostVectorWidth() {
#if defined(__x86_64__)
  if (HOST_VECTOR_WIDTH_LIMIT >= 64 && __builtin_cpu_supports("avx512f")) {
    return 64;
  }
  if (HOST_VECTOR_WIDTH_LIMIT >= 32 && __builtin_cpu_supports("avx2")) {
    return 32;
  }
#endif
  return 16;
}

// Defines Name (Parameters) as Body<16>, Body<32> or Body<64> (Arguments).
#define DEFINE_WIDEST_VECTOR_ROUTINE(Result, Name, Body, Parameters, Arguments)   \
  TARGET_WIDTH_64 Result Name##By64 Parameters { return Body<64> Arguments; }    \
  TARGET_WIDTH_32 Result Name##By32 Parameters { return Body<32> Arguments; }    \
  Result Name Parameters {                                                        \
    switch (HostVectorWidth()) {                                                  \
      case 64:                                                                    \
        return Name##By64 Arguments;                                              \
      case 32:                                                                    \
        return Name##By32 Arguments;                                              \
      default:                                                                    \
        return Body<16> Arguments;                                                \
    }                                                                             \
  }
