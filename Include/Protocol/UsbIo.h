// The USB I/O protocol (UEFI 2.10, 17.2): one USB interface of a device, with its descriptors
// (USB 2.0, chapter 9) and its transfers.
#pragma once

#include <Uefi.h>

// Declares the calls by which a driver talks to one interface of a USB device, and the packed
// structures that travel over the bus. A driver usually reads the interface descriptor first to
// see whether the class is one it handles, then walks the endpoint descriptors to find the
// addresses it passes to the transfer calls. Transfers report in two ways: the returned
// EFI_STATUS, and a separate word of USB error bits. The asynchronous calls deliver their data and
// error bits to a callback instead.
inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = {
  0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

// Descriptor types (USB 2.0, table 9-5).
#define USB_DESC_TYPE_DEVICE    0x01
#define USB_DESC_TYPE_CONFIG    0x02
#define USB_DESC_TYPE_STRING    0x03
#define USB_DESC_TYPE_INTERFACE 0x04
#define USB_DESC_TYPE_ENDPOINT  0x05

// The mass-storage class and the subclasses that say what medium sits behind it.
#define USB_MASS_STORE_CLASS    0x08
// Subclass codes have a meaning only under the class they belong to, so check InterfaceClass
// before InterfaceSubClass. A typical USB stick reports class 0x08, subclass 0x06, protocol 0x50.
#define USB_MASS_STORE_RBC      0x01  // reduced block commands (flash)
#define USB_MASS_STORE_8020I    0x02  // MMC-5 (ATAPI): CD and DVD drives
#define USB_MASS_STORE_QIC      0x03
#define USB_MASS_STORE_UFI      0x04  // UFI: floppy drives
#define USB_MASS_STORE_8070I    0x05  // SFF-8070i: floppy drives
#define USB_MASS_STORE_SCSI     0x06  // SCSI transparent: disks and sticks
#define USB_MASS_STORE_BOT      0x50  // bulk-only transport (interface protocol)

// Status bits of a transfer, in its Status out-argument.
#define EFI_USB_NOERROR        0x0000
// Each error has its own bit and several may be set at once: 0x0042 is a stall together with a
// timeout. Test with a mask; only EFI_USB_NOERROR is compared for equality.
#define EFI_USB_ERR_NOTEXECUTE 0x0001
#define EFI_USB_ERR_STALL      0x0002
#define EFI_USB_ERR_BUFFER     0x0004
#define EFI_USB_ERR_BABBLE     0x0008
#define EFI_USB_ERR_NAK        0x0010
#define EFI_USB_ERR_CRC        0x0020
#define EFI_USB_ERR_TIMEOUT    0x0040
#define EFI_USB_ERR_BITSTUFF   0x0080
#define EFI_USB_ERR_SYSTEM     0x0100

#pragma pack(push, 1)

// The 8-byte setup packet of a control transfer. Bit 7 of RequestType is set when data flows to
// the host. To read the device descriptor, RequestType is 0x80, Request 6 and Value 0x0100, with
// the descriptor type in the high byte and the index in the low one.
struct EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal: 0x0210 means USB 2.10.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string numbers, not text. 0 means there is no such string;
  // other values go to UsbGetStringDescriptor as StringID.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Counts this descriptor and all interface, endpoint and other descriptors that follow it in the
  // configuration, so it normally exceeds the 9 bytes of this structure.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  // The string number that describes the configuration; the value that selects it is
  // ConfigurationValue.
  UINT8 Configuration;
  UINT8 Attributes;
  // In units of 2 mA for a USB 2.0 device: 50 means 100 mA.
  UINT8 MaxPower;
};
// Without the packing the UINT16 would force 2-byte alignment and a size of 10, which no longer
// matches the descriptor on the bus.
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bits 0-3 are the endpoint number and bit 7 the direction, set for IN: 0x81 is endpoint 1 IN,
  // 0x01 endpoint 1 OUT.
  UINT8 EndpointAddress;
  // Bits 0-1 give the transfer type, and so which call fits the endpoint: 0 control, 1
  // isochronous, 2 bulk, 3 interrupt.
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
// Another size that depends on the packing; it would be 8 with natural alignment.
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);

#pragma pack(pop)

// Used by control transfers alone; the other transfers take their direction from bit 7 of the
// endpoint address.
enum EFI_USB_DATA_DIRECTION { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

struct EFI_USB_IO_PROTOCOL;

// Context is the pointer given when the transfer was submitted. Check Status before using Data.
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context,
                                                            UINT32 Status);

// DataLength is passed by value here, whereas the bulk and synchronous interrupt transfers take a
// pointer and return the number of bytes moved. Timeout is in milliseconds, and 0 means wait
// without limit.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                                        EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
                                                        VOID *Data, UINTN DataLength, UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_BULK_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                                     UINTN *DataLength, UINTN Timeout, UINT32 *Status);
// IsNewTransfer TRUE starts periodic polling, with the interval in milliseconds; FALSE cancels the
// polling on that endpoint. Cancel before freeing whatever Context points to.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                BOOLEAN IsNewTransfer, UINTN PollingInterval,
                                                                UINTN DataLength,
                                                                EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack,
                                                                VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                               VOID *Data, UINTN *DataLength, UINTN Timeout,
                                                               UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                            VOID *Data, UINTN DataLength, UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                  VOID *Data, UINTN DataLength,
                                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                                                  VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                                EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex runs from 0 to NumEndpoints - 1 and is not an endpoint address; the address comes
// back in EndpointDescriptor.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                                               EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
// *String is pool that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID,
                                                             UINT8 StringID, CHAR16 **String);
// *LangIDTable belongs to the device; *TableSize is its size in bytes.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGES)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                                               UINT16 *TableSize);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(EFI_USB_IO_PROTOCOL *This);

// The order of the members is the binary interface, so none may be moved or inserted.
struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGES UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor) == 64);
// Thirteen function pointers of 8 bytes and no data members.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104);
