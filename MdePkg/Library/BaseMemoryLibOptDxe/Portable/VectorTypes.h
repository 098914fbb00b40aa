// Unaligned vector loads and stores for the portable bodies (GCC/Clang vector
// extension, so the compiler emits plain vector moves).  Every access stays inside the
// caller's buffers, which keeps the bodies clean under AddressSanitizer.
#pragma once

#include <Base.h>

// The 64-byte vectors only pass between inline helpers of one file, never across an ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef UINT64 VECTOR16 __attribute__((vector_size(16)));
typedef UINT64 VECTOR64 __attribute__((vector_size(64)));

// The same types at byte alignment.  Attributes do not survive as template arguments,
// so each width has its own pair of plain functions.
typedef VECTOR16 UNALIGNED_VECTOR16 __attribute__((aligned(1), may_alias));
typedef VECTOR64 UNALIGNED_VECTOR64 __attribute__((aligned(1), may_alias));
typedef UINT64 UNALIGNED_UINT64 __attribute__((aligned(1), may_alias));
typedef UINT32 UNALIGNED_UINT32 __attribute__((aligned(1), may_alias));
typedef UINT16 UNALIGNED_UINT16 __attribute__((aligned(1), may_alias));

inline VECTOR64 Load64(const UINT8 *Address) { return *reinterpret_cast<const UNALIGNED_VECTOR64 *>(Address); }
inline VECTOR16 Load16(const UINT8 *Address) { return *reinterpret_cast<const UNALIGNED_VECTOR16 *>(Address); }
inline UINT64 Load8(const UINT8 *Address) { return *reinterpret_cast<const UNALIGNED_UINT64 *>(Address); }
inline UINT32 Load4(const UINT8 *Address) { return *reinterpret_cast<const UNALIGNED_UINT32 *>(Address); }

inline void Store64(UINT8 *Address, VECTOR64 Value) { *reinterpret_cast<UNALIGNED_VECTOR64 *>(Address) = Value; }
inline void Store16(UINT8 *Address, VECTOR16 Value) { *reinterpret_cast<UNALIGNED_VECTOR16 *>(Address) = Value; }
inline void Store8(UINT8 *Address, UINT64 Value) { *reinterpret_cast<UNALIGNED_UINT64 *>(Address) = Value; }
inline void Store4(UINT8 *Address, UINT32 Value) { *reinterpret_cast<UNALIGNED_UINT32 *>(Address) = Value; }
inline void Store2(UINT8 *Address, UINT16 Value) { *reinterpret_cast<UNALIGNED_UINT16 *>(Address) = Value; }
