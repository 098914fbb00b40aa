// Devices of the emulated platform that the shell's dh describes, shaped like real hardware
// and on handles with real device paths:
//
//   PciRoot(0x1)                 a PCI root bridge (bus, I/O and two memory windows as QWORD
//                                descriptors) below a host bridge
//   PciRoot(0x1)/Pci(0x0,0x0)    a display controller: graphics output (three modes, the frame
//                                buffer above 4 GiB) and the EDID it discovered and uses (a
//                                real 1080p EDID, Fixtures/Display1080p.edid)
//   PciRoot(0x1)/Pci(0x1,0x0)    a block controller whose configuration space was captured
//                                from a real device (Fixtures/VirtioBlock.lspci, "lspci -x"),
//                                for which the bus prefers the firmware volume's driver
//   VenHw(...)                   firmware images with descriptors of versions 1, 2 and 3; a
//                                debug agent for AArch64; an adapter with the four UEFI
//                                information types
//   PciRoot(0x1)/Pci(0x1,0x0)    also the controller's 64 MiB disk (block I/O, read-only
//   .../HD(1,GPT,...)            zeros) and its first partition, an EFI system partition of GPT
//                                (block I/O and partition information)
//   Fv(...)/FvFile(...)          a driver image loaded from a firmware volume: its name in the
//                                file's user-interface section, an AArch64 PE32+ image of this
//                                tree at ImageBase (its PDB name), and the EFI version it
//                                was written for
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

// Installs every device above; the first failure is returned.  Again after a reboot.
EFI_STATUS PlatformInstallDevices();

// How many reads of nothing the disk and its partition were asked for since the install.
UINT64 PlatformDeviceZeroSizeReads();

// The configuration bytes of an "lspci -x" listing (lines "00: f4 1a ..."); empty when the
// file cannot be read.
std::vector<UINT8> PlatformReadLspci(const std::string &Path);
// A whole file; empty when it cannot be read.
std::vector<UINT8> PlatformReadFile(const std::string &Path);
