// Walking, measuring, checking, copying, joining and building device paths.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>

// Reads and builds binary UEFI device paths: runs of packed nodes, each led by a type byte, a
// subtype byte and a 16-bit Length, and closed by an end node. The accessors step from node to
// node; DevicePathIsWellFormed walks a path with them under a size limit, and
// DevicePathSizeChecked measures only what passed that walk. Cloning and joining size their
// buffers from that measure, so a malformed path yields NULL instead of a copy. Appending wraps
// the node as a path of its own and joins it. Paths built here are new buffers that the caller
// owns.
const EFI_DEVICE_PATH_PROTOCOL mEndDevicePathNode = {
  END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

namespace {

const UINT8 *Bytes(const VOID *Node) { return static_cast<const UINT8 *>(Node); }

// The largest file name whose node, terminator included, still fits a 16-bit Length.
constexpr UINTN kMaxFileNameCharacters = (MAX_UINT16 - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16) - 1;

}  // namespace

UINT8 DevicePathType(const VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  return Node == nullptr ? 0 : Bytes(Node)[0];
}

UINT8 DevicePathSubType(const VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  return Node == nullptr ? 0 : Bytes(Node)[1];
}

UINTN DevicePathNodeSize(const VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  if (Node == nullptr) {
    return 0;
  }
  // Length counts the four header bytes too. Nodes follow one another without padding, so the
  // field may lie at an odd address and is read unaligned.
  return LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes(Node) + 2));
}

EFI_DEVICE_PATH_PROTOCOL *AdvanceDevicePathNode(const VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  if (Node == nullptr) {
    return nullptr;
  }
  // The step is the node's own Length, unchecked. A Length of 0 gives back the same node, so a
  // loop over unverified bytes must test the Length first, as DevicePathIsWellFormed does.
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes(Node)) + DevicePathNodeSize(Node));
}

BOOLEAN HasDevicePathEndType(const VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  return Node != nullptr && Bytes(Node)[0] == END_DEVICE_PATH_TYPE;
}

BOOLEAN IsDevicePathEnd(const VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  // The end of an instance shares the type but has another subtype, so HasDevicePathEndType
  // accepts it while a walk that uses this test goes on past it.
  return Node != nullptr && Bytes(Node)[0] == END_DEVICE_PATH_TYPE && Bytes(Node)[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINT16 StoreDevicePathNodeLength(VOID *Node, UINTN Length) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  ASSERT((Length >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x10000));
  // A Length outside 4 to 65535 leaves the node untouched and returns 0, where success returns the
  // stored value.
  if (Node == nullptr || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > MAX_UINT16) {
    return 0;
  }
  return StoreUnaligned16(reinterpret_cast<UINT16 *>(static_cast<UINT8 *>(Node) + 2), static_cast<UINT16>(Length));
}

VOID WriteDevicePathEndNode(VOID *Node) {
  ASSERT_EXPANDED(Node != NULL_POINTER);
  if (Node != nullptr) {
    CopyMem(Node, &mEndDevicePathNode, sizeof(mEndDevicePathNode));
  }
}

BOOLEAN DevicePathIsWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  ASSERT_EXPANDED(DevicePath != NULL_POINTER);
  if (DevicePath == nullptr) {
    return FALSE;
  }
  if (MaxSize == 0) {
    MaxSize = MAX_UINTN;
  }
  // Besides refusing a limit that holds no end node, this keeps the subtraction from MaxSize in
  // the loop from wrapping.
  if (MaxSize < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  // Size is where the next node starts; the check keeps its header inside MaxSize as well.
  UINTN Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  for (; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    const UINTN NodeLength = DevicePathNodeSize(Node);
    // A Length under 4 would stall the walk or land inside the same header; the second test keeps
    // the sum below from overflowing.
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || NodeLength > MAX_UINTN - Size) {
      return FALSE;
    }
    Size += NodeLength;
    // With MaxSize 10, a 6-byte node gives Size 6, which passes because the end node fits in bytes
    // 6 to 9. An 8-byte node gives 8, above 6, and fails before the next header is read.
    if (Size > MaxSize - END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
  }
  return DevicePathNodeSize(Node) == END_DEVICE_PATH_LENGTH;
}

UINTN DevicePathSizeChecked(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  if (DevicePath == nullptr || !DevicePathIsWellFormed(DevicePath, MaxSize)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    Node = AdvanceDevicePathNode(Node);
  }
  return static_cast<UINTN>(Bytes(Node) - Bytes(DevicePath)) + DevicePathNodeSize(Node);
}

EFI_DEVICE_PATH_PROTOCOL *CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const UINTN Size = DevicePathSizeChecked(DevicePath);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateBufferCopy(Size, DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr) {
    return CloneDevicePath(Second != nullptr ? Second : &mEndDevicePathNode);
  }
  if (Second == nullptr) {
    return CloneDevicePath(First);
  }
  const UINTN FirstSize = DevicePathSizeChecked(First);
  const UINTN SecondSize = DevicePathSizeChecked(Second);
  if (FirstSize == 0 || SecondSize == 0) {
    return nullptr;
  }
  // The paths overlap by one end node: 10 and 16 bytes join into 22.
  UINT8 *Joined = static_cast<UINT8 *>(AllocateBuffer(FirstSize + SecondSize - END_DEVICE_PATH_LENGTH));
  if (Joined == nullptr) {
    return nullptr;
  }
  // Second lands on First's end node, so its own end node closes the result.
  CopyMem(Joined, First, FirstSize);
  CopyMem(Joined + FirstSize - END_DEVICE_PATH_LENGTH, Second, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Joined);
}

EFI_DEVICE_PATH_PROTOCOL *AddNodeToDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                              const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    return CloneDevicePath(DevicePath != nullptr ? DevicePath : &mEndDevicePathNode);
  }
  // A node shorter than its header would have its Length overwritten by the end node.
  const UINTN NodeLength = DevicePathNodeSize(Node);
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  UINT8 *Single = static_cast<UINT8 *>(AllocateBuffer(NodeLength + END_DEVICE_PATH_LENGTH));
  if (Single == nullptr) {
    return nullptr;
  }
  CopyMem(Single, Node, NodeLength);
  WriteDevicePathEndNode(Single + NodeLength);
  // Joining validates both sides and treats a NULL DevicePath as empty. If Node is itself a 4-byte
  // end node, Single measures 4 bytes and the result equals DevicePath.
  EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePaths(DevicePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Single));
  FreeBuffer(Single);
  return Joined;
}

EFI_DEVICE_PATH_PROTOCOL *NewDevicePathNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroedBuffer(Length));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Type = Type;
  Node->SubType = SubType;
  StoreDevicePathNodeLength(Node, Length);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  ASSERT_EXPANDED(FileName != NULL_POINTER);
  if (FileName == nullptr) {
    return nullptr;
  }
  // Names come from users and files: one too long for a 16-bit node Length is refused.
  const UINTN Characters = StrnLenS(FileName, kMaxFileNameCharacters + 1);
  if (Characters > kMaxFileNameCharacters) {
    return nullptr;
  }
  const UINTN NameSize = (Characters + 1) * sizeof(CHAR16);
  const UINTN NodeLength = SIZE_OF_FILEPATH_DEVICE_PATH + NameSize;
  POOL_BUFFER<UINT8> FilePath(AllocateBuffer(NodeLength + END_DEVICE_PATH_LENGTH));
  UINT8 *Node = FilePath.Get();
  if (Node == nullptr) {
    return nullptr;
  }
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  StoreDevicePathNodeLength(Node, NodeLength);
  CopyMem(Node + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  WriteDevicePathEndNode(Node + NodeLength);

  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = Device != nullptr ? GetHandleDevicePath(Device) : nullptr;
  if (DevicePath == nullptr) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.Release());
  }
  // The join copies both paths, so the buffer stays with FilePath here; it is released to the
  // caller only when it is itself the result.
  return JoinDevicePaths(DevicePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node));
}

EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    return nullptr;
  }
  VOID *DevicePath = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &DevicePath))) {
    return nullptr;
  }
  // This is the interface pointer installed on the handle, not a copy, so callers must not free
  // it.
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
}
