// Loading, starting, exiting and unloading images: the test modules, a file system in the
// test, PE32+ recognition and the secure-boot hook.
#include <gmock/gmock.h>

#include <Guid/FileInfo.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HandleFixture.h"
#include "Image.h"
#include "Memory.h"
#include "Platform/TestModules/TestProtocols.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

using ::testing::ElementsAre;

// Loads images from host files, memory buffers and a small file system kept in the test, then
// starts, exits and unloads them and checks what remains. `Load` produces a handle, `Ask` attaches
// a request as the image's load options, and StartImage runs the module, which writes its results
// back into that request; so a request must be attached before the start and live until it
// returns. Damaged images are made by changing single fields of the sound one from `PeImage` or
// bytes of a real module read from the host. Reading a host file that cannot be opened gives an
// empty vector, which one test uses to skip builds that are absent.
std::vector<UINT8> ReadHostFile(const std::string &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  return std::vector<UINT8>((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
}

// A volume of one file, enough for LoadImage to read an image through the file protocol.
struct MemoryVolume {
  // The state of one open: the root and the file each get their own object for every open, so read
  // positions are not shared.
  struct FILE {
    EFI_FILE_PROTOCOL Protocol;  // first: the callbacks find the file from This
    // A plain back pointer, not owned; the volume must outlive its open files and must not be
    // moved while any exist.
    MemoryVolume *Volume;
    bool Root;
    UINT64 Position = 0;
  };
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // first: OpenVolume finds the volume from This
  std::u16string Name;
  std::vector<UINT8> Contents;
  // Raised by `NewFile` and lowered by `Close`; the tests expect zero after a load, which shows
  // that the loader closed what it opened.
  int OpenFiles = 0;

  MemoryVolume(std::u16string FileName, std::vector<UINT8> Bytes)
      : Name(std::move(FileName)), Contents(std::move(Bytes)) {
    Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  }

  // The protocol starts zeroed, so callbacks that are not assigned here stay null and a loader
  // must get by with these four. The object belongs to whoever opened it and lives until `Close`.
  FILE *NewFile(bool Root) {
    auto *File = new FILE{{}, this, Root};
    File->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    File->Protocol.Open = Open;
    File->Protocol.Close = Close;
    File->Protocol.Read = Read;
    File->Protocol.GetInfo = GetInfo;
    OpenFiles++;
    return File;
  }
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
    *Root = &reinterpret_cast<MemoryVolume *>(This)->NewFile(true)->Protocol;
    return EFI_SUCCESS;
  }
  // The open mode and the attributes are ignored. On failure `New` is not written and no file
  // object is created, so the open count stays right.
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64, UINT64) {
    auto *File = reinterpret_cast<FILE *>(This);
    // Drops one leading backslash: `\TestApp.efi` and `TestApp.efi` name the same file. The
    // comparison is exact, including upper and lower case, and an empty name matches nothing here.
    std::u16string Wanted = Name[0] == u'\\' ? Name + 1 : Name;
    if (!File->Root || Wanted != File->Volume->Name) {
      return EFI_NOT_FOUND;
    }
    *New = &File->Volume->NewFile(false)->Protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    auto *File = reinterpret_cast<FILE *>(This);
    File->Volume->OpenFiles--;
    // The protocol pointer the caller holds lies inside this object and is dead from here on.
    delete File;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    auto *File = reinterpret_cast<FILE *>(This);
    const std::vector<UINT8> &Bytes = File->Volume->Contents;
    *Size = std::min<UINTN>(*Size, Bytes.size() - File->Position);
    // The size was cut to what remains, so `Position` never passes the end and that subtraction
    // cannot wrap. Reading 1000 bytes in steps of 600 gives 600, then 400, then 0 with success,
    // which marks the end of the file.
    std::memcpy(Buffer, Bytes.data() + File->Position, *Size);
    File->Position += *Size;
    return EFI_SUCCESS;
  }
  // The information GUID is not looked at; the answer takes the form of a file information record
  // whatever was asked for.
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *Size, VOID *Buffer) {
    auto *File = reinterpret_cast<FILE *>(This);
    if (*Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
      *Size = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
      return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO Info = {};
    Info.Size = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    // The root reports itself as a directory of size zero, while the file reports the length of
    // its contents.
    Info.FileSize = File->Root ? 0 : File->Volume->Contents.size();
    Info.Attribute = File->Root ? EFI_FILE_DIRECTORY : 0;
    std::memcpy(Buffer, &Info, sizeof(Info));
    return EFI_SUCCESS;
  }
};

// A file path node (media, subtype 4) holding Text.
DevicePathBuilder &FileNode(DevicePathBuilder &Builder, const std::u16string &Text) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Text.c_str());  // the terminator too
  // `size()` leaves out the terminator, hence the one added before converting to bytes: the 12
  // characters of `\TestApp.efi` give 13 * 2 = 26 bytes of node data.
  std::vector<UINT8> Data(Bytes, Bytes + (Text.size() + 1) * sizeof(CHAR16));
  return Builder.Node(MEDIA_DEVICE_PATH, 0x04, Data);
}

// A sound PE32+ image for AArch64: headers, one section of 0x200 raw bytes.
std::vector<UINT8> PeImage() {
  // The file is 0x200 bytes of headers followed by 0x200 bytes of section data. Fields not set
  // below stay zero.
  std::vector<UINT8> Image(0x400, 0);
  auto Put16 = [&](UINTN At, UINT16 Value) { std::memcpy(&Image[At], &Value, 2); };
  auto Put32 = [&](UINTN At, UINT32 Value) { std::memcpy(&Image[At], &Value, 4); };
  Image[0] = 'M';
  Image[1] = 'Z';
  // The DOS header holds the offset of the PE signature here. With the signature at 0x80, the file
  // header follows at 0x84 and, 20 bytes on, the optional header at 0x98.
  Put32(0x3C, 0x80);
  std::memcpy(&Image[0x80], "PE\0\0", 4);
  Put16(0x84, 0xAA64);       // machine
  Put16(0x86, 1);            // sections
  // 112 fixed bytes plus 16 directories of 8 bytes each make 240; the section table position below
  // depends on this sum.
  Put16(0x94, 240);          // optional header size
  Put16(0x98, 0x20B);        // PE32+
  Put32(0x98 + 16, 0x1000);  // entry point
  // Leaves room for the headers, the section from 0x1000 to 0x2000 and the relocation range from
  // 0x2000 to 0x2100.
  Put32(0x98 + 56, 0x3000);  // image size
  Put32(0x98 + 60, 0x200);   // headers size
  Put16(0x98 + 68, 10);      // application
  Put32(0x98 + 108, 16);     // data directories
  // Directory entries are 8 bytes, an address and a size, and base relocations are entry 5.
  Put32(0x98 + 112 + 5 * 8, 0x2000);      // base relocations, inside the image
  Put32(0x98 + 112 + 5 * 8 + 4, 0x100);
  // The section table follows the optional header directly, at 0x98 + 240 = 0x188.
  UINTN Section = 0x98 + 240;
  std::memcpy(&Image[Section], ".text\0\0\0", 8);
  Put32(Section + 8, 0x1000);   // virtual size
  Put32(Section + 12, 0x1000);  // virtual address
  Put32(Section + 16, 0x200);   // raw size
  // 0x200 + 0x200 ends exactly at the file's 0x400 bytes, so any larger offset or size runs past
  // the end.
  Put32(Section + 20, 0x200);   // raw offset
  return Image;
}

class ImageTest : public PlatformTest {
 protected:
  // Loads by host path instead of through LoadImage with a buffer, so the image gets a file path
  // and a name. The default module is an application.
  EFI_HANDLE Load(const std::string &Module = "TestApp") {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(PlatformLoadImageFile(TestModulePath(Module), &Image), EFI_SUCCESS);
    return Image;
  }
  // The result is the live structure from the handle database, not a copy, which is why `Ask` can
  // change what the image will see.
  EFI_LOADED_IMAGE_PROTOCOL *Info(EFI_HANDLE Image) {
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(PlatformGetProtocol(Image, &gEfiLoadedImageProtocolGuid));
  }
  // Hands Request to the image as its load options (as a shell would set them).
  void Ask(EFI_HANDLE Image, TEST_APP_REQUEST *Request) {
    // Only the address is stored. The request must stay alive until the image has run, and the
    // image writes its answers into the same object.
    Info(Image)->LoadOptions = Request;
    Info(Image)->LoadOptionsSize = sizeof(*Request);
  }
  // `Bytes` is a copy that ends with this call, so the loaded image cannot count on the source
  // buffer afterwards. The platform's image handle is the parent because a parent has to be an
  // image.
  EFI_STATUS LoadBuffer(std::vector<UINT8> Bytes, EFI_HANDLE *Image) {
    return Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), Image);
  }
};

TEST_F(ImageTest, LoadedImageDescribesTheImage) {
  EFI_HANDLE App = Load("TestApp");
  // Loaded next to the application to show that the memory types follow the kind of image: loader
  // types for an application, boot services types for a driver.
  EFI_HANDLE Driver = Load("TestAppDriver");
  EFI_LOADED_IMAGE_PROTOCOL *AppInfo = Info(App);
  ASSERT_NE(AppInfo, nullptr);
  EXPECT_EQ(AppInfo->Revision, UINT32(EFI_LOADED_IMAGE_PROTOCOL_REVISION));
  EXPECT_EQ(AppInfo->ParentHandle, PlatformFirmwareImageHandle());
  EXPECT_EQ(AppInfo->SystemTable, St);
  EXPECT_EQ(AppInfo->DeviceHandle, nullptr);
  EXPECT_EQ(AppInfo->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(AppInfo->ImageDataType, EfiLoaderData);
  EXPECT_EQ(AppInfo->Unload, nullptr);
  EXPECT_EQ(Info(Driver)->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Info(Driver)->ImageDataType, EfiBootServicesData);

  // With no device behind it, the file path is the whole path: one node with the host path.
  std::string Host = TestModulePath("TestApp");
  DevicePathBuilder Builder;
  std::vector<UINT8> Expected = FileNode(Builder, std::u16string(Host.begin(), Host.end())).Build();
  ASSERT_EQ(PlatformDevicePathSize(AppInfo->FilePath), Expected.size());
  EXPECT_EQ(std::memcmp(AppInfo->FilePath, Expected.data(), Expected.size()), 0);
  auto *Full =
    static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PlatformGetProtocol(App, &gEfiLoadedImageDevicePathProtocolGuid));
  ASSERT_EQ(PlatformDevicePathSize(Full), Expected.size());
  EXPECT_EQ(std::memcmp(Full, Expected.data(), Expected.size()), 0);

  // The mapping is the module's, and its code is found in it.
  ASSERT_NE(AppInfo->ImageBase, nullptr);
  EXPECT_EQ(PlatformImageOwningAddress(AppInfo->ImageBase), App);
  // The range is half open: the last byte belongs to the image and the address one past it does
  // not.
  EXPECT_EQ(PlatformImageOwningAddress(static_cast<UINT8 *>(AppInfo->ImageBase) + AppInfo->ImageSize - 1), App);
  EXPECT_EQ(PlatformImageOwningAddress(static_cast<UINT8 *>(AppInfo->ImageBase) + AppInfo->ImageSize), nullptr);
  // A function of the test program itself lies in no loaded image.
  EXPECT_EQ(PlatformImageOwningAddress(reinterpret_cast<const void *>(&PlatformImageOwningAddress)), nullptr);
  PLATFORM_IMAGE_DESCRIPTION Description;
  ASSERT_TRUE(PlatformDescribeImage(App, &Description));
  EXPECT_EQ(Description.Name, "TestApp");
  EXPECT_EQ(Description.Base, reinterpret_cast<UINTN>(AppInfo->ImageBase));

  // An image loaded from a buffer alone has no paths.
  EFI_HANDLE Bare;
  ASSERT_EQ(LoadBuffer(ReadHostFile(Host), &Bare), EFI_SUCCESS);
  EXPECT_EQ(Info(Bare)->FilePath, nullptr);
  // The protocol is installed with a null interface, so its presence has to be asked for
  // separately; fetching it alone would look the same as not having it.
  EXPECT_TRUE(PlatformHandleHasProtocol(Bare, &gEfiLoadedImageDevicePathProtocolGuid));
  EXPECT_EQ(PlatformGetProtocol(Bare, &gEfiLoadedImageDevicePathProtocolGuid), nullptr);

  // Unloading an image that was never started just frees it, protocols and handle.
  EXPECT_EQ(Bs->UnloadImage(App), EFI_SUCCESS);
  EXPECT_FALSE(PlatformIsValidHandle(App));
  // Uses the base saved in the description, since `AppInfo` went away with the image.
  EXPECT_EQ(PlatformImageOwningAddress(reinterpret_cast<const void *>(Description.Base)), nullptr);
  ASSERT_TRUE(PlatformDescribeImage(App, &Description));  // still known by name
}

TEST_F(ImageTest, LoadsFromASimpleFileSystem) {
  MemoryVolume Volume(u"TestApp.efi", ReadHostFile(TestModulePath("TestApp")));
  std::vector<UINT8> VolumePath = DevicePathBuilder().Controller(9).Build();
  EFI_HANDLE VolumeHandle = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&VolumeHandle, &gEfiDevicePathProtocolGuid, AsPath(VolumePath),
                                                  &gEfiSimpleFileSystemProtocolGuid, &Volume.Protocol, nullptr),
            EFI_SUCCESS);
  DevicePathBuilder Builder;
  Builder.Controller(9);
  // The volume's device path followed by a file node: the first part selects the handle, the rest
  // is what the loader opens on it.
  std::vector<UINT8> Path = FileNode(Builder, u"\\TestApp.efi").Build();
  EFI_HANDLE Image = nullptr;
  // With neither a source buffer nor a size, the bytes can only come through the volume's file
  // protocol.
  ASSERT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), AsPath(Path), nullptr, 0, &Image), EFI_SUCCESS);
  EXPECT_EQ(Volume.OpenFiles, 0);
  EXPECT_EQ(Info(Image)->DeviceHandle, VolumeHandle);
  DevicePathBuilder FileOnly;
  std::vector<UINT8> File = FileNode(FileOnly, u"\\TestApp.efi").Build();
  // Only the part after the volume's own path is kept as the file path; the full path is available
  // through the separate protocol checked below.
  ASSERT_EQ(PlatformDevicePathSize(Info(Image)->FilePath), File.size());
  EXPECT_EQ(std::memcmp(Info(Image)->FilePath, File.data(), File.size()), 0);
  auto *Full =
    static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PlatformGetProtocol(Image, &gEfiLoadedImageDevicePathProtocolGuid));
  EXPECT_EQ(std::memcmp(Full, Path.data(), Path.size()), 0);
  PLATFORM_IMAGE_DESCRIPTION Description;
  ASSERT_TRUE(PlatformDescribeImage(Image, &Description));
  EXPECT_EQ(Description.Name, "TestApp");

  DevicePathBuilder Missing;
  Missing.Controller(9);
  std::vector<UINT8> MissingPath = FileNode(Missing, u"\\Other.efi").Build();
  EXPECT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), AsPath(MissingPath), nullptr, 0, &Image),
            EFI_NOT_FOUND);
  // This path ends at the volume and names no file. It fails like the missing file before it and
  // the unknown volume after it, and none of the three may leave a file open.
  std::vector<UINT8> Directory = DevicePathBuilder().Controller(9).Build();
  EXPECT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), AsPath(Directory), nullptr, 0, &Image), EFI_NOT_FOUND);
  DevicePathBuilder Elsewhere;
  Elsewhere.Controller(8);
  std::vector<UINT8> ElsewherePath = FileNode(Elsewhere, u"\\TestApp.efi").Build();
  EXPECT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), AsPath(ElsewherePath), nullptr, 0, &Image),
            EFI_NOT_FOUND);
  EXPECT_EQ(Volume.OpenFiles, 0);

  EXPECT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), AsPath(Path), nullptr, 0, nullptr),
            EFI_INVALID_PARAMETER);
  // The parent is a live handle but not an image, and that alone is enough for a refusal, as the
  // same path loaded before.
  EXPECT_EQ(Bs->LoadImage(FALSE, VolumeHandle, AsPath(Path), nullptr, 0, &Image), EFI_INVALID_PARAMETER);
}

TEST_F(ImageTest, EveryLoadHasItsOwnGlobals) {
  EFI_HANDLE First = Load();
  EFI_HANDLE Second = Load();
  TEST_APP_REQUEST FirstRequest = {TestAppCount, EFI_SUCCESS};
  TEST_APP_REQUEST SecondRequest = {TestAppCount, EFI_SUCCESS};
  Ask(First, &FirstRequest);
  Ask(Second, &SecondRequest);
  EXPECT_EQ(Bs->StartImage(First, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Second, nullptr, nullptr), EFI_SUCCESS);
  // If both loads shared their globals, the second image would report 2.
  EXPECT_EQ(FirstRequest.Counter, 1u);
  EXPECT_EQ(SecondRequest.Counter, 1u);
  // Applications leave when they return.
  EXPECT_FALSE(PlatformIsValidHandle(First));
  EXPECT_FALSE(PlatformIsValidHandle(Second));

  // A driver stays and keeps its globals, and is started only once.
  EFI_HANDLE Driver = Load("TestAppDriver");
  TEST_APP_REQUEST DriverRequest = {TestAppCount, EFI_SUCCESS};
  Ask(Driver, &DriverRequest);
  EXPECT_EQ(Bs->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(DriverRequest.Counter, 1u);
  EXPECT_TRUE(PlatformIsValidHandle(Driver));
  // The first start left the driver resident, so its handle is still valid; it is the repeated
  // start that is refused.
  EXPECT_EQ(Bs->StartImage(Driver, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->UnloadImage(Driver), EFI_UNSUPPORTED);  // started, and no Unload of its own
  // A driver that fails is unloaded.
  EFI_HANDLE Failing = Load("TestAppDriver");
  // Makes the driver's entry return an error. StartImage passes that status on and also removes
  // the image, unlike the driver above that succeeded.
  TEST_APP_REQUEST FailingRequest = {TestAppReturn, EFI_DEVICE_ERROR};
  Ask(Failing, &FailingRequest);
  EXPECT_EQ(Bs->StartImage(Failing, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_FALSE(PlatformIsValidHandle(Failing));
}

TEST_F(ImageTest, ExitHandsBackStatusAndExitData) {
  EFI_HANDLE App = Load();
  TEST_APP_REQUEST Request = {TestAppExit, EFI_ABORTED, u"bye"};
  Ask(App, &Request);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  EXPECT_EQ(Bs->StartImage(App, &Size, &Data), EFI_ABORTED);
  // The size is in bytes and includes the terminator: four characters of two bytes make 8.
  EXPECT_EQ(Size, sizeof(u"bye"));
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(std::u16string(Data), u"bye");
  EXPECT_FALSE(PlatformIsValidHandle(App));
  // The exit data belongs to the caller of StartImage. It is freed before the report is read, so
  // that only leftovers of the image itself could show up there.
  EXPECT_EQ(Bs->FreePool(Data), EFI_SUCCESS);
  EXPECT_TRUE(PlatformOutstandingAllocations(App).Empty()) << PlatformOutstandingAllocations(App).Text();

  // A caller that does not want the exit data does not get it, and nothing is left over.
  EFI_HANDLE Quiet = Load();
  Ask(Quiet, &Request);
  EXPECT_EQ(Bs->StartImage(Quiet, nullptr, nullptr), EFI_ABORTED);
  EXPECT_TRUE(PlatformOutstandingAllocations(Quiet).Empty()) << PlatformOutstandingAllocations(Quiet).Text();

  // Exit of an image that was never started unloads it.
  EFI_HANDLE Unstarted = Load();
  EXPECT_EQ(Bs->Exit(Unstarted, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(PlatformIsValidHandle(Unstarted));
}

TEST_F(ImageTest, NestedImagesReturnToTheirOwnCallers) {
  EFI_HANDLE Outer = Load();
  EFI_HANDLE Inner = Load();
  TEST_APP_REQUEST OuterRequest = {TestAppStartNested, EFI_SUCCESS};
  // The outer image starts this handle from within its own run, so two images are active at once
  // when the inner one exits.
  OuterRequest.Target = Inner;
  TEST_APP_REQUEST InnerRequest = {TestAppExit, EFI_NOT_READY, u"n"};
  Ask(Outer, &OuterRequest);
  Ask(Inner, &InnerRequest);
  EXPECT_EQ(Bs->StartImage(Outer, nullptr, nullptr), EFI_SUCCESS);
  // The inner exit returns to the StartImage call made by the outer image, which notes the status
  // and goes on to finish with success itself.
  EXPECT_EQ(OuterRequest.TargetStatus, EFI_NOT_READY);
  EXPECT_EQ(OuterRequest.ExitDataSize, sizeof(u"n"));
  EXPECT_EQ(OuterRequest.ExitText0, u'n');
  EXPECT_FALSE(PlatformIsValidHandle(Outer));
  EXPECT_FALSE(PlatformIsValidHandle(Inner));
  EXPECT_TRUE(PlatformOutstandingAllocations(Inner).Empty()) << PlatformOutstandingAllocations(Inner).Text();

  // Only the image that runs now may exit; a running one may not be unloaded.
  Outer = Load();
  Inner = Load();
  OuterRequest = {TestAppStartNested, EFI_SUCCESS};
  OuterRequest.Target = Inner;
  InnerRequest = {TestAppExitHandle, EFI_SUCCESS};
  // The inner image tries to exit the outer one, which is started but not the one running now. The
  // refusal is recorded in its request, and it then returns normally, so the outer image sees
  // success.
  InnerRequest.Target = Outer;
  Ask(Outer, &OuterRequest);
  Ask(Inner, &InnerRequest);
  EXPECT_EQ(Bs->StartImage(Outer, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(InnerRequest.TargetStatus, EFI_INVALID_PARAMETER);
  EXPECT_EQ(OuterRequest.TargetStatus, EFI_SUCCESS);
}

TEST_F(ImageTest, PoolAnImageLeaksIsChargedToIt) {
  EFI_HANDLE Tidy = Load();
  TEST_APP_REQUEST TidyRequest = {TestAppAllocate, EFI_SUCCESS};
  // The same amount is requested in both halves of the test; here the memory is given back, so the
  // report is empty.
  TidyRequest.LeakSize = 100;
  Ask(Tidy, &TidyRequest);
  EXPECT_EQ(Bs->StartImage(Tidy, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(PlatformOutstandingAllocations(Tidy).Empty());

  EFI_HANDLE Leaky = Load();
  TEST_APP_REQUEST LeakyRequest = {TestAppLeak, EFI_SUCCESS};
  LeakyRequest.LeakSize = 100;
  Ask(Leaky, &LeakyRequest);
  EXPECT_EQ(Bs->StartImage(Leaky, nullptr, nullptr), EFI_SUCCESS);
  PLATFORM_ALLOCATION_REPORT Report = PlatformOutstandingAllocations(Leaky);
  // Must stop the test on failure, because the lines below index the first entry.
  ASSERT_EQ(Report.Allocations.size(), 1u) << Report.Text();
  EXPECT_EQ(Report.Allocations[0].Size, 100u);
  EXPECT_EQ(Report.Allocations[0].Owner, Leaky);
  // The image is gone, but its name and mapping are still known to the report.
  PLATFORM_IMAGE_DESCRIPTION Description;
  ASSERT_TRUE(PlatformDescribeImage(Leaky, &Description));
  EXPECT_EQ(Description.Name, "TestApp");
  auto Caller = reinterpret_cast<UINTN>(Report.Allocations[0].Caller);
  // The recorded caller address lies inside the mapping the module had, so the allocation can be
  // traced to its code even after the image has left.
  EXPECT_TRUE(Caller >= Description.Base && Caller < Description.Base + Description.Size);
}

TEST_F(ImageTest, PeImagesAreCheckedAndRefused) {
  auto Put16 = [](std::vector<UINT8> &Image, UINTN At, UINT16 Value) { std::memcpy(&Image[At], &Value, 2); };
  auto Put32 = [](std::vector<UINT8> &Image, UINTN At, UINT32 Value) { std::memcpy(&Image[At], &Value, 4); };
  // Each case changes a fresh sound image. Well-formed images that cannot run here are
  // unsupported, malformed ones are load errors. The bounds are just exceeded: section data 0x300
  // + 0x200 = 0x500 passes the file's 0x400, a section at 0x2800 + 0x1000 = 0x3800 and relocations
  // at 0x2F80 + 0x100 = 0x3080 pass the image's 0x3000.
  struct CASE {
    const char *What;
    std::function<void(std::vector<UINT8> &)> Change;
    EFI_STATUS Status;
  } Cases[] = {
    {"sound, for AArch64", [](std::vector<UINT8> &) {}, EFI_UNSUPPORTED},
    {"sound, for x64 (the host runs no PE code)", [&](std::vector<UINT8> &I) { Put16(I, 0x84, 0x8664); },
     EFI_UNSUPPORTED},
    {"PE32", [&](std::vector<UINT8> &I) { Put16(I, 0x98, 0x10B); }, EFI_UNSUPPORTED},
    {"bad MZ", [](std::vector<UINT8> &I) { I[1] = 'X'; }, EFI_LOAD_ERROR},
    {"bad PE signature", [](std::vector<UINT8> &I) { I[0x81] = 'X'; }, EFI_LOAD_ERROR},
    {"PE header past the end", [&](std::vector<UINT8> &I) { Put32(I, 0x3C, 0x3F0); }, EFI_LOAD_ERROR},
    {"unknown optional header", [&](std::vector<UINT8> &I) { Put16(I, 0x98, 0x30B); }, EFI_LOAD_ERROR},
    {"truncated headers", [](std::vector<UINT8> &I) { I.resize(0x150); }, EFI_LOAD_ERROR},
    {"too many directories", [&](std::vector<UINT8> &I) { Put32(I, 0x98 + 108, 17); }, EFI_LOAD_ERROR},
    {"headers size past the end", [&](std::vector<UINT8> &I) { Put32(I, 0x98 + 60, 0x800); }, EFI_LOAD_ERROR},
    {"section data past the end", [&](std::vector<UINT8> &I) { Put32(I, 0x98 + 240 + 20, 0x300); }, EFI_LOAD_ERROR},
    {"section past the image", [&](std::vector<UINT8> &I) { Put32(I, 0x98 + 240 + 12, 0x2800); }, EFI_LOAD_ERROR},
    {"entry point past the image", [&](std::vector<UINT8> &I) { Put32(I, 0x98 + 16, 0x3000); }, EFI_LOAD_ERROR},
    {"not an image at all", [](std::vector<UINT8> &I) { I.assign(64, 0x5A); }, EFI_LOAD_ERROR},
    {"relocations past the image", [&](std::vector<UINT8> &I) { Put32(I, 0x98 + 112 + 5 * 8, 0x2F80); },
     EFI_LOAD_ERROR},
    {"imports wrapping around", [&](std::vector<UINT8> &I) {
       // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which looks like an offset inside the
       // image; a check on the plain 32-bit sum would accept it.
       Put32(I, 0x98 + 112 + 1 * 8, 0xFFFFFF00);
       Put32(I, 0x98 + 112 + 1 * 8 + 4, 0x200);
     }, EFI_LOAD_ERROR},
    {"certificates past the file (a file offset)", [&](std::vector<UINT8> &I) {
       // 0x2000 would be inside the image's 0x3000 bytes but lies beyond the file's 0x400, so this
       // fails only if the entry is measured against the file.
       Put32(I, 0x98 + 112 + 4 * 8, 0x2000);
       Put32(I, 0x98 + 112 + 4 * 8 + 4, 0x10);
     }, EFI_LOAD_ERROR},
  };
  for (const CASE &Case : Cases) {
    std::vector<UINT8> Image = PeImage();
    Case.Change(Image);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(LoadBuffer(Image, &Handle), Case.Status) << Case.What;
    EXPECT_EQ(Handle, nullptr) << Case.What;
  }

  // A real image of ours for AArch64, when that build is there.
  std::string Build = TestModulePath("x");
  Build = Build.substr(0, Build.find("/Platform/TestModules/"));
  for (const char *Folder : {"/../aarch64", "/../p2-a64"}) {
    std::vector<UINT8> Real = ReadHostFile(Build + Folder + "/MdePkg/Application/LinkCheck/LinkCheck.efi");
    // An absent build reads as empty and is skipped without failing the test.
    if (Real.empty()) {
      continue;
    }
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(LoadBuffer(Real, &Handle), EFI_UNSUPPORTED) << Folder;
    // The first half keeps its headers, but data they refer to is missing, so the result changes
    // from unsupported to a load error.
    Real.resize(Real.size() / 2);
    EXPECT_EQ(LoadBuffer(Real, &Handle), EFI_LOAD_ERROR) << Folder;
  }

  // A module for another machine is refused; a damaged one does not load.
  std::vector<UINT8> Module = ReadHostFile(TestModulePath("TestApp"));
  std::vector<UINT8> Foreign = Module;
  // Offset 18 is the machine field of an ELF header. The rest of the module stays intact, so the
  // machine alone decides.
  Put16(Foreign, 18, 183);  // AArch64
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(LoadBuffer(Foreign, &Handle), EFI_UNSUPPORTED);
  // The ELF header survives with the right machine, so this is refused for the missing remainder
  // and not as foreign.
  std::vector<UINT8> Cut(Module.begin(), Module.begin() + Module.size() / 3);
  EXPECT_EQ(LoadBuffer(Cut, &Handle), EFI_LOAD_ERROR);
  EXPECT_EQ(Handle, nullptr);
}

// Host files that are no image of ours are refused before anything is mapped.
TEST_F(ImageTest, HostFilesThatAreNoImageAreRefused) {
  SCRATCH_FOLDER Scratch("ImageTest");
  const std::string &Folder = Scratch.Folder;
  std::ofstream(Folder + "/empty.so").close();
  // Our module with its marker renamed: a shared library of the host, but none of ours.
  std::vector<UINT8> Foreign = ReadHostFile(TestModulePath("TestApp"));
  const std::string Marker = ".uefi_subsystem";
  auto Name = std::search(Foreign.begin(), Foreign.end(), Marker.begin(), Marker.end());
  ASSERT_NE(Name, Foreign.end());
  // Replaces one character and keeps the length, so nothing else in the file moves and it stays a
  // well-formed library.
  Name[1] = 'x';
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before it is loaded.
  std::ofstream(Folder + "/foreign.so", std::ios::binary).write(reinterpret_cast<const char *>(Foreign.data()),
                                                                 std::streamsize(Foreign.size()));
  // A missing file is told apart from one that exists but is unusable; in neither case may a
  // handle be returned.
  struct CASE {
    const char *File;
    EFI_STATUS Status;
  } Cases[] = {
    {"/missing.so", EFI_NOT_FOUND},
    {"/empty.so", EFI_LOAD_ERROR},
    {"", EFI_LOAD_ERROR},  // the folder itself
    {"/foreign.so", EFI_LOAD_ERROR},
  };
  for (const CASE &Case : Cases) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(PlatformLoadImageFile(Folder + Case.File, &Image), Case.Status) << Case.File;
    EXPECT_EQ(Image, nullptr) << Case.File;
  }
}

TEST_F(ImageTest, PolicyRefusalLoadsButDoesNotStart) {
  std::vector<const EFI_DEVICE_PATH_PROTOCOL *> Asked;
  // Accepts only a size of zero, so every real image is refused. The callback refers to the local
  // `Asked` and must not stay installed after this test.
  PlatformSetImagePolicy([&](const void *, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *Path) {
    Asked.push_back(Path);
    return BOOLEAN(Size == 0);
  });
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(PlatformLoadImageFile(TestModulePath("TestApp"), &Image), EFI_SECURITY_VIOLATION);
  // A policy refusal is the one failed load here that still returns a handle; the image is
  // present, can be inspected and has to be unloaded by the caller.
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Asked.size(), 1u);
  EXPECT_NE(Info(Image), nullptr);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_FALSE(PlatformIsValidHandle(Image));
  // Takes the callback away while `Asked` still exists. The load after it shows that the same file
  // is accepted again without a policy.
  PlatformSetImagePolicy(nullptr);
  EXPECT_EQ(PlatformLoadImageFile(TestModulePath("TestApp"), &Image), EFI_SUCCESS);
}

}  // namespace
