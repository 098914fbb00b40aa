// The USB side of a USB disk: the USB I/O protocol of its one mass-storage interface, with
// the descriptors a stick presents (bulk-only transport, one bulk endpoint each way).  The
// disk's Block I/O sits on the same handle, as a USB mass-storage driver installs it there.
// Transfers are not modelled: they stall.
#pragma once

#include <Protocol/UsbIo.h>

struct STORAGE_USB_DEVICE {
  EFI_USB_IO_PROTOCOL UsbIo;
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_CONFIG_DESCRIPTOR Config;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  EFI_USB_ENDPOINT_DESCRIPTOR Endpoints[2];  // bulk in, bulk out
  UINT16 Serial;                             // the serial number string is its four hex digits
};

// A mass-storage interface of SubClass (USB_MASS_STORE_*) whose serial number is Serial.
void UsbDeviceInit(STORAGE_USB_DEVICE *Device, UINT8 SubClass, UINT16 Serial);
