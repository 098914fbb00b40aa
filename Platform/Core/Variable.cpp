// UEFI variables.
//
// All variables live in one list in creation order (GetNextVariableName walks it); the
// non-volatile ones are written to the store file after every change.  The file is replaced
// atomically: the new store goes to "<path>.tmp", is flushed with fsync and renamed over the
// old one, and the directory is flushed, so a crash at any point leaves the old store or the
// new one.  The file carries CRCs over its header and records; a file that fails any check is
// reported, moved aside and not used.
//
// File layout (little-endian):
//   STORE_HEADER, then RecordsSize bytes of records, each
//   RECORD_HEADER, NameSize bytes of UTF-16 name (null-terminated), DataSize bytes of data.
#include "Variable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Event.h"
#include "Misc.h"
#include "PlatformLib.h"
#include "SystemTable.h"
#include "Time.h"

namespace {

constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_APPEND_WRITE;
constexpr UINT32 kStoredAttributes =
  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr char kStoreMagic[8] = {'E', 'P', 'V', 'S', 'T', 'O', 'R', 'E'};
constexpr UINT32 kStoreVersion = 1;

struct STORE_HEADER {
  char Magic[8];
  UINT32 Version;
  UINT32 HeaderSize;
  UINT32 RecordsSize;
  UINT32 RecordsCrc;
  UINT32 HighMonotonicCount;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Reserved;
  INT64 RtcOffsetNanoseconds;
  UINT32 HeaderCrc;             // over this header with the field zero
  UINT32 Reserved2;
};
static_assert(sizeof(STORE_HEADER) == 48);

struct RECORD_HEADER {
  UINT32 Attributes;
  UINT32 NameSize;              // bytes, terminator included
  UINT32 DataSize;
  UINT32 Reserved;
  EFI_GUID Guid;
};
static_assert(sizeof(RECORD_HEADER) == 32);

struct VARIABLE {
  std::u16string Name;          // without the terminator
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

struct STORE {
  std::string Path;
  UINTN Size = 0;               // limit of each store (records counted as in the file)
  std::vector<VARIABLE> Variables;
  std::string Problem;
};

STORE *mStore = nullptr;
std::string mNoProblem;

// Read-only variables of the global namespace that this firmware publishes (UEFI 2.10, 3.3).
constexpr const char16_t *kReadOnlyGlobals[] = {u"PlatformLangCodes", u"LangCodes"};

UINTN RecordBytes(const VARIABLE &Variable) {
  return sizeof(RECORD_HEADER) + (Variable.Name.size() + 1) * sizeof(CHAR16) + Variable.Data.size();
}

bool IsVolatile(UINT32 Attributes) { return (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; }

UINTN UsedBytes(bool Volatile) {
  UINTN Used = 0;
  for (const VARIABLE &Each : mStore->Variables) {
    if (IsVolatile(Each.Attributes) == Volatile) {
      Used += RecordBytes(Each);
    }
  }
  return Used;
}


// Visible now: after ExitBootServices only runtime variables are.
bool Visible(const VARIABLE &Variable) {
  return !PlatformAtRuntime() || (Variable.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

std::vector<VARIABLE>::iterator FindVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  return std::find_if(mStore->Variables.begin(), mStore->Variables.end(), [&](const VARIABLE &Each) {
    return Each.Name == Name && PlatformSameGuid(&Each.Guid, &Guid) && Visible(Each);
  });
}

bool IsReadOnly(const std::u16string &Name, const EFI_GUID &Guid) {
  if (!PlatformSameGuid(&Guid, &gEfiGlobalVariableGuid)) {
    return false;
  }
  return std::any_of(std::begin(kReadOnlyGlobals), std::end(kReadOnlyGlobals),
                     [&](const char16_t *Each) { return Name == Each; });
}

void Append(std::vector<UINT8> &Out, const void *Data, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  Out.insert(Out.end(), Bytes, Bytes + Size);
}

std::vector<UINT8> Serialize() {
  std::vector<UINT8> Records;
  for (const VARIABLE &Each : mStore->Variables) {
    if (IsVolatile(Each.Attributes)) {
      continue;
    }
    RECORD_HEADER Record{Each.Attributes, UINT32((Each.Name.size() + 1) * sizeof(CHAR16)), UINT32(Each.Data.size()),
                         0, Each.Guid};
    Append(Records, &Record, sizeof(Record));
    Append(Records, Each.Name.c_str(), Record.NameSize);
    Append(Records, Each.Data.data(), Each.Data.size());
  }
  const PLATFORM_RTC Rtc = PlatformRtc();
  STORE_HEADER Header{};
  std::memcpy(Header.Magic, kStoreMagic, sizeof(kStoreMagic));
  Header.Version = kStoreVersion;
  Header.HeaderSize = sizeof(STORE_HEADER);
  Header.RecordsSize = UINT32(Records.size());
  Header.RecordsCrc = PlatformCrc32(Records.data(), Records.size());
  Header.HighMonotonicCount = PlatformHighMonotonicCount();
  Header.TimeZone = Rtc.TimeZone;
  Header.Daylight = Rtc.Daylight;
  Header.RtcOffsetNanoseconds = Rtc.OffsetNanoseconds;
  Header.HeaderCrc = PlatformCrc32(&Header, sizeof(Header));
  std::vector<UINT8> File;
  Append(File, &Header, sizeof(Header));
  File.insert(File.end(), Records.begin(), Records.end());
  return File;
}

bool WriteAll(int Fd, const std::vector<UINT8> &Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Written = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      return false;
    }
    Done += size_t(Written);
  }
  return true;
}

// Replaces the store file atomically; false (with the reason on stderr) when it cannot.
bool WriteStore() {
  if (mStore->Path.empty()) {
    return true;
  }
  const std::string Temporary = mStore->Path + ".tmp";
  const int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    std::fprintf(stderr, "variable store: cannot create %s: %s\n", Temporary.c_str(), std::strerror(errno));
    return false;
  }
  const bool Written = WriteAll(Fd, Serialize()) && fsync(Fd) == 0;
  close(Fd);
  if (!Written || rename(Temporary.c_str(), mStore->Path.c_str()) != 0) {
    std::fprintf(stderr, "variable store: cannot write %s: %s\n", mStore->Path.c_str(), std::strerror(errno));
    unlink(Temporary.c_str());
    return false;
  }
  // The rename itself is made durable by flushing the directory.
  const std::string::size_type Slash = mStore->Path.rfind('/');
  const std::string Directory = Slash == std::string::npos ? "." : mStore->Path.substr(0, Slash + 1);
  const int DirectoryFd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirectoryFd >= 0) {
    fsync(DirectoryFd);
    close(DirectoryFd);
  }
  return true;
}

bool ReadFile(const std::string &Path, std::vector<UINT8> *Bytes, bool *Missing) {
  *Missing = false;
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    *Missing = errno == ENOENT;
    return false;
  }
  UINT8 Buffer[65536];
  for (;;) {
    const ssize_t Got = read(Fd, Buffer, sizeof(Buffer));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      close(Fd);
      return false;
    }
    if (Got == 0) {
      break;
    }
    Bytes->insert(Bytes->end(), Buffer, Buffer + Got);
  }
  close(Fd);
  return true;
}

// Parses a store file; "" when sound, otherwise what is wrong with it.
std::string Parse(const std::vector<UINT8> &File, std::vector<VARIABLE> *Variables, STORE_HEADER *Header) {
  if (File.size() < sizeof(STORE_HEADER)) {
    return "shorter than its header";
  }
  std::memcpy(Header, File.data(), sizeof(STORE_HEADER));
  STORE_HEADER Check = *Header;
  Check.HeaderCrc = 0;
  if (std::memcmp(Header->Magic, kStoreMagic, sizeof(kStoreMagic)) != 0) {
    return "not a variable store";
  }
  if (Header->Version != kStoreVersion || Header->HeaderSize != sizeof(STORE_HEADER)) {
    return "unknown store version";
  }
  if (PlatformCrc32(&Check, sizeof(Check)) != Header->HeaderCrc) {
    return "header checksum mismatch";
  }
  if (File.size() != sizeof(STORE_HEADER) + UINT64(Header->RecordsSize)) {
    return "truncated or overlong (size does not match its header)";
  }
  const UINT8 *Records = File.data() + sizeof(STORE_HEADER);
  if (PlatformCrc32(Records, Header->RecordsSize) != Header->RecordsCrc) {
    return "record checksum mismatch";
  }
  UINTN At = 0;
  while (At < Header->RecordsSize) {
    RECORD_HEADER Record;
    if (Header->RecordsSize - At < sizeof(Record)) {
      return "a record is cut short";
    }
    std::memcpy(&Record, Records + At, sizeof(Record));
    At += sizeof(Record);
    if (Record.NameSize < 4 || Record.NameSize % 2 != 0 ||
        UINT64(Record.NameSize) + Record.DataSize > Header->RecordsSize - At) {
      return "a record has impossible sizes";
    }
    if ((Record.Attributes & ~kStoredAttributes) != 0 || IsVolatile(Record.Attributes) ||
        (Record.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      return "a record has invalid attributes";
    }
    VARIABLE Variable{std::u16string(Record.NameSize / 2 - 1, u'\0'), Record.Guid, Record.Attributes, {}};
    std::memcpy(Variable.Name.data(), Records + At, Record.NameSize - 2);
    CHAR16 Terminator;
    std::memcpy(&Terminator, Records + At + Record.NameSize - 2, 2);
    if (Terminator != 0 || Variable.Name.find(u'\0') != std::u16string::npos) {
      return "a record has a malformed name";
    }
    At += Record.NameSize;
    Variable.Data.assign(Records + At, Records + At + Record.DataSize);
    At += Record.DataSize;
    for (const VARIABLE &Earlier : *Variables) {
      if (Earlier.Name == Variable.Name && PlatformSameGuid(&Earlier.Guid, &Variable.Guid)) {
        return "a variable is stored twice";
      }
    }
    Variables->push_back(std::move(Variable));
  }
  return "";
}

// Validates the attributes of a write; EFI_SUCCESS when they may be stored.
EFI_STATUS CheckWriteAttributes(UINT32 Attributes) {
  if ((Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The deprecated count-based authentication is refused as UEFI asks; time-based
  // authentication needs an authenticated store, which this one is not.
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & (EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Stored = Attributes & kStoredAttributes;
  if ((Stored & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (PlatformAtRuntime() && (Stored & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Stores the change, writing the file for a non-volatile variable; on a failed write the
// change is undone.
EFI_STATUS Commit(const std::vector<VARIABLE> &Before, bool NonVolatile) {
  if (!NonVolatile || WriteStore()) {
    return EFI_SUCCESS;
  }
  mStore->Variables = Before;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SetVariableInternal(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                               const UINT8 *Data) {
  auto Existing = FindVariable(Name, Guid);
  const bool Exists = Existing != mStore->Variables.end();
  const bool AppendWrite = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 Stored = Attributes & kStoredAttributes;
  const std::vector<VARIABLE> Before = mStore->Variables;

  // Attributes 0, or no data without APPEND_WRITE: delete.
  if (Attributes == 0 || (DataSize == 0 && !AppendWrite)) {
    if (!Exists) {
      return EFI_NOT_FOUND;
    }
    if (Attributes != 0 && Existing->Attributes != Stored) {
      return EFI_INVALID_PARAMETER;
    }
    const bool NonVolatile = !IsVolatile(Existing->Attributes);
    mStore->Variables.erase(Existing);
    return Commit(Before, NonVolatile);
  }
  EFI_STATUS Status = CheckWriteAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Exists && Existing->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize == 0) {
    return EFI_SUCCESS;  // appending nothing leaves the variable as it is
  }
  VARIABLE Written{Name, Guid, Stored, {}};
  if (Exists && AppendWrite) {
    Written.Data = Existing->Data;
  }
  Written.Data.insert(Written.Data.end(), Data, Data + DataSize);
  const UINTN Used = UsedBytes(IsVolatile(Stored)) - (Exists ? RecordBytes(*Existing) : 0);
  if (RecordBytes(Written) > mStore->Size || Used > mStore->Size - RecordBytes(Written)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Exists) {
    *Existing = std::move(Written);
  } else {
    mStore->Variables.push_back(std::move(Written));
  }
  return Commit(Before, !IsVolatile(Stored));
}

std::u16string NameOf(const CHAR16 *Name) { return std::u16string(Name); }

void SetDefault(const char16_t *Name, UINT32 Attributes, const char *Value, bool OnlyIfAbsent) {
  const std::u16string Key = Name;
  if (OnlyIfAbsent && FindVariable(Key, gEfiGlobalVariableGuid) != mStore->Variables.end()) {
    return;
  }
  SetVariableInternal(Key, gEfiGlobalVariableGuid, Attributes, std::strlen(Value) + 1,
                      reinterpret_cast<const UINT8 *>(Value));
}

}  // namespace

bool PlatformVariableInit(const std::string &Path, UINTN StoreSize) {
  PlatformVariableShutdown();
  mStore = new STORE;
  mStore->Path = Path;
  mStore->Size = StoreSize;
  UINT32 HighCount = 0;
  bool Sound = true;
  if (!Path.empty()) {
    unlink((Path + ".tmp").c_str());  // a write that never finished
    std::vector<UINT8> File;
    bool Missing = false;
    STORE_HEADER Header{};
    if (ReadFile(Path, &File, &Missing)) {
      mStore->Problem = Parse(File, &mStore->Variables, &Header);
    } else if (!Missing) {
      mStore->Problem = std::string("cannot be read: ") + std::strerror(errno);
    }
    if (mStore->Problem.empty() && !Missing) {
      HighCount = Header.HighMonotonicCount;
      PlatformSetRtc({Header.RtcOffsetNanoseconds, Header.TimeZone, Header.Daylight});
    } else if (!mStore->Problem.empty()) {
      Sound = false;
      mStore->Variables.clear();
      const std::string Aside = Path + ".bad";
      std::fprintf(stderr, "variable store %s is damaged (%s); moved to %s, starting with an empty store\n",
                   Path.c_str(), mStore->Problem.c_str(), Aside.c_str());
      rename(Path.c_str(), Aside.c_str());
    }
  }
  // The high half of the monotonic count goes up at every boot.
  PlatformMiscInit(HighCount + 1);
  WriteStore();
  return Sound;
}

void PlatformVariableShutdown() {
  delete mStore;
  mStore = nullptr;
}

void PlatformVariablePersist() {
  if (mStore != nullptr) {
    WriteStore();
  }
}

const std::string &PlatformVariableStoreProblem() { return mStore != nullptr ? mStore->Problem : mNoProblem; }

void PlatformSetDefaultVariables() {
  constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  SetDefault(u"PlatformLangCodes", kVolatile, "en-US;fr-FR", false);
  SetDefault(u"LangCodes", kVolatile, "engfra", false);
  SetDefault(u"PlatformLang", kNv, "en-US", true);
  SetDefault(u"Lang", kNv, "eng", true);
}

EFI_STATUS EFIAPI CoreGetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (VariableName[0] == 0) {
    return EFI_NOT_FOUND;
  }
  auto Found = FindVariable(NameOf(VariableName), *VendorGuid);
  if (Found == mStore->Variables.end()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Size = Found->Data.size();
  if (*DataSize < Size) {
    *DataSize = Size;
    if (Attributes != nullptr) {
      *Attributes = Found->Attributes;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size != 0) {
    std::memcpy(Data, Found->Data.data(), Size);
  }
  *DataSize = Size;
  if (Attributes != nullptr) {
    *Attributes = Found->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreGetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN MaxUnits = *VariableNameSize / sizeof(CHAR16);
  const UINTN Length = PlatformStrnLen(VariableName, MaxUnits);
  if (Length == MaxUnits) {
    return EFI_INVALID_PARAMETER;  // no terminator within the buffer
  }
  std::vector<VARIABLE> &All = mStore->Variables;
  auto Next = All.begin();
  if (Length != 0) {
    auto Current = FindVariable(std::u16string(VariableName, Length), *VendorGuid);
    if (Current == All.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Current + 1;
  }
  Next = std::find_if(Next, All.end(), Visible);
  if (Next == All.end()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = (Next->Name.size() + 1) * sizeof(CHAR16);
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, Next->Name.c_str(), Needed);
  *VendorGuid = Next->Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreSetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const VOID *Data) {
  if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Name = NameOf(VariableName);
  if (IsReadOnly(Name, *VendorGuid)) {
    return EFI_WRITE_PROTECTED;
  }
  return SetVariableInternal(Name, *VendorGuid, Attributes, DataSize, static_cast<const UINT8 *>(Data));
}

EFI_STATUS EFIAPI CoreQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                        UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || Attributes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kKnownAttributes) != 0 || (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0 ||
      (PlatformAtRuntime() && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Used = UsedBytes(IsVolatile(Attributes));
  *MaximumVariableStorageSize = mStore->Size;
  *RemainingVariableStorageSize = mStore->Size - std::min(Used, mStore->Size);
  // The largest name and data one variable may have together.
  *MaximumVariableSize = mStore->Size - sizeof(RECORD_HEADER);
  return EFI_SUCCESS;
}
