// Shared by the device-path tests: a booted platform for pool memory, byte builders for nodes
// and paths, and text helpers.
#pragma once

#include <gtest/gtest.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"

using Bytes = std::vector<UINT8>;

// Bytes from hexadecimal text; blanks are ignored ("01 02 0A").
inline Bytes Hex(const std::string &Text) {
  Bytes Out;
  std::string Digits;
  for (char C : Text) {
    if (C != ' ') {
      Digits.push_back(C);
    }
  }
  for (size_t Index = 0; Index + 1 < Digits.size(); Index += 2) {
    Out.push_back(static_cast<UINT8>(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

// Little-endian fields.
inline Bytes U16(UINT16 Value) { return {UINT8(Value), UINT8(Value >> 8)}; }
inline Bytes U32(UINT32 Value) { return {UINT8(Value), UINT8(Value >> 8), UINT8(Value >> 16), UINT8(Value >> 24)}; }
inline Bytes U64(UINT64 Value) {
  Bytes Out;
  for (int Shift = 0; Shift < 64; Shift += 8) {
    Out.push_back(UINT8(Value >> Shift));
  }
  return Out;
}
inline Bytes GuidBytes(const EFI_GUID &Guid) {
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(&Guid);
  return Bytes(Raw, Raw + sizeof(Guid));
}
inline Bytes Ascii(const std::string &Text) { return Bytes(Text.begin(), Text.end()); }
inline Bytes Utf16(const std::u16string &Text) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(UINT8(C));
    Out.push_back(UINT8(C >> 8));
  }
  return Out;
}
inline Bytes Zeros(size_t Count) { return Bytes(Count, 0); }

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A node with its header; Length is computed unless given.
inline Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Body = {}, int Length = -1) {
  const UINTN Size = Length >= 0 ? UINTN(Length) : Body.size() + 4;
  return Cat({{Type, SubType, UINT8(Size), UINT8(Size >> 8)}, Body});
}
inline Bytes EndInstance() { return {0x7F, 0x01, 0x04, 0x00}; }
inline Bytes End() { return {0x7F, 0xFF, 0x04, 0x00}; }
// The nodes followed by the end node.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out = Cat(Nodes);
  Bytes Tail = End();
  Out.insert(Out.end(), Tail.begin(), Tail.end());
  return Out;
}

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Data) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.data());
}
inline Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Path);
  return Bytes(Raw, Raw + Size);
}

// The text of a pool string as 8-bit text (the converter writes only ASCII here); frees it.
inline std::string TakeText(CHAR16 *Text) {
  std::string Out;
  for (const CHAR16 *Each = Text; *Each != 0; Each++) {
    Out.push_back(static_cast<char>(*Each));
  }
  FreeBuffer(Text);
  return Out;
}

// A booted platform for pool memory; every test must give back all it allocated.
class DevicePathTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), PlatformSystemTable());
    mOutstandingAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    const PLATFORM_ALLOCATION_REPORT Report = PlatformOutstandingAllocations(nullptr);
    EXPECT_EQ(Report.Allocations.size(), mOutstandingAtStart) << Report.Text();
    EXPECT_TRUE(PlatformBadFrees().empty());
    PlatformShutdown();
  }

 private:
  size_t mOutstandingAtStart = 0;
};

// Boot services whose AllocatePool fails from the Nth call on.
class FailingPool {
 public:
  explicit FailingPool(int SucceedingCalls) {
    std::memcpy(&mTable, gBS, sizeof(mTable));
    mTable.AllocatePool = Allocate;
    mSaved = gBS;
    gBS = &mTable;
    sLeft = SucceedingCalls;
  }
  ~FailingPool() { gBS = mSaved; }
  // Whether some allocation was refused.
  static bool Failed() { return sLeft < 0; }

 private:
  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    if (sLeft-- <= 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    return PlatformBootServices()->AllocatePool(Type, Size, Buffer);
  }
  EFI_BOOT_SERVICES mTable;
  EFI_BOOT_SERVICES *mSaved;
  static inline int sLeft = 0;
};
