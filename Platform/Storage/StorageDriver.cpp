// The storage drivers in the UEFI driver model: the partition driver (on every whole disk:
// one child per partition) and the FAT driver (on every disk or partition that holds a FAT
// volume: the simple file system protocol), plus the disks over image files that they bind
// to.  Everything goes through the boot services of the running platform.
//
// Both drivers open the disk's Disk I/O BY_DRIVER, so only one of them can manage a disk: the
// partition driver (the higher version) is tried first, and only a disk it finds no table on
// is left to the FAT driver.
#include "Storage.h"

#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FatVolume.h"
#include "ImageDisk.h"
#include "Partition.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Binds the partition and FAT drivers to the boot services and owns the disks made over image
// files. StorageInstallDrivers publishes both bindings and StorageAttachDiskImage puts a disk on a
// new handle; when that handle is connected, a driver's Supported is asked, its Start records the
// result in mPartitions or mVolumes, and its Stop takes it out again. mDisks holds the attached
// disks, whose protocol structures are part of STORAGE_DISK, so StorageDetachDisk removes the
// protocols before it closes the image. StorageShutdown detaches the disks first and then frees
// what is still in the maps.
constexpr UINT32 kPartitionDriverVersion = 0x0B;
constexpr UINT32 kFatDriverVersion = 0x0A;

// The protocols are installed by the address of these members, so an instance must stay where it
// is while its driver is installed.
struct STORAGE_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME2_PROTOCOL ComponentName;
  // A driver built into the platform is its own image: a loaded-image record names its file,
  // as the one of a driver loaded from a firmware volume or a disk would.
  EFI_LOADED_IMAGE_PROTOCOL Image;
  // Image.FilePath points into this buffer, so it must not be resized while the driver is
  // installed.
  std::vector<UINT8> FilePath;  // a file-path node with the image's name, and the end node
  EFI_HANDLE Handle;
};

// A media file-path node holding Name, then the end node.
std::vector<UINT8> FileNamePath(const std::u16string &Name) {
  // The 4-byte node header is followed by the name and its terminator in 16-bit units:
  // "FatDriver.efi" has 13 characters, which gives 4 + 14 * 2 = 32 bytes.
  const UINTN NodeSize = 4 + (Name.size() + 1) * sizeof(CHAR16);
  std::vector<UINT8> Path(NodeSize + END_DEVICE_PATH_LENGTH, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_FILEPATH_DP;
  // The length is stored low byte first over two bytes, as device path nodes need no alignment.
  Path[2] = UINT8(NodeSize);
  Path[3] = UINT8(NodeSize >> 8);
  // The terminator is not copied: the vector was filled with zeros, which also supplies the high
  // length byte of the end node.
  std::memcpy(Path.data() + 4, Name.c_str(), Name.size() * sizeof(CHAR16));
  Path[NodeSize] = END_DEVICE_PATH_TYPE;
  Path[NodeSize + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[NodeSize + 2] = END_DEVICE_PATH_LENGTH;
  return Path;
}

STORAGE_DRIVER mPartitionDriver;
STORAGE_DRIVER mFatDriver;
bool mDriversInstalled = false;
// True while a caller's own clock is set, so that StorageInstallDrivers does not replace it with
// PlatformClock.
bool mClockChosen = false;
// Owned: a disk is in this list from its successful attach until it is closed.
std::vector<STORAGE_DISK *> mDisks;
// The children are owned here. PartitionStop frees them one by one, and StorageShutdown frees
// those that are left.
std::map<EFI_HANDLE, std::vector<PARTITION_CHILD *>> mPartitions;  // by disk handle
std::map<EFI_HANDLE, FAT_VOLUME *> mVolumes;                        // by disk or partition handle

EFI_BOOT_SERVICES *BootServices() { return PlatformBootServices(); }

// The subtype matters: a node that ends just one instance of a multi-instance path has the same
// type but does not end the path.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The clock can be asked for at a time when the platform is down, so it reports EFI_NOT_READY
// instead of reaching for the runtime services.
EFI_STATUS PlatformClock(EFI_TIME *Time) {
  if (!PlatformIsUp()) {
    return EFI_NOT_READY;
  }
  return PlatformRuntimeServices()->GetTime(Time, nullptr);
}

// ---- Partition driver --------------------------------------------------------------------

EFI_STATUS EFIAPI PartitionSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // A remaining path is accepted when it is null, at its end or begins with an HD() node. This is
  // tested first, as it needs no protocol.
  if (RemainingDevicePath != nullptr && !IsEndNode(RemainingDevicePath) &&
      !(RemainingDevicePath->Type == MEDIA_DEVICE_PATH && RemainingDevicePath->SubType == MEDIA_HARDDRIVE_DP)) {
    return EFI_UNSUPPORTED;
  }
  EFI_BOOT_SERVICES *BS = BootServices();
  VOID *Interface;
  // Opening BY_DRIVER is the real test of whether the disk is free: it fails when another driver,
  // or this one, already manages the controller.
  EFI_STATUS Status = BS->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Supported must leave the controller as it found it. If this stayed open, the same open in
  // PartitionStart would fail.
  BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  Status = BS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, nullptr, This->DriverBindingHandle, Controller,
                            EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  // GET_PROTOCOL leaves nothing to close, so the returns below need no cleanup.
  Status = BS->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo),
                            This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The children carry Block I/O, Disk I/O and a device path as well, so without this test a
  // recursive connect would offer each partition for partitioning again.
  return BlockIo->Media->LogicalPartition ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS InstallChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, PARTITION_CHILD *Child) {
  EFI_BOOT_SERVICES *BS = BootServices();
  // Child->Handle is null at this point, which makes the boot services create a new handle and
  // store it there.
  EFI_STATUS Status =
    BS->InstallMultipleProtocolInterfaces(&Child->Handle, &gEfiDevicePathProtocolGuid, Child->DevicePath.data(),
                                          &gEfiBlockIoProtocolGuid, &Child->BlockIo, &gEfiDiskIoProtocolGuid,
                                          &Child->DiskIo.DiskIo, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The marker protocol has no interface; its presence on the handle is the whole message. Its
  // status is not looked at, so a partition without the marker still works as a disk.
  if (Child->Entry.EfiSystemPartition) {
    BS->InstallProtocolInterface(&Child->Handle, &gEfiPartTypeSystemPartGuid, EFI_NATIVE_INTERFACE, nullptr);
  }
  VOID *Interface;
  // This open records the new handle as a child of the disk. Through it a disconnect of the disk
  // finds the partitions and passes them to PartitionStop.
  return BS->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, This->DriverBindingHandle, Child->Handle,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS UninstallChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, PARTITION_CHILD *Child) {
  EFI_BOOT_SERVICES *BS = BootServices();
  // The link to the disk goes first and is opened again below if the partition cannot be removed,
  // so both outcomes leave the record matching the handle.
  BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Child->Handle);
  EFI_STATUS Status =
    BS->UninstallMultipleProtocolInterfaces(Child->Handle, &gEfiDevicePathProtocolGuid, Child->DevicePath.data(),
                                            &gEfiBlockIoProtocolGuid, &Child->BlockIo, &gEfiDiskIoProtocolGuid,
                                            &Child->DiskIo.DiskIo, nullptr);
  if (EFI_ERROR(Status)) {
    // Someone keeps the partition: it stays a child of the disk.
    VOID *Interface;
    BS->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, This->DriverBindingHandle, Child->Handle,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  // The marker goes only after the main protocols are out. Until then it keeps the handle of a
  // system partition alive, so Child->Handle is still valid in this call.
  if (Child->Entry.EfiSystemPartition) {
    BS->UninstallProtocolInterface(Child->Handle, &gEfiPartTypeSystemPartGuid, nullptr);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PartitionStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_BOOT_SERVICES *BS = BootServices();
  VOID *DiskIo;
  // On success this stays open for as long as the driver manages the disk, which keeps the FAT
  // driver off it. PartitionStop closes it.
  EFI_STATUS Status = BS->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &DiskIo, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status = BS->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo),
                            This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // Status carries the first failure through the steps below: after it nothing is scanned, Entries
  // stays empty and the common exit closes Disk I/O.
  if (!EFI_ERROR(Status)) {
    Status = BS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                              This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  std::vector<PARTITION_ENTRY> Entries;
  if (!EFI_ERROR(Status)) {
    Status = PartitionScan(BlockIo, Entries);
  }
  std::vector<PARTITION_CHILD *> Children;
  for (const PARTITION_ENTRY &Entry : Entries) {
    PARTITION_CHILD *Child = PartitionChildCreate(BlockIo, DevicePath, Entry);
    // One partition that cannot be installed does not stop the others; the start fails only when
    // none is left.
    if (EFI_ERROR(InstallChild(This, Controller, Child))) {
      if (Child->Handle != nullptr) {
        UninstallChild(This, Controller, Child);
      }
      PartitionChildFree(Child);
      continue;
    }
    Children.push_back(Child);
  }
  // Giving the disk up here is what lets the FAT driver try it. When the scan succeeded but no
  // child could be installed, Status holds no error and EFI_NOT_FOUND stands in.
  if (Children.empty()) {
    BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Recorded only on success, so PartitionControllerName can take an entry in the map as proof
  // that this driver manages the controller.
  mPartitions[Controller] = Children;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PartitionStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                EFI_HANDLE *ChildHandleBuffer) {
  EFI_BOOT_SERVICES *BS = BootServices();
  // A disconnect comes in two steps: first a call with the children to stop, then one with none,
  // which lets go of the disk itself. The children must be gone by the second call, as it drops
  // their list.
  if (NumberOfChildren == 0) {
    BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    mPartitions.erase(Controller);
    return EFI_SUCCESS;
  }
  std::vector<PARTITION_CHILD *> &Children = mPartitions[Controller];
  bool AllStopped = true;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    // The search is made afresh for every handle, because the erase below moves the later elements
    // and makes old iterators invalid.
    auto Found = std::find_if(Children.begin(), Children.end(),
                              [&](PARTITION_CHILD *Child) { return Child->Handle == ChildHandleBuffer[Index]; });
    // A handle that is not a child of this disk is passed over and does not count as a failure.
    if (Found == Children.end()) {
      continue;
    }
    // A child still in use stays in the list and on its handle. The rest are stopped all the same,
    // and the error tells the caller not to let go of the disk.
    if (EFI_ERROR(UninstallChild(This, Controller, *Found))) {
      AllStopped = false;
      continue;
    }
    PartitionChildFree(*Found);
    Children.erase(Found);
  }
  return AllStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// ---- FAT driver --------------------------------------------------------------------------

EFI_STATUS EFIAPI FatSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_BOOT_SERVICES *BS = BootServices();
  VOID *Interface;
  // On a disk that the partition driver has started this open fails, so the FAT driver is not
  // offered the whole disk, only its partitions.
  EFI_STATUS Status = BS->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  // The disk's contents are not looked at here. Whether it holds a FAT volume is found out by
  // FatMount in FatStart, which keeps this test free of disk reads.
  return BS->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, nullptr, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI FatStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_BOOT_SERVICES *BS = BootServices();
  EFI_DISK_IO_PROTOCOL *DiskIo;
  EFI_STATUS Status = BS->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, reinterpret_cast<VOID **>(&DiskIo),
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  Status = BS->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo),
                            This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  FAT_VOLUME *Volume = nullptr;
  if (!EFI_ERROR(Status)) {
    // A disk or partition without a usable FAT volume fails here, and the exit below releases Disk
    // I/O so that another driver can have it.
    Status = FatMount(BlockIo, DiskIo, &Volume);
  }
  if (!EFI_ERROR(Status)) {
    // Controller is already a valid handle, so the protocol is added to it and no new handle is
    // made: the file system is on the disk or partition itself, not on a child.
    Status = BS->InstallProtocolInterface(&Controller, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                          FatSimpleFileSystem(Volume));
    if (EFI_ERROR(Status)) {
      // The volume was mounted but nobody can reach it now, and it is not yet in mVolumes, so this
      // is the last chance to release it.
      FatUnmount(Volume);
    }
  }
  if (EFI_ERROR(Status)) {
    BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  // FatStop and FatControllerName look the volume up by this handle, so it is entered only once
  // the protocol is in place.
  mVolumes[Controller] = Volume;
  return EFI_SUCCESS;
}

// Files still open on the volume fail from now on with EFI_NO_MEDIA; their handles can
// still be closed, and the volume's memory goes with the last of them.
EFI_STATUS EFIAPI FatStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) {
  EFI_BOOT_SERVICES *BS = BootServices();
  auto Found = mVolumes.find(Controller);
  if (Found == mVolumes.end()) {
    return EFI_DEVICE_ERROR;
  }
  // The protocol goes first because this step can be refused. In that case the volume is still
  // mounted, in the map and on the handle, and the driver goes on managing it.
  EFI_STATUS Status =
    BS->UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, FatSimpleFileSystem(Found->second));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Disk I/O is closed only after the unmount, so the driver still holds the disk while the volume
  // is shut down.
  FatUnmount(Found->second);
  mVolumes.erase(Found);
  BS->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// ---- Component names -----------------------------------------------------------------------

bool IsEnglish(const CHAR8 *Language) {
  // Whole tags are compared, with case: "en-GB" or "EN" is answered as an unsupported language.
  return Language != nullptr && (std::strcmp(Language, "en") == 0 || std::strcmp(Language, "en-US") == 0);
}

EFI_STATUS EFIAPI PartitionDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
  if (Name == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsEnglish(Language)) {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(u"Partition Driver (MBR and GPT)");
  return EFI_SUCCESS;
}

const CHAR16 *PartitionName(const PARTITION_ENTRY &Entry) {
  // The CDROM() node is tested first because an El Torito entry has a Node too, and its MBRType
  // would otherwise choose a partition name.
  if (Entry.CdRom.Header.Type == MEDIA_DEVICE_PATH) {
    return u"El Torito Image";
  }
  return Entry.Node.MBRType == MBR_TYPE_PCAT ? u"MBR Partition" : u"GPT Partition";
}

EFI_STATUS EFIAPI PartitionControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
  if (Controller == nullptr || Name == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = mPartitions.find(Controller);
  // A null Child asks for the name of the disk itself, which this driver leaves to others; it
  // names only the partitions it made.
  if (!IsEnglish(Language) || Found == mPartitions.end() || Child == nullptr) {
    return EFI_UNSUPPORTED;
  }
  for (PARTITION_CHILD *Partition : Found->second) {
    if (Partition->Handle == Child) {
      *Name = const_cast<CHAR16 *>(PartitionName(Partition->Entry));
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FatDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
  if (Name == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsEnglish(Language)) {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(u"FAT File System Driver");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                    const CHAR8 *Language, CHAR16 **Name) {
  if (Controller == nullptr || Name == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The FAT driver makes no child handles, so a request that names a child cannot be about it,
  // even when it manages the controller.
  if (!IsEnglish(Language) || Child != nullptr || mVolumes.find(Controller) == mVolumes.end()) {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(u"FAT File System");
  return EFI_SUCCESS;
}

// Fills in one driver's protocols and installs them on a new handle. The binding, the name and the
// image record share that handle, so tools can go from one to the others.
EFI_STATUS InstallDriver(STORAGE_DRIVER &Driver, EFI_DRIVER_BINDING_SUPPORTED Supported,
                         EFI_DRIVER_BINDING_START Start, EFI_DRIVER_BINDING_STOP Stop, UINT32 Version,
                         EFI_COMPONENT_NAME2_GET_DRIVER_NAME DriverName,
                         EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME ControllerName, const std::u16string &FileName) {
  Driver.Binding.Supported = Supported;
  Driver.Binding.Start = Start;
  Driver.Binding.Stop = Stop;
  Driver.Binding.Version = Version;
  Driver.ComponentName.GetDriverName = DriverName;
  Driver.ComponentName.GetControllerName = ControllerName;
  Driver.ComponentName.SupportedLanguages = "en;en-US";
  // The path has to be built before its address is put into Image.FilePath below, as this
  // assignment can replace the buffer.
  Driver.FilePath = FileNamePath(FileName);
  Driver.Image = {};
  Driver.Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Driver.Image.SystemTable = PlatformSystemTable();
  Driver.Image.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Driver.FilePath.data());
  Driver.Image.ImageCodeType = EfiBootServicesCode;
  Driver.Image.ImageDataType = EfiBootServicesData;
  // A null handle asks for a new one. It also clears the value left by an earlier install, so the
  // drivers can be installed again after a shutdown.
  Driver.Handle = nullptr;
  EFI_STATUS Status = BootServices()->InstallMultipleProtocolInterfaces(
    &Driver.Handle, &gEfiDriverBindingProtocolGuid, &Driver.Binding, &gEfiComponentName2ProtocolGuid,
    &Driver.ComponentName, &gEfiLoadedImageProtocolGuid, &Driver.Image, nullptr);
  // A driver built into the platform is its own image.
  Driver.Binding.ImageHandle = Driver.Handle;
  // The handle is known only after the install, so these two fields are filled in last. The
  // bindings pass this one as the agent when they open protocols, so it must be set before a
  // controller is connected.
  Driver.Binding.DriverBindingHandle = Driver.Handle;
  return Status;
}

void UninstallDriver(STORAGE_DRIVER &Driver) {
  BootServices()->UninstallMultipleProtocolInterfaces(Driver.Handle, &gEfiDriverBindingProtocolGuid, &Driver.Binding,
                                                      &gEfiComponentName2ProtocolGuid, &Driver.ComponentName,
                                                      &gEfiLoadedImageProtocolGuid, &Driver.Image, nullptr);
  Driver.Handle = nullptr;
}

// Two disks on one port would have one device path.
bool PortTaken(const STORAGE_DISK *New) {
  // The whole path is compared, not the bus and port. A fixed disk and a CD drive both have Sata()
  // paths, so the two cannot share a port number although their bus values differ.
  return std::any_of(mDisks.begin(), mDisks.end(),
                     [&](const STORAGE_DISK *Disk) { return Disk->DevicePath == New->DevicePath; });
}

// The protocol list for (un)installing ends before USB I/O on a disk of another bus.
const EFI_GUID *UsbIoGuid(const STORAGE_DISK *Disk) {
  // A null GUID ends the variable argument list at this place, so the USB interface pointer after
  // it is not read. Install and uninstall both use this, which keeps their lists equal.
  return Disk->Bus == STORAGE_BUS::Usb ? &gEfiUsbIoProtocolGuid : nullptr;
}

}  // namespace

EFI_STATUS StorageInstallDrivers() {
  if (!PlatformIsUp()) {
    return EFI_NOT_READY;
  }
  // A second install would overwrite the globals whose addresses the handles already carry.
  if (mDriversInstalled) {
    return EFI_ALREADY_STARTED;
  }
  // A clock set before the drivers were installed is kept.
  if (!mClockChosen) {
    FatSetClock(PlatformClock);
  }
  EFI_STATUS Status = InstallDriver(mPartitionDriver, PartitionSupported, PartitionStart, PartitionStop,
                                    kPartitionDriverVersion, PartitionDriverName, PartitionControllerName,
                                    u"PartitionDriver.efi");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallDriver(mFatDriver, FatSupported, FatStart, FatStop, kFatDriverVersion, FatDriverName,
                         FatControllerName, u"FatDriver.efi");
  if (EFI_ERROR(Status)) {
    // Both drivers or neither: with the first left installed and mDriversInstalled false,
    // StorageShutdown would not remove it.
    UninstallDriver(mPartitionDriver);
    return Status;
  }
  mDriversInstalled = true;
  return EFI_SUCCESS;
}

EFI_HANDLE StorageAttachDiskImage(const char *Path, const STORAGE_DISK_OPTIONS &Options, EFI_STATUS *StatusOut) {
  EFI_STATUS Ignored;
  // With a reference to a local for callers that pass no status, the code below can always write
  // Status.
  EFI_STATUS &Status = StatusOut != nullptr ? *StatusOut : Ignored;
  if (!PlatformIsUp()) {
    Status = EFI_NOT_READY;
    return nullptr;
  }
  STORAGE_DISK *Disk;
  Status = ImageDiskOpenFile(Path, Options, &Disk);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // The test comes after the open because the device path to compare is part of the opened disk.
  // The disk is not in mDisks yet, so it does not match itself.
  if (PortTaken(Disk)) {
    ImageDiskClose(Disk);
    Status = EFI_ALREADY_STARTED;
    return nullptr;
  }
  // The USB part is prepared for every bus, but UsbIoGuid lets it be installed only for a disk on
  // the USB bus.
  UsbDeviceInit(&Disk->Usb, Options.UsbSubClass, Options.Port);
  Status = BootServices()->InstallMultipleProtocolInterfaces(
    &Disk->Handle, &gEfiDevicePathProtocolGuid, Disk->DevicePath.data(), &gEfiBlockIoProtocolGuid, &Disk->BlockIo,
    &gEfiDiskIoProtocolGuid, &Disk->DiskIo.DiskIo, UsbIoGuid(Disk), &Disk->Usb.UsbIo, nullptr);
  if (EFI_ERROR(Status)) {
    ImageDiskClose(Disk);
    return nullptr;
  }
  // Added last, so a disk in the list is known to have a handle with its protocols on it. The
  // drivers are not started here; the caller connects the handle.
  mDisks.push_back(Disk);
  return Disk->Handle;
}

EFI_STATUS StorageDetachDisk(EFI_HANDLE Handle) {
  auto Found = std::find_if(mDisks.begin(), mDisks.end(), [&](STORAGE_DISK *Disk) { return Disk->Handle == Handle; });
  // Handles from elsewhere are refused, and so is one that was already detached, since it is no
  // longer in the list.
  if (Handle == nullptr || Found == mDisks.end()) {
    return EFI_INVALID_PARAMETER;
  }
  STORAGE_DISK *Disk = *Found;
  // With the platform down there are no boot services to call, so only the list entry and the
  // image are dealt with.
  if (PlatformIsUp()) {
    EFI_BOOT_SERVICES *BS = BootServices();
    // The result is not needed: if something still holds the disk, the uninstall below fails and
    // tells.
    BS->DisconnectController(Handle, nullptr, nullptr);
    EFI_STATUS Status = BS->UninstallMultipleProtocolInterfaces(
      Handle, &gEfiDevicePathProtocolGuid, Disk->DevicePath.data(), &gEfiBlockIoProtocolGuid, &Disk->BlockIo,
      &gEfiDiskIoProtocolGuid, &Disk->DiskIo.DiskIo, UsbIoGuid(Disk), &Disk->Usb.UsbIo, nullptr);
    // The disk stays attached and its image open, because its protocols can still be used. The
    // drivers may already have been disconnected from it.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Disk was copied out of the iterator above, as Found is invalid after this erase.
  mDisks.erase(Found);
  ImageDiskClose(Disk);
  return EFI_SUCCESS;
}

void StorageShutdown() {
  // Each round shortens the list, either inside StorageDetachDisk or by the pop below, so the loop
  // ends even when a disk refuses to go.
  while (!mDisks.empty()) {
    if (EFI_ERROR(StorageDetachDisk(mDisks.back()->Handle))) {
      ImageDiskClose(mDisks.back());  // the platform is going away regardless
      mDisks.pop_back();
    }
  }
  // The bindings go after the disks, because the disconnects above need their Stop functions.
  if (mDriversInstalled && PlatformIsUp()) {
    UninstallDriver(mFatDriver);
    UninstallDriver(mPartitionDriver);
  }
  mDriversInstalled = false;
  // Normally FatStop has emptied this map. Volumes are left when the platform was already down or
  // a disconnect was refused.
  for (auto &[Handle, Volume] : mVolumes) {
    FatUnmount(Volume);
  }
  mVolumes.clear();
  FatCloseEveryHandle();
  // The same applies to partitions that PartitionStop did not get to free.
  for (auto &[Handle, Children] : mPartitions) {
    for (PARTITION_CHILD *Child : Children) {
      PartitionChildFree(Child);
    }
  }
  mPartitions.clear();
}

bool StorageCreateDefaultFatImage(const char *Path, UINT64 SizeBytes, const char *Label) {
  struct stat Info;
  // An existing file is left as it is, whatever its size or contents; a directory or a device at
  // Path counts as failure.
  if (stat(Path, &Info) == 0) {
    return S_ISREG(Info.st_mode);
  }
  // Rounded down to whole 512-byte blocks, which opening the image needs: 1000000 bytes become
  // 999936. Anything below 512 becomes 0 and fails at Sized.
  UINT64 Size = SizeBytes - SizeBytes % 512;
  // O_EXCL makes the open fail if the file appeared since the stat, so a file made by someone else
  // is neither formatted nor deleted below.
  int Fd = open(Path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return false;
  }
  bool Sized = Size > 0 && ftruncate(Fd, static_cast<off_t>(Size)) == 0;
  close(Fd);
  STORAGE_DISK *Disk = nullptr;
  FAT_FORMAT_OPTIONS Options;
  Options.Label = Label;
  // The order matters: the image is opened only once it has its size, and formatted only when the
  // open gave a disk. The disk is used through its structures and is not installed on a handle, so
  // this works without the platform.
  bool Made = Sized && !EFI_ERROR(ImageDiskOpenFile(Path, STORAGE_DISK_OPTIONS(), &Disk)) &&
              !EFI_ERROR(FatFormat(&Disk->BlockIo, &Disk->DiskIo.DiskIo, Options));
  ImageDiskClose(Disk);
  // The image is closed by now, and a half-made file is removed, since the next call would
  // otherwise take it for a finished volume.
  if (!Made) {
    unlink(Path);
  }
  return Made;
}

void StorageSetClock(STORAGE_CLOCK Clock) {
  // A null Clock clears the flag too, so a later StorageInstallDrivers sets PlatformClock again.
  mClockChosen = Clock != nullptr;
  FatSetClock(Clock != nullptr ? Clock : PlatformClock);
}
