// What the test modules and the platform tests that drive them share: the protocols of a
// pretend bus, the call log the test drivers write to, and the request a test hands the
// test application through its load options.
#pragma once

#include <Uefi.h>

// Put on a controller by a test: the bus that TestBusDriver enumerates.
inline constexpr EFI_GUID gTestBusProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x01}};
// Put by TestBusDriver on each child; TestDeviceDriver drives it.
inline constexpr EFI_GUID gTestChildProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x02}};
// Put on a controller by a test: the device that TestHybridDriver drives and enumerates.
inline constexpr EFI_GUID gTestHybridBusProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x04}};
// Put by TestHybridDriver on the controller it drives; TestLegacyNameDriver drives it.
inline constexpr EFI_GUID gTestHybridServiceProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x05}};
// Put on a controller by a test: the device that TestNameDriver drives and names.
inline constexpr EFI_GUID gTestNamedDeviceProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x06}};
// Put by TestNameDriver (with no interface) on the child it makes.
inline constexpr EFI_GUID gTestNamedChildProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x07}};
// Installed on a new handle by TestShellDriver when it is started.
inline constexpr EFI_GUID gTestShellDriverMarkerGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x08}};
// Put on a controller by TestControllers: the device that TestDiagnosticsDriver drives.
inline constexpr EFI_GUID gTestDiagnosedDeviceProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x09}};
// Put by TestDiagnosticsDriver on the child it makes.
inline constexpr EFI_GUID gTestDiagnosedChildProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x0A}};
// Installed by a test; the drivers record their Start and Stop calls in it.
inline constexpr EFI_GUID gTestLogProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x03}};

enum TEST_DRIVER : UINT32 {
  TestBusDriver = 1,
  TestDeviceDriver = 2
};

enum TEST_CALL_KIND : UINT32 {
  TestCallStart = 1,
  TestCallStop = 2
};

struct TEST_CALL {
  UINT32 Driver;            // TEST_DRIVER
  UINT32 Kind;              // TEST_CALL_KIND
  EFI_HANDLE Controller;
  UINTN Children;           // Stop's NumberOfChildren
  EFI_HANDLE Child[2];      // Stop's first children
};

struct TEST_LOG_PROTOCOL;
typedef VOID(EFIAPI *TEST_LOG_RECORD)(TEST_LOG_PROTOCOL *This, const TEST_CALL *Call);

struct TEST_LOG_PROTOCOL {
  TEST_LOG_RECORD Record;
  UINT32 RefuseStop;        // a TEST_DRIVER whose Stop fails with EFI_DEVICE_ERROR; 0 for none
};

// The log a test installed; NULL when it installed none.
inline TEST_LOG_PROTOCOL *TestLog(EFI_BOOT_SERVICES *BootServices) {
  TEST_LOG_PROTOCOL *Log;
  return EFI_ERROR(BootServices->LocateProtocol(&gTestLogProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Log)))
           ? nullptr
           : Log;
}

// Records one call of Driver in the log, if there is one; Child (may be NULL) holds Stop's children.
inline void TestLogCall(EFI_BOOT_SERVICES *BootServices, UINT32 Driver, UINT32 Kind, EFI_HANDLE Controller,
                        UINTN Children, const EFI_HANDLE *Child) {
  TEST_LOG_PROTOCOL *Log = TestLog(BootServices);
  if (Log == nullptr) {
    return;
  }
  TEST_CALL Call = {Driver, Kind, Controller, Children, {nullptr, nullptr}};
  for (UINTN Index = 0; Child != nullptr && Index < Children && Index < ARRAY_SIZE(Call.Child); Index++) {
    Call.Child[Index] = Child[Index];
  }
  Log->Record(Log, &Call);
}

// Whether the test asked the Stop of Driver to fail.
inline bool TestStopRefused(EFI_BOOT_SERVICES *BootServices, UINT32 Driver) {
  TEST_LOG_PROTOCOL *Log = TestLog(BootServices);
  return Log != nullptr && Log->RefuseStop == Driver;
}

// The bus driver's child device path node: a hardware controller node with the child's index.
#define TEST_CHILD_NODE_TYPE    HARDWARE_DEVICE_PATH
#define TEST_CHILD_NODE_SUBTYPE 0x05
struct TEST_CHILD_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Index;
};
static_assert(sizeof(TEST_CHILD_NODE) == 8);

inline bool TestIsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Parent's device path, a child node with Index and the end node, in new pool; NULL when the
// pool is exhausted.
inline EFI_DEVICE_PATH_PROTOCOL *TestChildPath(EFI_BOOT_SERVICES *BootServices, const EFI_DEVICE_PATH_PROTOCOL *Parent,
                                               UINT32 Index) {
  auto NodeAt = [](const UINT8 *Bytes) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes); };
  const auto *ParentBytes = reinterpret_cast<const UINT8 *>(Parent);
  UINTN ParentSize = 0;
  while (!TestIsEndNode(NodeAt(ParentBytes + ParentSize))) {
    ParentSize += NodeAt(ParentBytes + ParentSize)->Length[0] | (NodeAt(ParentBytes + ParentSize)->Length[1] << 8);
  }
  UINT8 *Path;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData,
                                           ParentSize + sizeof(TEST_CHILD_NODE) + END_DEVICE_PATH_LENGTH,
                                           reinterpret_cast<VOID **>(&Path)))) {
    return nullptr;
  }
  BootServices->CopyMem(Path, const_cast<UINT8 *>(ParentBytes), ParentSize);
  TEST_CHILD_NODE Node = {{TEST_CHILD_NODE_TYPE, TEST_CHILD_NODE_SUBTYPE, {sizeof(TEST_CHILD_NODE), 0}}, Index};
  BootServices->CopyMem(Path + ParentSize, &Node, sizeof(Node));
  EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  BootServices->CopyMem(Path + ParentSize + sizeof(Node), &End, sizeof(End));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

// ---- The test application ---------------------------------------------------------------------

enum TEST_APP_ACTION : UINT32 {
  TestAppReturn,            // return Status
  TestAppAllocate,          // allocate LeakSize bytes of pool, free them, return Status
  TestAppLeak,              // allocate LeakSize bytes of pool and return Status without freeing them
  TestAppExit,              // Exit(own handle, Status, ExitText as pool exit data)
  TestAppCount,             // increment a module global, report it in Counter, return Status
  TestAppStartNested,       // StartImage(Target), report what came back, return Status
  TestAppExitHandle         // Exit(Target, Status, 0, NULL), report what Exit returned, return Status
};

// Handed to the application in LoadedImage->LoadOptions.
struct TEST_APP_REQUEST {
  UINT32 Action;
  EFI_STATUS Status;
  const CHAR16 *ExitText = nullptr;  // TestAppExit
  UINTN LeakSize = 0;                // TestAppAllocate, TestAppLeak
  EFI_HANDLE Target = nullptr;       // TestAppStartNested, TestAppExitHandle
  // Results.
  UINTN Counter = 0;
  EFI_STATUS TargetStatus = 0;  // what StartImage or Exit returned
  UINTN ExitDataSize = 0;       // TestAppStartNested: exit data of the nested image (the app frees it)
  CHAR16 ExitText0 = 0;         // first character of that exit data
};
