// Binding the library to the shell: the shell protocol and the running command's parameters,
// or the older shell's environment and per-image interface; the file-function table over
// whichever was found, and the getters for variables and the current directory.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Finds the shell this image runs under and hides which kind it is from the rest of the library.
// Binding prefers the shell protocol and turns to the older shell's two interfaces only without
// it; either way it fills one table of file functions, through which the ViaTable wrappers call.
// Those wrappers test nothing, so a successful bind must come before the first file call. The
// interface pointers are shared state: a non-null shell protocol or parameters pointer is kept by
// a later bind, and releasing clears what was opened so that it is looked up afresh.
EFI_SHELL_PROTOCOL *gShellProtocol = nullptr;
EFI_SHELL_PARAMETERS_PROTOCOL *gShellParameters = nullptr;
EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2 = nullptr;
// Set only when the environment was found on a handle other than by opening it on the image; null
// tells the release to close it on the image handle instead.
EFI_HANDLE mLegacyEnvironmentHandle = nullptr;
EFI_SHELL_INTERFACE *mEfiShellInterface = nullptr;
FILE_FUNCTION_TABLE mFileFunctionTable = {};

namespace {

// Whether gShellProtocol was opened on the image handle rather than found by a search.
bool mShellOpenedOnImage = false;

// The file-handle routines take EFI_FILE_PROTOCOL pointers, which is what the library's
// handles are without a shell protocol.
EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE FileHandle) { return static_cast<EFI_FILE_PROTOCOL *>(FileHandle); }

// These adapters give the file-handle routines the signatures of the shell protocol's functions,
// so that both sets fit the same table and callers need not know which is in use.
EFI_FILE_INFO *EFIAPI HandleGetInfo(SHELL_FILE_HANDLE H) { return GetFileHandleInfo(AsFile(H)); }
EFI_STATUS EFIAPI HandleSetInfo(SHELL_FILE_HANDLE H, const EFI_FILE_INFO *I) { return SetFileHandleInfo(AsFile(H), I); }
EFI_STATUS EFIAPI HandleRead(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) { return ReadFileHandle(AsFile(H), S, B); }
EFI_STATUS EFIAPI HandleWrite(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) { return WriteFileHandle(AsFile(H), S, B); }
EFI_STATUS EFIAPI HandleClose(SHELL_FILE_HANDLE H) { return CloseFileHandle(AsFile(H)); }
EFI_STATUS EFIAPI HandleDelete(SHELL_FILE_HANDLE H) { return DeleteFileHandle(AsFile(H)); }
EFI_STATUS EFIAPI HandleGetPosition(SHELL_FILE_HANDLE H, UINT64 *P) { return GetFileHandlePosition(AsFile(H), P); }
EFI_STATUS EFIAPI HandleSetPosition(SHELL_FILE_HANDLE H, UINT64 P) { return SetFileHandlePosition(AsFile(H), P); }
EFI_STATUS EFIAPI HandleFlush(SHELL_FILE_HANDLE H) { return FlushFileHandle(AsFile(H)); }
EFI_STATUS EFIAPI HandleGetSize(SHELL_FILE_HANDLE H, UINT64 *S) { return GetFileHandleSize(AsFile(H), S); }

// The entries are matched to the table's fields by position, in the same order as the shell
// protocol's functions in BindShellLibrary. Two entries of the same type, such as read and write,
// could be swapped without the compiler noticing.
constexpr FILE_FUNCTION_TABLE kFileHandleTable = {
  HandleGetInfo, HandleSetInfo, HandleRead, HandleWrite, HandleClose,
  HandleDelete, HandleGetPosition, HandleSetPosition, HandleFlush, HandleGetSize,
};

EFI_STATUS OpenOnHandle(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE ImageHandle, VOID **Interface) {
  return gBS->OpenProtocol(Handle, Guid, Interface, ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// The protocol GUID alone does not tell the revision, so the GUID stored inside the interface is
// compared too. Null gives false, so the result of an open can be passed straight in.
bool IsSecondEnvironment(const EFI_SHELL_ENVIRONMENT2 *Environment) {
  return Environment != nullptr && IsSameGuid(&Environment->SesGuid, &gEfiShellEnvironment2ExtGuid);
}

// The first handle whose environment interface is of the second revision.
EFI_STATUS FindEnvironmentElsewhere(EFI_HANDLE ImageHandle) {
  // A size of 0 makes the first call report the bytes needed through EFI_BUFFER_TOO_SMALL. Any
  // other result means there is no list to fetch, and even a success is turned into EFI_NOT_FOUND.
  UINTN Size = 0;
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, &gEfiShellEnvironment2Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  POOL_BUFFER<EFI_HANDLE> Handles(AllocateZeroedBuffer(Size));
  if (Handles.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(gBS->LocateHandle(ByProtocol, &gEfiShellEnvironment2Guid, nullptr, &Size, Handles.Get()));
  // Size is in bytes and was updated by the second call: with 8-byte handles, 24 bytes give three
  // turns. A handle that refuses the open or carries another revision is passed over, not treated
  // as a failure.
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); Index++) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(OpenOnHandle(Handles.Get()[Index], &gEfiShellEnvironment2Guid, ImageHandle, &Interface)) &&
        IsSecondEnvironment(static_cast<EFI_SHELL_ENVIRONMENT2 *>(Interface))) {
      mEfiShellEnvironment2 = static_cast<EFI_SHELL_ENVIRONMENT2 *>(Interface);
      mLegacyEnvironmentHandle = Handles.Get()[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Tries the image handle first and searches the other handles only if that gives no
// second-revision environment. The interface pointer is looked up on the image alone. Nothing is
// returned: a global left null tells the caller what could not be found.
void BindOlderShell(EFI_HANDLE ImageHandle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = OpenOnHandle(ImageHandle, &gEfiShellEnvironment2Guid, ImageHandle, &Interface);
  if (!EFI_ERROR(Status) && IsSecondEnvironment(static_cast<EFI_SHELL_ENVIRONMENT2 *>(Interface))) {
    mEfiShellEnvironment2 = static_cast<EFI_SHELL_ENVIRONMENT2 *>(Interface);
  } else {
    Status = FindEnvironmentElsewhere(ImageHandle);
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Status: 0x%08x\r\n", Status));
    mEfiShellEnvironment2 = nullptr;
  }
  // Cleared so that the environment pointer from the open above cannot be mistaken for the
  // per-image interface.
  Interface = nullptr;
  if (EFI_ERROR(OpenOnHandle(ImageHandle, &gEfiShellInterfaceGuid, ImageHandle, &Interface))) {
    Interface = nullptr;
  }
  mEfiShellInterface = static_cast<EFI_SHELL_INTERFACE *>(Interface);
}

// Closes what the library opened and forgets it.  A refused close changes nothing: the
// firmware drops the library's open when the protocol is reinstalled, and the pointer then
// names the old interface, so it is forgotten all the same.
template <typename TYPE> void CloseAndForget(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE ImageHandle,
                                             TYPE **Pointer) {
  if (*Pointer != nullptr) {
    (void)gBS->CloseProtocol(Handle, Guid, ImageHandle, nullptr);
    *Pointer = nullptr;
  }
}

}  // namespace

// Does nothing for a pointer that is already set, so calling it again without a release keeps the
// earlier binding. Missing parameters are no failure when the shell protocol is there; without
// that protocol, both older interfaces are required.
EFI_STATUS BindShellLibrary(EFI_HANDLE ImageHandle) {
  if (gShellProtocol == nullptr) {
    VOID *Interface = nullptr;
    // The flag records how the protocol was obtained, since only an open made here has to be
    // closed later. One found by LocateProtocol was never opened under this image's name.
    mShellOpenedOnImage = !EFI_ERROR(OpenOnHandle(ImageHandle, &gEfiShellProtocolGuid, ImageHandle, &Interface));
    if (!mShellOpenedOnImage && EFI_ERROR(gBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &Interface))) {
      Interface = nullptr;
    }
    gShellProtocol = static_cast<EFI_SHELL_PROTOCOL *>(Interface);
  }
  if (gShellParameters == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(OpenOnHandle(ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle, &Interface))) {
      Interface = nullptr;
    }
    gShellParameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Interface);
  }
  if (gShellProtocol != nullptr) {
    mFileFunctionTable = {gShellProtocol->GetFileInfo, gShellProtocol->SetFileInfo, gShellProtocol->ReadFile,
                          gShellProtocol->WriteFile, gShellProtocol->CloseFile, gShellProtocol->DeleteFile,
                          gShellProtocol->GetFilePosition, gShellProtocol->SetFilePosition,
                          gShellProtocol->FlushFile, gShellProtocol->GetFileSize};
    return EFI_SUCCESS;
  }
  BindOlderShell(ImageHandle);
  if (mEfiShellEnvironment2 == nullptr || mEfiShellInterface == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Reached only when there is no shell protocol, so handles are plain EFI_FILE_PROTOCOL pointers,
  // as the adapters' cast requires.
  mFileFunctionTable = kFileHandleTable;
  return EFI_SUCCESS;
}

EFI_STATUS ReleaseShellLibrary(EFI_HANDLE ImageHandle) {
  // Must be worked out before the global is cleared below, because the close has to name the same
  // handle as the open did.
  const EFI_HANDLE EnvironmentHandle = mLegacyEnvironmentHandle != nullptr ? mLegacyEnvironmentHandle : ImageHandle;
  CloseAndForget(EnvironmentHandle, &gEfiShellEnvironment2Guid, ImageHandle, &mEfiShellEnvironment2);
  mLegacyEnvironmentHandle = nullptr;
  CloseAndForget(ImageHandle, &gEfiShellInterfaceGuid, ImageHandle, &mEfiShellInterface);
  // A protocol found by a search skips this block and its pointer stays set, so the next bind goes
  // on using it.
  if (mShellOpenedOnImage) {
    CloseAndForget(ImageHandle, &gEfiShellProtocolGuid, ImageHandle, &gShellProtocol);
    mShellOpenedOnImage = false;
  }
  CloseAndForget(ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle, &gShellParameters);
  return EFI_SUCCESS;
}

// Release comes first because binding skips pointers that are still set; in the other order
// nothing would be looked up again.
EFI_STATUS ReinitShellLibrary() {
  const EFI_STATUS Status = ReleaseShellLibrary(gImageHandle);
  ASSERT_EFI_ERROR(Status);
  return BindShellLibrary(gImageHandle);
}

// Asks the shell protocol if there is one, else the older environment. Null may mean that no shell
// is bound, not just that the variable is missing.
const CHAR16 *GetEnvValue(const CHAR16 *Name) {
  if (gShellProtocol != nullptr) {
    return gShellProtocol->GetEnv(Name);
  }
  if (mEfiShellEnvironment2 != nullptr) {
    return mEfiShellEnvironment2->GetEnv(Name);
  }
  return nullptr;
}

const CHAR16 *GetCurrentDirOf(const CHAR16 *MapName) {
  if (gShellProtocol != nullptr) {
    return gShellProtocol->GetCurDir(MapName);
  }
  if (mEfiShellEnvironment2 != nullptr) {
    return mEfiShellEnvironment2->CurDir(MapName);
  }
  return nullptr;
}

EFI_FILE_INFO *GetFileInfoViaTable(SHELL_FILE_HANDLE FileHandle) { return mFileFunctionTable.GetFileInfo(FileHandle); }

EFI_STATUS ReadFileViaTable(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  return mFileFunctionTable.ReadFile(FileHandle, ReadSize, Buffer);
}

EFI_STATUS WriteFileViaTable(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  return mFileFunctionTable.WriteFile(FileHandle, BufferSize, Buffer);
}

// Takes the handle's address but only reads it: the caller's variable still holds the closed
// handle and must be cleared by the caller if it is looked at again.
EFI_STATUS CloseFileViaTable(SHELL_FILE_HANDLE *FileHandle) { return mFileFunctionTable.CloseFile(*FileHandle); }

EFI_STATUS DeleteFileViaTable(SHELL_FILE_HANDLE *FileHandle) { return mFileFunctionTable.DeleteFile(*FileHandle); }

EFI_STATUS GetFileSizeViaTable(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return mFileFunctionTable.GetFileSize(FileHandle, Size);
}

EFI_STATUS RewindFileViaTable(SHELL_FILE_HANDLE FileHandle) { return mFileFunctionTable.SetFilePosition(FileHandle, 0); }
