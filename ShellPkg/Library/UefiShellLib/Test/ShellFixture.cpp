// The two shells the library runs on in its tests.  Both are small: names are resolved on
// one volume, fs0: (a host folder), and wildcards only in the last element; everything
// else goes to the volume's real file protocol.
#include "ShellFixture.h"

#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/UnicodeCollation.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Hii/Hii.h"
#include "Platform/HostFs/HostFs.h"

namespace {

// Installed on Image before any shell protocol, because installing a protocol on a null handle is
// what creates the handle. It goes on whatever the Kind is, so Image is a real handle even for
// SHELL_KIND::None, which puts nothing else on it.
constexpr EFI_GUID kBareImageGuid = {0x5C0D33A1, 0x7E21, 0x4B09, {0x8E, 0x44, 0x61, 0x1F, 0x0A, 0x93, 0xC2, 0x7B}};

// State shared by both shells (one test at a time).
struct SHELL_STATE {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *VolumePath = nullptr;
  // Opened once in SetUp and kept open for the whole test. OpenPath opens names relative to it,
  // and it is the one open file TearDown still expects to count.
  EFI_FILE_PROTOCOL *Root = nullptr;
  std::map<std::u16string, std::u16string> Environment;
  // Has to start with "fs0:\", since Resolve cuts off the first four characters and then looks at
  // the last character of what remains.
  std::u16string CurrentDirectory = u"fs0:\\";
  std::vector<std::u16string> Arguments;
  // Points into the strings of Arguments, so the two must be rebuilt together; SetArguments is the
  // place that does it.
  std::vector<CHAR16 *> Argv;
  // Owned by the fixture and null while output goes to the console. RedirectStdOut and TearDown
  // close it.
  EFI_FILE_PROTOCOL *RedirectedOut = nullptr;
  bool PageBreak = false;
  bool OlderBreak = false;
  // This and the three tables below are installed by address, so the state must outlive the
  // library's use of them. TearDown therefore releases the library before it deletes the state.
  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_SHELL_ENVIRONMENT2 Environment2 = {};
  EFI_SHELL_INTERFACE Interface = {};
};
// The shell callbacks that take no This pointer find the volume, variables and flags through here.
// It is valid from SetUp until TearDown deletes it.
SHELL_STATE *mState = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};

EFI_UNICODE_COLLATION_PROTOCOL *Collation() { return PlatformUnicodeCollation2(); }

// Compares with the same collation protocol that FindFiles uses for patterns, so names and
// wildcards treat case alike.
bool SameNoCase(const std::u16string &A, const std::u16string &B) {
  return Collation()->StriColl(Collation(), A.c_str(), B.c_str()) == 0;
}

// ---- Console stream: the console as a file, as the shell hands it to commands.

// Size counts bytes, or characters for the older shell's unredirected output.
EFI_STATUS WriteConsole(UINTN Units, const CHAR16 *Text) {
  // One element more than the largest piece, for the terminator OutputString needs; the caller's
  // buffer carries a count and need not be terminated. 300 characters go out as 128, 128 and 44,
  // and a count of 0 prints nothing.
  CHAR16 Chunk[129];
  for (UINTN Done = 0; Done < Units;) {
    const UINTN Count = Units - Done < 128 ? Units - Done : 128;
    std::memcpy(Chunk, Text + Done, Count * sizeof(CHAR16));
    Chunk[Count] = 0;
    // A failing piece ends the write with its status; the pieces before it are already on the
    // screen.
    RETURN_IF_ERROR(gST->ConOut->OutputString(gST->ConOut, Chunk));
    Done += Count;
  }
  return EFI_SUCCESS;
}

// Turns bytes into characters by whole division: 10 bytes print 5 characters, and an odd last byte
// is dropped.
EFI_STATUS EFIAPI ConsoleWriteBytes(EFI_FILE_PROTOCOL *This, UINTN *Size, const VOID *Buffer) {
  return WriteConsole(*Size / sizeof(CHAR16), static_cast<const CHAR16 *>(Buffer));
}
// Takes the size as characters already, so 10 prints 10 characters. Pairing this with a caller
// that counts bytes would read twice as far as the buffer goes.
EFI_STATUS EFIAPI ConsoleWriteChars(EFI_FILE_PROTOCOL *This, UINTN *Size, const VOID *Buffer) {
  return WriteConsole(*Size, static_cast<const CHAR16 *>(Buffer));
}
// Only Write is filled in and the other members stay null, so writing is the one operation this
// file supports. The same holds for mConsoleChars.
EFI_FILE_PROTOCOL mConsoleBytes = [] {
  EFI_FILE_PROTOCOL File = {};
  File.Write = ConsoleWriteBytes;
  return File;
}();
EFI_FILE_PROTOCOL mConsoleChars = [] {
  EFI_FILE_PROTOCOL File = {};
  File.Write = ConsoleWriteChars;
  return File;
}();

// ---- Names on fs0:

struct RESOLVED {
  bool Ok = false;
  std::u16string Path;  // from the volume's root, "\" first
};

// Turns a name into a path from the volume's root without touching the volume. With current
// directory "fs0:\sub", "a/b.txt" becomes "\sub\a\b.txt", "\a" stays as it is, and "fs1:a" comes
// back with Ok false. Elements "." and ".." are not collapsed here but passed on to the file
// protocol.
RESOLVED Resolve(const CHAR16 *Name) {
  std::u16string Text(Name);
  for (CHAR16 &Char : Text) {
    if (Char == u'/') {
      Char = u'\\';
    }
  }
  std::u16string Rest;
  const size_t Colon = Text.find(u':');
  if (Colon != std::u16string::npos) {
    if (!SameNoCase(Text.substr(0, Colon), u"fs0")) {
      return {};
    }
    Rest = Text.substr(Colon + 1);
  } else {
    Rest = Text;
  }
  std::u16string Cwd = mState->CurrentDirectory.substr(4);  // after "fs0:"
  // Nothing after the colon means the root, so "fs0:" gives "\", while a wholly empty name gives
  // the current directory.
  if (Rest.empty()) {
    Rest = Colon != std::u16string::npos ? u"\\" : Cwd;
  } else if (Rest[0] != u'\\') {
    // A relative name is joined to the current directory even when it has a volume prefix: "fs0:a"
    // in "fs0:\sub" is "\sub\a". The root already ends in a backslash, so none is added there and
    // "a" gives "\a", not "\\a".
    Rest = Cwd + (Cwd.back() == u'\\' ? u"" : u"\\") + Rest;
  }
  return {true, Rest};
}

EFI_STATUS OpenPath(const std::u16string &Path, EFI_FILE_PROTOCOL **File, UINT64 Mode, UINT64 Attributes) {
  return mState->Root->Open(mState->Root, File, Path.c_str(), Mode, Attributes);
}

// The copy includes the terminator and belongs to the caller, to be given back with FreePool. It
// has to be pool memory because the list entries holding it are freed that way.
CHAR16 *PoolString(const std::u16string &Text) {
  VOID *Buffer = nullptr;
  gBS->AllocatePool(EfiBootServicesData, (Text.size() + 1) * sizeof(CHAR16), &Buffer);
  std::memcpy(Buffer, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  return static_cast<CHAR16 *>(Buffer);
}

VOID *PoolZeroed(UINTN Size) {
  VOID *Buffer = nullptr;
  gBS->AllocatePool(EfiBootServicesData, Size, &Buffer);
  std::memset(Buffer, 0, Size);
  return Buffer;
}

// A plain carrier with no destructor: Handle and Info stay open and allocated until a list entry
// takes them over. Whoever calls FindFiles has to pass each result on or release it.
struct FOUND_FILE {
  std::u16string FullName;
  std::u16string FileName;
  EFI_FILE_PROTOCOL *Handle;
  EFI_FILE_INFO *Info;
};

// The files a name or a pattern in its last element stands for, each opened with Mode.
EFI_STATUS FindFiles(const CHAR16 *Pattern, UINT64 Mode, std::vector<FOUND_FILE> *Found) {
  const RESOLVED Resolved = Resolve(Pattern);
  if (!Resolved.Ok) {
    return EFI_NOT_FOUND;
  }
  // Resolve's paths start with a backslash, so one is always found. "\dir\*.txt" splits into
  // "\dir" and "*.txt"; for "\*.txt" the position is 0 and one character is kept, so that the
  // directory is "\" and not empty.
  const size_t Slash = Resolved.Path.rfind(u'\\');
  std::u16string Directory = Resolved.Path.substr(0, Slash == 0 ? 1 : Slash);
  const std::u16string Last = Resolved.Path.substr(Slash + 1);
  auto Add = [&](const std::u16string &Path, const std::u16string &FileName) {
    EFI_FILE_PROTOCOL *File = nullptr;
    // A file that does not open with Mode is left out without an error, so a pattern can match
    // names and still end in EFI_NOT_FOUND.
    if (EFI_ERROR(OpenPath(Path, &File, Mode, 0))) {
      return;
    }
    Found->push_back({u"fs0:" + Path, FileName, File, GetFileHandleInfo(File)});
  };
  // A plain name is opened directly and not looked up in the directory, so a Mode with the create
  // bit can also make a file that is not there yet.
  if (Last.find_first_of(u"*?[") == std::u16string::npos) {
    Add(Resolved.Path, Last.empty() ? Directory : Last);
    return Found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  EFI_FILE_PROTOCOL *Dir = nullptr;
  // The directory is opened just for reading, whatever Mode says; Mode applies to the files found
  // in it.
  RETURN_IF_ERROR(OpenPath(Directory, &Dir, EFI_FILE_MODE_READ, 0));
  std::vector<std::u16string> Names;
  for (;;) {
    alignas(8) UINT8 Buffer[1024];
    // Set anew for each read, because Read replaces it with the size of the entry returned. A size
    // of 0 marks the end of the directory.
    UINTN Size = sizeof(Buffer);
    if (EFI_ERROR(Dir->Read(Dir, &Size, Buffer)) || Size == 0) {
      break;
    }
    Names.emplace_back(reinterpret_cast<EFI_FILE_INFO *>(Buffer)->FileName);
  }
  // The names are collected first, so the directory is closed before any match is opened and its
  // handle cannot be left over.
  Dir->Close(Dir);
  for (const std::u16string &Name : Names) {
    // Without this check "*" would also return the directory itself and its parent.
    if (Name != u"." && Name != u".." &&
        Collation()->MetaiMatch(Collation(), Name.c_str(), Last.c_str())) {
      Add(Directory + (Directory == u"\\" ? u"" : u"\\") + Name, Name);
    }
  }
  return Found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- The shell protocol.

const CHAR16 *EFIAPI ShellGetEnv(const CHAR16 *Name) {
  // A scan and not a map lookup, since the map's own order is case-sensitive. If two keys differ
  // only in case, the first in map order wins. The pointer returned is into the map and lasts
  // until that variable is changed or erased.
  for (auto &[Key, Value] : mState->Environment) {
    if (SameNoCase(Key, Name)) {
      return Value.c_str();
    }
  }
  return nullptr;
}

const CHAR16 *EFIAPI ShellGetCurDir(const CHAR16 *Mapping) {
  // A null mapping asks for the current directory. Any name other than fs0 has none, so the answer
  // is null.
  if (Mapping != nullptr && !SameNoCase(Mapping, u"fs0:") && !SameNoCase(Mapping, u"fs0")) {
    return nullptr;
  }
  return mState->CurrentDirectory.c_str();
}

// blk0: is a mapping of the same device that no name under it opens (a raw block device).
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromMap(const CHAR16 *Mapping) {
  for (const CHAR16 *Known : {u"fs0:", u"fs0", u"blk0:", u"blk0"}) {
    if (SameNoCase(Mapping, Known)) {
      // The volume's own path, not a copy, so the caller must not free it.
      return mState->VolumePath;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI ShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  const RESOLVED Resolved = Resolve(FileName);
  if (!Resolved.Ok) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  // On failure this returns before *FileHandle is written, so the caller's handle keeps its old
  // value.
  RETURN_IF_ERROR(OpenPath(Resolved.Path, &File, OpenMode, 0));
  *FileHandle = File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  const RESOLVED Resolved = Resolve(FileName);
  if (!Resolved.Ok) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  RETURN_IF_ERROR(OpenPath(Resolved.Path, &File,
                           EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, FileAttribs));
  *FileHandle = File;
  return EFI_SUCCESS;
}

// The head is an entry without a file: its names, handle and info stay null and only its link is
// used. A list pointer therefore refers to this head, and the first file is the node after it.
EFI_SHELL_FILE_INFO *NewFileList() {
  auto *Head = static_cast<EFI_SHELL_FILE_INFO *>(PoolZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  InitListHead(&Head->Link);
  return Head;
}

// Unlinks before freeing, as the link lies inside the memory released last. It also closes the
// file, so a handle taken from a list must not be used after its entry is gone.
void FreeShellEntry(EFI_SHELL_FILE_INFO *Entry) {
  UnlinkListEntry(&Entry->Link);
  if (Entry->Handle != nullptr) {
    static_cast<EFI_FILE_PROTOCOL *>(Entry->Handle)->Close(static_cast<EFI_FILE_PROTOCOL *>(Entry->Handle));
  }
  gBS->FreePool(const_cast<CHAR16 *>(Entry->FullName));
  gBS->FreePool(const_cast<CHAR16 *>(Entry->FileName));
  gBS->FreePool(Entry->Info);
  gBS->FreePool(Entry);
}

EFI_STATUS EFIAPI ShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  std::vector<FOUND_FILE> Found;
  const EFI_STATUS Status = FindFiles(Path, OpenMode, &Found);
  // A null *FileList starts a new list and a non-null one is added to, so several patterns can be
  // gathered in one list. The pointer must be initialised before the first call. The head is made
  // even when nothing was found, so there is a list to free after EFI_NOT_FOUND too.
  if (*FileList == nullptr) {
    *FileList = NewFileList();
  }
  for (const FOUND_FILE &File : Found) {
    auto *Entry = static_cast<EFI_SHELL_FILE_INFO *>(PoolZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    Entry->FullName = PoolString(File.FullName);
    Entry->FileName = PoolString(File.FileName);
    // From here the entry owns the open handle and the info, and FreeShellEntry releases both.
    Entry->Handle = File.Handle;
    Entry->Info = File.Info;
    AppendListEntry(&(*FileList)->Link, &Entry->Link);
  }
  return Status;
}

EFI_STATUS EFIAPI ShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  while (!IsListEmpty(&(*FileList)->Link)) {
    // The cast from link to entry relies on Link being the first member of EFI_SHELL_FILE_INFO.
    FreeShellEntry(reinterpret_cast<EFI_SHELL_FILE_INFO *>(GetFirstNode(&(*FileList)->Link)));
  }
  // The head holds no names or handle, so it is freed alone. The pointer is then cleared, which
  // makes a second call return EFI_INVALID_PARAMETER instead of freeing twice.
  gBS->FreePool(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  // Each entry is compared with all those after it, so the first of a set of equals stays and the
  // order is kept: "fs0:\a", "fs0:\b", "fs0:\A" becomes "fs0:\a", "fs0:\b".
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListHead(Head, Node); Node = GetNodeAfter(Head, Node)) {
    const auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node);
    for (LIST_LINK *Later = GetNodeAfter(Head, Node); !IsListHead(Head, Later);) {
      auto *Other = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Later);
      // Steps on before Other may be freed; reading the next link from a freed entry would be a
      // use after free.
      Later = GetNodeAfter(Head, Later);
      if (SameNoCase(Entry->FullName, Other->FullName)) {
        FreeShellEntry(Other);
      }
    }
  }
  return EFI_SUCCESS;
}

VOID EFIAPI ShellEnablePageBreak() { mState->PageBreak = true; }

EFI_FILE_PROTOCOL *File(SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_PROTOCOL *>(Handle); }
// These wrappers call through the handle's own function table, so one set serves volume files and
// the console alike: ShellWriteFile on mConsoleBytes ends in ConsoleWriteBytes.
EFI_FILE_INFO *EFIAPI ShellGetFileInfo(SHELL_FILE_HANDLE H) { return GetFileHandleInfo(File(H)); }
EFI_STATUS EFIAPI ShellSetFileInfo(SHELL_FILE_HANDLE H, const EFI_FILE_INFO *I) { return SetFileHandleInfo(File(H), I); }
EFI_STATUS EFIAPI ShellReadFile(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) { return File(H)->Read(File(H), S, B); }
EFI_STATUS EFIAPI ShellWriteFile(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) { return File(H)->Write(File(H), S, B); }
EFI_STATUS EFIAPI ShellCloseFile(SHELL_FILE_HANDLE H) { return File(H)->Close(File(H)); }
EFI_STATUS EFIAPI ShellDeleteFile(SHELL_FILE_HANDLE H) { return File(H)->Delete(File(H)); }
EFI_STATUS EFIAPI ShellGetPosition(SHELL_FILE_HANDLE H, UINT64 *P) { return File(H)->GetPosition(File(H), P); }
EFI_STATUS EFIAPI ShellSetPosition(SHELL_FILE_HANDLE H, UINT64 P) { return File(H)->SetPosition(File(H), P); }
EFI_STATUS EFIAPI ShellFlush(SHELL_FILE_HANDLE H) { return File(H)->Flush(File(H)); }
EFI_STATUS EFIAPI ShellGetFileSize(SHELL_FILE_HANDLE H, UINT64 *S) { return GetFileHandleSize(File(H), S); }

void FillShell(EFI_SHELL_PROTOCOL *Shell) {
  Shell->GetEnv = ShellGetEnv;
  Shell->GetCurDir = ShellGetCurDir;
  Shell->GetDevicePathFromMap = ShellGetDevicePathFromMap;
  Shell->OpenFileByName = ShellOpenFileByName;
  Shell->CreateFile = ShellCreateFile;
  Shell->OpenFileList = ShellOpenFileList;
  Shell->FreeFileList = ShellFreeFileList;
  Shell->RemoveDupInFileList = ShellRemoveDupInFileList;
  Shell->EnablePageBreak = ShellEnablePageBreak;
  Shell->GetFileInfo = ShellGetFileInfo;
  Shell->SetFileInfo = ShellSetFileInfo;
  Shell->ReadFile = ShellReadFile;
  Shell->WriteFile = ShellWriteFile;
  Shell->CloseFile = ShellCloseFile;
  Shell->DeleteFile = ShellDeleteFile;
  Shell->GetFilePosition = ShellGetPosition;
  Shell->SetFilePosition = ShellSetPosition;
  Shell->FlushFile = ShellFlush;
  Shell->GetFileSize = ShellGetFileSize;
  Shell->MajorVersion = SHELL_MAJOR_VERSION;
  Shell->MinorVersion = SHELL_MINOR_VERSION;
  // An event with no notify function, which can just be signalled and checked. RequestBreak
  // signals it and TearDown closes it.
  ASSERT_EQ(gBS->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &Shell->ExecutionBreak), EFI_SUCCESS);
}

// ---- The older shell.

CHAR16 *EFIAPI OlderGetEnv(const CHAR16 *Name) { return const_cast<CHAR16 *>(ShellGetEnv(Name)); }
// The const is dropped only to fit the older signature; the text is still the fixture's own
// string, not to be written or freed.
CHAR16 *EFIAPI OlderCurDir(const CHAR16 *Device) { return const_cast<CHAR16 *>(ShellGetCurDir(Device)); }

// Appends to the caller's list, whose head must be initialised already; nothing is allocated for
// the head. Files are opened for reading only, as this call has no mode argument.
EFI_STATUS EFIAPI OlderFileMetaArg(const CHAR16 *Arg, LIST_LINK *ListHead) {
  std::vector<FOUND_FILE> Found;
  const EFI_STATUS Status = FindFiles(Arg, EFI_FILE_MODE_READ, &Found);
  for (const FOUND_FILE &File : Found) {
    auto *Record = static_cast<SHELL_FILE_ARG *>(PoolZeroed(sizeof(SHELL_FILE_ARG)));
    Record->Signature = SHELL_FILE_ARG_SIGNATURE;
    Record->Status = EFI_SUCCESS;
    Record->OpenMode = EFI_FILE_MODE_READ;
    Record->FullName = PoolString(File.FullName);
    Record->FileName = PoolString(File.FileName);
    Record->Handle = File.Handle;
    Record->Info = File.Info;
    AppendListEntry(ListHead, &Record->Link);
  }
  return Status;
}

EFI_STATUS EFIAPI OlderFreeFileList(LIST_LINK *ListHead) {
  while (!IsListEmpty(ListHead)) {
    // BASE_CR subtracts the offset of Link, so unlike the newer list the record does not have to
    // begin with its link.
    auto *Record = BASE_CR(GetFirstNode(ListHead), SHELL_FILE_ARG, Link);
    UnlinkListEntry(&Record->Link);
    if (Record->Handle != nullptr) {
      Record->Handle->Close(Record->Handle);
    }
    gBS->FreePool(Record->FullName);
    gBS->FreePool(Record->FileName);
    if (Record->Info != nullptr) {
      gBS->FreePool(Record->Info);
    }
    gBS->FreePool(Record);
  }
  // The list is now empty, but its head stays the caller's.
  return EFI_SUCCESS;
}

VOID EFIAPI OlderEnablePageBreak(INT32 StartRow, BOOLEAN AutoWrap) {
  // True only for the arguments (1, FALSE), so PageBreakEnabled also shows whether the library
  // passed the expected values: (0, FALSE) or (1, TRUE) leaves it false.
  mState->PageBreak = StartRow == 1 && !AutoWrap;
}

BOOLEAN EFIAPI OlderGetExecutionBreak() { return mState->OlderBreak; }

// The volume's path with one file-path node per element of the name.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI OlderNameToPath(const CHAR16 *Name) {
  const RESOLVED Resolved = Resolve(Name);
  if (!Resolved.Ok) {
    return nullptr;
  }
  // Copies the volume's path without its end node, so that file nodes can follow; one end node is
  // put back after the last of them.
  std::vector<UINT8> Bytes(reinterpret_cast<const UINT8 *>(mState->VolumePath),
                           reinterpret_cast<const UINT8 *>(mState->VolumePath) +
                             DevicePathSizeChecked(mState->VolumePath) - END_DEVICE_PATH_LENGTH);
  auto AddNode = [&](const std::u16string &Text) {
    // The length covers the 4-byte header and the text with its terminator, and is stored low byte
    // first. "dir" gives 4 + 4 * 2 = 12, so the bytes are 12 and 0.
    const UINTN Length = 4 + (Text.size() + 1) * sizeof(CHAR16);
    const UINT8 Header[4] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<UINT8>(Length),
                             static_cast<UINT8>(Length >> 8)};
    Bytes.insert(Bytes.end(), Header, Header + 4);
    const auto *Chars = reinterpret_cast<const UINT8 *>(Text.c_str());
    Bytes.insert(Bytes.end(), Chars, Chars + (Text.size() + 1) * sizeof(CHAR16));
  };
  // Starts at 1 to skip the leading backslash. "\dir\a.txt" yields "dir" from 1 to 4 and "a.txt"
  // from 5 to 10, then Start is 11 and the loop ends.
  for (size_t Start = 1; Start <= Resolved.Path.size();) {
    size_t End = Resolved.Path.find(u'\\', Start);
    if (End == std::u16string::npos) {
      End = Resolved.Path.size();
    }
    // Skips the empty elements that doubled or trailing backslashes leave. For "\" no node is
    // added and the result is just the volume's path.
    if (End > Start) {
      AddNode(Resolved.Path.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  const UINT8 EndNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  Bytes.insert(Bytes.end(), EndNode, EndNode + 4);
  // The bytes move to pool memory because the vector dies on return; the caller frees the path.
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolZeroed(Bytes.size()));
  std::memcpy(Path, Bytes.data(), Bytes.size());
  return Path;
}

void FillOlderShell(EFI_SHELL_ENVIRONMENT2 *Environment) {
  Environment->GetEnv = OlderGetEnv;
  Environment->CurDir = OlderCurDir;
  Environment->FileMetaArg = OlderFileMetaArg;
  Environment->FreeFileList = OlderFreeFileList;
  Environment->EnablePageBreak = OlderEnablePageBreak;
  Environment->GetExecutionBreak = OlderGetExecutionBreak;
  Environment->NameToPath = OlderNameToPath;
  Environment->SesGuid = gEfiShellEnvironment2ExtGuid;
  Environment->MajorVersion = 1;
  Environment->MinorVersion = 1;
}

std::string HostPath(const std::string &Folder, const std::string &Name) { return Folder + "/" + Name; }

}  // namespace

// Builds from the bottom up: platform services, the mounted volume, the shell state, the protocols
// on Image, and last the library bound to them. Kind and Keys are read here, so changing them
// later has no effect.
void ShellLibTest::SetUp() {
  PlatformInit();
  PLATFORM_CONSOLE_CONFIG Console;
  Console.KeyScript = Keys;
  ASSERT_EQ(PlatformConsoleInit(Console), EFI_SUCCESS);
  ASSERT_EQ(PlatformInstallCollation(&mCollationHandle), EFI_SUCCESS);
  ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
  EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
  // Goes through PlatformBootServices because gBS is not set until the constructor call below.
  ASSERT_EQ(PlatformBootServices()->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &mRouting),
            EFI_SUCCESS);
  // A placeholder image handle: gBS is needed now, but Image does not exist until the first
  // protocol is installed on it. The constructor runs again below with the real handle.
  UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), PlatformSystemTable());

  HOSTFS_CONFIG Config;
  Config.Folder = Folder;
  ASSERT_EQ(PlatformMountHostFolder(Config, &VolumeHandle), EFI_SUCCESS);

  mState = new SHELL_STATE;
  ASSERT_EQ(gBS->HandleProtocol(VolumeHandle, &gEfiSimpleFileSystemProtocolGuid,
                                reinterpret_cast<VOID **>(&mState->Volume)),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(VolumeHandle, &gEfiDevicePathProtocolGuid,
                                reinterpret_cast<VOID **>(&mState->VolumePath)),
            EFI_SUCCESS);
  ASSERT_EQ(mState->Volume->OpenVolume(mState->Volume, &mState->Root), EFI_SUCCESS);
  // Needs mState, and runs before the library binds so that it finds a command line with at least
  // Argv[0].
  SetArguments({u"test"});

  VOID *Bare = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &kBareImageGuid, EFI_NATIVE_INTERFACE, &Bare), EFI_SUCCESS);
  if (Kind == SHELL_KIND::Current) {
    FillShell(&mState->Shell);
    mState->Parameters.StdOut = &mConsoleBytes;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &mState->Shell),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &mState->Parameters),
              EFI_SUCCESS);
  } else if (Kind == SHELL_KIND::Older) {
    FillOlderShell(&mState->Environment2);
    mState->Interface.ImageHandle = Image;
    // The older shell's console counts characters, so it gets the other console file; with
    // mConsoleBytes half of each text would be lost.
    mState->Interface.StdOut = &mConsoleChars;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellEnvironment2Guid, EFI_NATIVE_INTERFACE,
                                            &mState->Environment2),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellInterfaceGuid, EFI_NATIVE_INTERFACE,
                                            &mState->Interface),
              EFI_SUCCESS);
  }
  UefiBootServicesTableLibConstructor(Image, PlatformSystemTable());
  UefiRuntimeServicesTableLibConstructor(Image, PlatformSystemTable());
  UefiHiiServicesLibConstructor(Image, PlatformSystemTable());
  // Taken after the fixture's own allocations and before binding, so whatever the library
  // allocates from binding on has to be gone again at TearDown.
  mPoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
  if (Kind != SHELL_KIND::None) {
    ASSERT_EQ(BindShellLibrary(Image), EFI_SUCCESS);
  }
}

void ShellLibTest::TearDown() {
  // Comes first, so that what the library holds is released before files and pool are counted.
  EXPECT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
  // The redirection file belongs to the fixture and would otherwise be counted as a leaked handle.
  if (mState->RedirectedOut != nullptr) {
    mState->RedirectedOut->Close(mState->RedirectedOut);
  }
  // The one file left is Root, which is closed after the checks.
  EXPECT_EQ(OpenFiles(), 1u) << "a file the library opened is still open";
  const PLATFORM_ALLOCATION_REPORT Report = PlatformOutstandingAllocations(nullptr);
  EXPECT_EQ(Report.Allocations.size(), mPoolAtStart) << "pool left behind:\n" << Report.Text();
  mState->Root->Close(mState->Root);
  // Null unless FillShell ran, that is for the older shell and for None.
  if (mState->Shell.ExecutionBreak != nullptr) {
    gBS->CloseEvent(mState->Shell.ExecutionBreak);
  }
  delete mState;
  mState = nullptr;
  // These globals outlive the test and may point into the state just deleted. Clearing them keeps
  // the next test from starting with the old shell.
  gShellProtocol = nullptr;
  gShellParameters = nullptr;
  mEfiShellEnvironment2 = nullptr;
  mEfiShellInterface = nullptr;
  mLegacyEnvironmentHandle = nullptr;
  PlatformUnmountHostFolder(VolumeHandle);
  PlatformConsoleShutdown();
  PlatformShutdown();
}

void ShellLibTest::SetArguments(const std::vector<std::u16string> &Arguments) {
  mState->Arguments = Arguments;
  mState->Argv.clear();
  for (std::u16string &Argument : mState->Arguments) {
    // Taken from the stored copies, not from the parameter, so the pointers stay valid after the
    // caller's vector is gone and until the next call.
    mState->Argv.push_back(Argument.data());
  }
  // Both shells' structures are filled whatever the Kind, since the unused one is not installed.
  mState->Parameters.Argv = mState->Argv.data();
  mState->Parameters.Argc = mState->Argv.size();
  mState->Interface.Argv = mState->Argv.data();
  mState->Interface.Argc = mState->Argv.size();
}

std::map<std::u16string, std::u16string> &ShellLibTest::Environment() { return mState->Environment; }

void ShellLibTest::SetCurrentDirectory(const std::u16string &Directory) { mState->CurrentDirectory = Directory; }

void ShellLibTest::RedirectStdOut(const CHAR16 *Name) {
  // Closes an earlier target first, so redirecting twice leaves one open file and a null Name just
  // returns to the console.
  if (mState->RedirectedOut != nullptr) {
    mState->RedirectedOut->Close(mState->RedirectedOut);
    mState->RedirectedOut = nullptr;
  }
  if (Name != nullptr) {
    // Name follows the same rules as the library's names, so a relative one depends on the current
    // directory at this moment.
    const RESOLVED Resolved = Resolve(Name);
    ASSERT_TRUE(Resolved.Ok);
    ASSERT_EQ(OpenPath(Resolved.Path, &mState->RedirectedOut,
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
              EFI_SUCCESS);
  }
  mState->Parameters.StdOut = Name != nullptr ? static_cast<SHELL_FILE_HANDLE>(mState->RedirectedOut)
                                              : static_cast<SHELL_FILE_HANDLE>(&mConsoleBytes);
  mState->Interface.StdOut = Name != nullptr ? mState->RedirectedOut : &mConsoleChars;
  // Tells the older shell's user that StdOut is now a real file, whose sizes are bytes, and not
  // the console that counts characters.
  mState->Interface.RedirArgc = Name != nullptr ? 1 : 0;
}

void ShellLibTest::RequestBreak() {
  // Set for every Kind and not cleared again during the test; only the event depends on which
  // shell is present.
  mState->OlderBreak = true;
  if (mState->Shell.ExecutionBreak != nullptr) {
    ASSERT_EQ(gBS->SignalEvent(mState->Shell.ExecutionBreak), EFI_SUCCESS);
  }
}

bool ShellLibTest::PageBreakEnabled() const { return mState->PageBreak; }

void ShellLibTest::WriteHostFile(const std::string &Name, const std::string &Bytes) {
  const std::string Path = HostPath(Folder, Name);
  const size_t Slash = Path.rfind('/');
  // Creates the missing folders on the way, so "a/b.txt" works in an empty folder. The quotes keep
  // a path with spaces in one piece.
  ASSERT_EQ(system(("mkdir -p '" + Path.substr(0, Slash) + "'").c_str()), 0);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the method returns. Binary mode keeps line ends and UTF-16 text unchanged.
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ShellLibTest::ReadHostFile(const std::string &Name) const {
  std::ifstream Stream(HostPath(Folder, Name), std::ios::binary);
  std::ostringstream Text;
  // A missing file gives an empty string, the same as an empty one; HostPathExists tells them
  // apart.
  Text << Stream.rdbuf();
  return Text.str();
}

bool ShellLibTest::HostPathExists(const std::string &Name) const {
  struct stat Info;
  // True for folders as well as files.
  return stat(HostPath(Folder, Name).c_str(), &Info) == 0;
}

std::vector<std::pair<UINT8, std::u16string>> ShellLibTest::Runs(UINTN Row) const {
  const TEXT_OUTPUT *Output = PlatformConsoleOutput();
  std::vector<std::pair<UINT8, std::u16string>> Runs;
  for (UINTN Column = 0; Column < Output->Columns; Column++) {
    const TEXT_CELL &Cell = Output->At(Column, Row);
    // A new run starts where the attribute changes. "ab" in 7, then "cd" and blanks in 14, gives
    // {7, "ab"} and {14, "cd"}.
    if (Runs.empty() || Runs.back().first != Cell.Attribute) {
      Runs.push_back({Cell.Attribute, u""});
    }
    Runs.back().second += Cell.Char;
  }
  std::u16string &Last = Runs.back().second;
  // If the run is all blanks the search returns npos, and adding 1 wraps to 0, so the whole text
  // is erased.
  Last.erase(Last.find_last_not_of(u' ') + 1);
  // A last run of blanks alone is dropped, so an untouched row gives no runs. Blanks that end an
  // earlier run are kept, as they show where its colour stops.
  if (Last.empty()) {
    Runs.pop_back();
  }
  return Runs;
}

std::u16string ShellLibTest::RowText(UINTN Row) const { return TextOutputRowText(*PlatformConsoleOutput(), Row); }

// Includes Root, so the count is 1 and not 0 when nothing else is open.
UINTN ShellLibTest::OpenFiles() const { return HostFsOpenFileCount(mState->Volume); }
