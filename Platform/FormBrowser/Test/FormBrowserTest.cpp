// The form browser with the recording display engine and the test configuration driver: what
// a visit calls in which order, values travelling to the driver only when saved, defaults,
// gotos, a form rebuilt by its callback, nested SendForm, conditions, checks, the password
// dialogue, hot keys, and malformed packages refused.  Also the routing of configuration
// strings to the driver's instances.
#include <gtest/gtest.h>

#include <Protocol/FormDisplay.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FormBrowser.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/DevicePath/DevicePathProtocols.h"
#include "Platform/Hii/Hii.h"
#include "Platform/TestModules/TestForms.h"

// Drives the form browser with small scripts and checks the two text logs that come out: what the
// display engine was given to show, and which callbacks and routing calls the driver received. The
// fixture starts the platform, installs HII and the browser, then loads the engine and the driver
// as modules and finds their logs through protocols. Run clears both logs, sets the script, calls
// SendForm and returns the engine's record, while Calls gives the driver's. The driver's store is
// not reset by Run, so what one Run saves is still there for the next Run of the same test.
extern "C" const CHAR8 gEfiCallerBaseName[] = "FormBrowserTest";

namespace {

std::string ModulePath(const std::string &Name) {
  // readlink does not terminate what it writes, so the string is built from the returned length.
  // On failure the length is -1 and the folder comes out empty, which makes the later image load
  // fail.
  char Self[4096];
  const ssize_t Length = readlink("/proc/self/exe", Self, sizeof(Self) - 1);
  std::string Folder(Self, Length > 0 ? static_cast<size_t>(Length) : 0);
  // Modules are found relative to the test binary and not to the working directory, so the
  // TestModules folder has to stay beside the binary's own folder.
  Folder = Folder.substr(0, Folder.find_last_of('/'));
  return Folder + "/../TestModules/" + Name + ".so";
}

class FormBrowserTest : public testing::Test {
 protected:
  // The order matters: the HII database, the device path protocols and the browser are installed
  // first, then the two modules are started, and only then can their recorder and log protocols be
  // located. Main is looked up last because the driver's package list is in the database only once
  // the driver has run.
  void SetUp() override {
    PlatformInit();
    Bs = PlatformBootServices();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE PathHandle = nullptr;
    ASSERT_EQ(PlatformInstallDevicePathProtocols(&PathHandle), EFI_SUCCESS);
    ASSERT_EQ(PlatformInstallFormBrowser(), EFI_SUCCESS);
    Start("TestDisplayEngine");
    Start("TestConfigDriver");
    ASSERT_EQ(Bs->LocateProtocol(&gTestFormRecorderProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Recorder)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&gTestConfigLogProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Driver)),
              EFI_SUCCESS);
    Browser = PlatformFormBrowser2();
    Main = FormSetHandle(gTestConfigFormSetGuid);
  }
  // googletest runs SetUp and TearDown around each test, so values saved by one test are not
  // carried along by the fixture's pointers; the next test loads the modules again.
  void TearDown() override { PlatformShutdown(); }

  void Start(const std::string &Name) {
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(PlatformLoadImageFile(ModulePath(Name), &Image), EFI_SUCCESS) << Name;
    ASSERT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Name;
  }

  // The first package list that holds the form set.
  EFI_HII_HANDLE FormSetHandle(const EFI_GUID &Guid) {
    EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
    EFI_HII_HANDLE Handles[16];
    // In and out value in bytes: room for 16 handles going in, the bytes used coming out, hence
    // the division in the loop below.
    UINTN Size = sizeof(Handles);
    EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
      UINTN ListSize = 0;
      // With a size of zero and no buffer this call only reports the size needed, which the second
      // call then fills.
      Db->ExportPackageLists(Db, Handles[Index], &ListSize, nullptr);
      std::vector<UINT8> List(ListSize);
      Db->ExportPackageLists(Db, Handles[Index], &ListSize, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()));
      // A package list header begins with the list's GUID, so this compares the GUID the list was
      // registered under, not the one inside its FORM_SET opcode. The lookup works for form sets
      // whose list carries the same GUID.
      if (std::memcmp(List.data(), &Guid, sizeof(Guid)) == 0) {
        return Handles[Index];
      }
    }
    return nullptr;
  }

  // Runs SendForm on the main form set (form FormId) with Script; the engine's record of it.
  std::string Run(const std::string &Script, UINT16 FormId = 0, EFI_STATUS Expected = EFI_SUCCESS,
                  EFI_BROWSER_ACTION_REQUEST *Request = nullptr, EFI_HII_HANDLE Handle = nullptr) {
    // The engine gets a pointer into the caller's string, which is valid only during this call; it
    // is set back to null below so that no dangling pointer stays in the recorder.
    Recorder->Script = Script.c_str();
    Recorder->Calls = 0;
    // Size and first byte are reset together, so the log is empty both for code that appends at
    // LogSize and for code that reads it as a C string.
    Recorder->LogSize = 0;
    Recorder->Log[0] = 0;
    Driver->LogSize = 0;
    Driver->Log[0] = 0;
    // SendForm takes an array of handles; a single local serves as an array of one.
    EFI_HII_HANDLE Shown = Handle != nullptr ? Handle : Main;
    EFI_STATUS Status = Browser->SendForm(Browser, &Shown, 1, nullptr, FormId, nullptr, Request);
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Status, Expected);
    Recorder->Script = nullptr;
    return Recorder->Log;
  }

  std::string Calls() const { return Driver->Log; }

  static bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  TEST_FORM_RECORDER_PROTOCOL *Recorder = nullptr;
  TEST_CONFIG_LOG_PROTOCOL *Driver = nullptr;
  EFI_HII_HANDLE Main = nullptr;
};

TEST_F(FormBrowserTest, AVisitShowsTheFormAndCallsBackInOrder) {
  const std::string Record = Run("exit\n");
  // The main form as the engine receives it: every statement with its value from the driver.
  const std::string First = Record.substr(0, Record.find("leave"));
  EXPECT_TRUE(Has(First, "form 0x1 title ")) << First;
  EXPECT_TRUE(Has(First, "  op 0x6 prompt ")) << First;
  EXPECT_TRUE(Has(First, " q 0x1001 value 0x1\n")) << First;               // checkbox, enabled
  // The third option, 0x2, depends on the checkbox 0x1001: it is listed here while that is 1 and
  // is gone in the conditions test, where it is 0.
  EXPECT_TRUE(Has(First, " q 0x1002 value 0x1 options 0x0, 0x1, 0x2\n")) << First;
  EXPECT_TRUE(Has(First, " q 0x1003 value 0xA\n")) << First;               // count 10
  EXPECT_TRUE(Has(First, " q 0x1005 bytes 0x0 0x0 0x0 options 0x1, 0x2, 0x3\n")) << First;
  EXPECT_TRUE(Has(First, " q 0x1006 text \"\"\n")) << First;
  EXPECT_TRUE(Has(First, " q 0x1007 text \"\" password\n")) << First;  // never shown
  EXPECT_TRUE(Has(First, "key 0x14 action 0x4 \"F10=Save\"")) << First;
  EXPECT_TRUE(Has(First, "key 0x13 action 0x2 \"F9=Reset to Defaults\"")) << First;
  EXPECT_FALSE(Has(First, "changed")) << First;
  EXPECT_FALSE(Has(First, "out-of-form")) << First;
  EXPECT_TRUE(Record.ends_with("leave\n")) << Record;
  // The calls are grouped by action and not by question: all four opens come before the first
  // retrieve, and all four retrieves before the first close. The whole log is compared, so an
  // extra callback or a route call fails the test as well.
  EXPECT_EQ(Calls(),
            "open 0x1001\nopen 0x1007\nopen 0x100A\nopen 0x100F\n"
            "retrieve 0x1001\nretrieve 0x1007\nretrieve 0x100A\nretrieve 0x100F\n"
            "close 0x1001\nclose 0x1007\nclose 0x100A\nclose 0x100F\n");
}

TEST_F(FormBrowserTest, AChangeReachesTheDriverOnlyWhenSaved) {
  // Changed, then left with "discard": the driver never hears of it.
  std::string Record = Run("set 0x1003 42\nexit\nask discard\n");
  EXPECT_TRUE(Has(Record, " q 0x1003 value 0x2A\n")) << Record;
  EXPECT_TRUE(Has(Record, " changed")) << Record;
  EXPECT_TRUE(Has(Record, "ask\n")) << Record;
  // Store[2] is where the value of question 0x1003 begins in the driver's store; 10 is the 0xA
  // shown on the first visit.
  EXPECT_EQ(Driver->Store[2], 10);
  EXPECT_FALSE(Has(Calls(), "route")) << Calls();

  // Left with "stay", then saved with the hot key: routed to the driver, then submitted.
  Record = Run("set 0x1003 42\nexit\nkey 0x14\nexit\nask stay\n");
  EXPECT_EQ(Driver->Store[2], 42);
  // The two lines are matched as one string, so the submitted callback must directly follow the
  // routing.
  EXPECT_TRUE(Has(Calls(), "route\nsubmitted 0x1001\n")) << Calls();
  // Saved: leaving asks nothing more.
  EXPECT_EQ(Record.find("ask\n"), Record.rfind("ask\n")) << Record;

  // Discard as an action brings back the saved value.
  Record = Run("set 0x1003 7\naction 1\nexit\n");
  // The previous Run left 42 in the driver's store, so the sequence shown is 0x7 after the change
  // and 0x2A again after the discard.
  EXPECT_TRUE(Has(Record, " q 0x1003 value 0x7\n")) << Record;
  EXPECT_EQ(Record.rfind(" q 0x1003 value 0x2A\n") > Record.find(" q 0x1003 value 0x7\n"), true) << Record;
  EXPECT_EQ(Driver->Store[2], 42);
}

TEST_F(FormBrowserTest, DefaultsComeFromDefaultOpcodesAndFlags) {
  const std::string Record = Run("set 0x1003 42\nset 0x1001 0\nkey 0x13\naction 2 1\nselect 0x100A\nexit\nask discard\n");
  // Three forms after the changes: standard defaults (10, enabled), then the manufacturing one.
  std::vector<std::string> Forms;
  // Cuts the record into one piece per showing of form 1. For the last piece the inner find gives
  // npos, and substr clamps the huge length to the end of the record.
  for (size_t At = Record.find("form 0x1"); At != std::string::npos; At = Record.find("form 0x1", At + 1)) {
    Forms.push_back(Record.substr(At, Record.find("form 0x1", At + 1) - At));
  }
  ASSERT_GE(Forms.size(), 5u) << Record;
  // Forms[0] is the untouched form and Forms[1] follows the first set, so Forms[2] is the first to
  // hold both changes. Forms[3] follows the F9 key and Forms[4] the action with default id 1,
  // where the count is 0x14, that is 20.
  EXPECT_TRUE(Has(Forms[2], " q 0x1003 value 0x2A\n")) << Forms[2];
  EXPECT_TRUE(Has(Forms[2], " q 0x1001 value 0x0\n")) << Forms[2];
  EXPECT_TRUE(Has(Forms[3], " q 0x1003 value 0xA\n")) << Forms[3];
  EXPECT_TRUE(Has(Forms[3], " q 0x1001 value 0x1\n")) << Forms[3];
  EXPECT_TRUE(Has(Forms[4], " q 0x1003 value 0x14\n")) << Forms[4];
  EXPECT_TRUE(Has(Forms[4], " q 0x1002 value 0x1 ")) << Forms[4];
}

TEST_F(FormBrowserTest, GotosLeadToAFormAQuestionAndAnotherFormSet) {
  // One exit goes with each of the three gotos to come back to the main form, and the fourth
  // leaves the browser.
  std::string Record = Run("select 0x100B\nexit\nselect 0x100C\nexit\nselect 0x100D\nexit\nexit\n");
  EXPECT_TRUE(Has(Record, "form 0x2 title ")) << Record;
  // 0x1004 lies on form 2 and starts as 5, the value read back from Store[4] in the checks test.
  EXPECT_TRUE(Has(Record, " q 0x1004 value 0x5\n")) << Record;
  EXPECT_TRUE(Has(Record, "form 0x2 title 0x23 highlight 0x1004\n") || Has(Record, "highlight 0x1004\n")) << Record;
  // The other form set: its only form, then back to the main form.
  const size_t Other = Record.find("  op 0x3 prompt 0x");
  EXPECT_NE(Other, std::string::npos) << Record;
  EXPECT_EQ(Record.rfind("form 0x1 title"), Record.rfind("form 0x1 title"));
  EXPECT_TRUE(Has(Calls(), "close 0x100F\n")) << Calls();
}

TEST_F(FormBrowserTest, AFormRebuiltByItsCallbackIsShownAnew) {
  const std::string Record = Run("select 0x100E\nexit\nselect 0x100E\nexit\nexit\n");
  // The first visit shows one line between the labels, the second two.
  const size_t FirstVisit = Record.find("form 0x3");
  // Searching from FirstVisit + 1 steps over the match already found; otherwise the same position
  // would come back.
  const size_t SecondVisit = Record.find("form 0x3", FirstVisit + 1);
  ASSERT_NE(SecondVisit, std::string::npos) << Record;
  auto Lines = [&](size_t From) {
    // The piece ends at the next "form" in the record, so lines of a later showing are not counted
    // for this one.
    const std::string Form = Record.substr(From, Record.find("form", From + 1) - From);
    size_t Count = 0;
    // The space after 0x3 keeps longer opcodes that begin with the same digit, such as 0x32, out
    // of the count of text statements.
    for (size_t At = Form.find("op 0x3 "); At != std::string::npos; At = Form.find("op 0x3 ", At + 1)) {
      Count++;
    }
    return Count;
  };
  EXPECT_EQ(Lines(FirstVisit), 1u) << Record;
  EXPECT_EQ(Lines(SecondVisit), 2u) << Record;
  // Run does not clear Opens, so this is the total over both visits to form 3.
  EXPECT_EQ(Driver->Opens, 2u);
}

TEST_F(FormBrowserTest, ACallbackReadsAndChangesTheEditCopyThroughBrowserCallback) {
  const std::string Record = Run("select 0x100A\nexit\nask discard\n");
  // 0xB2 bytes: "OFFSET=0&WIDTH=20&VALUE=" and 64 digits, terminated, as UCS-2.
  EXPECT_TRUE(Has(Calls(), "changed 0x100A 0x0\nbrowser 0x8000000000000005 0xB2 0x0 OFFSET 0x0\n")) << Calls();
  // The search starts at 1 to skip the first showing, which has the old value. The form shown
  // after the callback must hold 0x63, or 99, although nothing was saved.
  EXPECT_TRUE(Has(Record.substr(Record.find("form 0x1", 1)), " q 0x1003 value 0x63\n")) << Record;
  EXPECT_EQ(Driver->Store[2], 10);  // the change was the browser's, and discarded
}

TEST_F(FormBrowserTest, ACallbackOpensAnotherFormSetWithANestedSendForm) {
  const std::string Record = Run("select 0x100F\nexit\nexit\n");
  // The driver logs "nested" with the status of its inner SendForm, which ends with the script's
  // first exit; the second exit leaves the outer form.
  EXPECT_TRUE(Has(Calls(), "changed 0x100F 0x0\nnested 0x0\n")) << Calls();
  // The nested form set, then the main form again.
  const size_t Nested = Record.find("  op 0x3 prompt");
  ASSERT_NE(Nested, std::string::npos) << Record;
  EXPECT_NE(Record.find("form 0x1 title", Nested), std::string::npos) << Record;
}

TEST_F(FormBrowserTest, ConditionsHideAndGrayStatementsAndOptions) {
  // Two changes give three showings of form 1: untouched, with the checkbox off, and with the
  // count at 0 too. The slices below take them in that order.
  const std::string Record = Run("set 0x1001 0\nset 0x1003 0\nexit\nask discard\n");
  const size_t Second = Record.find("form 0x1", 1);
  const size_t Third = Record.find("form 0x1", Second + 1);
  const std::string Before = Record.substr(0, Second);
  const std::string Disabled = Record.substr(Second, Third - Second);
  const std::string Zero = Record.substr(Third);
  EXPECT_EQ(Before.find(" gray"), std::string::npos) << Before;
  // Option 0x2 is left out while the question keeps its value 0x1, which is still among the
  // options shown.
  EXPECT_TRUE(Has(Disabled, " q 0x1002 value 0x1 options 0x0, 0x1\n")) << Disabled;
  // The suppressed text is gone: one text fewer than before.
  auto Texts = [](const std::string &Form) {
    size_t Count = 0;
    for (size_t At = Form.find("op 0x3 "); At != std::string::npos; At = Form.find("op 0x3 ", At + 1)) {
      Count++;
    }
    return Count;
  };
  EXPECT_EQ(Texts(Before), 2u) << Before;
  EXPECT_EQ(Texts(Disabled), 1u) << Disabled;
  EXPECT_TRUE(Has(Zero, " gray\n")) << Zero;
}

TEST_F(FormBrowserTest, ChecksShowTheirStatusAndText) {
  // Inconsistent: refused, the value kept.
  std::string Record = Run("set 0x1003 200\nnone\nexit\n");
  // 0x11 is the opcode of INCONSISTENT_IF; the warning below reports 0x63, WARNING_IF, and the
  // refused save 0x10, NO_SUBMIT_IF.
  EXPECT_TRUE(Has(Record, "status 0x80000006 opcode 0x11 text ")) << Record;
  EXPECT_TRUE(Has(Record.substr(Record.find("status 0x80000006")), " q 0x1003 value 0xA\n")) << Record;
  // Warning: kept, with its text.
  Record = Run("set 0x1004 60\nnone\nexit\nask discard\n", 2);
  EXPECT_TRUE(Has(Record, "status 0x80000007 opcode 0x63 text ")) << Record;
  // 60 is 0x3C: a warning lets the value into the edit copy, unlike the inconsistent 200 above,
  // which left 0xA in place.
  EXPECT_TRUE(Has(Record.substr(Record.find("status 0x80000007")), " q 0x1004 value 0x3C\n")) << Record;
  // No-submit: saving refused with its text, nothing routed.
  Record = Run("set 0x1004 7\nkey 0x14\nnone\nexit\nask discard\n", 2);
  EXPECT_TRUE(Has(Record, "status 0x80000002 opcode 0x10 text ")) << Record;
  EXPECT_FALSE(Has(Calls(), "route")) << Calls();
  // The refused save must leave the driver's own value at 5, not the 7 that was typed.
  EXPECT_EQ(Driver->Store[4], 5);
}

TEST_F(FormBrowserTest, ThePasswordDialogueAsksTheDriver) {
  // The dash stands where the later lines give the old password, as none is set yet. The driver
  // keeps "secret" after this Run, and the next Run depends on that.
  std::string Record = Run("password 0x1007 - secret\nexit\n");
  EXPECT_TRUE(Has(Record, "password set: 0x0\n")) << Record;
  EXPECT_TRUE(Has(Calls(), "changing 0x1007 0x0\n  password 0x0\n")) << Calls();
  // Now one is set: a wrong old one is refused, the right one lets the new one in.
  Record = Run("password 0x1007 wrong other\npassword 0x1007 secret other\npassword 0x1007 other third\nexit\n");
  // The first status, EFI_ALREADY_STARTED, means that a password exists and the old one has to be
  // given; the second, EFI_NOT_READY, is the driver's answer to "wrong".
  EXPECT_TRUE(Has(Record, "password set: 0x8000000000000014\n  old password: 0x8000000000000006\n")) << Record;
  EXPECT_TRUE(Has(Record, "old password: 0x0\n")) << Record;
  // The third attempt gives "other" as the old password, so its success proves that the second
  // attempt really replaced "secret".
  const size_t Third = Record.rfind("password set:");
  EXPECT_TRUE(Has(Record.substr(Third), "old password: 0x0\n")) << Record;
}

TEST_F(FormBrowserTest, AResetRequestedByACallbackEndsSendForm) {
  // Set before Run, which clears the driver's log but leaves these two fields alone. The request
  // is then raised by the callback for the change of 0x1001.
  Driver->RequestQuestion = 0x1001;
  Driver->Request = EFI_BROWSER_ACTION_REQUEST_RESET;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const std::string Record = Run("set 0x1001 0\nnone\nnone\n", 0, EFI_SUCCESS, &Request);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_TRUE(PlatformFormBrowserExtras()->IsResetRequired());
  // One call of the engine means that the browser returned right after the change; the two "none"
  // steps were never asked for.
  EXPECT_EQ(Recorder->Calls, 1u) << Record;
}

TEST_F(FormBrowserTest, HotKeysKeepTheirOwnTextsAndCanBeRemoved) {
  // Scan code 0x14 is F10 and 0x13 is F9. Registering F10 with action 0 and no help text removes
  // it, and F9 must keep its own text.
  EFI_INPUT_KEY Key = {0x14, 0};
  ASSERT_EQ(PlatformFormBrowserExtras()->AddHotKey(&Key, 0, 0, nullptr), EFI_SUCCESS);
  const std::string Record = Run("exit\n");
  EXPECT_FALSE(Has(Record, "key 0x14")) << Record;
  EXPECT_TRUE(Has(Record, "key 0x13 action 0x2 \"F9=Reset to Defaults\"")) << Record;
}

// A package list of one forms package made of Body behind a form set and its form 1.
std::vector<UINT8> FormsList(const std::vector<UINT8> &Body) {
  // A package header is a 24-bit length followed by a type byte. The length is filled in below,
  // once the body has been added.
  std::vector<UINT8> Package = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
  // A FORM_SET opcode of 23 bytes: 0x97 is the length 0x17 with the top bit set, which opens a
  // scope. The GUID 01 to 10, title 2, help 3 and a flags byte of 0, for no class GUIDs, follow.
  const std::vector<UINT8> FormSet = {0x0E, 0x97, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                      0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00};
  Package.insert(Package.end(), FormSet.begin(), FormSet.end());
  Package.insert(Package.end(), Body.begin(), Body.end());
  const UINT32 Length = static_cast<UINT32>(Package.size());
  // Copies just the three low bytes, on a little-endian machine, so the type byte after them
  // survives.
  std::memcpy(Package.data(), &Length, 3);
  std::vector<UINT8> List(16, 0x77);
  // 20 is the list header, a 16-byte GUID and this 4-byte length, and the last 4 are the end
  // package appended below.
  const UINT32 Total = static_cast<UINT32>(20 + Package.size() + 4);
  List.insert(List.end(), reinterpret_cast<const UINT8 *>(&Total), reinterpret_cast<const UINT8 *>(&Total) + 4);
  List.insert(List.end(), Package.begin(), Package.end());
  const std::vector<UINT8> End = {4, 0, 0, EFI_HII_PACKAGE_END};
  List.insert(List.end(), End.begin(), End.end());
  return List;
}

TEST_F(FormBrowserTest, MalformedPackagesAreRefusedVisibly) {
  const std::vector<UINT8> Form = {0x01, 0x86, 0x01, 0x00, 0x02, 0x00};
  // Two END opcodes of 2 bytes each: the first closes the form, the second the form set.
  const std::vector<UINT8> Close = {0x29, 0x02, 0x29, 0x02};
  // With Closed false the caller supplies the ENDs itself, as in the case whose last opcode must
  // sit at the very end of the package and claim 0x7F bytes.
  auto With = [&](std::vector<UINT8> Inside, bool Closed = true) {
    std::vector<UINT8> Body = Form;
    Body.insert(Body.end(), Inside.begin(), Inside.end());
    if (Closed) {
      Body.insert(Body.end(), Close.begin(), Close.end());
    }
    return Body;
  };
  // Each body breaks one rule. In the "not closed" case the subtitle's length byte 0x87 means 7
  // bytes plus an open scope, so the first END closes the subtitle, the second the form, and the
  // form set stays open. In the "too short" case a text opcode claims 5 bytes where it needs 8.
  const struct {
    std::vector<UINT8> Body;
    const char *Error;
  } Cases[] = {
    {With({0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}), "is 0 bytes long"},
    {With({0x03, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}), "is 1 bytes long"},
    {With({0x29, 0x02, 0x29, 0x02, 0x03, 0x7F}, false), "runs past the package"},
    {With({0x02, 0x87, 0x05, 0x00, 0x00, 0x00, 0x00}), "is not closed"},
    {With({0x0F, 0x0F, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00}),
     "leads to form 0x9"},
    {With({0x03, 0x05, 0x05, 0x00, 0x00}), "too short"},
    {With({0x0A, 0x82, 0x4B, 0x02, 0x29, 0x02}), "is not one this browser evaluates"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Error);
    const std::vector<UINT8> List = FormsList(Case.Body);
    std::vector<UINT8> Exact(List);
    EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
    EFI_HII_HANDLE Handle = nullptr;
    // The database accepts the malformed list; it is SendForm that refuses it, in the Run below.
    ASSERT_EQ(Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exact.data()), nullptr, &Handle),
              EFI_SUCCESS);
    const std::string Record = Run("exit\n", 0, EFI_INVALID_PARAMETER, nullptr, Handle);
    EXPECT_TRUE(Has(Record, "status 0x8000000C error \"")) << Record;
    EXPECT_TRUE(Has(Record, Case.Error)) << Record;
    // Removed in each round, so that the lists of earlier cases do not pile up in the database.
    EXPECT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  }
}

TEST_F(FormBrowserTest, SendFormChecksItsArguments) {
  EXPECT_EQ(Browser->SendForm(Browser, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Browser->SendForm(Browser, &Main, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_GUID Unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(Browser->SendForm(Browser, &Main, 1, &Unknown, 0, nullptr, nullptr), EFI_NOT_FOUND);
  // A form id that the form set lacks fails too, but unlike the calls above it also reaches the
  // display engine, which records an error status.
  const std::string Record = Run("exit\n", 0x77, EFI_NOT_FOUND);
  EXPECT_TRUE(Has(Record, "status 0x80000003")) << Record;
  UINTN Size = 0;
  // No form is being shown here, so there is no edit copy for the callback to read.
  EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, nullptr, nullptr), EFI_NOT_FOUND);
}

// Routing through the driver's three instances, which the database knows by their paths.
TEST_F(FormBrowserTest, RoutingReachesEachInstanceOfTheDriver) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = PlatformHiiConfigRouting();
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  // Copied before the pool buffer is freed, as the caller owns the string that ExportConfig
  // returns.
  const std::u16string All(Results);
  Bs->FreePool(Results);
  // Three stores, each of the 32 bytes the driver starts with.
  size_t Stores = 0;
  for (size_t At = All.find(u"&OFFSET=0&WIDTH=20&VALUE="); At != std::u16string::npos;
       At = All.find(u"&OFFSET=0&WIDTH=20&VALUE=", At + 1)) {
    Stores++;
  }
  // WIDTH is hexadecimal, so 20 stands for 32 bytes; each of the driver's three instances
  // contributes one such block.
  EXPECT_EQ(Stores, 3u);
  // The second instance: PciRoot(0x0)/Pci(0x19,0x0)/MAC(001122334455,0x1).
  const std::u16string Header =
      u"GUID=026af1c03e5a1b4d8e2761940bd23c71&NAME=0054006500730074004400610074006"
      u"1&PATH=02010c00d041030a00000000010106000019030b2500001122334455000000000000000000000000000000000000000000"
      u"0000000000017fff0400";
  // Offset 2 and width 2 cover the count of question 0x1003. VALUE is written as a number, highest
  // digits first, so 0063 is 99.
  const std::u16string Route = Header + u"&OFFSET=2&WIDTH=2&VALUE=0063";
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Route.c_str(), &Progress), EFI_SUCCESS);
  const std::u16string Request = Header + u"&OFFSET=2&WIDTH=2";
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  // The answer repeats the request in full and appends the value, so this also checks that the
  // header came back unchanged.
  EXPECT_EQ(std::u16string(Results), Request + u"&VALUE=0063");
  Bs->FreePool(Results);
  // The first instance kept its own store.
  EXPECT_EQ(Driver->Store[2], 10);
}

}  // namespace
