// A driver with configuration forms, for the form browser and routing tests and for the
// device manager: three instances (a vendor device path, and two network interfaces on MAC
// paths, the second on VLAN 5), each a handle with its device path, configuration access and
// package list (strings and the form set of TestConfig.forms); the first also registers the
// second form set (TestConfigOther.forms) and TEST_CONFIG_LOG_PROTOCOL.  Each instance keeps a
// 32-byte buffer store; its callbacks log what they see, keep the password, rebuild form 3
// between its labels at every form open, and open the second form set through a nested
// SendForm.
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include "TestConfigForms.h"
#include "TestConfigOtherForms.h"
#include "TestConfigStrings.h"
#include "TestForms.h"

namespace {

// Answers configuration traffic for three handles from stores held in static memory. The entry
// point locates the HII protocols, installs each handle's device path and access interface, and
// then registers packages with that handle as driver. From then on control arrives through the
// access interface: ExtractConfig and RouteConfig convert between a store and configuration
// strings, and Callback reacts to form events. Store and password belong to one instance, while
// the log, the count of opens and the second form set are shared. The log protocol goes in last,
// so finding it means that all three instances are set up.
EFI_BOOT_SERVICES *mBS;
EFI_HII_CONFIG_ROUTING_PROTOCOL *mRouting;
EFI_HII_DATABASE_PROTOCOL *mDatabase;
EFI_HII_STRING_PROTOCOL *mStrings;

constexpr EFI_GUID kVendorPathGuid = {0x7E57C0DE, 0x0D1A, 0x4C0B, {0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x60, 0xEE, 0x20}};

#pragma pack(push, 1)
// Read byte by byte as a device path, so the layout has to match the node format: the 20 in Length
// is the 4-byte node header plus the 16-byte GUID, which puts End at offset 20.
struct VENDOR_PATH {
  UINT8 Type, SubType;
  UINT16 Length;
  EFI_GUID Guid;
  UINT8 End[4];
};
// Five nodes back to back, 12 + 6 + 37 + 6 + 4 = 65 bytes. A path without a VLAN puts its end node
// in Vlan, and the walk stops there, which leaves the remaining bytes unread.
struct MAC_PATH {
  UINT8 Acpi[12];
  UINT8 Pci[6];
  UINT8 Mac[37];
  UINT8 Vlan[6];  // or the end node
  UINT8 End[4];
};
#pragma pack(pop)

VENDOR_PATH mVendorPath = {1, 4, 20, kVendorPathGuid, {0x7F, 0xFF, 0x04, 0x00}};
// PciRoot(0x0)/Pci(0x19,0x0)/MAC(001122334455,0x1) and .../MAC(001122334466,0x1)/Vlan(5).
MAC_PATH mMacPaths[2] = {
  {{2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0},
   {1, 1, 6, 0, 0, 0x19},
   {3, 11, 37, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
   {0x7F, 0xFF, 0x04, 0x00, 0, 0},
   {0, 0, 0, 0}},
  {{2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0},
   {1, 1, 6, 0, 0, 0x19},
   {3, 11, 37, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x66},
   {3, 20, 6, 0, 5, 0},
   {0x7F, 0xFF, 0x04, 0x00}},
};

constexpr UINTN kLogCapacity = 64 * 1024;
CHAR8 mLog[kLogCapacity];

// One configurable handle. Static storage starts it zeroed, so Handle is null and the first
// install creates a new handle, and Password is empty, which stands for no password set.
struct INSTANCE {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;  // first: the instance is found from the interface
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL *Path;
  EFI_HII_HANDLE Hii;
  UINT8 Store[kTestConfigStoreSize];
  CHAR16 Password[9];
  BOOLEAN PasswordChecked;  // the old password was given in this dialogue
};

INSTANCE mInstances[3];
EFI_HII_HANDLE mOtherHii;
// Points at the live log buffer and at the first instance's store, so a reader sees current bytes
// and not a snapshot. The code here also reads fields back from it: RequestQuestion and Request
// steer Callback, and LogSize is the position of the next write.
TEST_CONFIG_LOG_PROTOCOL mConfigLog = {mLog, 0, mInstances[0].Store, 0, 0, 0};

// Appends to the shared log and keeps it terminated. One byte stays reserved for the terminator,
// so LogSize stops at 65535 and further text is dropped without notice.
void Put(const char *Text) {
  while (*Text != 0 && mConfigLog.LogSize + 1 < kLogCapacity) {
    mLog[mConfigLog.LogSize++] = *Text++;
  }
  mLog[mConfigLog.LogSize] = 0;
}

// Logs a value as 0x and upper-case digits without leading zeros. The first loop counts digits and
// runs at least once, so 0 gives 0x0; the second fills them in from the right. 0x1007 counts 4
// digits, and its lowest, 7, lands in Digits[5]. Sixteen digits, the prefix and the terminator
// fill the 19 bytes exactly.
void PutHex(UINT64 Value) {
  char Digits[19] = "0x";
  int Count = 0;
  for (UINT64 Rest = Value; Count == 0 || Rest != 0; Rest >>= 4) {
    Count++;
  }
  for (int Index = 0; Index < Count; Index++) {
    Digits[2 + Count - 1 - Index] = "0123456789ABCDEF"[(Value >> (4 * Index)) & 0xF];
  }
  Digits[2 + Count] = 0;
  Put(Digits);
}

void Copy(VOID *To, const VOID *From, UINTN Size) { mBS->CopyMem(To, const_cast<VOID *>(From), Size); }

// Assembles a little-endian value from single bytes, so the array needs no alignment. The top byte
// is made unsigned before its shift, as shifting a set high bit into a signed int would overflow.
UINT32 Read32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<UINT32>(Bytes[3]) << 24);
}

INSTANCE *InstanceOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return reinterpret_cast<INSTANCE *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

// Adds up node lengths until the end-of-path node and counts its 4 bytes too. The first MAC path
// gives 12 + 6 + 37 = 55, finds 7F FF there and returns 59; the second also counts its VLAN node
// and returns 65. A path must end in such a node and have no node of length 0, or the walk does
// not stop.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  UINTN Size = 0;
  while (!(Node[Size] == 0x7F && Node[Size + 1] == 0xFF)) {
    Size += static_cast<UINTN>(Node[Size + 2] | Node[Size + 3] << 8);
  }
  return Size + 4;
}

// ---- Configuration strings ---------------------------------------------------------------------

// The instance's header: GUID=...&NAME=TestData&PATH=... in lower-case digits.
UINTN BuildHeader(const INSTANCE &Instance, CHAR16 *Out) {
  // Out has to hold the longest header plus its terminator. GUID takes 37 characters, NAME 38 and
  // PATH 6 plus two per path byte, so the 65-byte path needs 211 and a terminator, which fits the
  // 256 and 300 character buffers of the callers.
  const char *Hex = "0123456789abcdef";
  UINTN At = 0;
  auto Text = [&](const char *Part) {
    while (*Part != 0) {
      Out[At++] = static_cast<CHAR16>(*Part++);
    }
  };
  auto Byte = [&](UINT8 Value) {
    Out[At++] = static_cast<CHAR16>(Hex[Value >> 4]);
    Out[At++] = static_cast<CHAR16>(Hex[Value & 0xF]);
  };
  Text("GUID=");
  const auto *Guid = reinterpret_cast<const UINT8 *>(&gTestConfigStoreGuid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Byte(Guid[Index]);
  }
  Text("&NAME=");
  // A name character is written as a 16-bit value, high byte first, so T (0x54) becomes 0054. GUID
  // and path bytes keep their memory order instead.
  for (const char *Name = "TestData"; *Name != 0; Name++) {
    Byte(0);
    Byte(static_cast<UINT8>(*Name));
  }
  Text("&PATH=");
  const auto *Path = reinterpret_cast<const UINT8 *>(Instance.Path);
  for (UINTN Index = 0; Index < PathSize(Instance.Path); Index++) {
    Byte(Path[Index]);
  }
  Out[At] = 0;
  return At;
}

// Whether Request begins with the instance's GUID and NAME (PATH was routed already).
bool IsMine(const INSTANCE &Instance, const CHAR16 *Request) {
  CHAR16 Header[256];
  BuildHeader(Instance, Header);
  // The comparison ends at the &P of &PATH, the first place where the header has that pair. A
  // request shorter than this is no danger to the loop: its terminator becomes 0x20 after the OR,
  // which no header character does, so it counts as a mismatch.
  for (UINTN Index = 0; Header[Index] != u'&' || Header[Index + 1] != u'P'; Index++) {
    // Hexadecimal digits in either case.
    if ((Request[Index] | 0x20) != (Header[Index] | 0x20)) {
      return false;
    }
  }
  return true;
}

// Turns the store into a configuration string. A null request skips the ownership check and gets
// the whole store, as does a bare header; a request with elements is passed on as it stands.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  INSTANCE *Instance = InstanceOf(This);
  CHAR16 Whole[300];
  const CHAR16 *Asked = Request;
  // Without elements (or without a request) the whole store.
  UINTN Length = 0;
  while (Request != nullptr && Request[Length] != 0) {
    Length++;
  }
  bool HasElements = false;
  // An element shows as &O, from &OFFSET=. The header's own parts cannot match, since they
  // continue with N or P after the ampersand and otherwise hold hexadecimal digits.
  for (UINTN Index = 0; Index + 7 < Length; Index++) {
    HasElements = HasElements || (Request[Index] == u'&' && Request[Index + 1] == u'O');
  }
  if (Request != nullptr && !IsMine(*Instance, Request)) {
    *Progress = const_cast<EFI_STRING>(Request);
    return EFI_NOT_FOUND;
  }
  if (!HasElements) {
    const UINTN Header = BuildHeader(*Instance, Whole);
    // The width is hexadecimal: 20 stands for 32 bytes, the whole store. This text has to change
    // together with kTestConfigStoreSize.
    const char *Tail = "&OFFSET=0&WIDTH=20";
    UINTN At = Header;
    while (*Tail != 0) {
      Whole[At++] = static_cast<CHAR16>(*Tail++);
    }
    Whole[At] = 0;
    Asked = Whole;
  }
  EFI_STRING Inner = nullptr;
  const EFI_STATUS Status =
      mRouting->BlockToConfig(mRouting, Asked, Instance->Store, sizeof(Instance->Store), Results, &Inner);
  // Inner points into the string that was converted. When that was the local Whole, it would
  // dangle after the return, so the caller gets the end of its own request instead. With a null
  // request there is nothing to point into and Progress stays unwritten.
  if (Request != nullptr) {
    *Progress = Asked == Request ? Inner : const_cast<EFI_STRING>(Request) + Length;
  }
  return Status;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                              EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  INSTANCE *Instance = InstanceOf(This);
  *Progress = const_cast<EFI_STRING>(Configuration);
  if (!IsMine(*Instance, Configuration)) {
    return EFI_NOT_FOUND;
  }
  // The conversion works on a copy. Bytes that the configuration does not name keep their present
  // values, and a string that fails halfway leaves the store as it was.
  UINT8 Block[kTestConfigStoreSize];
  Copy(Block, Instance->Store, sizeof(Block));
  // ConfigToBlock takes the block's size here and overwrites it with a position in the block, so
  // the copy back uses sizeof(Block) and not Size.
  UINTN Size = sizeof(Block);
  const EFI_STATUS Status = mRouting->ConfigToBlock(mRouting, Configuration, Block, &Size, Progress);
  if (!EFI_ERROR(Status)) {
    Copy(Instance->Store, Block, sizeof(Block));
    Put("route\n");
  }
  return Status;
}

// ---- Form 3, rebuilt at every open ---------------------------------------------------------

// The offset of label Number in the forms package, or 0.
UINTN FindLabel(const UINT8 *Package, UINTN Size, UINT16 Number) {
  // Starts behind the 4-byte package header, which is why 0 is free to mean not found. A label is
  // a 21-byte GUID opcode: 2 bytes of header, 16 of GUID, a 0 at byte 18 and the number at bytes
  // 19 and 20, low byte first. The mask removes the scope bit that shares the length byte.
  for (UINTN Offset = 4; Offset + 21 <= Size; Offset += Package[Offset + 1] & 0x7F) {
    if (Package[Offset] == EFI_IFR_GUID_OP && (Package[Offset + 1] & 0x7F) == 21 && Package[Offset + 18] == 0 &&
        (Package[Offset + 19] | Package[Offset + 20] << 8) == Number) {
      return Offset;
    }
    // An opcode has at least its 2 header bytes. Without this check a length of 0 would keep the
    // loop at the same offset for ever.
    if ((Package[Offset + 1] & 0x7F) < 2) {
      return 0;
    }
  }
  return 0;
}

// Replaces what lies between labels 0x1000 and 0x1001 by one text line per form open.
void Rebuild(INSTANCE *Instance) {
  // The source is the built-in array and not the package now in the database, so lines from
  // earlier opens are replaced and do not pile up.
  const UINT8 *Forms = TestConfigForms + 4;  // behind the array's length
  const UINTN FormsSize = Read32(TestConfigForms) - 4;
  const UINTN Start = FindLabel(Forms, FormsSize, 0x1000);
  const UINTN End = FindLabel(Forms, FormsSize, 0x1001);
  if (Start == 0 || End == 0) {
    return;
  }
  const UINTN Lines = mConfigLog.Opens < 20 ? mConfigLog.Opens : 20;
  // A text opcode takes 8 bytes, so three opens add 24 and the cap of 20 lines adds at most 160.
  // The sum relies on the second label following the first directly in TestConfigForms, with End
  // equal to Start + 21; opcodes placed between them would need to be subtracted here.
  const UINTN NewSize = FormsSize + Lines * 8;
  const UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + NewSize + 4;
  UINT8 *List = nullptr;
  if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, ListSize, reinterpret_cast<VOID **>(&List)))) {
    return;
  }
  Copy(List, &gTestConfigFormSetGuid, sizeof(EFI_GUID));
  const UINT32 Total = static_cast<UINT32>(ListSize);
  Copy(List + 16, &Total, 4);
  UINT8 *Package = List + 20;
  // Takes everything up to and including the 21 bytes of the start label. Both labels survive in
  // the new package. The copied package header still has the old length and is replaced further
  // down.
  Copy(Package, Forms, Start + 21);
  UINT8 *At = Package + Start + 21;
  for (UINTN Line = 0; Line < Lines; Line++) {
    // Opcode, length, then three 16-bit string ids, low byte first: the prompt, and 0 for help and
    // second text.
    const UINT8 Text[8] = {EFI_IFR_TEXT_OP, 8, static_cast<UINT8>(STR_REBUILT_LINE),
                           static_cast<UINT8>(STR_REBUILT_LINE >> 8), 0, 0, 0, 0};
    Copy(At, Text, sizeof(Text));
    At += sizeof(Text);
  }
  Copy(At, Forms + End, FormsSize - End);
  // A package header packs the length into the low 24 bits and the type into the top byte. The
  // list's closing package is such a header alone, hence its length of 4.
  const UINT32 Header = static_cast<UINT32>(NewSize) | (static_cast<UINT32>(EFI_HII_PACKAGE_FORMS) << 24);
  Copy(Package, &Header, 4);
  const UINT32 EndPackage = 4u | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24);
  Copy(List + ListSize - 4, &EndPackage, 4);
  mDatabase->UpdatePackageList(mDatabase, Instance->Hii, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List));
  mBS->FreePool(List);
}

// ---- Callbacks ----------------------------------------------------------------------------------

// The text of string Id of the instance's package list (English), in Out (8 characters at most).
bool FetchString(INSTANCE *Instance, EFI_STRING_ID Id, CHAR16 *Out, UINTN Capacity) {
  // Capacity counts characters but GetString wants bytes, so 64 becomes 128. A string too long for
  // Out makes the call fail and is reported as false, not cut short.
  UINTN Size = Capacity * sizeof(CHAR16);
  return !EFI_ERROR(mStrings->GetString(mStrings, "en-US", Instance->Hii, Id, Out, &Size, nullptr));
}

bool SameText(const CHAR16 *Left, const CHAR16 *Right) {
  while (*Left != 0 && *Left == *Right) {
    Left++;
    Right++;
  }
  return *Left == *Right;
}

// The password dialogue: string 0 asks whether one is set; then the old one, when one is set,
// must match; then the new one is kept.
EFI_STATUS PasswordChanging(INSTANCE *Instance, EFI_IFR_TYPE_VALUE *Value) {
  if (Value->string == 0) {
    // Each query starts the dialogue afresh. If a previous one was abandoned after the old
    // password matched, that match must not carry over and let a new password in.
    Instance->PasswordChecked = FALSE;
    return Instance->Password[0] == 0 ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  CHAR16 Typed[64] = {};
  if (!FetchString(Instance, Value->string, Typed, 64)) {
    return EFI_NOT_READY;
  }
  if (Instance->Password[0] != 0 && !Instance->PasswordChecked) {
    if (!SameText(Typed, Instance->Password)) {
      return EFI_NOT_READY;
    }
    Instance->PasswordChecked = TRUE;
    return EFI_SUCCESS;
  }
  UINTN Length = 0;
  while (Typed[Length] != 0) {
    Length++;
  }
  // Password has 9 elements, so 8 characters and the terminator fill it. A longer text is refused
  // before the copy and leaves PasswordChecked set, so another new password can follow at once. An
  // empty text copies just the terminator and thereby removes the password.
  if (Length > 8) {
    return EFI_INVALID_PARAMETER;
  }
  Copy(Instance->Password, Typed, (Length + 1) * sizeof(CHAR16));
  Instance->PasswordChecked = FALSE;
  return EFI_SUCCESS;
}

// The Apply action reads the browser's copy of the store and sets the count in it to 99.
VOID ApplyThroughBrowser() {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  if (EFI_ERROR(mBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Browser)))) {
    return;
  }
  EFI_GUID Store = gTestConfigStoreGuid;
  CHAR16 Name[] = u"TestData";
  UINTN Size = 0;
  CHAR16 Probe = 0;
  // Asks with size 0 first, to learn from Size how many bytes the browser's string needs. The data
  // is fetched only if that fits Current, which is 512 bytes.
  EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, &Probe, TRUE, &Store, Name);
  Put("browser ");
  PutHex(Status);
  Put(" ");
  PutHex(Size);
  CHAR16 Current[256];
  if (Size <= sizeof(Current)) {
    Status = Browser->BrowserCallback(Browser, &Size, Current, TRUE, &Store, Name);
    Put(" ");
    PutHex(Status);
    Put(Current[0] == u'O' ? " OFFSET" : " ?");
  }
  // VALUE is hexadecimal with the high digits first: 0063 is 99, stored in bytes 2 and 3 as 63 00.
  // FALSE makes the call write to the browser's copy; the instance's own store is not touched
  // here.
  CHAR16 Count[] = u"OFFSET=2&WIDTH=2&VALUE=0063";
  Size = sizeof(Count);
  Status = Browser->BrowserCallback(Browser, &Size, Count, FALSE, &Store, Name);
  Put(" ");
  PutHex(Status);
  Put("\n");
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  INSTANCE *Instance = InstanceOf(This);
  static const char *const kNames[] = {"changing ", "changed ", "retrieve ", "open ", "close ", "submitted "};
  // The names are indexed by action, 0 for changing up to 5 for submitted, so larger values have
  // to leave before the lookup.
  if (Action > EFI_BROWSER_ACTION_SUBMITTED) {
    return EFI_UNSUPPORTED;
  }
  Put(kNames[Action]);
  PutHex(QuestionId);
  if (Action == EFI_BROWSER_ACTION_CHANGING || Action == EFI_BROWSER_ACTION_CHANGED) {
    Put(" ");
    // For one-byte types just the first byte of the union belongs to the value, and the other
    // seven could hold anything. Other types are logged with all eight bytes.
    PutHex(Type == EFI_IFR_TYPE_NUM_SIZE_8 || Type == EFI_IFR_TYPE_BOOLEAN ? Value->u8 : Value->u64);
  }
  Put("\n");
  // The password question leaves early because its status is the answer the browser acts on. The
  // other branches fall through to EFI_SUCCESS.
  if (QuestionId == 0x1007 && Action == EFI_BROWSER_ACTION_CHANGING) {
    const EFI_STATUS Status = PasswordChanging(Instance, Value);
    Put("  password ");
    PutHex(Status);
    Put("\n");
    return Status;
  }
  if (QuestionId == 0x1010 && Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    // Counts before rebuilding, so the first open already shows one line. The count is shared, so
    // an open at one instance also lengthens the form at the next.
    mConfigLog.Opens++;
    Rebuild(Instance);
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == mConfigLog.RequestQuestion) {
    *ActionRequest = mConfigLog.Request;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == 0x100A) {
    ApplyThroughBrowser();
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == 0x100F) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(mBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface))) {
      auto *Browser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
      EFI_GUID Other = gTestConfigOtherFormSetGuid;
      // SendForm returns when the nested form set is closed, so the nested entry in the log comes
      // after whatever its callbacks wrote.
      const EFI_STATUS Status = Browser->SendForm(Browser, &mOtherHii, 1, &Other, 0, nullptr, nullptr);
      Put("nested ");
      PutHex(Status);
      Put("\n");
    }
  }
  return EFI_SUCCESS;
}

// ---- Entry --------------------------------------------------------------------------------------

// A package list of the built-in packages that follow (each behind a 32-bit length), or NULL.
EFI_HII_HANDLE Register(const EFI_GUID *Guid, EFI_HANDLE Driver, const UINT8 *Strings, const UINT8 *Forms) {
  const UINTN StringsSize = Read32(Strings) - 4;
  const UINTN FormsSize = Read32(Forms) - 4;
  const UINTN Size = 20 + StringsSize + FormsSize + 4;
  UINT8 *List = nullptr;
  if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(&List)))) {
    return nullptr;
  }
  Copy(List, Guid, sizeof(EFI_GUID));
  const UINT32 Total = static_cast<UINT32>(Size);
  Copy(List + 16, &Total, 4);
  Copy(List + 20, Strings + 4, StringsSize);
  Copy(List + 20 + StringsSize, Forms + 4, FormsSize);
  const UINT32 End = 4u | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24);
  Copy(List + Size - 4, &End, 4);
  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(mDatabase->NewPackageList(mDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List), Driver,
                                          &Handle))) {
    Handle = nullptr;
  }
  mBS->FreePool(List);
  return Handle;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  if (EFI_ERROR(mBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mRouting))) ||
      EFI_ERROR(mBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mDatabase))) ||
      EFI_ERROR(mBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mStrings)))) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL *Paths[3] = {reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&mVendorPath),
                                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&mMacPaths[0]),
                                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&mMacPaths[1])};
  // The initializer gives the first 10 of the 37 bytes of the MAC node and leaves the rest 0. Its
  // last byte is set here, before the paths are installed and others can read them.
  for (MAC_PATH &Path : mMacPaths) {
    Path.Mac[36] = 1;  // IfType: Ethernet
  }
  for (UINTN Index = 0; Index < 3; Index++) {
    INSTANCE &Instance = mInstances[Index];
    Instance.Access = {ExtractConfig, RouteConfig, Callback};
    Instance.Path = Paths[Index];
    // The store as the defaults of the form set give it: enabled, mode slow, count 10, limit 5.
    Instance.Store[0] = 1;
    Instance.Store[1] = 1;
    // The count is two bytes wide, low byte first, so 10 here and the zero in Store[3] read as 10.
    Instance.Store[2] = 10;
    Instance.Store[4] = 5;
    // Has to come before Register: this call creates the handle that the package list names as its
    // driver, through which the access interface is found.
    EFI_STATUS Status = mBS->InstallMultipleProtocolInterfaces(&Instance.Handle, &gEfiDevicePathProtocolGuid,
                                                               Instance.Path, &gEfiHiiConfigAccessProtocolGuid,
                                                               &Instance.Access, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Instance.Hii = Register(&gTestConfigFormSetGuid, Instance.Handle, TestConfigStrings, TestConfigForms);
    if (Instance.Hii == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  mOtherHii = Register(&gTestConfigOtherFormSetGuid, mInstances[0].Handle, TestConfigStrings, TestConfigOtherForms);
  return mBS->InstallProtocolInterface(&mInstances[0].Handle, &gTestConfigLogProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mConfigLog);
}
