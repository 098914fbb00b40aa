// The emulated USB I/O protocol of a USB disk (UEFI 2.10, 17.2.4).
#include "UsbDevice.h"

#include "Platform/Core/SystemTable.h"

#include <cstring>
#include <string>

namespace {

// Presents a USB disk as a set of prepared descriptors behind a table of protocol functions.
// UsbDeviceInit fills the caller's device structure first; afterwards the functions recover that
// structure from the protocol pointer and copy its descriptors out. The functions never write to
// the device, and strings are built anew for each request from the stored serial number. No
// transfer moves data: control and bulk requests end in a stall, the other kinds are refused
// outright.
constexpr UINT16 kLanguageEnglishUs = 0x0409;
constexpr UINT8 kStringManufacturer = 1;
constexpr UINT8 kStringProduct = 2;
constexpr UINT8 kStringSerial = 3;

// UsbIo is embedded in the device, so stepping back by its offset finds the device. This must
// point at that member itself; a copy of the protocol structure elsewhere would lead to the wrong
// memory.
STORAGE_USB_DEVICE *DeviceOf(EFI_USB_IO_PROTOCOL *This) { return BASE_CR(This, STORAGE_USB_DEVICE, UsbIo); }

// A stall is reported twice, as the USB status bit and as a device error from the call. Status is
// therefore mandatory, and a null one is rejected before anything is written.
EFI_STATUS Stall(UINT32 *Status) {
  if (Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Status = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                  EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data, UINTN DataLength,
                                  UINT32 *Status) {
  return Request == nullptr ? EFI_INVALID_PARAMETER : Stall(Status);
}

EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data, UINTN *DataLength,
                               UINTN Timeout, UINT32 *Status) {
  return Data == nullptr || DataLength == nullptr ? EFI_INVALID_PARAMETER : Stall(Status);
}

EFI_STATUS EFIAPI AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, BOOLEAN IsNewTransfer,
                                         UINTN PollingInterval, UINTN DataLength,
                                         EFI_ASYNC_USB_TRANSFER_CALLBACK Callback, VOID *Context) {
  return EFI_INVALID_PARAMETER;  // a mass-storage interface has no interrupt endpoint
}

EFI_STATUS EFIAPI SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data, UINTN *DataLength,
                                        UINTN Timeout, UINT32 *Status) {
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI IsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data, UINTN DataLength,
                                      UINT32 *Status) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data, UINTN DataLength,
                                           EFI_ASYNC_USB_TRANSFER_CALLBACK Callback, VOID *Context) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = DeviceOf(This)->Device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = DeviceOf(This)->Config;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = DeviceOf(This)->Interface;
  return EFI_SUCCESS;
}

// NumEndpoints bounds the index, so it must not exceed the length of the Endpoints array. With the
// two endpoints set at init, indexes 0 and 1 succeed and 2 gives EFI_NOT_FOUND; a null Descriptor
// is reported ahead of a bad index.
EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index,
                                        EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) {
  STORAGE_USB_DEVICE *Device = DeviceOf(This);
  if (Descriptor == nullptr || Index >= Device->Interface.NumEndpoints) {
    return Descriptor == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  *Descriptor = Device->Endpoints[Index];
  return EFI_SUCCESS;
}

// On success the caller owns the returned pool buffer and has to free it.
EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId, CHAR16 **String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const UINT16 Serial = DeviceOf(This)->Serial;
  // One digit per four bits, highest first, with leading zeros kept: 0x1A2F gives "1A2F" and 0x2F
  // gives "002F".
  const std::u16string Serials = {char16_t(kHex[Serial >> 12]), char16_t(kHex[(Serial >> 8) & 0xF]),
                                  char16_t(kHex[(Serial >> 4) & 0xF]), char16_t(kHex[Serial & 0xF])};
  const std::u16string Texts[] = {u"Emulated", u"Emulated USB Mass Storage", Serials};
  // String ids start at 1, so id 0 is refused here and ids 1 to 3 become indexes 0 to 2 below.
  // This test has to come before the array is indexed.
  if (LangId != kLanguageEnglishUs || StringId < kStringManufacturer || StringId > kStringSerial) {
    return EFI_NOT_FOUND;
  }
  const std::u16string &Text = Texts[StringId - kStringManufacturer];
  // The terminator is counted and the size is in bytes: "Emulated" takes (8 + 1) * 2 = 18.
  UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(PlatformBootServices()->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(String)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The texts are locals that vanish on return, hence the copy into pool.
  std::memcpy(*String, Text.c_str(), Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize) {
  // Static because the caller receives a pointer to this table, not a copy. It is shared by all
  // devices and must not be freed; TableSize is in bytes, so one language gives 2.
  static UINT16 Languages[] = {kLanguageEnglishUs};
  if (Table == nullptr || TableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = Languages;
  *TableSize = sizeof(Languages);
  return EFI_SUCCESS;
}

// The device keeps no transfer or port state, so a reset has nothing to undo.
EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This) { return EFI_SUCCESS; }

// Both directions share these settings; bit 7 of Address alone tells them apart, set for in (0x81)
// and clear for out (0x02).
EFI_USB_ENDPOINT_DESCRIPTOR BulkEndpoint(UINT8 Address) {
  return {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, Address, 0x02, 512, 0};
}

}  // namespace

void UsbDeviceInit(STORAGE_USB_DEVICE *Device, UINT8 SubClass, UINT16 Serial) {
  // The initialiser is positional: the functions must stay in the member order of
  // EFI_USB_IO_PROTOCOL.
  Device->UsbIo = {ControlTransfer,     BulkTransfer,        AsyncInterruptTransfer, SyncInterruptTransfer,
                   IsochronousTransfer, AsyncIsochronousTransfer, GetDeviceDescriptor, GetConfigDescriptor,
                   GetInterfaceDescriptor, GetEndpointDescriptor, GetStringDescriptor, GetSupportedLanguages,
                   PortReset};
  // USB 2.0, the class given by the interface, the vendor and product ids of Linux's USB gadget.
  Device->Device = {sizeof(EFI_USB_DEVICE_DESCRIPTOR), USB_DESC_TYPE_DEVICE, 0x0200, 0, 0, 0, 64, 0x1D6B, 0x0104,
                    0x0100, kStringManufacturer, kStringProduct, kStringSerial, 1};
  // The configuration's total length covers the descriptors that follow it as well: 9 + 9 + 2 * 7
  // = 32 bytes. Adding an endpoint means changing this sum, the interface's endpoint count and the
  // array together.
  const UINT16 Total = sizeof(EFI_USB_CONFIG_DESCRIPTOR) + sizeof(EFI_USB_INTERFACE_DESCRIPTOR) +
                       2 * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR);
  Device->Config = {sizeof(EFI_USB_CONFIG_DESCRIPTOR), USB_DESC_TYPE_CONFIG, Total, 1, 1, 0, 0x80, 50};
  Device->Interface = {sizeof(EFI_USB_INTERFACE_DESCRIPTOR), USB_DESC_TYPE_INTERFACE, 0, 0, 2, USB_MASS_STORE_CLASS,
                       SubClass, USB_MASS_STORE_BOT, 0};
  Device->Endpoints[0] = BulkEndpoint(0x81);
  Device->Endpoints[1] = BulkEndpoint(0x02);
  Device->Serial = Serial;
}
