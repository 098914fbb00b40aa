// Loading, starting and unloading images (UEFI 2.10, 7.4).
//
// An image on the host is one of our modules: its bytes go to a fresh memory file and are
// mapped with dlopen, so every load has its own globals, and the file stays open while the
// module is mapped (debuggers and sanitizer reports find the code through it).  Exit is a
// non-local return to the StartImage that runs the image: StartImage saves a jump buffer per
// started image, so nested StartImage calls each return to their own caller.
#include "Image.h"

#include <Guid/FileInfo.h>
#include <Library/ScopeGuard.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Event.h"
#include "FirmwareVolume.h"
#include "HandleInternal.h"
#include "LittleEndian.h"
#include "Memory.h"
#include "PlatformLib.h"
#include "SystemTable.h"
#include "Utf8.h"

namespace {

constexpr UINT8 kMediaFilePathSubType = 0x04;  // MEDIA_DEVICE_PATH / file path: a CHAR16 path

constexpr UINT16 kSubsystemApplication = 10;
constexpr UINT16 kSubsystemBootServiceDriver = 11;
constexpr UINT16 kSubsystemRuntimeDriver = 12;

#if defined(__x86_64__)
constexpr UINT16 kHostElfMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
constexpr UINT16 kHostElfMachine = 183;  // EM_AARCH64
#endif

struct IMAGE {
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Info = {};
  std::vector<UINT8> FilePath;        // Info.FilePath points here
  std::vector<UINT8> FullPath;        // the loaded image device path points here
  std::string Name;
  bool Firmware = false;              // the platform itself: nothing mapped, never unloaded
  UINT16 Subsystem = kSubsystemBootServiceDriver;
  void *Module = nullptr;             // dlopen handle
  int File = -1;                      // memory file holding the module's bytes
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  bool SecurityViolation = false;     // loaded, but policy forbids starting it
  bool Started = false;
  const void *Starter = nullptr;      // return address of the StartImage call
  jmp_buf ExitJump;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;         // pool, handed to StartImage's caller
  std::vector<UINT8> HiiPackageList;  // the image's HII resource; its protocol points here
};

std::map<EFI_HANDLE, std::unique_ptr<IMAGE>> &Images() {
  static auto *Table = new std::map<EFI_HANDLE, std::unique_ptr<IMAGE>>;
  return *Table;
}

// Started images that have not returned yet, innermost last.
std::vector<IMAGE *> &RunningImages() {
  static auto *Stack = new std::vector<IMAGE *>;
  return *Stack;
}

// Between StartImage and the image's return or Exit.
bool IsRunning(const IMAGE *Image) {
  return std::find(RunningImages().begin(), RunningImages().end(), Image) != RunningImages().end();
}

std::map<EFI_HANDLE, PLATFORM_IMAGE_DESCRIPTION> &History() {
  static auto *Descriptions = new std::map<EFI_HANDLE, PLATFORM_IMAGE_DESCRIPTION>;
  return *Descriptions;
}

PLATFORM_IMAGE_POLICY &Policy() {
  static auto *Hook = new PLATFORM_IMAGE_POLICY;
  return *Hook;
}

IMAGE *FindImage(EFI_HANDLE Handle) {
  auto It = Images().find(Handle);
  return It == Images().end() ? nullptr : It->second.get();
}

// ---- File formats ---------------------------------------------------------------------------

// [Offset, Offset + Length) lies inside a buffer of Size bytes (without overflow).
bool Inside(UINT64 Offset, UINT64 Length, UINT64 Size) { return Offset <= Size && Length <= Size - Offset; }

// Checks a PE32+ image's headers and section table against the buffer.  The host runs none
// of them: a sound image is EFI_UNSUPPORTED (another machine; ours are AArch64), a damaged
// one EFI_LOAD_ERROR.
EFI_STATUS CheckPeImage(const UINT8 *Bytes, UINTN Size) {
  constexpr UINTN kDosHeaderSize = 0x40;
  constexpr UINTN kCoffHeaderSize = 20;
  constexpr UINTN kPe32PlusFixedSize = 112;  // optional header up to the data directories
  constexpr UINTN kSectionHeaderSize = 40;
  if (Size < kDosHeaderSize) {
    return EFI_LOAD_ERROR;
  }
  UINT32 PeOffset = Read32(Bytes + 0x3C);
  if (!Inside(PeOffset, 4 + kCoffHeaderSize, Size) || std::memcmp(Bytes + PeOffset, "PE\0\0", 4) != 0) {
    return EFI_LOAD_ERROR;
  }
  UINTN Coff = PeOffset + 4;
  UINT16 Sections = Read16(Bytes + Coff + 2);
  UINT16 OptionalSize = Read16(Bytes + Coff + 16);
  UINTN Optional = Coff + kCoffHeaderSize;
  if (OptionalSize < 2 || !Inside(Optional, OptionalSize, Size)) {
    return EFI_LOAD_ERROR;
  }
  UINT16 Magic = Read16(Bytes + Optional);
  if (Magic == 0x10B) {
    return EFI_UNSUPPORTED;  // PE32: a 32-bit machine
  }
  if (Magic != 0x20B || OptionalSize < kPe32PlusFixedSize) {
    return EFI_LOAD_ERROR;
  }
  UINT32 EntryPoint = Read32(Bytes + Optional + 16);
  UINT32 ImageSize = Read32(Bytes + Optional + 56);
  UINT32 HeadersSize = Read32(Bytes + Optional + 60);
  UINT32 Directories = Read32(Bytes + Optional + 108);
  UINTN SectionTable = Optional + OptionalSize;
  if (Directories > 16 || kPe32PlusFixedSize + Directories * 8 > OptionalSize ||
      !Inside(SectionTable, UINT64(Sections) * kSectionHeaderSize, Size) || HeadersSize > Size ||
      HeadersSize < SectionTable + Sections * kSectionHeaderSize || EntryPoint >= ImageSize) {
    return EFI_LOAD_ERROR;
  }
  // Every data directory (relocations, imports, ...) lies in the image; the certificate
  // table alone is given by file offset.
  constexpr UINT32 kCertificateDirectory = 4;
  for (UINT32 Index = 0; Index < Directories; Index++) {
    UINT32 Address = Read32(Bytes + Optional + kPe32PlusFixedSize + Index * 8);
    UINT32 Length = Read32(Bytes + Optional + kPe32PlusFixedSize + Index * 8 + 4);
    UINT64 Limit = Index == kCertificateDirectory ? Size : ImageSize;
    if (Length != 0 && !Inside(Address, Length, Limit)) {
      return EFI_LOAD_ERROR;
    }
  }
  for (UINTN Index = 0; Index < Sections; Index++) {
    UINTN Section = SectionTable + Index * kSectionHeaderSize;
    UINT32 VirtualSize = Read32(Bytes + Section + 8);
    UINT32 VirtualAddress = Read32(Bytes + Section + 12);
    UINT32 RawSize = Read32(Bytes + Section + 16);
    UINT32 RawOffset = Read32(Bytes + Section + 20);
    if ((RawSize != 0 && !Inside(RawOffset, RawSize, Size)) || !Inside(VirtualAddress, VirtualSize, ImageSize)) {
      return EFI_LOAD_ERROR;
    }
  }
  return EFI_UNSUPPORTED;
}

// The file bytes of the section named Name of a checked ELF module; EFI_NOT_FOUND when it has
// none, EFI_LOAD_ERROR when the section table or the section lies outside the file.
EFI_STATUS FindElfSection(const UINT8 *Bytes, UINTN Size, const char *Name, UINT64 *Offset, UINT64 *Length) {
  constexpr UINTN kSectionHeaderSize = 64;
  UINT64 Sections = Read64(Bytes + 0x28);
  UINT16 EntrySize = Read16(Bytes + 0x3A);
  UINT16 Count = Read16(Bytes + 0x3C);
  UINT16 NamesIndex = Read16(Bytes + 0x3E);
  if (EntrySize != kSectionHeaderSize || !Inside(Sections, UINT64(Count) * EntrySize, Size) || NamesIndex >= Count) {
    return EFI_LOAD_ERROR;
  }
  UINT64 Names = Read64(Bytes + Sections + NamesIndex * EntrySize + 24);
  UINT64 NamesSize = Read64(Bytes + Sections + NamesIndex * EntrySize + 32);
  if (!Inside(Names, NamesSize, Size)) {
    return EFI_LOAD_ERROR;
  }
  const UINTN NameSize = std::strlen(Name) + 1;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN Header = Sections + Index * EntrySize;
    UINT32 At = Read32(Bytes + Header);
    if (At >= NamesSize || NamesSize - At < NameSize || std::memcmp(Bytes + Names + At, Name, NameSize) != 0) {
      continue;
    }
    *Offset = Read64(Bytes + Header + 24);
    *Length = Read64(Bytes + Header + 32);
    return Inside(*Offset, *Length, Size) ? EFI_SUCCESS : EFI_LOAD_ERROR;
  }
  return EFI_NOT_FOUND;
}

// Checks a host module's ELF header and reads its subsystem marker.
EFI_STATUS CheckElfModule(const UINT8 *Bytes, UINTN Size, UINT16 *Subsystem) {
  constexpr UINTN kElfHeaderSize = 64;
  if (Size < kElfHeaderSize || Bytes[4] != 2 || Bytes[5] != 1 || Bytes[6] != 1) {
    return EFI_LOAD_ERROR;  // not 64-bit little-endian ELF version 1
  }
  if (Read16(Bytes + 18) != kHostElfMachine) {
    return EFI_UNSUPPORTED;
  }
  if (Read16(Bytes + 16) != 3) {
    return EFI_LOAD_ERROR;  // not a shared object
  }
  UINT64 Offset = 0;
  UINT64 Length = 0;
  EFI_STATUS Status = FindElfSection(Bytes, Size, ".uefi_subsystem", &Offset, &Length);
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && Length < sizeof(UINT16))) {
    return EFI_LOAD_ERROR;  // a shared library, but none of ours
  }
  RETURN_IF_ERROR(Status);
  *Subsystem = Read16(Bytes + Offset);
  return *Subsystem == kSubsystemApplication || *Subsystem == kSubsystemBootServiceDriver ||
             *Subsystem == kSubsystemRuntimeDriver
           ? EFI_SUCCESS
           : EFI_UNSUPPORTED;
}

// The package list a host module carries in its section ".hii" (the HII resource of a PE
// image), copied into List; none leaves List empty.  A list whose header does not fit the
// section, or whose packages overrun it or do not end with the end package, is EFI_LOAD_ERROR.
EFI_STATUS ReadHiiResource(const UINT8 *Bytes, UINTN Size, std::vector<UINT8> *List) {
  constexpr UINT8 kEndPackage = 0xDF;
  constexpr UINTN kHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  UINT64 Offset = 0;
  UINT64 Length = 0;
  EFI_STATUS Status = FindElfSection(Bytes, Size, ".hii", &Offset, &Length);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  if (Length < kHeaderSize + 4) {
    return EFI_LOAD_ERROR;
  }
  const UINT32 ListLength = Read32(Bytes + Offset + 16);
  if (ListLength < kHeaderSize + 4 || ListLength > Length) {
    return EFI_LOAD_ERROR;
  }
  UINTN Package = kHeaderSize;
  for (;;) {
    const UINT32 Header = Read32(Bytes + Offset + Package);
    const UINT32 PackageLength = Header & 0xFFFFFF;
    if (PackageLength < 4 || PackageLength > ListLength - Package) {
      return EFI_LOAD_ERROR;
    }
    Package += PackageLength;
    if (Header >> 24 == kEndPackage) {
      break;
    }
    if (ListLength - Package < 4) {
      return EFI_LOAD_ERROR;
    }
  }
  if (Package != ListLength) {
    return EFI_LOAD_ERROR;
  }
  List->assign(Bytes + Offset, Bytes + Offset + ListLength);
  return EFI_SUCCESS;
}

EFI_STATUS CheckImage(const UINT8 *Bytes, UINTN Size, UINT16 *Subsystem) {
  if (Size >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
    return CheckPeImage(Bytes, Size);
  }
  if (Size >= 4 && std::memcmp(Bytes, "\x7F" "ELF", 4) == 0) {
    return CheckElfModule(Bytes, Size, Subsystem);
  }
  return EFI_LOAD_ERROR;
}

// ---- Device paths and files -----------------------------------------------------------------

bool IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == kMediaFilePathSubType;
}

// The path text of a file path node (nodes may sit at any alignment, and the text need not
// be terminated inside the node).
std::u16string NodeText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN Chars = (PlatformNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  std::u16string Text(Chars, u'\0');
  std::memcpy(Text.data(), Node + 1, Chars * sizeof(CHAR16));
  Text.resize(std::char_traits<char16_t>::length(Text.c_str()));
  return Text;
}

std::vector<UINT8> CopyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = PlatformDevicePathSize(Path);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(Bytes, Bytes + Size);
}

// The module's name: the last file path node's file name without its extension.
std::string ImageName(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::u16string File;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !PlatformIsEndNode(Node);
       Node = PlatformNextNode(Node)) {
    if (IsFilePathNode(Node)) {
      File = NodeText(Node);
    }
  }
  std::string Name;
  for (char16_t Char : File) {
    Name += Char == u'\\' || Char == u'/' ? '/' : Char < 0x80 ? char(Char) : '_';
  }
  Name = Name.substr(Name.find_last_of('/') + 1);
  Name = Name.substr(0, Name.find('.'));
  return Name.empty() ? "Image" : Name;
}

// Reads the file that the file path nodes of FilePath name on a simple file system.
EFI_STATUS ReadFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                    std::vector<UINT8> *Contents) {
  EFI_FILE_PROTOCOL *File;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &File))) {
    return EFI_NOT_FOUND;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = FilePath; !PlatformIsEndNode(Node); Node = PlatformNextNode(Node)) {
    EFI_FILE_PROTOCOL *Next;
    EFI_STATUS Status = IsFilePathNode(Node) ? File->Open(File, &Next, NodeText(Node).c_str(), EFI_FILE_MODE_READ, 0)
                                             : EFI_NOT_FOUND;
    File->Close(File);
    if (EFI_ERROR(Status)) {
      return EFI_NOT_FOUND;
    }
    File = Next;
  }
  std::vector<UINT8> Info(SIZE_OF_EFI_FILE_INFO + 512 * sizeof(CHAR16));
  UINTN InfoSize = Info.size();
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.data());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.resize(InfoSize);
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.data());
  }
  EFI_FILE_INFO Header;
  std::memcpy(&Header, Info.data(), SIZE_OF_EFI_FILE_INFO);
  if (EFI_ERROR(Status) || (Header.Attribute & EFI_FILE_DIRECTORY) != 0) {
    File->Close(File);
    return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_NOT_FOUND;
  }
  Contents->resize(Header.FileSize);
  UINTN Size = Contents->size();
  Status = File->Read(File, &Size, Contents->data());
  File->Close(File);
  return EFI_ERROR(Status) || Size != Contents->size() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// A missing file is EFI_NOT_FOUND; one that is there but is no regular file, or is empty, is
// no image (EFI_LOAD_ERROR).
EFI_STATUS ReadHostFile(const std::string &HostPath, std::vector<UINT8> *Contents) {
  const int Fd = open(HostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? EFI_NOT_FOUND : EFI_ACCESS_DENIED;
  }
  struct stat Info {};
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size == 0) {
    close(Fd);
    return EFI_LOAD_ERROR;
  }
  Contents->resize(size_t(Info.st_size));
  EFI_STATUS Status = EFI_SUCCESS;
  for (size_t Done = 0; Done < Contents->size();) {
    const ssize_t Got = read(Fd, Contents->data() + Done, Contents->size() - Done);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    Done += size_t(Got);
  }
  close(Fd);
  return Status;
}

// ---- Modules --------------------------------------------------------------------------------

struct MAPPING {
  const char *Name;
  UINTN Bias;
  UINTN Low = ~UINTN(0);
  UINTN High = 0;
};

// The span of a loaded object's segments.
void FindMapping(MAPPING *Mapping) {
  dl_iterate_phdr(
    [](dl_phdr_info *Info, size_t, void *Context) {
      auto *Wanted = static_cast<MAPPING *>(Context);
      if (Info->dlpi_addr != Wanted->Bias || std::strcmp(Info->dlpi_name, Wanted->Name) != 0) {
        return 0;
      }
      for (UINTN Index = 0; Index < Info->dlpi_phnum; Index++) {
        const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
        if (Segment.p_type == PT_LOAD) {
          Wanted->Low = std::min<UINTN>(Wanted->Low, Info->dlpi_addr + Segment.p_vaddr);
          Wanted->High = std::max<UINTN>(Wanted->High, Info->dlpi_addr + Segment.p_vaddr + Segment.p_memsz);
        }
      }
      return 1;
    },
    Mapping);
}

std::string FdPath(int File) { return "/proc/self/fd/" + std::to_string(File); }

EFI_STATUS MapModule(IMAGE *Image, const UINT8 *Bytes, UINTN Size) {
  Image->File = memfd_create(Image->Name.c_str(), MFD_CLOEXEC);
  if (Image->File < 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Written = 0; Written < Size;) {
    ssize_t Done = write(Image->File, Bytes + Written, Size - Written);
    if (Done <= 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    Written += Done;
  }
  std::string Path = FdPath(Image->File);
  Image->Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Image->Module == nullptr) {
    std::fprintf(stderr, "LoadImage %s: %s\n", Image->Name.c_str(), dlerror());
    return EFI_LOAD_ERROR;
  }
  Image->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Image->Module, "_ModuleEntryPoint"));
  if (Image->Entry == nullptr) {
    std::fprintf(stderr, "LoadImage %s: the module exports no _ModuleEntryPoint\n", Image->Name.c_str());
    return EFI_LOAD_ERROR;
  }
  link_map *Map = nullptr;
  if (dlinfo(Image->Module, RTLD_DI_LINKMAP, &Map) != 0) {
    return EFI_LOAD_ERROR;
  }
  MAPPING Mapping{Map->l_name, Map->l_addr};
  FindMapping(&Mapping);
  Image->Info.ImageBase = reinterpret_cast<VOID *>(Mapping.Low);
  Image->Info.ImageSize = Mapping.High > Mapping.Low ? Mapping.High - Mapping.Low : 0;
  return EFI_SUCCESS;
}

void UnmapModule(IMAGE *Image) {
  if (Image->Module != nullptr) {
    dlclose(Image->Module);
    Image->Module = nullptr;
  }
  if (Image->File < 0) {
    return;
  }
  // A module the loader keeps resident (it would be found again by its path) keeps its file
  // and so its path, which must then never name another module.
  void *Resident = dlopen(FdPath(Image->File).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (Resident != nullptr) {
    dlclose(Resident);
    return;
  }
  close(Image->File);
  Image->File = -1;
}

// The types of the image's code and data, by its subsystem.
void SetMemoryTypes(IMAGE *Image) {
  switch (Image->Subsystem) {
    case kSubsystemApplication:
      Image->Info.ImageCodeType = EfiLoaderCode;
      Image->Info.ImageDataType = EfiLoaderData;
      break;
    case kSubsystemRuntimeDriver:
      Image->Info.ImageCodeType = EfiRuntimeServicesCode;
      Image->Info.ImageDataType = EfiRuntimeServicesData;
      break;
    default:
      Image->Info.ImageCodeType = EfiBootServicesCode;
      Image->Info.ImageDataType = EfiBootServicesData;
      break;
  }
}

VOID *LoadedImageDevicePath(IMAGE *Image) { return Image->FullPath.empty() ? nullptr : Image->FullPath.data(); }

// The interface of the image's HII package list protocol: the list itself (UEFI 2.10, 34.3.1.1).
VOID *HiiPackageList(IMAGE *Image) { return Image->HiiPackageList.empty() ? nullptr : Image->HiiPackageList.data(); }

// Installs the image's protocols on a new handle and enters it in the table.
EFI_STATUS PublishImage(std::unique_ptr<IMAGE> Image) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = CoreInstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Image->Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CoreInstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                        LoadedImageDevicePath(Image.get()));
  if (!EFI_ERROR(Status) && HiiPackageList(Image.get()) != nullptr) {
    Status = CoreInstallProtocolInterface(&Handle, &gEfiHiiPackageListProtocolGuid, EFI_NATIVE_INTERFACE,
                                          HiiPackageList(Image.get()));
    if (EFI_ERROR(Status)) {
      PlatformRemoveProtocol(Handle, &gEfiLoadedImageDevicePathProtocolGuid, LoadedImageDevicePath(Image.get()));
    }
  }
  if (EFI_ERROR(Status)) {
    PlatformRemoveProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Image->Info);
    return Status;
  }
  Image->Handle = Handle;
  History()[Handle] = {Image->Name, reinterpret_cast<UINTN>(Image->Info.ImageBase), UINTN(Image->Info.ImageSize)};
  Images()[Handle] = std::move(Image);
  return EFI_SUCCESS;
}

// Frees an image: the opens it made, its protocols, its mapping and its exit data.
void UnloadAndClose(IMAGE *Image) {
  EFI_HANDLE Handle = Image->Handle;
  PlatformCloseOpensOfAgent(Handle);
  if (HiiPackageList(Image) != nullptr) {
    PlatformRemoveProtocol(Handle, &gEfiHiiPackageListProtocolGuid, HiiPackageList(Image));
  }
  PlatformRemoveProtocol(Handle, &gEfiLoadedImageDevicePathProtocolGuid, LoadedImageDevicePath(Image));
  PlatformRemoveProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Image->Info);
  if (Image->ExitData != nullptr) {
    CoreFreePool(Image->ExitData);
  }
  UnmapModule(Image);
  Images().erase(Handle);
}

// Runs the image's entry point; Exit comes back here through ExitJump.
void RunImage(IMAGE *const Image) {
  RunningImages().push_back(Image);
  // Ends the run on every way out, including a reset unwinding through the image.
  SCOPE_GUARD EndRun([Image] {
    if (!RunningImages().empty() && RunningImages().back() == Image) {
      RunningImages().pop_back();
    }
  });
  if (setjmp(Image->ExitJump) == 0) {
    Image->ExitStatus = Image->Entry(Image->Handle, PlatformSystemTable());
  }
}

bool IsApplication(const IMAGE *Image) { return Image->Subsystem == kSubsystemApplication; }

}  // namespace

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                EFI_HANDLE *ImageHandle) {
  PlatformSafePoint();
  if (ImageHandle == nullptr || FindImage(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer == nullptr && DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (DevicePath != nullptr && PlatformDevicePathSize(DevicePath) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The device the image comes from and the file part of its path.
  EFI_HANDLE Device = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = DevicePath;
  std::vector<UINT8> Contents;
  std::string VolumeFileName;  // the user-interface name of an image from a firmware volume
  if (SourceBuffer == nullptr && !EFI_ERROR(PlatformReadVolumeImage(&FilePath, &Device, &Contents, &VolumeFileName))) {
    // read from a firmware volume file
  } else if (SourceBuffer == nullptr) {
    if (EFI_ERROR(CoreLocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &FilePath, &Device))) {
      return EFI_NOT_FOUND;
    }
    auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
      PlatformGetProtocol(Device, &gEfiSimpleFileSystemProtocolGuid));
    EFI_STATUS Status = FileSystem != nullptr ? ReadFile(FileSystem, FilePath, &Contents) : EFI_NOT_FOUND;
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    const auto *Bytes = static_cast<const UINT8 *>(SourceBuffer);
    Contents.assign(Bytes, Bytes + SourceSize);
    if (DevicePath != nullptr && EFI_ERROR(CoreLocateDevicePath(&gEfiDevicePathProtocolGuid, &FilePath, &Device))) {
      Device = nullptr;
      FilePath = DevicePath;
    }
  }

  auto Image = std::make_unique<IMAGE>();
  EFI_STATUS Status = CheckImage(Contents.data(), Contents.size(), &Image->Subsystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only host modules get this far: the package list is read from the file, before the
  // module is mapped, so none of its code runs for it.
  RETURN_IF_ERROR(ReadHiiResource(Contents.data(), Contents.size(), &Image->HiiPackageList));
  if (DevicePath != nullptr) {
    Image->FullPath = CopyPath(DevicePath);
    Image->FilePath = CopyPath(FilePath);
  }
  Image->Name = VolumeFileName.empty() ? ImageName(DevicePath) : VolumeFileName;
  Image->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->Info.ParentHandle = ParentImageHandle;
  Image->Info.SystemTable = PlatformSystemTable();
  Image->Info.DeviceHandle = Device;
  Image->Info.FilePath =
    Image->FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath.data());
  SetMemoryTypes(Image.get());
  Status = MapModule(Image.get(), Contents.data(), Contents.size());
  if (EFI_ERROR(Status)) {
    UnmapModule(Image.get());
    return Status;
  }
  Image->SecurityViolation = Policy() && !Policy()(Contents.data(), Contents.size(), DevicePath);
  IMAGE *Loaded = Image.get();
  Status = PublishImage(std::move(Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ImageHandle = Loaded->Handle;
  return Loaded->SecurityViolation ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  PlatformSafePoint();
  IMAGE *Image = FindImage(ImageHandle);
  if (Image == nullptr || Image->Firmware || Image->Started) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->SecurityViolation) {
    return EFI_SECURITY_VIOLATION;
  }
  Image->Started = true;
  Image->Starter = __builtin_return_address(0);
  RunImage(Image);

  EFI_STATUS Status = Image->ExitStatus;
  CHAR16 *Data = Image->ExitData;
  UINTN DataSize = Image->ExitDataSize;
  Image->ExitData = nullptr;
  // An application always leaves; a driver stays unless it failed.
  if (EFI_ERROR(Status) || IsApplication(Image)) {
    UnloadAndClose(Image);
  }
  if (ExitData == nullptr && Data != nullptr) {
    CoreFreePool(Data);
    Data = nullptr;
    DataSize = 0;
  }
  if (ExitData != nullptr) {
    *ExitData = Data;
  }
  if (ExitDataSize != nullptr) {
    *ExitDataSize = Data != nullptr ? DataSize : 0;
  }
  return Status;
}

EFI_STATUS EFIAPI CoreExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  PlatformSafePoint();
  IMAGE *Image = FindImage(ImageHandle);
  if (Image == nullptr || Image->Firmware) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    UnloadAndClose(Image);
    return EFI_SUCCESS;
  }
  if (RunningImages().empty() || RunningImages().back() != Image) {
    return EFI_INVALID_PARAMETER;
  }
  // The exit data is pool the image allocated; it passes as it is to StartImage's caller.
  Image->ExitStatus = ExitStatus;
  Image->ExitData = ExitDataSize != 0 ? ExitData : nullptr;
  Image->ExitDataSize = Image->ExitData != nullptr ? ExitDataSize : 0;
  longjmp(Image->ExitJump, 1);
}

EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle) {
  PlatformSafePoint();
  IMAGE *Image = FindImage(ImageHandle);
  if (Image == nullptr || Image->Firmware || IsRunning(Image)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Started) {
    if (Image->Info.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Image->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Image = FindImage(ImageHandle);
    if (Image == nullptr) {
      return EFI_SUCCESS;
    }
  }
  UnloadAndClose(Image);
  return EFI_SUCCESS;
}

EFI_HANDLE PlatformFirmwareImageHandle() {
  static EFI_HANDLE Known = nullptr;
  static bool Making = false;
  if (FindImage(Known) != nullptr) {
    return Known;
  }
  // Making the image's handle comes back here when it is the boot's first handle: one image.
  if (Making) {
    return nullptr;
  }
  Making = true;
  SCOPE_GUARD Made([] { Making = false; });
  auto Image = std::make_unique<IMAGE>();
  Image->Firmware = true;
  Image->Started = true;
  Image->Name = "Platform";
  Image->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->Info.SystemTable = PlatformSystemTable();
  SetMemoryTypes(Image.get());
  MAPPING Mapping{"", 0};
  dl_iterate_phdr(
    [](dl_phdr_info *Info, size_t, void *Context) {
      static_cast<MAPPING *>(Context)->Bias = Info->dlpi_addr;
      return 1;
    },
    &Mapping);
  FindMapping(&Mapping);
  Image->Info.ImageBase = reinterpret_cast<VOID *>(Mapping.Low);
  Image->Info.ImageSize = Mapping.High > Mapping.Low ? Mapping.High - Mapping.Low : 0;
  IMAGE *Firmware = Image.get();
  if (EFI_ERROR(PublishImage(std::move(Image)))) {
    return nullptr;
  }
  Known = Firmware->Handle;
  return Known;
}

EFI_STATUS PlatformLoadImageFile(const std::string &HostPath, EFI_HANDLE *ImageHandle) {
  std::vector<UINT8> Contents;
  const EFI_STATUS Status = ReadHostFile(HostPath, &Contents);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One file path node with the host path, then the end node.
  const std::u16string Text = Utf8ToUtf16(HostPath);
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Text.size() + 1) * sizeof(CHAR16);
  std::vector<UINT8> Path(NodeSize + END_DEVICE_PATH_LENGTH, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = kMediaFilePathSubType;
  Path[2] = UINT8(NodeSize);
  Path[3] = UINT8(NodeSize >> 8);
  std::memcpy(Path.data() + sizeof(EFI_DEVICE_PATH_PROTOCOL), Text.c_str(), Text.size() * sizeof(CHAR16));
  Path[NodeSize] = END_DEVICE_PATH_TYPE;
  Path[NodeSize + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[NodeSize + 2] = END_DEVICE_PATH_LENGTH;
  return CoreLoadImage(FALSE, PlatformFirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                       Contents.data(), Contents.size(), ImageHandle);
}

EFI_HANDLE PlatformImageOwningAddress(const void *CodeAddress) {
  auto Address = reinterpret_cast<UINTN>(CodeAddress);
  for (const auto &[Handle, Image] : Images()) {
    auto Base = reinterpret_cast<UINTN>(Image->Info.ImageBase);
    if (!Image->Firmware && Address >= Base && Address - Base < Image->Info.ImageSize) {
      return Handle;
    }
  }
  return nullptr;
}

bool PlatformDescribeImage(EFI_HANDLE Image, PLATFORM_IMAGE_DESCRIPTION *Description) {
  auto It = History().find(Image);
  if (It == History().end()) {
    return false;
  }
  *Description = It->second;
  return true;
}

void PlatformSetImagePolicy(PLATFORM_IMAGE_POLICY Hook) { Policy() = std::move(Hook); }

std::string PlatformImageName(const EFI_DEVICE_PATH_PROTOCOL *Path) { return ImageName(Path); }

void PlatformReleaseImages() {
  // A running image (the platform is reset from inside it) keeps its mapping and record: its
  // StartImage still has to return through them.
  for (auto &[Handle, Image] : Images()) {
    if (IsRunning(Image.get())) {
      Image.release();
      continue;
    }
    UnmapModule(Image.get());
  }
  Images().clear();
  RunningImages().clear();
  Policy() = nullptr;
}
