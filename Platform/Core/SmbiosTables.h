// SMBIOS tables that the platform publishes from files in the layout `dmidecode --dump-bin`
// writes: the entry point at offset 0 and the structure table at 0x20.  A file whose entry
// point anchor is "_SM3_" is a 3.x table (SMBIOS3_TABLE_GUID), any other a 2.x table
// (SMBIOS_TABLE_GUID), so a damaged anchor is published too.
//
// The file is copied into runtime-services-data pages at a fixed address below 4 GiB (the
// first file at kPlatformSmbiosBase, each later one on the next page after it).  The entry
// point's table address is rewritten to the copy when the file has the dump's 0x20 there, and
// each checksum is recomputed when it was right in the file; a fixture that wants either wrong
// keeps it.  Bytes after the table (past the 2.x table length, or the 3.x maximum size) are a
// system event log area: they go to reserved pages, and every type 15 structure with access
// method 3 gets their address.
#pragma once

#include <Uefi.h>

#include <string>

inline constexpr EFI_PHYSICAL_ADDRESS kPlatformSmbiosBase = 0x40100000;

// Publishes one file; FALSE with the reason in *Error.  Call after PlatformInit, before any
// image runs, once per file.
bool PlatformInstallSmbiosFile(const std::string &Path, std::string *Error);
