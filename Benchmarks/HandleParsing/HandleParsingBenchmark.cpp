// ClassifyHandleRelationships over databases of 300, 1,000 and 2,000 handles shaped like a
// firmware's: controllers, each driven by a bus driver that made two children on it, and a
// device driver on every child.  Asked once for a controller (what dh and devtree ask for
// every handle) and once for the bus driver (what drivers and devices ask).
#include <benchmark/benchmark.h>

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <vector>

#include "Platform/Core/Image.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"

// Measures one library call against a handle database that is built afresh each time a benchmark
// function is entered. Boot fills the database and returns the handles to ask about, together with
// the storage behind the installed device paths. Classify keeps that storage alive through the
// timed loop and then tears down the library and the platform, so the next size starts from
// nothing.
extern "C" const CHAR8 gEfiCallerBaseName[] = "HandleParsingBenchmark";

namespace {

constexpr EFI_GUID kBusGuid = {0x7A3C1E20, 0x5B11, 0x4C0D, {0x9E, 0x01, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kChildGuid = {0x7A3C1E20, 0x5B11, 0x4C0D, {0x9E, 0x01, 0, 0, 0, 0, 0, 2}};

// The handle database holds pointers into Paths, so the vector must neither grow nor be copied
// while the platform is up. Returning the struct moves it at most, which keeps the same storage.
struct DATABASE {
  EFI_HANDLE BusDriver;
  EFI_HANDLE FirstController;
  std::vector<PLATFORM_VENDOR_DEVICE_PATH> Paths;
};

// Only the addresses of these objects matter: they serve as interface pointers, and mInterface
// stands for every bus and child interface at once.
EFI_DRIVER_BINDING_PROTOCOL mBindings[2];
UINT32 mInterface;

// A fresh platform holding about Handles handles.
DATABASE Boot(UINTN Handles) {
  PlatformInit();
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  // Called by hand because it sets the boot services pointer that the library code works through.
  UefiBootServicesTableLibConstructor(PlatformFirmwareImageHandle(), PlatformSystemTable());
  DATABASE Db = {};
  EFI_HANDLE Drivers[2] = {};
  for (UINTN Index = 0; Index < 2; Index++) {
    Bs->InstallProtocolInterface(&Drivers[Index], &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                 &mBindings[Index]);
  }
  Db.BusDriver = Drivers[0];
  // Each controller brings two children, so 1,000 handles mean 333 controllers and 999 handles,
  // with the two drivers on top.
  const UINTN Controllers = Handles / 3;
  // Sized in full before the first install, because a later reallocation would leave the installed
  // paths dangling.
  Db.Paths.resize(Controllers * 3);
  for (UINTN Index = 0; Index < Controllers; Index++) {
    EFI_HANDLE Controller = nullptr;
    EFI_GUID PathGuid = kBusGuid;
    // Every path has to be unique, since a device path already in the database is refused. The
    // index goes into Data2 and the child number, 1 or 2, into Data3; the controller keeps the
    // Data3 of kBusGuid.
    PathGuid.Data2 = UINT16(Index);
    Db.Paths[3 * Index] = PlatformVendorDevicePath(PathGuid);
    Bs->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, &Db.Paths[3 * Index], &kBusGuid,
                                          &mInterface, nullptr);
    VOID *Interface;
    Bs->OpenProtocol(Controller, &kBusGuid, &Interface, Drivers[0], Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    for (UINTN Child = 1; Child <= 2; Child++) {
      EFI_HANDLE ChildHandle = nullptr;
      PathGuid.Data3 = UINT16(Child);
      Db.Paths[3 * Index + Child] = PlatformVendorDevicePath(PathGuid);
      Bs->InstallMultipleProtocolInterfaces(&ChildHandle, &gEfiDevicePathProtocolGuid, &Db.Paths[3 * Index + Child],
                                            &kChildGuid, &mInterface, nullptr);
      // This open, made on the controller in the child's name, is what records the parent and
      // child relation.
      Bs->OpenProtocol(Controller, &kBusGuid, &Interface, Drivers[0], ChildHandle,
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      Bs->OpenProtocol(ChildHandle, &kChildGuid, &Interface, Drivers[1], ChildHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    }
    // Picks a controller from the middle of the database, the one with index 50 of 100 when 300
    // handles are asked for.
    if (Index == Controllers / 2) {
      Db.FirstController = Controller;
    }
  }
  return Db;
}

void Classify(benchmark::State &State, bool ForDriver) {
  DATABASE Db = Boot(State.range(0));
  for (auto _ : State) {
    UINTN Count;
    EFI_HANDLE *Handles;
    UINTN *Types;
    // Exactly one of the two handles is given and the other is null, which selects the kind of
    // question.
    ClassifyHandleRelationships(ForDriver ? Db.BusDriver : nullptr, ForDriver ? nullptr : Db.FirstController, &Count,
                                &Handles, &Types);
    benchmark::DoNotOptimize(Types);
    // Both arrays belong to the caller, and releasing them is part of the measured time.
    FreeBuffer(Handles);
    FreeBuffer(Types);
  }
  State.SetComplexityN(State.range(0));
  // The library lets go of its state while the platform is still up; the next Boot starts a new
  // one.
  HandleParsingLibDestructor();
  PlatformShutdown();
}

void BM_ClassifyForController(benchmark::State &State) { Classify(State, false); }
void BM_ClassifyForDriver(benchmark::State &State) { Classify(State, true); }

BENCHMARK(BM_ClassifyForController)->Arg(300)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_ClassifyForDriver)->Arg(300)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
