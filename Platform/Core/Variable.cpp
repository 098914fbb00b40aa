// UEFI variables.
//
// All variables live in one list in creation order (GetNextVariableName walks it), found
// through an index by name and GUID; the non-volatile ones are written to the store file
// after every change.  The file is replaced atomically: the new store goes to "<path>.tmp",
// is flushed with fsync and renamed over the old one, and the directory is flushed, so a
// crash at any point leaves the old store or the new one.  The file carries CRCs over its
// header and records (layout in Variable.h); at load every record the records CRC vouches
// for is kept, and a file with any fault is reported and moved aside.
#include "Variable.h"

#include <Protocol/VariableLock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Event.h"
#include "Handle.h"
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
using STORE_HEADER = PLATFORM_VARIABLE_STORE_HEADER;
using RECORD_HEADER = PLATFORM_VARIABLE_RECORD;

struct VARIABLE {
  std::u16string Name;          // without the terminator
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

using VARIABLE_LIST = std::list<VARIABLE>;

struct STORE {
  std::string Path;             // "" when nothing is written
  UINTN Size = 0;               // limit of each store (records counted as in the file)
  VARIABLE_LIST Variables;      // in creation order
  std::unordered_map<std::u16string, VARIABLE_LIST::iterator> Index;  // by KeyOf
  UINTN Used[2] = {};           // record bytes of the non-volatile [0] and volatile [1] ones
  bool Full = false;            // fault injection: no write finds room
  bool FullKeepsVolatile = false;  // ... but volatile ones, which live in memory
  std::string Problem;
  std::vector<std::pair<std::u16string, EFI_GUID>> Locked;  // by the variable-lock service
};

STORE *mStore = nullptr;
std::string mNoProblem;

// Read-only variables of the global namespace that this firmware publishes (UEFI 2.10, 3.3).
constexpr const char16_t *kReadOnlyGlobals[] = {u"PlatformLangCodes", u"LangCodes"};

UINTN RecordBytes(const VARIABLE &Variable) {
  return sizeof(RECORD_HEADER) + (Variable.Name.size() + 1) * sizeof(CHAR16) + Variable.Data.size();
}

bool IsVolatile(UINT32 Attributes) { return (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; }

UINTN &UsedBytes(bool Volatile) { return mStore->Used[Volatile ? 1 : 0]; }

// Name and GUID as one index key (a name holds no null, so the two parts cannot blur).
std::u16string KeyOf(const std::u16string &Name, const EFI_GUID &Guid) {
  std::u16string Key = Name;
  Key += u'\0';
  const auto *Units = reinterpret_cast<const char16_t *>(&Guid);
  Key.append(Units, Units + sizeof(EFI_GUID) / sizeof(char16_t));
  return Key;
}

// Visible now: after ExitBootServices only runtime variables are.
bool Visible(const VARIABLE &Variable) {
  return !PlatformAtRuntime() || (Variable.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

// The variable of that name and GUID, also one that is not visible now.
VARIABLE_LIST::iterator FindStored(const std::u16string &Name, const EFI_GUID &Guid) {
  auto Found = mStore->Index.find(KeyOf(Name, Guid));
  return Found == mStore->Index.end() ? mStore->Variables.end() : Found->second;
}

VARIABLE_LIST::iterator FindVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  auto Found = FindStored(Name, Guid);
  return Found != mStore->Variables.end() && Visible(*Found) ? Found : mStore->Variables.end();
}

// Puts Variable before Position; false when one of that name and GUID is there already.
bool Insert(VARIABLE_LIST::iterator Position, VARIABLE Variable) {
  auto [Slot, Fresh] = mStore->Index.try_emplace(KeyOf(Variable.Name, Variable.Guid), mStore->Variables.end());
  if (!Fresh) {
    return false;
  }
  UsedBytes(IsVolatile(Variable.Attributes)) += RecordBytes(Variable);
  Slot->second = mStore->Variables.insert(Position, std::move(Variable));
  return true;
}

// Takes the variable out; *Next is where it stood.
VARIABLE Remove(VARIABLE_LIST::iterator Variable, VARIABLE_LIST::iterator *Next) {
  VARIABLE Taken = std::move(*Variable);
  mStore->Index.erase(KeyOf(Taken.Name, Taken.Guid));
  UsedBytes(IsVolatile(Taken.Attributes)) -= RecordBytes(Taken);
  *Next = mStore->Variables.erase(Variable);
  return Taken;
}

void ReplaceData(VARIABLE &Variable, std::vector<UINT8> &Data) {
  UINTN &Used = UsedBytes(IsVolatile(Variable.Attributes));
  Used -= RecordBytes(Variable);
  Variable.Data.swap(Data);
  Used += RecordBytes(Variable);
}

// The load options, their orders, hot keys and BootNext of the global namespace: UEFI 2.10
// (3.3) gives each the attributes NV, BS and RT, and an order or BootNext holds UINT16s.
struct LOAD_OPTION_GLOBAL {
  const char16_t *Name;  // a prefix when Numbered
  bool Numbered;         // followed by exactly four upper-case hexadecimal digits
  UINTN Unit;            // the data is a whole number of these bytes
};
constexpr LOAD_OPTION_GLOBAL kLoadOptionGlobals[] = {
  {u"Boot", true, 1},         {u"Driver", true, 1},       {u"SysPrep", true, 1},
  {u"Key", true, 1},          {u"BootOrder", false, 2},   {u"DriverOrder", false, 2},
  {u"SysPrepOrder", false, 2}, {u"BootNext", false, 2},
};

bool IsOptionNumber(const std::u16string &Digits) {
  return Digits.size() == 4 && std::all_of(Digits.begin(), Digits.end(), [](char16_t Digit) {
           return (Digit >= u'0' && Digit <= u'9') || (Digit >= u'A' && Digit <= u'F');
         });
}

const LOAD_OPTION_GLOBAL *FindLoadOptionGlobal(const std::u16string &Name, const EFI_GUID &Guid) {
  if (!PlatformSameGuid(&Guid, &gEfiGlobalVariableGuid)) {
    return nullptr;
  }
  for (const LOAD_OPTION_GLOBAL &Each : kLoadOptionGlobals) {
    const std::u16string Prefix = Each.Name;
    if (Each.Numbered ? Name.rfind(Prefix, 0) == 0 && IsOptionNumber(Name.substr(Prefix.size())) : Name == Prefix) {
      return &Each;
    }
  }
  return nullptr;
}

// EFI_INVALID_PARAMETER for a load-option variable written with other attributes or a size
// its kind cannot have (UEFI's "invalid combination of attribute bits, name, and GUID").
EFI_STATUS CheckLoadOptionGlobal(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Stored, UINTN DataSize) {
  const LOAD_OPTION_GLOBAL *Rule = FindLoadOptionGlobal(Name, Guid);
  if (Rule == nullptr) {
    return EFI_SUCCESS;
  }
  return Stored == kStoredAttributes && DataSize % Rule->Unit == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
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
  Records.reserve(UsedBytes(false));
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
  std::memcpy(Header.Magic, kPlatformVariableStoreMagic, sizeof(Header.Magic));
  Header.Version = kPlatformVariableStoreVersion;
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

// What a store file gave: the records that verified, and what was wrong with it.
struct LOADED {
  std::vector<VARIABLE> Variables;
  std::vector<std::string> Faults;
  UINT32 HighCount = 0;           // from a sound header, or from one whose records verify
  std::optional<PLATFORM_RTC> Rtc;  // from a sound header only
};

// Each fault is told once, however many records have it.
void AddFault(LOADED *Loaded, const std::string &Fault) {
  if (std::find(Loaded->Faults.begin(), Loaded->Faults.end(), Fault) == Loaded->Faults.end()) {
    Loaded->Faults.push_back(Fault);
  }
}

// Reads at most Limit bytes of the file; false (with errno) when it cannot be read.
bool ReadPrefix(int Fd, UINT64 Limit, std::vector<UINT8> *Bytes) {
  Bytes->resize(Limit);
  size_t Done = 0;
  while (Done < Bytes->size()) {
    const ssize_t Got = read(Fd, Bytes->data() + Done, Bytes->size() - Done);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      return false;
    }
    if (Got == 0) {
      break;
    }
    Done += size_t(Got);
  }
  Bytes->resize(Done);
  return true;
}

// Why a record cannot be kept, or nullptr.  Its sizes were checked by the caller.
const char *RecordFault(const RECORD_HEADER &Record, const std::u16string &Name, CHAR16 Terminator) {
  if ((Record.Attributes & ~kStoredAttributes) != 0 || IsVolatile(Record.Attributes) ||
      (Record.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return "a record has invalid attributes";
  }
  if (Terminator != 0 || Name.find(u'\0') != std::u16string::npos) {
    return "a record has a malformed name";
  }
  return nullptr;
}

// Parses the records the records CRC vouched for; a record with a fault of its own is left
// out, and one whose sizes are impossible ends the walk (nothing after it can be found).
void ParseRecords(const UINT8 *Records, UINTN Size, LOADED *Loaded) {
  std::unordered_set<std::u16string> Seen;
  UINTN At = 0;
  while (At < Size) {
    RECORD_HEADER Record;
    if (Size - At < sizeof(Record)) {
      AddFault(Loaded, "a record is cut short");
      return;
    }
    std::memcpy(&Record, Records + At, sizeof(Record));
    At += sizeof(Record);
    if (Record.NameSize < 4 || Record.NameSize % 2 != 0 || UINT64(Record.NameSize) + Record.DataSize > Size - At) {
      AddFault(Loaded, "a record has impossible sizes");
      return;
    }
    VARIABLE Variable{std::u16string(Record.NameSize / 2 - 1, u'\0'), Record.Guid, Record.Attributes, {}};
    std::memcpy(Variable.Name.data(), Records + At, Record.NameSize - 2);
    CHAR16 Terminator;
    std::memcpy(&Terminator, Records + At + Record.NameSize - 2, 2);
    At += Record.NameSize;
    Variable.Data.assign(Records + At, Records + At + Record.DataSize);
    At += Record.DataSize;
    const char *Fault = RecordFault(Record, Variable.Name, Terminator);
    if (Fault == nullptr && !Seen.insert(KeyOf(Variable.Name, Variable.Guid)).second) {
      Fault = "a variable is stored twice (the first is kept)";
    }
    if (Fault != nullptr) {
      AddFault(Loaded, Fault);
      continue;
    }
    Loaded->Variables.push_back(std::move(Variable));
  }
}

// Checks a store file read up to its limit (FileSize is the whole file's size).  The header's
// checksum only guards the header's own fields: records whose CRC matches are kept anyway.
void ParseStore(const std::vector<UINT8> &File, UINT64 FileSize, UINTN StoreSize, LOADED *Loaded) {
  STORE_HEADER Header;
  if (File.size() < sizeof(STORE_HEADER)) {
    AddFault(Loaded, "shorter than its header");
    return;
  }
  std::memcpy(&Header, File.data(), sizeof(STORE_HEADER));
  if (std::memcmp(Header.Magic, kPlatformVariableStoreMagic, sizeof(Header.Magic)) != 0) {
    AddFault(Loaded, "not a variable store");
    return;
  }
  if (Header.Version != kPlatformVariableStoreVersion || Header.HeaderSize != sizeof(STORE_HEADER)) {
    AddFault(Loaded, "unknown store version");
    return;
  }
  STORE_HEADER Check = Header;
  Check.HeaderCrc = 0;
  if (PlatformCrc32(&Check, sizeof(Check)) == Header.HeaderCrc) {
    Loaded->HighCount = Header.HighMonotonicCount;
    Loaded->Rtc = PLATFORM_RTC{Header.RtcOffsetNanoseconds, Header.TimeZone, Header.Daylight};
  } else {
    AddFault(Loaded, "header checksum mismatch");
  }
  if (Header.RecordsSize > StoreSize) {
    AddFault(Loaded, "its records (" + std::to_string(Header.RecordsSize) + " bytes) exceed the store size (" +
                             std::to_string(StoreSize) + " bytes)");
    return;
  }
  if (File.size() - sizeof(STORE_HEADER) < Header.RecordsSize) {
    AddFault(Loaded, "truncated (shorter than its header says)");
    return;
  }
  const UINT8 *Records = File.data() + sizeof(STORE_HEADER);
  if (PlatformCrc32(Records, Header.RecordsSize) != Header.RecordsCrc) {
    AddFault(Loaded, "record checksum mismatch");
    return;
  }
  // A count that went back would break its promise: it is taken from a damaged header too
  // once the records show the header's sizes were right.
  Loaded->HighCount = Header.HighMonotonicCount;
  if (FileSize > sizeof(STORE_HEADER) + UINT64(Header.RecordsSize)) {
    AddFault(Loaded, std::to_string(FileSize - sizeof(STORE_HEADER) - Header.RecordsSize) +
                             " bytes after the records");
  }
  ParseRecords(Records, Header.RecordsSize, Loaded);
}

// Loads the store at Path (a missing one is empty); false when it could not be read at all.
bool LoadStore(const std::string &Path, UINTN StoreSize, LOADED *Loaded) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT) {
      return true;
    }
    AddFault(Loaded, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  struct stat Info {};
  std::vector<UINT8> File;
  // A store never holds more than its size: a longer file is not read past that.
  const bool Read = fstat(Fd, &Info) == 0 &&
                    ReadPrefix(Fd, std::min(UINT64(Info.st_size), sizeof(STORE_HEADER) + UINT64(StoreSize)), &File);
  const int Error = errno;
  close(Fd);
  if (!Read) {
    AddFault(Loaded, std::string("cannot be read: ") + std::strerror(Error));
    return false;
  }
  ParseStore(File, UINT64(Info.st_size), StoreSize, Loaded);
  return true;
}

std::string Joined(const std::vector<std::string> &Parts) {
  std::string Text;
  for (const std::string &Each : Parts) {
    Text += (Text.empty() ? "" : "; ") + Each;
  }
  return Text;
}

// Moves a damaged store to the first free name of Path.bad, Path.bad.1, ...; never over an
// earlier one.  "" when it could not be moved.
std::string SetAside(const std::string &Path) {
  for (unsigned Number = 0; Number < 1000; Number++) {
    std::string Aside = Path + ".bad";
    if (Number != 0) {
      Aside += '.';
      Aside += std::to_string(Number);
    }
    if (renameat2(AT_FDCWD, Path.c_str(), AT_FDCWD, Aside.c_str(), RENAME_NOREPLACE) == 0) {
      return Aside;
    }
    if (errno != EEXIST) {
      return "";
    }
  }
  errno = EEXIST;
  return "";
}

// Loads the store file and says whether it may be written (mStore->Path set): not when it is
// no regular file (it may be the user's folder), when it cannot be read, or when it is
// damaged and cannot be moved aside.
void OpenStore(const std::string &Path, UINTN StoreSize, LOADED *Loaded) {
  const char *File = Path.c_str();
  struct stat Info {};
  if (stat(File, &Info) == 0 && !S_ISREG(Info.st_mode)) {
    AddFault(Loaded, "not a regular file");
    std::fprintf(stderr, "variable store %s is not a regular file; the variables last for this boot only\n", File);
    return;
  }
  unlink((Path + ".tmp").c_str());  // a write that never finished
  if (!LoadStore(Path, StoreSize, Loaded)) {
    std::fprintf(stderr, "variable store %s %s; it is not written in this boot\n", File, Loaded->Faults[0].c_str());
    return;
  }
  if (Loaded->Faults.empty()) {
    mStore->Path = Path;
    return;
  }
  const std::string Aside = SetAside(Path);
  const int Error = errno;
  std::fprintf(stderr, "variable store %s is damaged (%s); %zu variables kept", File, Joined(Loaded->Faults).c_str(),
               Loaded->Variables.size());
  if (Aside.empty()) {
    std::fprintf(stderr, "; it cannot be moved aside (%s), so it is not written in this boot\n", std::strerror(Error));
    AddFault(Loaded, "cannot be moved aside");
    return;
  }
  std::fprintf(stderr, "; the damaged file was moved to %s\n", Aside.c_str());
  mStore->Path = Path;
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

// The file follows every change of a non-volatile variable; false when it could not.
bool Persist(UINT32 Attributes) { return IsVolatile(Attributes) || WriteStore(); }

// A change the file could not take is undone: the file still holds the old state.
EFI_STATUS Delete(VARIABLE_LIST::iterator Existing) {
  VARIABLE_LIST::iterator Next;
  VARIABLE Taken = Remove(Existing, &Next);
  if (Persist(Taken.Attributes)) {
    return EFI_SUCCESS;
  }
  Insert(Next, std::move(Taken));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS Write(VARIABLE_LIST::iterator Existing, VARIABLE Written) {
  const bool Exists = Existing != mStore->Variables.end();
  const UINT32 Attributes = Written.Attributes;
  const UINTN Needed = RecordBytes(Written);
  const UINTN Used = UsedBytes(IsVolatile(Attributes)) - (Exists ? RecordBytes(*Existing) : 0);
  const bool Refused = mStore->Full && !(mStore->FullKeepsVolatile && IsVolatile(Attributes));
  if (Refused || Needed > mStore->Size || Used > mStore->Size - Needed) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Exists && Existing->Data == Written.Data) {
    return EFI_SUCCESS;  // nothing changes: the file holds it already
  }
  if (!Exists) {
    Insert(mStore->Variables.end(), std::move(Written));
    if (Persist(Attributes)) {
      return EFI_SUCCESS;
    }
    VARIABLE_LIST::iterator Next;
    Remove(std::prev(mStore->Variables.end()), &Next);
    return EFI_DEVICE_ERROR;
  }
  ReplaceData(*Existing, Written.Data);
  if (Persist(Attributes)) {
    return EFI_SUCCESS;
  }
  ReplaceData(*Existing, Written.Data);  // the old data is back
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SetVariableInternal(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                               const UINT8 *Data) {
  auto Existing = FindStored(Name, Guid);
  const bool Exists = Existing != mStore->Variables.end();
  const bool AppendWrite = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const bool Deleting = Attributes == 0 || (DataSize == 0 && !AppendWrite);
  const UINT32 Stored = Attributes & kStoredAttributes;
  // At runtime a variable without runtime access is not there for the caller, and cannot be
  // written with the runtime access a write then needs.
  if (Exists && !Visible(*Existing)) {
    return Deleting ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  // Attributes 0, or no data without APPEND_WRITE: delete.
  if (Deleting) {
    if (!Exists) {
      return EFI_NOT_FOUND;
    }
    if (Attributes != 0 && Existing->Attributes != Stored) {
      return EFI_INVALID_PARAMETER;
    }
    return Delete(Existing);
  }
  EFI_STATUS Status = CheckWriteAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CheckLoadOptionGlobal(Name, Guid, Stored, DataSize);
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
  return Write(Existing, std::move(Written));
}

std::u16string NameOf(const CHAR16 *Name) { return std::u16string(Name); }

bool IsLocked(const std::u16string &Name, const EFI_GUID &Guid) {
  return std::any_of(mStore->Locked.begin(), mStore->Locked.end(), [&](const auto &Each) {
    return Each.first == Name && PlatformSameGuid(&Each.second, &Guid);
  });
}

// Locks stay until the platform boots again.
EFI_STATUS EFIAPI RequestLock(const VARIABLE_LOCK_REQUEST_PROTOCOL *, const CHAR16 *VariableName,
                              const EFI_GUID *VendorGuid) {
  if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr || mStore == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Name = NameOf(VariableName);
  if (!IsLocked(Name, *VendorGuid)) {
    mStore->Locked.emplace_back(Name, *VendorGuid);
  }
  return EFI_SUCCESS;
}

const VARIABLE_LOCK_REQUEST_PROTOCOL mVariableLock = {RequestLock};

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
  mStore->Size = StoreSize;
  LOADED Loaded;
  const bool Existed = !Path.empty() && access(Path.c_str(), F_OK) == 0;
  if (!Path.empty()) {
    OpenStore(Path, StoreSize, &Loaded);
  }
  for (VARIABLE &Each : Loaded.Variables) {
    Insert(mStore->Variables.end(), std::move(Each));
  }
  mStore->Problem = Joined(Loaded.Faults);
  if (Loaded.Rtc.has_value()) {
    PlatformSetRtc(*Loaded.Rtc);
  }
  // The high half of the monotonic count goes up at every boot (kept once a count is handed
  // out).  A store that is sound on the disk is not written again.
  PlatformMiscInit(Loaded.HighCount + 1);
  if (!Existed || !Loaded.Faults.empty()) {
    WriteStore();
  }
  return Loaded.Faults.empty();
}

void PlatformVariableShutdown() {
  delete mStore;
  mStore = nullptr;
}

EFI_STATUS PlatformInstallVariableLock() {
  EFI_HANDLE Handle = nullptr;
  return CoreInstallProtocolInterface(&Handle, &gVariableLockRequestProtocolGuid, EFI_NATIVE_INTERFACE,
                                      const_cast<VARIABLE_LOCK_REQUEST_PROTOCOL *>(&mVariableLock));
}

void PlatformVariablePersist() {
  if (mStore != nullptr) {
    WriteStore();
  }
}

void PlatformSetVariableStoreFull(bool Full, bool KeepsVolatile) {
  if (mStore != nullptr) {
    mStore->Full = Full;
    mStore->FullKeepsVolatile = KeepsVolatile;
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
  VARIABLE_LIST &All = mStore->Variables;
  auto Next = All.begin();
  if (Length != 0) {
    auto Current = FindVariable(std::u16string(VariableName, Length), *VendorGuid);
    if (Current == All.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = std::next(Current);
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
  if (IsReadOnly(Name, *VendorGuid) || IsLocked(Name, *VendorGuid)) {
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
  const bool Refused = mStore->Full && !(mStore->FullKeepsVolatile && IsVolatile(Attributes));
  *RemainingVariableStorageSize = Refused ? 0 : mStore->Size - std::min(Used, mStore->Size);
  // The largest name and data one variable may have together.
  *MaximumVariableSize = mStore->Size - sizeof(RECORD_HEADER);
  return EFI_SUCCESS;
}
