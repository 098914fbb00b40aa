// The firmware volume 2 protocol (PI 1.8, volume 3, 3.4.1): files and their sections in a
// firmware volume.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>

inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
  0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

typedef UINT64 EFI_FV_ATTRIBUTES;
#define EFI_FV2_READ_DISABLE_CAP  0x0000000000000001ULL
#define EFI_FV2_READ_ENABLE_CAP   0x0000000000000002ULL
#define EFI_FV2_READ_STATUS       0x0000000000000004ULL
#define EFI_FV2_WRITE_DISABLE_CAP 0x0000000000000008ULL
#define EFI_FV2_WRITE_ENABLE_CAP  0x0000000000000010ULL
#define EFI_FV2_WRITE_STATUS      0x0000000000000020ULL
#define EFI_FV2_LOCK_CAP          0x0000000000000040ULL
#define EFI_FV2_LOCK_STATUS       0x0000000000000080ULL
#define EFI_FV2_WRITE_POLICY_RELIABLE 0x0000000000000100ULL
#define EFI_FV2_READ_LOCK_CAP     0x0000000000001000ULL
#define EFI_FV2_READ_LOCK_STATUS  0x0000000000002000ULL
#define EFI_FV2_WRITE_LOCK_CAP    0x0000000000004000ULL
#define EFI_FV2_WRITE_LOCK_STATUS 0x0000000000008000ULL
#define EFI_FV2_ALIGNMENT_8       0x0000000000030000ULL

typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
#define EFI_FV_FILE_ATTRIB_ALIGNMENT     0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED         0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// The file's data without its header.  Buffer NULL: only the size, type and attributes;
// *Buffer NULL: the firmware allocates it (pool, freed by the caller); otherwise at most
// *BufferSize bytes are copied (EFI_WARN_BUFFER_TOO_SMALL when the file is larger).
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                             VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                             EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
// The data of the file's SectionInstance-th section of SectionType, without its header; the
// buffer rules of ReadFile (*Buffer NULL: allocated).
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                              UINT32 WritePolicy, VOID *FileData);
// Key (KeySize bytes, zeroed to start) walks the files of FileType (EFI_FV_FILETYPE_ALL: every
// one); EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                 EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                            UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                            UINTN BufferSize, const VOID *Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
