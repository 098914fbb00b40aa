// Device paths: walking, measuring, checking, copying, joining and building them, and their
// text form (UEFI 2.10, chapter 10).  Every routine that returns a path or a text returns new
// pool memory that the caller frees (FreeBuffer); inputs are never freed or changed.
#pragma once

#include <Uefi.h>

// ---- Nodes ---------------------------------------------------------------------------------
// Node pointers carry no alignment promise: Length is read and written byte by byte.  Each
// accessor asserts that Node is not NULL.

// The end-of-entire-path node 7F FF 04 00; also stands for the empty path.
extern const EFI_DEVICE_PATH_PROTOCOL mEndDevicePathNode;

UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
// The node's Length field.
UINTN DevicePathNodeSize(const VOID *Node);
// Node address plus its Length.
EFI_DEVICE_PATH_PROTOCOL *AdvanceDevicePathNode(const VOID *Node);
// Type 0x7F: the end of an instance or of the whole path.
BOOLEAN HasDevicePathEndType(const VOID *Node);
// Type 0x7F, SubType 0xFF: the end of the whole path.
BOOLEAN IsDevicePathEnd(const VOID *Node);
// Stores Length (asserted 4 <= Length < 0x10000) and returns it.
UINT16 StoreDevicePathNodeLength(VOID *Node, UINTN Length);
// Writes the end-of-entire-path node at Node.
VOID WriteDevicePathEndNode(VOID *Node);

// ---- Whole paths ---------------------------------------------------------------------------
// Sizes of whole paths include the 4-byte end node.

// Every node at least 4 bytes, the total within MaxSize (0: no limit; 1 to 3: nothing fits)
// and the end-of-entire-path node exactly 4 bytes.  A caller that holds the path in a buffer
// of known size (a variable, a file) passes that size.
BOOLEAN DevicePathIsWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
// Bytes up to and including the end node; 0 for NULL or a path that is not well formed within
// MaxSize (0: no limit).
UINTN DevicePathSizeChecked(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize = 0);
// An exact copy; NULL for NULL, a malformed path or exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// First without its end node, then all of Second.  A NULL side gives a copy of the other (of
// the end node when both are NULL); NULL when either is malformed or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second);
// DevicePath followed by one copy of Node (its Length bytes).  A NULL Node gives a copy of
// DevicePath (of the end node when both are NULL).
EFI_DEVICE_PATH_PROTOCOL *AddNodeToDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                              const EFI_DEVICE_PATH_PROTOCOL *Node);
// A zero-filled node of Length bytes with its header set; NULL when Length < 4 or on exhaustion.
EFI_DEVICE_PATH_PROTOCOL *NewDevicePathNode(UINT8 Type, UINT8 SubType, UINT16 Length);
// A media file-path node holding FileName (terminator included) and an end node, behind the
// device path of Device when Device is given and has one.  NULL on exhaustion and for a name
// whose node would not fit a 16-bit Length.
EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
// The firmware's device path instance on Handle (not a copy: never freed); NULL when none.
EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle);

// ---- Device path to text -------------------------------------------------------------------

// The growing text of one conversion.  Starts all zero; Str is handed to the caller.
struct TEXT_POOL {
  CHAR16 *Str;             // the text, NUL-terminated once something was written
  UINTN Used;              // characters written, terminator not counted
  UINTN Allocated;         // bytes allocated at Str
  BOOLEAN OutOfResources;  // a growth failed: the text is incomplete and is not handed out
};

// Appends a node's text to Pool through TextPoolAppendPrint.
typedef VOID (*DEVICE_PATH_TO_TEXT)(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly,
                                    BOOLEAN AllowShortcuts);

// One row of the printer table: the printer of nodes of Type/SubType that are at least
// MinLength bytes long (the fixed part it reads); shorter nodes get the generic form.
struct NODE_TO_TEXT_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;
  DEVICE_PATH_TO_TEXT Function;
};

// 49 rows and an all-zero row; the first exact Type/SubType match wins.
extern const NODE_TO_TEXT_ENTRY mNodeToTextTable[];

// Appends formatted UTF-16 text (print-engine directives) to Pool, growing it as needed;
// returns Pool->Str.
CHAR16 *TextPoolAppendPrint(TEXT_POOL *Pool, const CHAR16 *Format, ...);

// The text form of the whole path: nodes separated by "/", instances by ",".  NULL for a NULL
// path or exhausted pool; an allocated empty string for a path without nodes.  DisplayOnly
// picks the shorter forms of ATAPI, IPv4, IPv6, CD-ROM and BBS nodes; AllowShortcuts the
// short names of ACPI extended nodes and well-known messaging vendor nodes.  A node shorter
// than the fixed part of its kind prints in the generic form; the walk stops at a node
// shorter than its own header.
CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                         BOOLEAN AllowShortcuts);

// ---- Text to device path -------------------------------------------------------------------
// Text is outside input: nothing in it is asserted on.  A node whose Length, computed from the
// text, would exceed 0xFFFF is refused like one the pool cannot hold.

// A node parser: takes the text between the node's parentheses (writable, NUL-terminated; the
// parser may change it) and returns a new node, or NULL.
typedef EFI_DEVICE_PATH_PROTOCOL *(*DEVICE_PATH_FROM_TEXT)(CHAR16 *TextDeviceNode);

// One row of the keyword table: the node name written before "(" and its parser.
struct NODE_FROM_TEXT_ENTRY {
  const CHAR16 *Keyword;
  DEVICE_PATH_FROM_TEXT Function;
};

// 86 rows, tried in order, and a row of two NULLs.
extern const NODE_FROM_TEXT_ENTRY mNodeFromTextTable[];

// A copy of String with its terminator; NULL on exhaustion.
CHAR16 *CloneWideString(const CHAR16 *String);

// The path of a whole text: nodes separated by "/", instances by ",".  A node text without a
// keyword becomes a file-path node; a node that cannot be built is left out; text that ends
// inside parentheses ends the path there.  An empty text gives the lone end node; NULL for
// NULL text, text longer than PcdMaximumUnicodeStringLength, a node too long for its 16-bit
// Length, or exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *TextToDevicePath(const CHAR16 *Text);
// The node of one node text ("Pci(0x1F,0x2)"), without an end node; NULL as above and when the
// node cannot be built.
EFI_DEVICE_PATH_PROTOCOL *TextToDeviceNode(const CHAR16 *Text);
