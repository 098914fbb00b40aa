// Owns one pool buffer and frees it on every way out of a scope.
//
//   POOL_BUFFER<CHAR16> Name(AllocateZeroedBuffer(Size));
//   if (Name.Get() == nullptr) {
//     return EFI_OUT_OF_RESOURCES;
//   }
//   RETURN_IF_ERROR(Fill(Name.Get(), Size));
//   return Name.Release();   // the caller owns it now
//
// Header-only; the buffer goes back with the image's FreeBuffer.
#pragma once

#include <Library/MemoryAllocationLib.h>

template <typename TYPE> class POOL_BUFFER {
public:
  POOL_BUFFER() = default;
  explicit POOL_BUFFER(VOID *Buffer) : mBuffer(static_cast<TYPE *>(Buffer)) {}
  ~POOL_BUFFER() { Reset(nullptr); }
  POOL_BUFFER(const POOL_BUFFER &) = delete;
  POOL_BUFFER &operator=(const POOL_BUFFER &) = delete;

  TYPE *Get() const { return mBuffer; }
  // Hands the buffer to the caller, who frees it.
  TYPE *Release() {
    TYPE *Buffer = mBuffer;
    mBuffer = nullptr;
    return Buffer;
  }
  // Frees the buffer held and takes Buffer (NULL to hold nothing).
  void Reset(VOID *Buffer) {
    if (mBuffer != nullptr) {
      FreeBuffer(const_cast<VOID *>(static_cast<const VOID *>(mBuffer)));
    }
    mBuffer = static_cast<TYPE *>(Buffer);
  }

private:
  TYPE *mBuffer = nullptr;
};
