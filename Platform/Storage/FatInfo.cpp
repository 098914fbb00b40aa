// GetInfo and SetInfo of the file protocol: EFI_FILE_INFO (sizes, times, attributes, and a
// new name or place), EFI_FILE_SYSTEM_INFO and EFI_FILE_SYSTEM_VOLUME_LABEL.
#include "FatInternal.h"
#include "Platform/Core/PlatformLib.h"

#include <Library/ScopeGuard.h>

#include <cstring>

namespace {

// Serves the file protocol's information calls. FatGetInfo and FatSetInfo check the handle, then
// choose the record type by GUID. Reads work out the size needed before touching the caller's
// buffer and report it through BufferSize. File changes are checked against a copy of the
// directory entry first, and only then applied as resize, rename and entry update. Volume labels
// come from the root directory, with the boot sector as fallback, and are written to both.
constexpr UINT8 kChangeableAttributes = kFatAttrReadOnly | kFatAttrHidden | kFatAttrSystem | kFatAttrArchive;
// The boot sector's way of saying there is no label, the same bytes FatFormat puts there.
// ReadLabel turns it into an empty string and WriteLabel stores it when the label is removed.
constexpr UINT8 kNoLabel[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// Counts the terminator: a three-character name takes 8 bytes, an empty one 2.
UINTN NameBytes(const std::u16string &Name) { return (Name.size() + 1) * sizeof(CHAR16); }

// Out must have room for NameBytes(Name) bytes; nothing is checked here.
void CopyName(CHAR16 *Out, const std::u16string &Name) {
  std::memcpy(Out, Name.data(), Name.size() * sizeof(CHAR16));
  Out[Name.size()] = 0;
}

// The length of a NUL-terminated name in at most Bytes bytes; -1 when it is not terminated.
INTN BoundedLength(const CHAR16 *Name, UINTN Bytes) {
  // An odd last byte is not looked at: 7 bytes hold at most 3 characters.
  for (UINTN Index = 0; Index < Bytes / sizeof(CHAR16); Index++) {
    CHAR16 Char;
    std::memcpy(&Char, Name + Index, sizeof(Char));  // the caller's record may be unaligned
    if (Char == 0) {
      return static_cast<INTN>(Index);
    }
  }
  return -1;
}

// Length comes from BoundedLength and leaves out the terminator. The bytes are copied because the
// source may be unaligned.
std::u16string ReadName(const CHAR16 *Name, UINTN Length) {
  std::u16string Text(Length, u'\0');
  std::memcpy(Text.data(), Name, Length * sizeof(CHAR16));
  return Text;
}

bool IsCalendarDay(UINT32 Year, UINT32 Month, UINT32 Day) {
  static const UINT8 Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  // The month is checked before it indexes the table. The table gives February 29 days and the
  // last test takes that day back outside leap years, so 2000-02-29 passes and 2100-02-29 does
  // not.
  return Month >= 1 && Month <= 12 && Day >= 1 && Day <= Days[Month - 1] && (Month != 2 || Day != 29 || Leap);
}

// A date and time that was never set (a zero date), or that no clock gives (month 13, minute 63), is
// unknown: a zero EFI_TIME, which SetInfo takes as "leave it as it is".
void FatToEfiTime(UINT16 Date, UINT16 Time, UINT8 Tenth, EFI_TIME *Out) {
  std::memset(Out, 0, sizeof(*Out));
  // The date packs 7 bits of year, 4 of month and 5 of day: 0x5A21 is 45, 1, 1, so 2025-01-01. The
  // time packs 5 bits of hour, 6 of minute and 5 of two-second steps: 0x8B4F is 17:26:30.
  UINT32 Year = 1980 + (Date >> 9);
  UINT32 Month = (Date >> 5) & 0x0F;
  UINT32 Day = Date & 0x1F;
  UINT32 Hour = Time >> 11;
  UINT32 Minute = (Time >> 5) & 0x3F;
  UINT32 Seconds = (Time & 0x1F) * 2;
  if (!IsCalendarDay(Year, Month, Day) || Hour > 23 || Minute > 59 || Seconds > 59) {
    return;
  }
  Out->Year = static_cast<UINT16>(Year);
  Out->Month = static_cast<UINT8>(Month);
  Out->Day = static_cast<UINT8>(Day);
  Out->Hour = static_cast<UINT8>(Hour);
  Out->Minute = static_cast<UINT8>(Minute);
  // Tenth counts 10 ms units across the two-second step, so 150 adds one second and 500,000,000
  // ns. Seconds is even and at most 58 here, so the sum stays within 59.
  Out->Second = static_cast<UINT8>(Seconds + (Tenth >= 100 ? 1 : 0));
  Out->Nanosecond = (Tenth % 100) * 10000000u;
  Out->TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

// Compares the whole record, padding included, so one stray byte makes it a time that has to pass
// EfiToFatTime.
bool IsZeroTime(const EFI_TIME &Time) {
  static const EFI_TIME Zero = {};
  return std::memcmp(&Time, &Zero, sizeof(Zero)) == 0;
}

// A time a FAT entry can hold (1980 to 2107), as its date, time and 10 ms count.
bool EfiToFatTime(const EFI_TIME &Time, UINT16 *Date, UINT16 *FatTime, UINT8 *Tenth) {
  // The year range is what 7 bits from 1980 can hold. Nothing is stored through the pointers
  // unless every field passes. The time zone is checked but not applied: the clock fields are
  // stored as given. Second 31 with 500,000,000 ns becomes step 15 and a count of 150.
  if (Time.Year < 1980 || Time.Year > 2107 || !IsCalendarDay(Time.Year, Time.Month, Time.Day) || Time.Hour > 23 ||
      Time.Minute > 59 || Time.Second > 59 || Time.Nanosecond > 999999999 ||
      (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (Time.TimeZone < -1440 || Time.TimeZone > 1440)) ||
      (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) != 0) {
    return false;
  }
  *Date = static_cast<UINT16>(((Time.Year - 1980) << 9) | (Time.Month << 5) | Time.Day);
  *FatTime = static_cast<UINT16>((Time.Hour << 11) | (Time.Minute << 5) | (Time.Second / 2));
  *Tenth = static_cast<UINT8>((Time.Second % 2) * 100 + Time.Nanosecond / 10000000);
  return true;
}

UINT64 DirectoryBytes(FAT_VOLUME *Volume, UINT32 FirstCluster) {
  // Cluster 0 stands for the root. On FAT12/16 that is a fixed area outside the clusters, so its
  // size comes from the entry count; on FAT32 it is a chain starting at RootCluster.
  if (FirstCluster == 0 && Volume->Type != FAT_TYPE::Fat32) {
    return static_cast<UINT64>(Volume->RootEntries) * kFatEntrySize;
  }
  std::vector<UINT32> Chain;
  // A damaged chain counts up to the damage, which reading the directory reports.
  (void)FatReadChain(Volume, FirstCluster == 0 ? Volume->RootCluster : FirstCluster,
                     kFatMaxDirEntries * kFatEntrySize / Volume->ClusterSize + 1, Chain);
  return static_cast<UINT64>(Chain.size()) * Volume->ClusterSize;  // what could be read of it
}

std::u16string LabelText(const UINT8 *Raw) {
  std::u16string Label;
  for (UINTN Index = 0; Index < 11; Index++) {
    Label.push_back(FatOemToUnicode(Raw[Index]));
  }
  // Labels are padded with spaces to 11 bytes. Only the padding at the end goes, so inner spaces
  // survive and an all-blank label becomes empty.
  while (!Label.empty() && Label.back() == ' ') {
    Label.pop_back();
  }
  return Label;
}

// The root directory's entry wins over the boot sector. A volume without a label succeeds with an
// empty string; errors come only from loading the root or reading the boot sector.
EFI_STATUS ReadLabel(FAT_VOLUME *Volume, std::u16string *Label) {
  EFI_STATUS Status = FatLoadDirectory(Volume->Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Index;
  if (FatFindLabelEntry(Volume->Root, &Index)) {
    *Label = LabelText(Volume->Root->Directory.data() + static_cast<UINTN>(Index) * kFatEntrySize);
    return EFI_SUCCESS;
  }
  Label->clear();
  // A zero offset means there is no label field in the boot sector to fall back on.
  if (Volume->BootLabelOffset == 0) {
    return EFI_SUCCESS;
  }
  UINT8 Raw[11];
  Status = FatDiskRead(Volume, Volume->BootLabelOffset, sizeof(Raw), Raw);
  if (!EFI_ERROR(Status) && std::memcmp(Raw, kNoLabel, sizeof(Raw)) != 0) {
    *Label = LabelText(Raw);
  }
  return Status;
}

// The label lives in the root directory's label entry and in the boot sector (and its
// backup on FAT32); all of them are kept equal, as disk checkers expect.
EFI_STATUS WriteLabel(FAT_VOLUME *Volume, const std::u16string &Label) {
  UINT8 Raw[11];
  if (!FatLabelFromString(Label, Raw)) {
    return EFI_INVALID_PARAMETER;
  }
  // A label that converts to eleven spaces asks for removal: the root entry is freed and the boot
  // sector gets kNoLabel.
  bool Empty = std::memcmp(Raw, "           ", sizeof(Raw)) == 0;
  FAT_OFILE *Root = Volume->Root;
  EFI_STATUS Status = FatLoadDirectory(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Index;
  bool Exists = FatFindLabelEntry(Root, &Index);
  if (Empty && Exists) {
    Root->Directory[static_cast<UINTN>(Index) * kFatEntrySize] = kFatEntryFree;
    // The hint is lowered so that it does not lie past the slot just freed.
    Root->FreeHint = MIN(Root->FreeHint, Index);
  }
  if (!Empty) {
    if (!Exists) {
      // Reserving may enlarge the directory, so the address of the slot is worked out from
      // Directory.data() only afterwards.
      Status = FatReserveEntries(Root, 1, &Index);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    FAT_DIRECTORY_ENTRY Entry;
    std::memset(&Entry, 0, sizeof(Entry));
    std::memcpy(Entry.Name, Raw, sizeof(Raw));
    Entry.Attributes = kFatAttrVolumeId;
    UINT8 Tenth;
    FatNow(&Entry.WriteDate, &Entry.WriteTime, &Tenth);
    std::memcpy(Root->Directory.data() + static_cast<UINTN>(Index) * kFatEntrySize, &Entry, sizeof(Entry));
  }
  // With a blank label and no entry, Index was never set and the root has nothing to write.
  if (Exists || !Empty) {
    Status = FatWriteEntries(Root, Index, 1);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  const UINT8 *BootLabel = Empty ? kNoLabel : Raw;
  if (Volume->BootLabelOffset != 0) {
    Status = FatDiskWrite(Volume, Volume->BootLabelOffset, sizeof(Raw), BootLabel);
    if (!EFI_ERROR(Status) && Volume->BackupBootOffset != 0) {
      // The label has the same place within the backup sector as in the first. As FatFormat lays
      // out FAT32 with 512-byte sectors, that is byte 71 and byte 3072 + 71 = 3143.
      Status = FatDiskWrite(Volume, Volume->BackupBootOffset + Volume->BootLabelOffset, sizeof(Raw), BootLabel);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return FatCommit(Volume);  // the root may have grown
}

EFI_STATUS GetFileSystemInfo(FAT_VOLUME *Volume, UINTN *BufferSize, VOID *Buffer) {
  std::u16string Label;
  EFI_STATUS Status = ReadLabel(Volume, &Label);
  if (!EFI_ERROR(Status)) {
    // FreeCount is used below, so the count has to succeed first.
    Status = FatCountFree(Volume);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + NameBytes(Label);
  // The size is tested before the pointer, so a caller may pass size 0 and a null buffer to learn
  // how much to allocate.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
  Info->Size = Needed;
  Info->ReadOnly = Volume->ReadOnly;
  // Counts the data clusters only, not the reserved sectors, FATs or fixed root. Widening first
  // keeps volumes of 4 GiB and more from overflowing 32 bits.
  Info->VolumeSize = static_cast<UINT64>(Volume->ClusterCount) * Volume->ClusterSize;
  Info->FreeSpace = static_cast<UINT64>(Volume->FreeCount) * Volume->ClusterSize;
  Info->BlockSize = Volume->ClusterSize;
  CopyName(Info->VolumeLabel, Label);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS GetVolumeLabel(FAT_VOLUME *Volume, UINTN *BufferSize, VOID *Buffer) {
  std::u16string Label;
  EFI_STATUS Status = ReadLabel(Volume, &Label);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // This record is nothing but the string, so an unlabelled volume needs just the 2 bytes of the
  // terminator.
  UINTN Needed = NameBytes(Label);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CopyName(static_cast<EFI_FILE_SYSTEM_VOLUME_LABEL *>(Buffer)->VolumeLabel, Label);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Moves OFile's entry to NewName in Dir (which may be its own directory).
EFI_STATUS Rename(FAT_OFILE *OFile, FAT_OFILE *Dir, const std::u16string &NewName) {
  FAT_OFILE *Parent = OFile->Parent;
  FAT_DIR_ITEM Old;
  // The old entry is read first because its attributes, times, cluster and size are handed on to
  // the new one.
  if (!FatItemAt(Parent, OFile->EntryIndex, &Old)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // In its own directory the file may keep its short name.
  EFI_STATUS Status = FatIndexDirectory(Parent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The key is the raw 11-byte name, padding included, not a C string.
  std::string OwnShort(reinterpret_cast<const char *>(Old.Entry.Name), 11);
  if (Dir == Parent) {
    // Otherwise the file's own short name would count as taken while the new entry is made. The
    // index must be loaded before this, or there would be nothing to erase from.
    Parent->ShortNames.erase(OwnShort);
  }
  FAT_DIR_ITEM New;
  // Adding comes before removing, so that if the add fails the file is still there under its old
  // name.
  Status = FatAddEntry(Dir, NewName, Old.Entry, &New);
  if (EFI_ERROR(Status)) {
    if (Dir == Parent) {
      // The old entry stays, so its short name has to be marked as taken again.
      Parent->ShortNames[OwnShort] = Old.EntryIndex;
    }
    (void)FatCommit(OFile->Volume);  // what Dir took if it grew; the add's failure is the one to report
    return Status;
  }
  Status = FatRemoveEntry(Parent, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Children is keyed by entry index, so the old key must go before OFile->EntryIndex changes.
  Parent->Children.erase(OFile->EntryIndex);
  Dir->Children[New.EntryIndex] = OFile;
  OFile->EntryIndex = New.EntryIndex;
  OFile->FirstIndex = New.FirstIndex;
  OFile->Name = New.Name;
  if (Dir != Parent) {
    // An open file holds a reference on its parent. The new one is taken before the old one is
    // dropped, and Parent is not used after its release.
    FatReference(Dir);
    OFile->Parent = Dir;
    FatRelease(Parent);
    if (OFile->IsDirectory) {  // its ".." names the new parent
      Status = FatLoadDirectory(OFile);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      auto *DotDot = reinterpret_cast<FAT_DIRECTORY_ENTRY *>(OFile->Directory.data() + kFatEntrySize);
      // The \"..\" entry is the second one in a directory, index 1. If it is not there, the
      // directory is left as it is.
      if (OFile->Directory.size() >= 2 * kFatEntrySize && DotDot->Name[0] == '.' && DotDot->Name[1] == '.') {
        FAT_DIRECTORY_ENTRY Entry;
        std::memcpy(&Entry, DotDot, sizeof(Entry));
        FatSetEntryCluster(Entry, FatDotDotCluster(Dir));
        std::memcpy(DotDot, &Entry, sizeof(Entry));
        Status = FatWriteEntries(OFile, 1, 1);
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = FatCommit(OFile->Volume);
  }
  return Status;
}

// Dir counts as within itself. SetFileInfo uses this to refuse a move that would cut a directory
// off from the root, such as moving A into A\\B.
bool IsWithin(const FAT_OFILE *Dir, const FAT_OFILE *Ancestor) {
  for (const FAT_OFILE *At = Dir; At != nullptr; At = At->Parent) {
    if (At == Ancestor) {
      return true;
    }
  }
  return false;
}

// Everything up to the first FatResize only checks, so a refused request changes nothing. After
// that point an error can leave the earlier steps done, for example a new size without the new
// name.
EFI_STATUS SetFileInfo(FAT_IFILE *IFile, UINTN BufferSize, const EFI_FILE_INFO *Info) {
  // BufferSize is tested first so that Info->Size is known to be present before it is read.
  // Limiting Size to the buffer keeps the name scan inside it.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) ||
      Info->Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  INTN NameLength = BoundedLength(Info->FileName, static_cast<UINTN>(Info->Size) - SIZE_OF_EFI_FILE_INFO);
  if (NameLength < 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Info->Attribute & ~EFI_FILE_VALID_ATTR) {
    return EFI_INVALID_PARAMETER;
  }
  FAT_OFILE *OFile = IFile->OFile;
  FAT_VOLUME *Volume = OFile->Volume;
  if (OFile == Volume->Root) {
    return EFI_ACCESS_DENIED;  // the root has no entry to change
  }
  FAT_DIRECTORY_ENTRY Entry = FatGetDirEntry(OFile);
  // The directory bit must be repeated as it is; a file cannot become a directory or the reverse.
  if (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != OFile->IsDirectory) {
    return EFI_ACCESS_DENIED;
  }
  // Times: a zero record leaves the time as it is.
  FAT_DIRECTORY_ENTRY Wanted = Entry;
  UINT8 Ignored;
  if (!IsZeroTime(Info->CreateTime) &&
      !EfiToFatTime(Info->CreateTime, &Wanted.CreateDate, &Wanted.CreateTime, &Wanted.CreateTimeTenth)) {
    return EFI_INVALID_PARAMETER;
  }
  // FAT keeps only a date for the last access, so the converted time is dropped.
  UINT16 AccessTime;
  if (!IsZeroTime(Info->LastAccessTime) && !EfiToFatTime(Info->LastAccessTime, &Wanted.AccessDate, &AccessTime, &Ignored)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsZeroTime(Info->ModificationTime) &&
      !EfiToFatTime(Info->ModificationTime, &Wanted.WriteDate, &Wanted.WriteTime, &Ignored)) {
    return EFI_INVALID_PARAMETER;
  }
  // Bits outside the changeable set, such as the directory bit, always come from the existing
  // entry.
  Wanted.Attributes = static_cast<UINT8>((Entry.Attributes & ~kChangeableAttributes) |
                                         (Info->Attribute & kChangeableAttributes));
  // Uses the same measure as FatFillFileInfo, so a directory record that was read and handed back
  // does not look like a resize.
  UINT64 Size = OFile->IsDirectory ? DirectoryBytes(Volume, FatEntryCluster(Entry)) : Entry.FileSize;
  bool SizeChanges = Info->FileSize != Size;
  if (SizeChanges && (OFile->IsDirectory || Info->FileSize > kFatMaxFileSize)) {
    return EFI_ACCESS_DENIED;
  }
  // The name: a plain name renames in place; a path ("\"-rooted or relative to the file's
  // directory) moves the file as well.
  std::u16string Requested = ReadName(Info->FileName, static_cast<UINTN>(NameLength));
  FAT_OFILE *TargetDir = nullptr;
  std::u16string NewName;
  EFI_STATUS Status = FatWalkPath(OFile->Parent, Requested.c_str(), &TargetDir, &NewName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The walk's reference on TargetDir is given back on every return from here on.
  SCOPE_GUARD ReleaseTargetDir([TargetDir] { FatRelease(TargetDir); });
  if (!FatIsValidLongName(NewName)) {
    return EFI_INVALID_PARAMETER;
  }
  // The comparison is exact, so changing only the case of a name counts as a rename.
  bool Renames = TargetDir != OFile->Parent || NewName != OFile->Name;
  if (Renames) {
    FAT_DIR_ITEM Existing;
    Status = FatLookup(TargetDir, NewName, &Existing);
    // Finding the file's own entry is no conflict; that can happen when the new name differs only
    // in case.
    if (!EFI_ERROR(Status) && !(TargetDir == OFile->Parent && Existing.EntryIndex == OFile->EntryIndex)) {
      return EFI_ACCESS_DENIED;  // another file has that name
    }
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    if (OFile->IsDirectory && IsWithin(TargetDir, OFile)) {
      return EFI_ACCESS_DENIED;  // a directory cannot move into itself
    }
  }
  // The old attributes are put back in this copy so that the comparison shows changes to the times
  // alone.
  FAT_DIRECTORY_ENTRY TimesOnly = Wanted;
  TimesOnly.Attributes = Entry.Attributes;
  bool OthersChange = std::memcmp(&TimesOnly, &Entry, sizeof(Entry)) != 0 || SizeChanges || Renames;
  bool AttributesChange = Wanted.Attributes != Entry.Attributes;
  // Comes before the write-protection tests, so handing back an unchanged record succeeds even on
  // a read-only volume.
  if (!OthersChange && !AttributesChange) {
    return EFI_SUCCESS;
  }
  if (Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // A read-only handle may change the attributes (so that a read-only file can be made
  // writable again) and nothing else.
  if (IFile->ReadOnly && OthersChange) {
    return EFI_ACCESS_DENIED;
  }
  if (SizeChanges) {
    Status = FatResize(OFile, Info->FileSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Renames) {
    Status = Rename(OFile, TargetDir, NewName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Read again because the resize and rename may have changed the size, first cluster or name
  // since Entry was taken. Writing Wanted whole would bring the old values back.
  Entry = FatGetDirEntry(OFile);
  Entry.Attributes = Wanted.Attributes;
  Entry.CreateDate = Wanted.CreateDate;
  Entry.CreateTime = Wanted.CreateTime;
  Entry.CreateTimeTenth = Wanted.CreateTimeTenth;
  Entry.AccessDate = Wanted.AccessDate;
  // After a resize with no time given, the entry keeps the write time it has now instead of the
  // earlier one held in Wanted.
  if (!IsZeroTime(Info->ModificationTime) || !SizeChanges) {
    Entry.WriteDate = Wanted.WriteDate;
    Entry.WriteTime = Wanted.WriteTime;
  }
  return FatPutDirEntry(OFile, Entry);
}

// Shared by both label records. Bytes is the room for the string in the caller's buffer, and a
// string without a terminator in that room is refused. Unlike attributes, a label cannot be
// changed through a read-only handle.
EFI_STATUS SetLabel(FAT_IFILE *IFile, const CHAR16 *Label, UINTN Bytes) {
  INTN Length = BoundedLength(Label, Bytes);
  if (Length < 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  FAT_VOLUME *Volume = IFile->OFile->Volume;
  if (Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (IFile->ReadOnly) {
    return EFI_ACCESS_DENIED;
  }
  return WriteLabel(Volume, ReadName(Label, static_cast<UINTN>(Length)));
}

}  // namespace

// The smallest buffer FatFillFileInfo may be given for this name.
UINTN FatFileInfoSize(const std::u16string &Name) { return SIZE_OF_EFI_FILE_INFO + NameBytes(Name); }

// Info must have FatFileInfoSize(Name) bytes; the size is not checked here. It works from the
// entry passed in, so the file need not be open.
void FatFillFileInfo(FAT_VOLUME *Volume, const FAT_DIRECTORY_ENTRY &Entry, const std::u16string &Name, bool IsRoot,
                     EFI_FILE_INFO *Info) {
  // The root has no directory entry of its own, so the flag decides and Entry's attributes cannot
  // make it a file.
  bool IsDirectory = IsRoot || (Entry.Attributes & kFatAttrDirectory) != 0;
  Info->Size = FatFileInfoSize(Name);
  if (IsDirectory) {
    // A directory's size is what it takes on the volume.
    Info->FileSize = DirectoryBytes(Volume, IsRoot ? 0 : FatEntryCluster(Entry));
    Info->PhysicalSize = Info->FileSize;
  } else {
    Info->FileSize = Entry.FileSize;
    // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters take 8192, and an empty file
    // takes 0.
    Info->PhysicalSize = (static_cast<UINT64>(Entry.FileSize) + Volume->ClusterSize - 1) / Volume->ClusterSize *
                         Volume->ClusterSize;
  }
  FatToEfiTime(Entry.CreateDate, Entry.CreateTime, Entry.CreateTimeTenth, &Info->CreateTime);
  FatToEfiTime(Entry.AccessDate, 0, 0, &Info->LastAccessTime);
  FatToEfiTime(Entry.WriteDate, Entry.WriteTime, 0, &Info->ModificationTime);
  // The FAT and EFI attribute bits have the same values, so a mask is enough. The volume label bit
  // is held back.
  Info->Attribute = (Entry.Attributes & (kChangeableAttributes | kFatAttrDirectory)) | (IsRoot ? EFI_FILE_DIRECTORY : 0);
  CopyName(Info->FileName, Name);
}

// BufferSize is both input and output: on success it holds the bytes used, on EFI_BUFFER_TOO_SMALL
// the bytes needed. An unknown GUID gives EFI_UNSUPPORTED and leaves it alone.
EFI_STATUS EFIAPI FatGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr || Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FatCheckHandle(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FAT_OFILE *OFile = IFile->OFile;
  FAT_VOLUME *Volume = OFile->Volume;
  if (PlatformSameGuid(Type, &gEfiFileInfoGuid)) {
    bool IsRoot = OFile == Volume->Root;
    // The root reports an empty name.
    std::u16string Name = IsRoot ? std::u16string() : OFile->Name;
    UINTN Needed = FatFileInfoSize(Name);
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    FatFillFileInfo(Volume, FatGetDirEntry(OFile), Name, IsRoot, static_cast<EFI_FILE_INFO *>(Buffer));
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }
  if (PlatformSameGuid(Type, &gEfiFileSystemInfoGuid)) {
    return GetFileSystemInfo(Volume, BufferSize, Buffer);
  }
  if (PlatformSameGuid(Type, &gEfiFileSystemVolumeLabelInfoIdGuid)) {
    return GetVolumeLabel(Volume, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// The record's minimum size is checked separately for each type, before any of its fields is read.
EFI_STATUS EFIAPI FatSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize, const VOID *Buffer) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr || Type == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FatCheckHandle(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (PlatformSameGuid(Type, &gEfiFileInfoGuid)) {
    return SetFileInfo(IFile, BufferSize, static_cast<const EFI_FILE_INFO *>(Buffer));
  }
  if (PlatformSameGuid(Type, &gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    const auto *Info = static_cast<const EFI_FILE_SYSTEM_INFO *>(Buffer);
    // Of this record only the label can be set; its sizes and read-only flag are ignored. The
    // string may use whatever the buffer holds beyond the fixed part.
    return SetLabel(IFile, Info->VolumeLabel, BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO);
  }
  if (PlatformSameGuid(Type, &gEfiFileSystemVolumeLabelInfoIdGuid)) {
    const auto *Label = static_cast<const EFI_FILE_SYSTEM_VOLUME_LABEL *>(Buffer);
    return SetLabel(IFile, Label->VolumeLabel, BufferSize);
  }
  return EFI_UNSUPPORTED;
}
