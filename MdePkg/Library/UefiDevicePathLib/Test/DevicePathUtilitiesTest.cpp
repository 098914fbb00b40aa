// Device-path utilities: node accessors, well-formedness and sizes, copies, joins, node
// building and the file-path builder.
#include "DevicePathTestSupport.h"

#include "Platform/Host/HostAssert.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiDevicePathLibTest";

namespace {

// The payload is two bytes, so with the four-byte header the node is 6 bytes long. Later figures
// rest on this: a path of kPci alone is 6 + 4 = 10 bytes with its end node.
const Bytes kPci = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, Hex("02 1F"));
const Bytes kUsb = Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, Hex("03 00"));

// Bytes of a pool path, which is then freed.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
  // A null path gives no bytes at all. That never equals an expected path, since even an empty
  // path holds a 4-byte end node, so a failed call shows up as a mismatch instead of a crash.
  if (Path == nullptr) {
    return {};
  }
  // The bytes must be taken out before FreeBuffer, which ends the life of the pool they are read
  // from.
  Bytes Out = PathBytes(Path, DevicePathSizeChecked(Path));
  FreeBuffer(Path);
  return Out;
}

using DevicePathUtilitiesTest = DevicePathTest;

TEST_F(DevicePathUtilitiesTest, AccessorsReadUnalignedNodes) {
  // The leading byte moves the node to offset 1: type at 1, subtype at 2, length at 3 and 4, data
  // at 5 and 6, end node from 7.
  Bytes Buffer = Cat({{0xEE}, Path({kPci})});
  const VOID *Node = Buffer.data() + 1;
  EXPECT_EQ(DevicePathType(Node), HARDWARE_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(Node), HW_PCI_DP);
  EXPECT_EQ(DevicePathNodeSize(Node), 6u);
  // The step is the node's own length: offset 1 + 6 = 7, where the end node starts.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(AdvanceDevicePathNode(Node)), Buffer.data() + 7);
  EXPECT_FALSE(HasDevicePathEndType(Node));
  EXPECT_TRUE(IsDevicePathEnd(AdvanceDevicePathNode(Node)));

  // An instance end shares the end type but not the subtype, so code that looks for the end of the
  // whole path has to test both.
  const Bytes Instance = EndInstance();
  EXPECT_TRUE(HasDevicePathEndType(Instance.data()));
  EXPECT_FALSE(IsDevicePathEnd(Instance.data()));

  // The length is stored low byte first at an odd address: 0x1234 becomes 0x34 at offset 3 and
  // 0x12 at offset 4.
  StoreDevicePathNodeLength(Buffer.data() + 1, 0x1234);
  EXPECT_EQ(Buffer[3], 0x34);
  EXPECT_EQ(Buffer[4], 0x12);
  // Only the four header bytes at offsets 1 to 4 are compared, as an end node has no data.
  WriteDevicePathEndNode(Buffer.data() + 1);
  EXPECT_EQ(Bytes(Buffer.begin() + 1, Buffer.begin() + 5), End());
}

TEST_F(DevicePathUtilitiesTest, BrokenPreconditionsAreReported) {
  // Captured assertions are recorded and the call goes on, so the fallback results can be checked
  // as well as the reports.
  ScopedAssertCapture Capture;
  EXPECT_EQ(DevicePathType(nullptr), 0);
  EXPECT_EQ(DevicePathNodeSize(nullptr), 0u);
  EXPECT_FALSE(DevicePathIsWellFormed(nullptr, 0));
  Bytes Node = kPci;
  // The two lengths sit just outside the legal range: 3 is one less than the header, and 0x10000
  // is one more than the 16-bit field can hold.
  EXPECT_EQ(StoreDevicePathNodeLength(Node.data(), 3), 0);
  EXPECT_EQ(StoreDevicePathNodeLength(Node.data(), 0x10000), 0);
  EXPECT_EQ(Node, kPci) << "a refused length is not stored";
  // The reports are listed in call order: two null nodes, one null path, two refused lengths. The
  // texts are the asserted conditions with their macros expanded, so rewording an assertion in the
  // library means changing this list.
  EXPECT_EQ(Capture.Expressions(),
            (std::vector<std::string>{"Node != ((void *) 0)", "Node != ((void *) 0)",
                                      "DevicePath != ((void *) 0)",
                                      "(Length >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x10000)",
                                      "(Length >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x10000)"}));
}

TEST_F(DevicePathUtilitiesTest, WellFormednessWithinMaxSize) {
  const Bytes Empty = End();
  const Bytes OneNode = Path({Node(HARDWARE_DEVICE_PATH, 9)});  // a bare 4-byte node
  struct CASE {
    UINTN MaxSize;
    bool EmptyOk;
    bool OneNodeOk;
  };
  // A MaxSize of 0 means no limit. Sizes 1 to 3 cannot hold even a header, 4 is just enough for
  // the lone end node, and OneNode needs 4 + 4 = 8, so 7 still fails.
  for (const CASE &Case : {CASE{0, true, true}, CASE{1, false, false}, CASE{2, false, false}, CASE{3, false, false},
                           CASE{4, true, false}, CASE{5, true, false}, CASE{7, true, false}, CASE{8, true, true}}) {
    SCOPED_TRACE(Case.MaxSize);
    EXPECT_EQ(bool(DevicePathIsWellFormed(AsPath(Empty), Case.MaxSize)), Case.EmptyOk);
    EXPECT_EQ(bool(DevicePathIsWellFormed(AsPath(OneNode), Case.MaxSize)), Case.OneNodeOk);
    EXPECT_EQ(DevicePathSizeChecked(AsPath(OneNode), Case.MaxSize), Case.OneNodeOk ? 8u : 0u);
  }
}

TEST_F(DevicePathUtilitiesTest, MalformedPathsHaveNoSizeCopyOrJoin) {
  const Bytes Good = Path({kPci});
  // The first two nodes claim 0 and 3 bytes, less than their own header; a walk that trusted a
  // length of 0 would never move on.
  const std::vector<Bytes> Malformed = {
    Path({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}, 0)}),
    Path({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, Hex("00 00"), 3)}),
    Cat({kPci, {0x7F, 0xFF, 0x05, 0x00, 0x00}}),  // end node of 5 bytes
  };
  // No size limit is given here, so the refusal has to come from the node lengths themselves.
  for (const Bytes &Each : Malformed) {
    EXPECT_FALSE(DevicePathIsWellFormed(AsPath(Each), 0));
    EXPECT_EQ(DevicePathSizeChecked(AsPath(Each)), 0u);
    EXPECT_EQ(CloneDevicePath(AsPath(Each)), nullptr);
    // The malformed path is tried on either side of the join, because each argument needs its own
    // check.
    EXPECT_EQ(JoinDevicePaths(AsPath(Each), AsPath(Good)), nullptr);
    EXPECT_EQ(JoinDevicePaths(AsPath(Good), AsPath(Each)), nullptr);
    EXPECT_EQ(AddNodeToDevicePath(AsPath(Each), AsPath(kUsb)), nullptr);
  }
  EXPECT_EQ(DevicePathSizeChecked(nullptr), 0u);
  EXPECT_EQ(CloneDevicePath(nullptr), nullptr);
}

TEST_F(DevicePathUtilitiesTest, NodeLengthPastTheBufferIsCaughtByTheBufferSize) {
  // A node claiming 0x40 bytes in a 10-byte variable: only the real size shows it.
  const Bytes Variable = Path({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, Hex("02 1F"), 0x40)});
  // The claimed length changes only the length field: the variable still holds 4 + 2 + 4 = 10
  // bytes, while its node says 64.
  ASSERT_EQ(Variable.size(), 10u);
  // The real size must be passed: an unbounded walk would step 64 bytes ahead and read beyond the
  // vector.
  EXPECT_FALSE(DevicePathIsWellFormed(AsPath(Variable), Variable.size()));
  EXPECT_EQ(DevicePathSizeChecked(AsPath(Variable), Variable.size()), 0u);
}

TEST_F(DevicePathUtilitiesTest, SizesAndCopiesPassOverInstanceEnds) {
  // The size is 6 + 4 + 6 + 4 = 20 bytes: an instance end counts as an ordinary node and does not
  // stop the walk.
  const Bytes TwoInstances = Path({kPci, EndInstance(), kUsb});
  EXPECT_TRUE(DevicePathIsWellFormed(AsPath(TwoInstances), TwoInstances.size()));
  EXPECT_EQ(DevicePathSizeChecked(AsPath(TwoInstances)), TwoInstances.size());
  EXPECT_EQ(Take(CloneDevicePath(AsPath(TwoInstances))), TwoInstances);
  EXPECT_EQ(Take(CloneDevicePath(AsPath(End()))), End());
  // Only the first end-of-entire-path node counts.
  const Bytes Trailing = Cat({Path({kPci}), kUsb});
  // The buffer has 16 bytes, but the walk stops after 6 + 4, so the USB node behind the end is not
  // counted.
  EXPECT_EQ(DevicePathSizeChecked(AsPath(Trailing)), 10u);
}

TEST_F(DevicePathUtilitiesTest, Join) {
  const Bytes First = Path({kPci});
  const Bytes Second = Path({kUsb});
  // Two null paths give an empty path, a lone end node, and not null; null is kept for failure.
  EXPECT_EQ(Take(JoinDevicePaths(nullptr, nullptr)), End());
  EXPECT_EQ(Take(JoinDevicePaths(nullptr, AsPath(Second))), Second);
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(First), nullptr)), First);
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(First), AsPath(End()))), First);
  // The end node of First gives way to the nodes of Second, leaving a single end: 6 + 6 + 4 = 16
  // bytes.
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(First), AsPath(Second))), Path({kPci, kUsb}));
  // Second continues the last instance of First.
  const Bytes Multi = Path({kPci, EndInstance(), kPci});
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(Multi), AsPath(Second))), Path({kPci, EndInstance(), kPci, kUsb}));
}

TEST_F(DevicePathUtilitiesTest, AddNode) {
  const Bytes First = Path({kPci});
  EXPECT_EQ(Take(AddNodeToDevicePath(nullptr, nullptr)), End());
  EXPECT_EQ(Take(AddNodeToDevicePath(AsPath(First), nullptr)), First);
  EXPECT_EQ(Take(AddNodeToDevicePath(nullptr, AsPath(kUsb))), Path({kUsb}));
  EXPECT_EQ(Take(AddNodeToDevicePath(AsPath(First), AsPath(kUsb))), Path({kPci, kUsb}));
  // Only the node's own Length bytes are taken, whatever follows it.
  const Bytes NodeInPath = Path({kUsb, kPci});
  EXPECT_EQ(Take(AddNodeToDevicePath(AsPath(First), AsPath(NodeInPath))), Path({kPci, kUsb}));
  // A Length of 2 is below the header size. The node is refused both behind a path and with a null
  // path, so neither way in skips the check.
  const Bytes Short = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}, 2);
  EXPECT_EQ(AddNodeToDevicePath(AsPath(First), AsPath(Short)), nullptr);
  EXPECT_EQ(AddNodeToDevicePath(nullptr, AsPath(Short)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, NewNode) {
  // Four bytes is the smallest legal node, a header with no data; its length is stored as 04 00.
  EFI_DEVICE_PATH_PROTOCOL *Bare = NewDevicePathNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 4);
  ASSERT_NE(Bare, nullptr);
  EXPECT_EQ(PathBytes(Bare, 4), Hex("04 02 04 00"));
  FreeBuffer(Bare);
  EFI_DEVICE_PATH_PROTOCOL *Cd = NewDevicePathNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH));
  ASSERT_NE(Cd, nullptr);
  // The 20 bytes behind the header must be zero, so a caller need only fill in the fields it uses.
  EXPECT_EQ(PathBytes(Cd, sizeof(CDROM_DEVICE_PATH)), Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, Zeros(20)));
  FreeBuffer(Cd);
  EXPECT_EQ(NewDevicePathNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 3), nullptr);
  EXPECT_EQ(NewDevicePathNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 0), nullptr);
}

TEST_F(DevicePathUtilitiesTest, FilePathAloneOrBehindTheDevice) {
  // The name is stored with its terminator: 61 00 for the letter and 00 00 to end it, making a
  // node of 8 bytes.
  EXPECT_EQ(Take(BuildFileDevicePath(nullptr, u"a")), Path({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Hex("61 00 00 00"))}));

  // A handle with a device path puts it in front; one without gives the file node alone.
  const Bytes DevicePath = Path({kPci, kUsb});
  // Installing on a null handle makes a new one and writes it back here.
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Device, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          const_cast<UINT8 *>(DevicePath.data())),
            EFI_SUCCESS);
  // The lookup gives the installed pointer itself and not a copy, so the result must not be freed,
  // and DevicePath has to outlive the uninstall at the end of the test.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(GetHandleDevicePath(Device)), DevicePath.data());
  const Bytes FileNode = Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Utf16(std::u16string(u"\\x.efi") + u'\0'));
  EXPECT_EQ(Take(BuildFileDevicePath(Device, u"\\x.efi")), Path({kPci, kUsb, FileNode}));

  // A handle exists only while it carries a protocol, so an unrelated one is installed to get a
  // valid handle that has no device path.
  static const EFI_GUID kOtherProtocol = {0x1B2F8A52, 0x0D6E, 0x4C37, {0x9E, 0x11, 0x5A, 0x63, 0x70, 0x2C, 0x4D, 0x18}};
  static UINT8 kOtherInterface;
  EFI_HANDLE Bare = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &kOtherProtocol, EFI_NATIVE_INTERFACE, &kOtherInterface), EFI_SUCCESS);
  EXPECT_EQ(GetHandleDevicePath(Bare), nullptr);
  EXPECT_EQ(Take(BuildFileDevicePath(Bare, u"\\x.efi")), Path({FileNode}));
  EXPECT_EQ(gBS->UninstallProtocolInterface(Bare, &kOtherProtocol, &kOtherInterface), EFI_SUCCESS);
  EXPECT_EQ(GetHandleDevicePath(nullptr), nullptr);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Device, &gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(DevicePath.data())),
            EFI_SUCCESS);
}

TEST_F(DevicePathUtilitiesTest, FileNameMustFitTheNodeLength) {
  // 4 + 2 x (characters + 1) <= 0xFFFF: at most 32764 characters.
  const std::u16string Longest(32764, u'n');
  EFI_DEVICE_PATH_PROTOCOL *Built = BuildFileDevicePath(nullptr, Longest.c_str());
  ASSERT_NE(Built, nullptr);
  // 4 + 2 x 32765 = 65534, or 0xFFFE. Node sizes for names are even, so 0xFFFF itself is never
  // reached.
  EXPECT_EQ(DevicePathNodeSize(Built), 0xFFFEu);
  EXPECT_EQ(DevicePathSizeChecked(Built), 0xFFFEu + 4);
  FreeBuffer(Built);
  // One more character makes 4 + 2 x 32766 = 0x10000, which would be stored as 0 if cut to 16
  // bits.
  const std::u16string TooLong(32765, u'n');
  EXPECT_EQ(BuildFileDevicePath(nullptr, TooLong.c_str()), nullptr);
  // This name needs 400006 bytes, whose low 16 bits are 0x1A86. That looks like a legal length, so
  // the check must be made on the full value before it is narrowed.
  const std::u16string FarTooLong(200000, u'n');
  EXPECT_EQ(BuildFileDevicePath(nullptr, FarTooLong.c_str()), nullptr);
}

TEST_F(DevicePathUtilitiesTest, ExhaustedPoolGivesNullAndLeavesNothing) {
  const Bytes First = Path({kPci});
  // Round 0 fails the first allocation and round 1 the second. Only AddNodeToDevicePath is tried
  // in both, since it allocates twice.
  for (int Calls = 0; Calls < 2; Calls++) {
    SCOPED_TRACE(Calls);
    FailingPool Pool(Calls);
    if (Calls == 0) {
      EXPECT_EQ(CloneDevicePath(AsPath(First)), nullptr);
      EXPECT_EQ(JoinDevicePaths(AsPath(First), AsPath(First)), nullptr);
      EXPECT_EQ(NewDevicePathNode(1, 1, 6), nullptr);
      EXPECT_EQ(BuildFileDevicePath(nullptr, u"a"), nullptr);
    }
    // The temporary node path is made, the join fails: the temporary goes back.
    EXPECT_EQ(AddNodeToDevicePath(AsPath(First), AsPath(kUsb)), nullptr);
  }
}

}  // namespace
