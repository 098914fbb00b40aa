// Console print, formatted strings, whole-variable reads, configuration tables and
// firmware-volume file nodes over the emulated platform.
#include <gtest/gtest.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Console/Console.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"

// Tests the library against an emulated platform whose system table, console and variable store
// can be inspected or altered. The fixture starts the platform and hands its table to the two
// library constructors, which must happen before a test uses gBS, gRT or ConsolePrint. Failures
// are forced by swapping a function or protocol pointer in those tables, and broken preconditions
// are observed by capturing assertions. The name defined here is the one FetchHobList prints;
// extern is needed because a namespace-scope const is otherwise local to its file.
extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiLibTest";

namespace {

constexpr EFI_GUID kVendorGuid = {0x3B1E0C8A, 0x51D4, 0x4E2F, {0x9A, 0x61, 0x0D, 0x7C, 0x22, 0x5E, 0x90, 0x14}};

// A console that refuses every string.
EFI_STATUS EFIAPI RefuseString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return EFI_DEVICE_ERROR;
}

// Each test gets a freshly started platform. SetUp goes from platform to console to library
// constructors, and TearDown shuts the console down before the platform beneath it.
class UefiLibTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    ASSERT_EQ(PlatformConsoleInit(PLATFORM_CONSOLE_CONFIG()), EFI_SUCCESS);
    St = PlatformSystemTable();
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), St);
    UefiRuntimeServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), St);
  }
  void TearDown() override {
    PlatformConsoleShutdown();
    PlatformShutdown();
  }

  // Kept so that a test can replace entries such as ConOut in the table the library reads.
  EFI_SYSTEM_TABLE *St = nullptr;
};

TEST_F(UefiLibTest, ConsolePrintCutsTheLineAt320Characters) {
  const std::u16string Long(400, u'x');
  EXPECT_EQ(ConsolePrint(u"%s", Long.c_str()), 320u);
  // "42-ok" and the line feed make six characters; the seventh is the carriage return that
  // PrintLib puts before a line feed in the format. The transcript shows the line feed alone.
  EXPECT_EQ(ConsolePrint(u"%d-%s\n", 42, u"ok"), 7u);
  EXPECT_EQ(ConsolePrint(u"%s", u""), 0u) << "nothing formatted, nothing written";
  EXPECT_EQ(PlatformConsoleTranscript(), std::string(320, 'x') + "42-ok\n");

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Refusing{};
  Refusing.OutputString = RefuseString;
  St->ConOut = &Refusing;
  // Four characters are formatted, but the error from OutputString turns the count into 0.
  EXPECT_EQ(ConsolePrint(u"lost"), 0u);
}

TEST_F(UefiLibTest, CatPrintToNewStringLeavesTheOldStringAlone) {
  CHAR16 *First = CatPrintToNewString(nullptr, u"%d", 42);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(std::u16string(First), u"42");

  CHAR16 *Second = CatPrintToNewString(First, u" and %s", u"more");
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(Second, First);
  EXPECT_EQ(std::u16string(Second), u"42 and more");
  EXPECT_EQ(std::u16string(First), u"42");

  // No fixed buffer anywhere: a text far beyond a console line comes back whole.
  const std::u16string Long(5000, u'y');
  CHAR16 *Third = CatPrintToNewString(Second, u"%s", Long.c_str());
  ASSERT_NE(Third, nullptr);
  EXPECT_EQ(std::u16string(Third), u"42 and more" + Long);

  FreeBuffer(First);
  FreeBuffer(Second);
  FreeBuffer(Third);
}

TEST_F(UefiLibTest, ReadVariableAllocatedOfAMissingVariable) {
  // Both outputs start with values the call must overwrite, so the checks below cannot pass on
  // leftovers.
  VOID *Value = reinterpret_cast<VOID *>(0x1234);
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAllocated(u"Missing", &kVendorGuid, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  // Size is optional; a null pointer must not change the status.
  EXPECT_EQ(ReadVariableAllocated(u"Missing", &kVendorGuid, &Value, nullptr), EFI_NOT_FOUND);
}

TEST_F(UefiLibTest, ReadVariableAllocatedTerminatesWhatItReturns) {
  // Stored as text without its terminator, as the shell stores its variables.
  const CHAR16 Text[] = {u'p', u'a', u't', u'h'};
  ASSERT_EQ(gRT->SetVariable(u"Text", &kVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Text), Text),
            EFI_SUCCESS);
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ReadVariableAllocated(u"Text", &kVendorGuid, &Value, &Size), EFI_SUCCESS);
  // Four CHAR16 make 8 bytes, while the buffer holds 10 with the terminator.
  EXPECT_EQ(Size, sizeof(Text)) << "the real size, not the padded one";
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Value)), u"path");
  FreeBuffer(Value);

  // Odd-sized binary data ends in two zero bytes as well.
  const UINT8 Bytes[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(gRT->SetVariable(u"Bytes", &kVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Bytes), Bytes),
            EFI_SUCCESS);
  ASSERT_EQ(ReadVariableAllocated(u"Bytes", &kVendorGuid, &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  // Compares five bytes, two more than Size reports, to reach the terminator behind the data.
  EXPECT_EQ(std::memcmp(Value, "\xAA\xBB\xCC\0\0", 5), 0);
  FreeBuffer(Value);
}

// A writer that makes the variable longer between the size query and the read.
EFI_GET_VARIABLE mPlatformGetVariable;
// Only the second call passes a data buffer, so the size query goes straight through and reports 2
// bytes. The read first stores 6 bytes, then forwards the call with the outdated size, which makes
// the platform answer EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI GrowBeforeTheRead(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                    VOID *Data) {
  if (Data != nullptr) {
    const UINT8 Longer[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(gRT->SetVariable(Name, Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Longer), Longer), EFI_SUCCESS);
  }
  return mPlatformGetVariable(Name, Guid, Attributes, DataSize, Data);
}

TEST_F(UefiLibTest, ReadVariableAllocatedWhenTheReadFails) {
  const UINT8 Short[2] = {1, 2};
  ASSERT_EQ(gRT->SetVariable(u"Grows", &kVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Short), Short),
            EFI_SUCCESS);
  // The real function must be saved before the swap, because the replacement forwards to it.
  mPlatformGetVariable = gRT->GetVariable;
  gRT->GetVariable = GrowBeforeTheRead;
  VOID *Value = reinterpret_cast<VOID *>(0x1234);
  UINTN Size = 0;
  const EFI_STATUS Status = ReadVariableAllocated(u"Grows", &kVendorGuid, &Value, &Size);
  // Restored before the checks, so whatever runs next sees the platform's own function again.
  gRT->GetVariable = mPlatformGetVariable;
  EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL) << "the second read's status";
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 6u) << "the size the second read reported";
}

TEST_F(UefiLibTest, FindSystemConfigurationTable) {
  // The configuration table stores this address, not the contents. Static storage keeps it valid
  // after the test body returns, while the entry is still installed.
  static UINT8 Table[16];
  ASSERT_EQ(gBS->InstallConfigurationTable(&kVendorGuid, Table), EFI_SUCCESS);
  VOID *Found = nullptr;
  EXPECT_EQ(FindSystemConfigurationTable(&kVendorGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Table);

  const EFI_GUID Absent = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Starts non-null to show that a failed lookup clears the output.
  Found = Table;
  EXPECT_EQ(FindSystemConfigurationTable(&Absent, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
}

TEST_F(UefiLibTest, GetFvFileNodeGuidOnlyForFirmwareVolumeFileNodes) {
  // A device path node starts with type, subtype and a two-byte little-endian length. Here 4
  // header bytes and a 16-byte GUID make 20.
  const UINT8 FvFile[20] = {0x04, 0x06, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const UINT8 FilePath[8] = {0x04, 0x04, 8, 0, u'a', 0, 0, 0};
  // This node has the right subtype but the wrong type, and FilePath the reverse, so each check in
  // GetFvFileNodeGuid is needed to reject one of them.
  const UINT8 HardwareNode[20] = {0x01, 0x06, 20, 0};
  const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(FvFile);
  // The result points into the node itself, just past its header, so it lives only as long as the
  // node.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(GetFvFileNodeGuid(Node)), FvFile + 4);
  EXPECT_EQ(GetFvFileNodeGuid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(FilePath)), nullptr);
  EXPECT_EQ(GetFvFileNodeGuid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(HardwareNode)), nullptr);
}

TEST_F(UefiLibTest, BrokenPreconditionsAreReported) {
  // Must exist before the calls below, so that their failed assertions are recorded and each
  // function goes on to its error return.
  ScopedAssertCapture Capture;
  VOID *Table = nullptr;
  EXPECT_EQ(FindSystemConfigurationTable(nullptr, &Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadVariableAllocated(u"X", &kVendorGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetFvFileNodeGuid(nullptr), nullptr);
  EXPECT_EQ(ConsolePrint(nullptr), 0u);
  // Expressions appear in call order, with the null macro already expanded. ConsolePrint adds just
  // one, since a null Format passes the alignment assertion and the fixture has set up a console.
  EXPECT_EQ(Capture.Expressions(),
            (std::vector<std::string>{"TableGuid != ((void *) 0)",
                                      "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)",
                                      "FvDevicePathNode != ((void *) 0)", "Format != ((void *) 0)"}));
}

}  // namespace
