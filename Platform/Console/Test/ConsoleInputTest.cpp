// Keys: terminal byte sequences and key scripts to UEFI key data, notify matching, and the
// headless console on the running platform (ReadKeyStroke(Ex), WaitForKey, key notify while
// an image is busy, the system table).
#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <string>
#include <vector>

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include "Console.h"
#include "KeyScript.h"
#include "TerminalKeys.h"
#include "TextInput.h"
#include "Platform/Core/Event.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Checks console input at two levels. Table tests feed byte strings, scripts and key pairs
// straight to the decoder, the script parser and the notify matcher, and compare the results field
// by field. The fixture tests start the platform with a headless console and use it through the
// UEFI protocols, as an image would. Keys there come from a script or from PlatformConsoleAddKeys
// and enter the buffer at safe points, so a test waits, stalls or checks an event before it reads.
// Times are taken from the platform clock, in units of 100 ns.
constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
constexpr UINT32 kCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;

// The parts of EFI_KEY_DATA that the decoder and script tables compare. The toggle state is left
// out, so a change to it goes unnoticed by these tables; the fixture tests check it.
struct EXPECTED_KEY {
  UINT16 ScanCode;
  CHAR16 Char;
  UINT32 Shift;
};

// Rows are decoded with Final false, so each must resolve without the escape timeout. For ESC [ 1
// ; 5 A the decoder collects the parameters 1 and 5, takes 5 - 1 = 4 as the control bit, maps the
// letter A to SCAN_UP and returns 6, the index of the A plus one.
TEST(TerminalKeys, SequencesTable) {
  struct Case {
    std::string Bytes;
    // Bytes the decoder must report as taken. It is less than the row's length where another key
    // follows: ESC x gives 1 of 2, and the x is left for the next call.
    size_t Used;
    EXPECTED_KEY Key;
  } Cases[] = {
    {"a", 1, {SCAN_NULL, u'a', kValid}},
    {"A", 1, {SCAN_NULL, u'A', kValid}},  // shifted characters come as the character alone
    {"\r", 1, {SCAN_NULL, CHAR_CARRIAGE_RETURN, kValid}},
    {"\x7f", 1, {SCAN_NULL, CHAR_BACKSPACE, kValid}},
    {"\t", 1, {SCAN_NULL, CHAR_TAB, kValid}},
    {"\x03", 1, {SCAN_NULL, u'c', kCtrl}},
    {"\x13", 1, {SCAN_NULL, u's', kCtrl}},
    {"\x1c", 1, {SCAN_NULL, u'\\', kCtrl}},
    {"\xc3\xa9", 2, {SCAN_NULL, u'\u00e9', kValid}},
    {"\xe2\x94\x80", 3, {SCAN_NULL, u'\u2500', kValid}},
    {"\x1b[A", 3, {SCAN_UP, 0, kValid}},
    {"\x1b[B", 3, {SCAN_DOWN, 0, kValid}},
    {"\x1b[C", 3, {SCAN_RIGHT, 0, kValid}},
    {"\x1b[D", 3, {SCAN_LEFT, 0, kValid}},
    {"\x1bOA", 3, {SCAN_UP, 0, kValid}},
    {"\x1b[H", 3, {SCAN_HOME, 0, kValid}},
    {"\x1b[1~", 4, {SCAN_HOME, 0, kValid}},
    {"\x1bOF", 3, {SCAN_END, 0, kValid}},
    {"\x1b[4~", 4, {SCAN_END, 0, kValid}},
    {"\x1b[2~", 4, {SCAN_INSERT, 0, kValid}},
    {"\x1b[3~", 4, {SCAN_DELETE, 0, kValid}},
    {"\x1b[5~", 4, {SCAN_PAGE_UP, 0, kValid}},
    {"\x1b[6~", 4, {SCAN_PAGE_DOWN, 0, kValid}},
    {"\x1bOP", 3, {SCAN_F1, 0, kValid}},
    {"\x1bOS", 3, {SCAN_F4, 0, kValid}},
    {"\x1b[11~", 5, {SCAN_F1, 0, kValid}},
    {"\x1b[[E", 4, {SCAN_F5, 0, kValid}},
    {"\x1b[15~", 5, {SCAN_F5, 0, kValid}},
    {"\x1b[21~", 5, {SCAN_F10, 0, kValid}},
    {"\x1b[23~", 5, {SCAN_F11, 0, kValid}},
    {"\x1b[24~", 5, {SCAN_F12, 0, kValid}},
    {"\x1b[1;5A", 6, {SCAN_UP, 0, kCtrl}},
    {"\x1b[3;2~", 6, {SCAN_DELETE, 0, kValid | EFI_LEFT_SHIFT_PRESSED}},
    {"\x1b[Z", 3, {SCAN_NULL, CHAR_TAB, kValid | EFI_LEFT_SHIFT_PRESSED}},
    {"\x1bx", 1, {SCAN_ESC, 0, kValid}},  // ESC, then x
    {"\x1b\x01", 1, {SCAN_ESC, 0, kValid}},
    {"\x1b[99~", 5, {SCAN_NULL, 0, 0}},  // a sequence that is no key
    {"\x1b[Aq", 3, {SCAN_UP, 0, kValid}},  // only the first key is taken
  };
  for (const Case &C : Cases) {
    // Left unset on purpose of the contract: the decoder first writes SCAN_NULL, character 0 and
    // shift state 0. That is why the row that is no key expects shift 0 and not kValid.
    EFI_KEY_DATA Key;
    size_t Used = TerminalDecodeKey(reinterpret_cast<const UINT8 *>(C.Bytes.data()), C.Bytes.size(), false, &Key);
    // Dropping the first byte keeps the raw ESC out of the failure message. A row must hold at
    // least one byte, as substr(1) throws on an empty string; a row of one byte gives an empty
    // message.
    EXPECT_EQ(Used, C.Used) << C.Bytes.substr(1);
    EXPECT_EQ(Key.Key.ScanCode, C.Key.ScanCode) << C.Bytes.substr(1);
    EXPECT_EQ(Key.Key.UnicodeChar, C.Key.Char) << C.Bytes.substr(1);
    EXPECT_EQ(Key.KeyState.KeyShiftState, C.Key.Shift) << C.Bytes.substr(1);
  }
}

// Each start is cut off at a different point: after ESC, after the bracket, inside the parameters,
// after the O, and inside a UTF-8 character. For E2 94 the lead byte calls for two more bytes and
// only one is there, so the answer is 0 until Final.
TEST(TerminalKeys, EscapeWaitsForTheRestOfASequence) {
  EFI_KEY_DATA Key;
  for (std::string Start : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xe2\x94"}) {
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Start.data());
    EXPECT_EQ(TerminalDecodeKey(Bytes, Start.size(), false, &Key), 0u) << Start.substr(1);
    // Once the time is up the ESC byte is the ESC key (the rest are keys of their own).
    EXPECT_EQ(TerminalDecodeKey(Bytes, Start.size(), true, &Key), 1u) << Start.substr(1);
    // With Final the unfinished UTF-8 start also gives up one byte, but as a stray byte that makes
    // no key, so the scan code stays SCAN_NULL.
    EXPECT_EQ(Key.Key.ScanCode, Start[0] == '\x1b' ? SCAN_ESC : SCAN_NULL);
  }
}

TEST(KeyScript, StepsTable) {
  std::vector<KEY_SCRIPT_STEP> Steps;
  std::string Error;
  // Names are accepted in either case, and a newline becomes a carriage return. The text {{}
  // stands for two keys, a left and a right brace. SHIFT-a gives the capital letter and the shift
  // bit as well, while a terminal sends the capital alone.
  ASSERT_TRUE(ParseKeyScript("ab\n{ESC}{f1}{F12}{UP}{PgDn}{Home}{CTRL-C}{ctrl-S}{SHIFT-a}{ALT-x}{CTRL-UP}"
                             "{SHIFT-TAB}{{}{WAIT 100ms}{WAIT 2s}{WAIT 250us}\xc3\xa9",
                             &Steps, &Error))
    << Error;
  struct Expected {
    bool Wait;
    // Length of a wait in 100 ns units: 100 ms is 1000000 and 2 s is 20000000. It is compared just
    // for steps marked as waits.
    UINT64 WaitIn100ns;
    EXPECTED_KEY Key;
  } Want[] = {
    {false, 0, {SCAN_NULL, u'a', kValid}},
    {false, 0, {SCAN_NULL, u'b', kValid}},
    {false, 0, {SCAN_NULL, CHAR_CARRIAGE_RETURN, kValid}},
    {false, 0, {SCAN_ESC, 0, kValid}},
    {false, 0, {SCAN_F1, 0, kValid}},
    {false, 0, {SCAN_F12, 0, kValid}},
    {false, 0, {SCAN_UP, 0, kValid}},
    {false, 0, {SCAN_PAGE_DOWN, 0, kValid}},
    {false, 0, {SCAN_HOME, 0, kValid}},
    {false, 0, {SCAN_NULL, u'c', kCtrl}},
    {false, 0, {SCAN_NULL, u's', kCtrl}},
    {false, 0, {SCAN_NULL, u'A', kValid | EFI_LEFT_SHIFT_PRESSED}},
    {false, 0, {SCAN_NULL, u'x', kValid | EFI_LEFT_ALT_PRESSED}},
    {false, 0, {SCAN_UP, 0, kCtrl}},
    {false, 0, {SCAN_NULL, CHAR_TAB, kValid | EFI_LEFT_SHIFT_PRESSED}},
    {false, 0, {SCAN_NULL, u'{', kValid}},
    {false, 0, {SCAN_NULL, u'}', kValid}},
    {true, 1000000, {}},
    {true, 20000000, {}},
    {true, 3, {}},
    {false, 0, {SCAN_NULL, u'\u00e9', kValid}},
  };
  // This must stop the test on a mismatch, because the loop below runs over Steps and would read
  // past the end of Want if the parser gave more steps.
  ASSERT_EQ(Steps.size(), sizeof(Want) / sizeof(Want[0]));
  for (size_t Index = 0; Index < Steps.size(); Index++) {
    EXPECT_EQ(Steps[Index].Wait, Want[Index].Wait) << Index;
    if (Want[Index].Wait) {
      EXPECT_EQ(Steps[Index].WaitIn100ns, Want[Index].WaitIn100ns) << Index;
      continue;
    }
    EXPECT_EQ(Steps[Index].Key.Key.ScanCode, Want[Index].Key.ScanCode) << Index;
    EXPECT_EQ(Steps[Index].Key.Key.UnicodeChar, Want[Index].Key.Char) << Index;
    EXPECT_EQ(Steps[Index].Key.KeyState.KeyShiftState, Want[Index].Key.Shift) << Index;
  }
}

TEST(KeyScript, FaultsNameTheirPlace) {
  struct Case {
    // A std::string with an explicit length, since two of the rows hold a NUL byte that would end
    // a C string early.
    std::string Text;
    // Text that must occur somewhere in the message. Lines and columns count from 1, and a fault
    // inside braces is placed at the opening brace: in "ab{WAIT 5 minutes}" that is column 3.
    const char *Where;
  } Cases[] = {
    {"ok\n{NOPE}", "line 2 column 1"},
    {std::string("a\0b", 3), "line 1 column 2: a NUL byte is no key"},
    {std::string("{CTRL-\0}", 8), "line 1 column 1"},
    {"{WAIT}", "line 1 column 1"},
    {"ab{WAIT 5 minutes}", "line 1 column 3"},
    {"{ESC", "line 1 column 1"},
    {"{x}", "line 1 column 1"},
    {"\xf0\x9f\x98\x80", "line 1 column 1"},  // beyond UCS-2
  };
  for (const Case &C : Cases) {
    std::vector<KEY_SCRIPT_STEP> Steps;
    std::string Error;
    EXPECT_FALSE(ParseKeyScript(C.Text, &Steps, &Error)) << C.Text;
    EXPECT_NE(Error.find(C.Where), std::string::npos) << Error;
    // Without a list to fill, the parser must still find the fault, so a script can be checked
    // without keeping its steps.
    EXPECT_FALSE(ParseKeyScript(C.Text, nullptr, &Error)) << C.Text;
  }
}

TEST(KeyNotify, MatchingTable) {
  // Shift has no default, so each row says whether the valid bit is set; that bit decides if the
  // shift state is compared at all. The character is compared exactly: a registered c matches
  // neither C nor the control character 0x03.
  auto Key = [](UINT16 Scan, CHAR16 Char, UINT32 Shift, UINT8 Toggle = 0) {
    return EFI_KEY_DATA{{Scan, Char}, {Shift, Toggle}};
  };
  struct Case {
    EFI_KEY_DATA Registered;
    EFI_KEY_DATA Pressed;
    bool Matches;
  } Cases[] = {
    {Key(0, u'c', 0x80000008), Key(0, u'c', 0x80000008), true},
    {Key(0, u'c', 0x80000004), Key(0, u'c', 0x80000008), false},
    {Key(0, u'c', 0), Key(0, u'c', 0x80000008), true},    // no valid bit: any shift state
    {Key(0, u'c', 0x80000008), Key(0, u'C', 0x80000008), false},
    {Key(0, 0x03, 0x80000008), Key(0, u'c', 0x80000008), false},
    {Key(SCAN_F1, 0, 0), Key(SCAN_F1, 0, kValid), true},
    {Key(SCAN_F1, 0, kValid), Key(SCAN_F1, 0, kValid | EFI_LEFT_ALT_PRESSED), false},
    {Key(0, u'a', 0, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE), Key(0, u'a', kValid, EFI_TOGGLE_STATE_VALID), false},
    {Key(0, u'a', 0, 0x04), Key(0, u'a', kValid, EFI_TOGGLE_STATE_VALID), true},  // toggle bits without valid bit
  };
  for (size_t Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); Index++) {
    EXPECT_EQ(KeyNotifyMatches(Cases[Index].Registered, Cases[Index].Pressed), Cases[Index].Matches) << Index;
  }
  // The plain protocol's key has no shift state, so Control must be folded into the character: c
  // (0x63) and C (0x43) both become 0x03. A digit has no such control character and stays as it
  // is.
  EXPECT_EQ(TextInputPlainKey(Key(0, u'c', kCtrl)).UnicodeChar, 0x03);
  EXPECT_EQ(TextInputPlainKey(Key(0, u'C', kCtrl)).UnicodeChar, 0x03);
  EXPECT_EQ(TextInputPlainKey(Key(0, u'c', EFI_LEFT_CONTROL_PRESSED)).UnicodeChar, u'c');  // no valid bit
  EXPECT_EQ(TextInputPlainKey(Key(0, u'1', kCtrl)).UnicodeChar, u'1');
  // Ctrl-\ Ctrl-] Ctrl-^ Ctrl-_ are the control characters 0x1C-0x1F, not the characters.
  for (CHAR16 Char : {u'\\', u']', u'^', u'_'}) {
    // For the backslash this is 0x5C - 0x40 = 0x1C. The cast makes a failure print the character
    // and not its number.
    EXPECT_EQ(TextInputPlainKey(Key(0, Char, kCtrl)).UnicodeChar, Char - 0x40) << char(Char);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count (its allocator is not the C library's); GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the process has allocated now.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // mallinfo2 counts in size_t, where the older mallinfo has int fields that overflow on large
  // heaps.
  const struct mallinfo2 Info = mallinfo2();
  return Info.uordblks + Info.hblkhd;  // large blocks are mapped on their own
#endif
}

// The platform with a headless console; each test types its own keys.
class HeadlessConsole : public ::testing::Test {
 protected:
  // Call this first in a test. The assertions here return from Start alone, not from the test that
  // called it, so after a failure the test body goes on, with pointers that may still be null.
  void Start(const std::string &Script, const std::string &Transcript = std::string()) {
    PlatformInit();
    PLATFORM_CONSOLE_CONFIG Config;
    Config.KeyScript = Script;
    Config.TranscriptPath = Transcript;
    std::string Error;
    ASSERT_EQ(PlatformConsoleInit(Config, &Error), EFI_SUCCESS) << Error;
    SystemTable = PlatformSystemTable();
    BootServices = SystemTable->BootServices;
    // The system table has a field for the plain input protocol but none for the extended one, so
    // that one is looked up on the console's handle.
    ASSERT_EQ(BootServices->HandleProtocol(SystemTable->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                           reinterpret_cast<VOID **>(&InEx)),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // Undone in the reverse order of Start: the console sits on the platform and goes first.
    // GoogleTest runs this after a failed assertion too.
    PlatformConsoleShutdown();
    PlatformShutdown();
  }
  // Waits on the extended protocol's event, then takes one key. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value; if the read fails, the caller gets a
  // key of zeros.
  EFI_KEY_DATA WaitAndRead() {
    UINTN Index;
    EXPECT_EQ(BootServices->WaitForEvent(1, &InEx->WaitForKeyEx, &Index), EFI_SUCCESS);
    EFI_KEY_DATA Key = {};
    EXPECT_EQ(InEx->ReadKeyStrokeEx(InEx, &Key), EFI_SUCCESS);
    return Key;
  }

  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  EFI_BOOT_SERVICES *BootServices = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = nullptr;
};

TEST_F(HeadlessConsole, InstalledAsTheSystemConsole) {
  Start("");
  EFI_HANDLE Handle = PlatformConsoleHandle();
  EXPECT_EQ(SystemTable->ConsoleInHandle, Handle);
  EXPECT_EQ(SystemTable->ConsoleOutHandle, Handle);
  EXPECT_EQ(SystemTable->StandardErrorHandle, Handle);
  VOID *Interface = nullptr;
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiSimpleTextInProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, SystemTable->ConIn);
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, SystemTable->ConOut);
  EXPECT_EQ(SystemTable->StdErr, SystemTable->ConOut);
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
  // A device path node begins with its type byte and then its subtype byte.
  EXPECT_EQ(static_cast<UINT8 *>(Interface)[0], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(static_cast<UINT8 *>(Interface)[1], 4);

  // The table's CRC covers the new fields.
  UINT32 Stored = SystemTable->Hdr.CRC32;
  // The checksum is defined over the header size with its own field as zero, so the field is
  // cleared for the calculation and then put back.
  SystemTable->Hdr.CRC32 = 0;
  UINT32 Computed = 0;
  BootServices->CalculateCrc32(SystemTable, SystemTable->Hdr.HeaderSize, &Computed);
  SystemTable->Hdr.CRC32 = Stored;
  EXPECT_EQ(Computed, Stored);

  EXPECT_EQ(SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, reinterpret_cast<EFI_INPUT_KEY *>(&Stored)),
            EFI_NOT_READY);
  EXPECT_TRUE(PlatformConsoleInputExhausted());
}

TEST_F(HeadlessConsole, ScriptKeysReadWithTheirScanCodesAndShiftStates) {
  // Seven keys for the six rows of Want: the last CTRL-C is left for the plain protocol to read
  // below.
  Start("a{UP}{F1}{CTRL-C}{SHIFT-TAB}{ESC}{CTRL-C}");
  struct {
    UINT16 Scan;
    CHAR16 Char;
    UINT32 Shift;
  } Want[] = {{SCAN_NULL, u'a', kValid},       {SCAN_UP, 0, kValid},
              {SCAN_F1, 0, kValid},            {SCAN_NULL, u'c', kCtrl},
              {SCAN_NULL, CHAR_TAB, kValid | EFI_LEFT_SHIFT_PRESSED}, {SCAN_ESC, 0, kValid}};
  for (const auto &W : Want) {
    EFI_KEY_DATA Key = WaitAndRead();
    EXPECT_EQ(Key.Key.ScanCode, W.Scan);
    EXPECT_EQ(Key.Key.UnicodeChar, W.Char);
    EXPECT_EQ(Key.KeyState.KeyShiftState, W.Shift);
    EXPECT_EQ(Key.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID);
  }
  // The plain protocol reads the same buffer and gives Ctrl-C as its control character.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = SystemTable->ConIn;
  UINTN Index;
  ASSERT_EQ(BootServices->WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 0x03);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  EXPECT_TRUE(PlatformConsoleInputExhausted());
}

TEST_F(HeadlessConsole, KeysComeOneAtATimeAsTheyAreRead) {
  Start("xy");
  EXPECT_EQ(BootServices->CheckEvent(InEx->WaitForKeyEx), EFI_SUCCESS);  // 'x' came at that safe point
  // Two more safe points while x is still unread. They must not bring y in, which the
  // EFI_NOT_READY below shows.
  BootServices->Stall(1000);
  BootServices->Stall(1000);
  EFI_KEY_DATA Key;
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'x');
  EXPECT_EQ(InEx->ReadKeyStrokeEx(InEx, &Key), EFI_NOT_READY);  // 'y' waits for the next safe point
  BootServices->Stall(1);
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'y');
}

TEST_F(HeadlessConsole, WaitStepsRunOnThePlatformClock) {
  Start("a{WAIT 2s}b{WAIT 1000000000s}c");
  // Takes the a first, so that the time measured next holds just the two-second wait.
  WaitAndRead();
  UINT64 Before = PlatformNowIn100ns();
  EFI_KEY_DATA Key = WaitAndRead();  // an idle wait: the clock jumps to the script's timer
  EXPECT_EQ(Key.Key.UnicodeChar, u'b');
  // Two seconds are 20000000 units; the upper limit allows 100 ms on top.
  EXPECT_GE(PlatformNowIn100ns() - Before, 20000000u);
  EXPECT_LT(PlatformNowIn100ns() - Before, 21000000u);
  // With nothing else due, the longest wait a script may have is one jump, not 10^11 ticks.
  Before = PlatformNowIn100ns();
  EXPECT_EQ(WaitAndRead().Key.UnicodeChar, u'c');
  // An exact match, as the clock must land on the timer itself: 10^9 s times 10^7 units is 10^16.
  // The ULL suffix keeps the product from overflowing an int.
  EXPECT_EQ(PlatformNowIn100ns() - Before, 1000000000ULL * 10000000);
}

// A script is read a step at a time: it costs about its own size, not a record per byte.
TEST_F(HeadlessConsole, ALongScriptCostsAboutItsText) {
  const std::string Script(1 << 20, 'k');
  // Taken after Script is built, so the test's own 1 MiB of text is not counted.
  const size_t Before = AllocatedBytes();
  Start(Script);
  // The text and a passing copy or two (freed memory may still count under the sanitizer),
  // not a record per byte (about 46 bytes a byte).
  EXPECT_LT(AllocatedBytes() - Before, 4 * Script.size());
  EXPECT_EQ(WaitAndRead().Key.UnicodeChar, u'k');
}

// What a notify function saw. A notify function gets the key and no context pointer, so the logs
// live at file scope, and a test that uses them must reset them first. OnBreak fills in all the
// fields; the other two functions only count.
struct NOTIFY_LOG {
  int Calls = 0;
  EFI_KEY_DATA Last = {};
  UINT64 When = 0;
};
NOTIFY_LOG mBreakLog;
NOTIFY_LOG mAnyCLog;
NOTIFY_LOG mRightCtrlLog;

EFI_STATUS EFIAPI OnBreak(EFI_KEY_DATA *Key) {
  mBreakLog.Calls++;
  mBreakLog.Last = *Key;
  mBreakLog.When = PlatformNowIn100ns();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OnAnyC(EFI_KEY_DATA *Key) {
  mAnyCLog.Calls++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OnRightCtrl(EFI_KEY_DATA *Key) {
  mRightCtrlLog.Calls++;
  return EFI_SUCCESS;
}

TEST_F(HeadlessConsole, KeyNotifyRunsWhileAnImageIsBusy) {
  mBreakLog = {};
  mAnyCLog = {};
  mRightCtrlLog = {};
  Start("{WAIT 50ms}{CTRL-C}");
  // Three registrations for one press. The script's CTRL-C reports the left Control key, so this
  // one matches; the right Control one must stay silent, and the one with shift state 0 matches in
  // any state.
  EFI_KEY_DATA LeftCtrlC = {{SCAN_NULL, u'c'}, {0x80000008, 0}};
  EFI_KEY_DATA RightCtrlC = {{SCAN_NULL, u'c'}, {0x80000004, 0}};
  EFI_KEY_DATA AnyC = {{SCAN_NULL, u'c'}, {0, 0}};
  VOID *BreakHandle = nullptr;
  VOID *AnyHandle = nullptr;
  VOID *RightHandle = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &LeftCtrlC, OnBreak, &BreakHandle), EFI_SUCCESS);
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &AnyC, OnAnyC, &AnyHandle), EFI_SUCCESS);
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &RightCtrlC, OnRightCtrl, &RightHandle), EFI_SUCCESS);
  VOID *Again = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &LeftCtrlC, OnBreak, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, BreakHandle);  // the same key and function: the same registration

  // Busy in Stall, never reading a key: the notify comes at a safe point after 50 ms.
  UINT64 Start = PlatformNowIn100ns();
  // The limit of 100 turns of 10 ms makes a notify that never comes fail the test after one second
  // of platform time instead of hanging it.
  for (int Turn = 0; Turn < 100 && mBreakLog.Calls == 0; Turn++) {
    BootServices->Stall(10000);
  }
  // One call, although the same key and function were registered twice.
  EXPECT_EQ(mBreakLog.Calls, 1);
  EXPECT_EQ(mBreakLog.Last.KeyState.KeyShiftState, 0x80000008u);
  EXPECT_GE(mBreakLog.When - Start, 500000u);
  // 50 ms is 500000 units, and the upper limit leaves two stalls of 10 ms for the safe point to
  // come round.
  EXPECT_LT(mBreakLog.When - Start, 700000u);
  EXPECT_EQ(mAnyCLog.Calls, 1);
  EXPECT_EQ(mRightCtrlLog.Calls, 0);
  // The key stays in the buffer for a reader.
  EFI_KEY_DATA Key;
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'c');

  // Busy in CheckEvent: the same, after unregistering one.
  ASSERT_EQ(InEx->UnregisterKeyNotify(InEx, AnyHandle), EFI_SUCCESS);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, AnyHandle), EFI_INVALID_PARAMETER);
  ASSERT_EQ(PlatformConsoleAddKeys("{CTRL-C}"), EFI_SUCCESS);
  EFI_EVENT Idle;
  ASSERT_EQ(BootServices->CreateEvent(0, 0, nullptr, nullptr, &Idle), EFI_SUCCESS);
  // The event is never signalled; CheckEvent is called just for the safe point it gives. The count
  // carries over from the first half, so the loop waits for it to leave 1.
  for (int Turn = 0; Turn < 10 && mBreakLog.Calls == 1; Turn++) {
    BootServices->CheckEvent(Idle);
  }
  BootServices->CloseEvent(Idle);
  EXPECT_EQ(mBreakLog.Calls, 2);
  EXPECT_EQ(mAnyCLog.Calls, 1);
}

TEST_F(HeadlessConsole, SetStateGivesTheToggleStateOfLaterKeys) {
  Start("");
  // Without the valid bit the state is refused. The key is added only after the accepted call,
  // since the toggle state is given to keys that come later.
  EFI_KEY_TOGGLE_STATE State = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(InEx->SetState(InEx, &State), EFI_UNSUPPORTED);
  State = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE;
  ASSERT_EQ(InEx->SetState(InEx, &State), EFI_SUCCESS);
  ASSERT_EQ(PlatformConsoleAddKeys("a"), EFI_SUCCESS);
  EXPECT_EQ(WaitAndRead().KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE);
  EXPECT_EQ(InEx->SetState(InEx, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HeadlessConsole, ScreenAndTranscript) {
  std::string Transcript = ::testing::TempDir() + "/console-transcript.txt";
  Start("", Transcript);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  Out->OutputString(Out, u"hello\r\nw\u00f6rld");
  Out->SetCursorPosition(Out, 0, 0);
  Out->OutputString(Out, u"J");
  // The screen and the transcript differ here: J replaces the h in its cell, but the transcript
  // keeps the order of output, so J comes last and the cursor move leaves no trace. The 13 bytes
  // cover both lines with their line ends, the ö counting as two.
  EXPECT_EQ(PlatformConsoleScreenText().substr(0, 13), "Jello\nw\xc3\xb6rld\n");
  EXPECT_EQ(PlatformConsoleTranscript(), "hello\nw\xc3\xb6rldJ");
  // The file is read while the console is still up, so the text must reach it without waiting for
  // the shutdown.
  FILE *File = fopen(Transcript.c_str(), "rb");
  ASSERT_NE(File, nullptr);
  char Buffer[64] = {};
  fread(Buffer, 1, sizeof(Buffer) - 1, File);
  fclose(File);
  EXPECT_STREQ(Buffer, "hello\nw\xc3\xb6rldJ");
}

// Runs without the fixture because its Start expects success. One Config is used throughout, and
// each fault is cleared before the next, so a refusal has a single cause. The later success also
// shows that refused attempts leave nothing behind that blocks a start.
TEST(HeadlessConsoleSetup, RefusesABadScriptOrMode) {
  PlatformInit();
  PLATFORM_CONSOLE_CONFIG Config;
  Config.KeyScript = "{BOGUS}";
  std::string Error;
  EXPECT_EQ(PlatformConsoleInit(Config, &Error), EFI_INVALID_PARAMETER);
  EXPECT_NE(Error.find("BOGUS"), std::string::npos);
  Config.KeyScript.clear();
  Config.KeyScriptPath = ::testing::TempDir();  // a folder
  EXPECT_EQ(PlatformConsoleInit(Config, &Error), EFI_INVALID_PARAMETER);
  EXPECT_NE(Error.find("cannot read the key script"), std::string::npos) << Error;
  Config.KeyScriptPath.clear();
  Config.Mode = 3;
  EXPECT_EQ(PlatformConsoleInit(Config, &Error), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(PlatformConsoleIsUp());
  Config.Mode = 1;
  ASSERT_EQ(PlatformConsoleInit(Config, &Error), EFI_SUCCESS);
  // The second start is refused and the running console is left alone: its mode is still 1.
  EXPECT_EQ(PlatformConsoleInit(Config, &Error), EFI_ALREADY_STARTED);
  EXPECT_EQ(PlatformSystemTable()->ConOut->Mode->Mode, 1);
  PlatformConsoleShutdown();
  // Checked before PlatformShutdown, while the system table is still there: closing the console
  // must take its pointer out of the table.
  EXPECT_EQ(PlatformSystemTable()->ConOut, nullptr);
  PlatformShutdown();
}

}  // namespace
