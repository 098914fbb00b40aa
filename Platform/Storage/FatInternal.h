// The FAT12/16/32 driver's records, shared by its files.
//
// A volume (FAT_VOLUME) keeps the file allocation table in memory, sector by sector as it is
// touched, and writes the dirty sectors to every FAT copy at the end of each operation that
// changed it.  Every file or directory that is open has one FAT_OFILE, shared by all the
// handles (FAT_IFILE) open on it, so two handles on one file see the same size and data.  A
// directory's OFILE holds the directory's bytes and an index of its names while it is open;
// an OFILE's own directory entry lives in its parent's bytes, so there is only one copy of it.
//
// Every EFI_STATUS routine here is [[nodiscard]]: a status dropped on purpose is cast to
// (void) beside the reason.
#pragma once

#ifndef PLATFORM_INSIDE_STORAGE
#error "FatInternal.h is internal to Platform/Storage (its sources, Test/ and Fuzz/)"
#endif

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/SimpleFileSystem.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "FatVolume.h"
#include "Platform/Core/LittleEndian.h"

enum class FAT_TYPE { Fat12, Fat16, Fat32 };

// ---- On-disk layout ----------------------------------------------------------------------

constexpr UINT32 kFatEntrySize = 32;  // bytes of a directory entry
constexpr UINT8 kFatAttrReadOnly = 0x01;
constexpr UINT8 kFatAttrHidden = 0x02;
constexpr UINT8 kFatAttrSystem = 0x04;
constexpr UINT8 kFatAttrVolumeId = 0x08;
constexpr UINT8 kFatAttrDirectory = 0x10;
constexpr UINT8 kFatAttrArchive = 0x20;
constexpr UINT8 kFatAttrLongName = 0x0F;
constexpr UINT8 kFatEntryFree = 0xE5;      // first name byte of a deleted entry
constexpr UINT8 kFatEntryEnd = 0x00;       // first name byte of the entry after the last
constexpr UINT8 kFatCaseLowerBase = 0x08;  // the short name's base is shown in lower case
constexpr UINT8 kFatCaseLowerExt = 0x10;   // the short name's extension likewise
constexpr UINT32 kFatMaxFileSize = 0xFFFFFFFFu;
constexpr UINT32 kFatMaxDirEntries = 65536;  // a directory is at most 2 MiB
constexpr UINTN kFatMaxNameLength = 255;

#pragma pack(push, 1)
struct FAT_DIRECTORY_ENTRY {
  UINT8 Name[11];  // 8.3, blank-padded, no dot
  UINT8 Attributes;
  UINT8 CaseFlags;
  UINT8 CreateTimeTenth;  // 10 ms units, 0-199
  UINT16 CreateTime;
  UINT16 CreateDate;
  UINT16 AccessDate;
  UINT16 FirstClusterHigh;
  UINT16 WriteTime;
  UINT16 WriteDate;
  UINT16 FirstClusterLow;
  UINT32 FileSize;
};
#pragma pack(pop)
static_assert(sizeof(FAT_DIRECTORY_ENTRY) == kFatEntrySize);

inline UINT32 FatEntryCluster(const FAT_DIRECTORY_ENTRY &Entry) {
  return (static_cast<UINT32>(Entry.FirstClusterHigh) << 16) | Entry.FirstClusterLow;
}
inline void FatSetEntryCluster(FAT_DIRECTORY_ENTRY &Entry, UINT32 Cluster) {
  Entry.FirstClusterHigh = static_cast<UINT16>(Cluster >> 16);
  Entry.FirstClusterLow = static_cast<UINT16>(Cluster);
}

// ---- Records -----------------------------------------------------------------------------

struct FAT_OFILE;

#define FAT_VOLUME_SIGNATURE SIGNATURE_32('F', 'A', 'T', 'V')
#define FAT_IFILE_SIGNATURE  SIGNATURE_32('F', 'A', 'T', 'I')

struct FAT_VOLUME {
  UINT32 Signature;                                  // FAT_VOLUME_SIGNATURE
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL SimpleFileSystem;  // what the driver installs
  EFI_BLOCK_IO_PROTOCOL *BlockIo;                    // not owned
  EFI_DISK_IO_PROTOCOL *DiskIo;                      // not owned
  UINT32 MediaId;                                    // of the media when mounted
  bool ReadOnly;                                     // the media is write-protected
  bool Gone;                                         // unmounted while handles were open
  UINTN OpenHandles;                                 // FAT_IFILEs not yet closed

  FAT_TYPE Type;
  UINT32 SectorSize;
  UINT32 ClusterSize;   // bytes
  UINT32 ClusterCount;  // data clusters, numbered 2 .. ClusterCount + 1
  UINT32 NumFats;
  UINT32 ActiveFat;     // the FAT read (and, without mirroring, the only one written)
  bool Mirrored;        // writes go to every FAT copy
  UINT64 FatOffset;     // byte offset of the first FAT
  UINT64 FatBytes;      // bytes of one FAT
  UINT64 FatKeptBytes;  // its first bytes, whole sectors, that hold the entries of the clusters
  UINT64 RootOffset;    // FAT12/16: byte offset of the fixed root directory
  UINT32 RootEntries;   // FAT12/16: entries of the fixed root directory
  UINT32 RootCluster;   // FAT32: first cluster of the root directory
  UINT64 DataOffset;    // byte offset of cluster 2
  UINT64 FsInfoOffset;  // FAT32: byte offset of a sound FSInfo sector, 0 when there is none
  UINT64 BackupBootOffset;  // FAT32: byte offset of the backup boot sector, 0 when none
  UINT32 BootLabelOffset;   // offset of the label in the boot sector, 0 without one

  std::vector<UINT8> Fat;          // FatKeptBytes of one FAT; valid where FatState says so
  std::vector<UINT8> FatState;     // per FAT sector: kFatSectorAbsent, Clean or Dirty
  bool FatDirty;                   // some sector is dirty
  UINT64 DirtyFirst;               // the dirty sectors lie in [DirtyFirst, DirtyLast]
  UINT64 DirtyLast;
  bool FreeCountKnown;
  UINT32 FreeCount;                // free data clusters, once known
  UINT32 NextFree;                 // where the search for a free cluster starts
  bool FsInfoDirty;

  FAT_OFILE *Root;                 // always open while the volume is
};

struct FAT_OFILE {
  FAT_VOLUME *Volume;
  FAT_OFILE *Parent;     // holds a reference; NULL for the root and for a deleted file
  UINTN References;      // handles on this file plus open files inside this directory
  UINT32 EntryIndex;     // the short entry's index in the parent directory
  UINT32 FirstIndex;     // the first entry of its name (long-name entries come first)
  std::u16string Name;   // as shown: the long name, else the short name with its case
  bool IsDirectory;
  bool Deleted;          // removed through another handle: the handles left fail

  // Clusters of the file or directory (empty for a FAT12/16 root), read on first use.
  bool ChainLoaded;
  std::vector<UINT32> Chain;

  // Directories only: their bytes and name index, read on first use.
  bool DirectoryLoaded;
  std::vector<UINT8> Directory;
  bool Indexed;  // NameIndex and ShortNames are built (on the first lookup, not for a listing)
  std::unordered_map<std::u16string, UINT32> NameIndex;   // upper-cased name -> short entry
  std::unordered_map<std::string, UINT32> ShortNames;     // 11-byte short name -> short entry
  std::unordered_map<UINT32, FAT_OFILE *> Children;       // open files, by short entry
  UINT32 FreeHint;  // no free entry lies before this index
};

struct FAT_IFILE {
  UINT32 Signature;          // FAT_IFILE_SIGNATURE
  EFI_FILE_PROTOCOL Handle;  // handed to the caller
  FAT_OFILE *OFile;          // holds a reference
  UINT64 Position;           // byte position; for a directory the next entry index
  bool ReadOnly;             // opened without EFI_FILE_MODE_WRITE
};

// ---- Volume (FatVolume.cpp) -------------------------------------------------------------

// Disk access at byte offsets of the volume.
[[nodiscard]] EFI_STATUS FatDiskRead(FAT_VOLUME *Volume, UINT64 Offset, UINTN Size, void *Buffer);
[[nodiscard]] EFI_STATUS FatDiskWrite(FAT_VOLUME *Volume, UINT64 Offset, UINTN Size, const void *Buffer);
[[nodiscard]] EFI_STATUS FatDiskZero(FAT_VOLUME *Volume, UINT64 Offset, UINT64 Size);
inline UINT64 FatClusterOffset(const FAT_VOLUME *Volume, UINT32 Cluster) {
  return Volume->DataOffset + static_cast<UINT64>(Cluster - 2) * Volume->ClusterSize;
}
inline bool FatIsDataCluster(const FAT_VOLUME *Volume, UINT32 Cluster) {
  return Cluster >= 2 && Cluster - 2 < Volume->ClusterCount;
}

// FAT entries.  FatGetNext gives the next cluster, or 0 at the end of the chain.
[[nodiscard]] EFI_STATUS FatGetEntry(FAT_VOLUME *Volume, UINT32 Cluster, UINT32 *Value);
[[nodiscard]] EFI_STATUS FatSetEntry(FAT_VOLUME *Volume, UINT32 Cluster, UINT32 Value);
UINT32 FatEndOfChain(const FAT_VOLUME *Volume);
bool FatIsEndOfChain(const FAT_VOLUME *Volume, UINT32 Value);
// The chain from First: at most Limit clusters; EFI_VOLUME_CORRUPTED when it runs into a
// free, reserved, bad or out-of-range value or is longer than Limit.
[[nodiscard]] EFI_STATUS FatReadChain(FAT_VOLUME *Volume, UINT32 First, UINT32 Limit, std::vector<UINT32> &Chain);
// Appends Count new clusters to Chain (linking them after its last one); EFI_VOLUME_FULL
// leaves everything as it was.
[[nodiscard]] EFI_STATUS FatAllocateClusters(FAT_VOLUME *Volume, std::vector<UINT32> &Chain, UINT32 Count);
// Frees Chain[Keep..] and ends the chain after Chain[Keep - 1].
[[nodiscard]] EFI_STATUS FatTruncateChain(FAT_VOLUME *Volume, std::vector<UINT32> &Chain, UINT32 Keep);
[[nodiscard]] EFI_STATUS FatCountFree(FAT_VOLUME *Volume);
// Writes the dirty FAT sectors to the FAT copies and FSInfo; the end of every change.
[[nodiscard]] EFI_STATUS FatCommit(FAT_VOLUME *Volume);

// The clock, as a FAT date and time.
void FatNow(UINT16 *Date, UINT16 *Time, UINT8 *Tenth);

// ---- Names (FatName.cpp) -----------------------------------------------------------------

CHAR16 FatUpcase(CHAR16 Char);
// A byte of a short name or label (code page 437) as Unicode.
CHAR16 FatOemToUnicode(UINT8 Byte);
std::u16string FatUpcaseString(const std::u16string &Name);
// A name the caller asked for, with its trailing blanks and dots removed.
std::u16string FatTrimName(const std::u16string &Name);
// TRUE when Name may be a long file name (characters, length).
bool FatIsValidLongName(const std::u16string &Name);
// The shown form of a short entry's name ("README.TXT", or "readme.txt" with case flags).
std::u16string FatShortNameToString(const UINT8 Name[11], UINT8 CaseFlags);
// The 8.3 form of Name when it is one exactly (possibly with lower-case flags).
bool FatNameFitsShort(const std::u16string &Name, UINT8 Short[11], UINT8 *CaseFlags);
// A short name for a long one, unique among Taken.
void FatGenerateShortName(const std::u16string &Name, const std::unordered_map<std::string, UINT32> &Taken,
                          UINT8 Short[11]);
UINT8 FatShortNameChecksum(const UINT8 Short[11]);
// A volume label in boot-sector form (upper case, blank-padded); FALSE when Label cannot be one.
bool FatLabelFromString(const std::u16string &Label, UINT8 Out[11]);

// ---- Directories (FatDirectory.cpp) ------------------------------------------------------

struct FAT_DIR_ITEM {
  UINT32 FirstIndex;  // first entry of the name
  UINT32 EntryIndex;  // the short entry
  FAT_DIRECTORY_ENTRY Entry;
  std::u16string Name;
};

[[nodiscard]] EFI_STATUS FatLoadChain(FAT_OFILE *OFile);
[[nodiscard]] EFI_STATUS FatLoadDirectory(FAT_OFILE *Dir);
// Loads the directory and builds its name index.
[[nodiscard]] EFI_STATUS FatIndexDirectory(FAT_OFILE *Dir);
// The next item (not ".", "..", a label or a deleted entry unless asked) at or after *Index;
// FALSE at the end.
bool FatNextItem(FAT_OFILE *Dir, UINT32 *Index, FAT_DIR_ITEM *Item, bool WithDots);
bool FatItemAt(FAT_OFILE *Dir, UINT32 EntryIndex, FAT_DIR_ITEM *Item);
// EFI_NOT_FOUND, or the directory's read error.
[[nodiscard]] EFI_STATUS FatLookup(FAT_OFILE *Dir, const std::u16string &Name, FAT_DIR_ITEM *Item);
// Writes entries [First, First + Count) of Dir's bytes to the disk.
[[nodiscard]] EFI_STATUS FatWriteEntries(FAT_OFILE *Dir, UINT32 First, UINT32 Count);
// Count free entries in a row (the directory grows when it must); the first of them.
[[nodiscard]] EFI_STATUS FatReserveEntries(FAT_OFILE *Dir, UINT32 Count, UINT32 *First);
// Adds a name for Entry (whose name field is filled in here) to Dir; returns the item.
[[nodiscard]] EFI_STATUS FatAddEntry(FAT_OFILE *Dir, const std::u16string &Name, FAT_DIRECTORY_ENTRY Entry,
                                     FAT_DIR_ITEM *Item);
// Marks the entries of Item deleted.
[[nodiscard]] EFI_STATUS FatRemoveEntry(FAT_OFILE *Dir, const FAT_DIR_ITEM &Item);
// The root's volume label entry, when there is one.
bool FatFindLabelEntry(FAT_OFILE *Root, UINT32 *Index);

// The entry of an open file (a copy), and writing it back.
FAT_DIRECTORY_ENTRY FatGetDirEntry(const FAT_OFILE *OFile);
[[nodiscard]] EFI_STATUS FatPutDirEntry(FAT_OFILE *OFile, const FAT_DIRECTORY_ENTRY &Entry);

// Open files: the one for an item of Dir (a new reference), and giving a reference back.
[[nodiscard]] EFI_STATUS FatOpenChild(FAT_OFILE *Dir, const FAT_DIR_ITEM &Item, FAT_OFILE **Child);
void FatReference(FAT_OFILE *OFile);
void FatRelease(FAT_OFILE *OFile);
// A new directory's first cluster with its "." and ".." entries.
[[nodiscard]] EFI_STATUS FatInitDirectoryCluster(FAT_VOLUME *Volume, UINT32 Cluster, UINT32 ParentCluster,
                                   const FAT_DIRECTORY_ENTRY &Self);
// The cluster that ".." of a directory inside Dir names (0 for the root).
UINT32 FatDotDotCluster(const FAT_OFILE *Dir);

// ---- Files (FatFile.cpp, FatInfo.cpp) ----------------------------------------------------

UINTN FatFileInfoSize(const std::u16string &Name);
// Fills Info (of FatFileInfoSize bytes) for an entry; the root when IsRoot.
void FatFillFileInfo(FAT_VOLUME *Volume, const FAT_DIRECTORY_ENTRY &Entry, const std::u16string &Name, bool IsRoot,
                     EFI_FILE_INFO *Info);

FAT_IFILE *FatNewHandle(FAT_OFILE *OFile, bool ReadOnly);
[[nodiscard]] EFI_STATUS FatResize(FAT_OFILE *OFile, UINT64 NewSize);
[[nodiscard]] EFI_STATUS EFIAPI FatGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize,
                                           VOID *Buffer);
[[nodiscard]] EFI_STATUS EFIAPI FatSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize,
                                           const VOID *Buffer);
// The IFILE behind This, or NULL when This is not one of ours.
FAT_IFILE *FatIFileOf(EFI_FILE_PROTOCOL *This);
// The state checks every file operation starts with.
[[nodiscard]] EFI_STATUS FatCheckHandle(FAT_IFILE *IFile);
// Resolves a path from Start ("\"-rooted or relative, with "." and ".."); the directory that
// holds the last component and that component, trimmed.
[[nodiscard]] EFI_STATUS FatWalkPath(FAT_OFILE *Start, const CHAR16 *Path, FAT_OFILE **Dir, std::u16string *Last);
void FatFreeVolumeIfUnused(FAT_VOLUME *Volume);
