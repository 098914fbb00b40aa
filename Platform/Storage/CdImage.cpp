// Making a CD image for the cdrom bus: an ISO 9660 frame with an El Torito boot catalogue whose
// initial entry is a FAT image taken from a file, as tools that master boot CDs lay it out
// (the volume descriptors from sector 16, the catalogue, then the image).
#include "Storage.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kCatalogueSector = 19;
constexpr size_t kImageSector = 20;

void Put16(std::vector<char> &Bytes, size_t At, unsigned Value) {
  Bytes[At] = char(Value & 0xFF);
  Bytes[At + 1] = char((Value >> 8) & 0xFF);
}

void Put32(std::vector<char> &Bytes, size_t At, unsigned Value) {
  Put16(Bytes, At, Value & 0xFFFF);
  Put16(Bytes, At + 2, Value >> 16);
}

void PutDescriptor(std::vector<char> &Iso, size_t Sector, unsigned char Type) {
  Iso[Sector * kSector] = char(Type);
  std::memcpy(&Iso[Sector * kSector + 1], "CD001\1", 6);
}

}  // namespace

bool StorageCreateCdImage(const char *IsoPath, const char *BootImagePath) {
  std::ifstream In(BootImagePath, std::ios::binary);
  if (!In) {
    return false;
  }
  const std::vector<char> Boot((std::istreambuf_iterator<char>(In)), {});
  if (Boot.empty() || Boot.size() % 512 != 0) {
    return false;
  }
  const size_t ImageSectors = (Boot.size() + kSector - 1) / kSector;
  std::vector<char> Iso((kImageSector + ImageSectors) * kSector);
  PutDescriptor(Iso, 16, 1);    // primary volume descriptor
  PutDescriptor(Iso, 17, 0);    // boot record
  PutDescriptor(Iso, 18, 255);  // terminator
  std::memcpy(&Iso[17 * kSector + 7], "EL TORITO SPECIFICATION", 23);
  Put32(Iso, 17 * kSector + 0x47, kCatalogueSector);
  const size_t Catalogue = kCatalogueSector * kSector;
  Iso[Catalogue] = 1;            // validation entry, platform x86
  Iso[Catalogue + 30] = char(0x55);
  Iso[Catalogue + 31] = char(0xAA);
  unsigned Sum = 0;
  for (size_t Offset = 0; Offset < 32; Offset += 2) {
    Sum += (unsigned char)Iso[Catalogue + Offset] | ((unsigned char)Iso[Catalogue + Offset + 1] << 8);
  }
  Put16(Iso, Catalogue + 28, (0x10000 - (Sum & 0xFFFF)) & 0xFFFF);
  Iso[Catalogue + 32] = char(0x88);  // initial entry: bootable, no emulation
  const size_t VirtualSectors = Boot.size() / 512;
  Put16(Iso, Catalogue + 32 + 6, VirtualSectors > 0xFFFF ? 0 : unsigned(VirtualSectors));
  Put32(Iso, Catalogue + 32 + 8, kImageSector);
  std::copy(Boot.begin(), Boot.end(), Iso.begin() + kImageSector * kSector);
  std::ofstream Out(IsoPath, std::ios::binary | std::ios::trunc);
  Out.write(Iso.data(), std::streamsize(Iso.size()));
  return Out.good();
}
