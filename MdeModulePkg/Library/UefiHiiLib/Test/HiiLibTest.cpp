// The HII library over the emulated platform's HII database: a generated string package
// registered and read back in the best language, the PlatformLang variable as untrusted
// input, language selection, and the HII services constructor.
#include <gtest/gtest.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <optional>
#include <string>

#include "HiiLibTestStrings.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Host/HostAssert.h"

// Exercises string registration, lookup and language choice through calls into the library, with a
// freshly initialised platform and one registered string package for each test. The fixture's
// setup binds the library's global service pointers before it registers the package, and the tests
// share the resulting handle. String lookups mostly go through a helper that copies the text and
// frees the library's buffer, so that leak counts stay exact. Caller errors are checked by
// capturing the library's assertions and comparing their text.
extern "C" const CHAR8 gEfiCallerBaseName[] = "HiiLibTest";

namespace {

constexpr EFI_GUID kListGuid = {0x2F6B0A31, 0x7D4C, 0x4E8A, {0xB1, 0x9E, 0x63, 0x0C, 0x5D, 0x24, 0x7A, 0x18}};
// UEFI refuses to rewrite an existing variable with different attributes, so the cases that
// overwrite PlatformLang in a loop need one fixed set.
constexpr UINT32 kLangAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS;
// A non-null value that points at no object: it may be passed on and compared, but not
// dereferenced.
const EFI_HANDLE kImage = reinterpret_cast<EFI_HANDLE>(0x1);

class HiiLibTest : public testing::Test {
 protected:
  // The order matters: the protocols must be installed before anything looks for them, and gBS
  // must be set before the HII constructor, which locates its protocols through it. Registration
  // comes last because it needs the database pointer that constructor fills in.
  void SetUp() override {
    PlatformInit();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    UefiBootServicesTableLibConstructor(kImage, St);
    UefiRuntimeServicesTableLibConstructor(kImage, St);
    UefiHiiServicesLibConstructor(kImage, St);
    Handle = HiiRegisterPackageList(&kListGuid, nullptr, HiiLibTestStrings, NULL_POINTER);
    ASSERT_NE(Handle, nullptr);
  }
  void TearDown() override { PlatformShutdown(); }

  // Ends the variable package arguments. It has a pointer type so that the callee, which reads
  // pointers until it meets null, gets a full-width one.
  static constexpr const void *NULL_POINTER = nullptr;

  // PlatformLang as raw bytes; nullopt deletes it.
  void SetPlatformLang(const std::optional<std::string> &Value) {
    // The status is not checked here: deleting a variable that does not exist fails, but leaves
    // the state the caller wanted.
    if (!Value) {
      gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kLangAttributes, 0, nullptr);
      return;
    }
    // The size is exactly the string's, with no terminator added: Tag("fr-FR") stores 6 bytes,
    // while a plain std::string("fr-FR") stores 5 and is unterminated. An ASSERT failure here
    // leaves only this helper, and the calling test goes on.
    ASSERT_EQ(gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kLangAttributes, Value->size(),
                               Value->data()),
              EFI_SUCCESS);
  }

  // Returns a marker text for a null result, so that a missing string and an empty one compare
  // differently. The library's buffer belongs to the caller and is freed once copied.
  std::u16string Fetch(EFI_STRING_ID Id, const CHAR8 *Language) {
    CHAR16 *String = HiiFetchString(Handle, Id, Language);
    if (String == nullptr) {
      return u"<null>";
    }
    std::u16string Text(String);
    FreeBuffer(String);
    return Text;
  }

  EFI_HII_HANDLE Handle = nullptr;
};

// A terminated value, as a firmware writes PlatformLang.
std::string Tag(const char *Text) { return std::string(Text) + '\0'; }

TEST_F(HiiLibTest, TheGeneratedPackageHasItsIdsAndLanguages) {
  // Id 1 is taken by the language name, so the first usable id is 2. Ids 4 to 0x0F form the gap
  // probed below.
  EXPECT_EQ(STR_GREETING, 2);
  EXPECT_EQ(STR_ENGLISH_ONLY, 3);
  EXPECT_EQ(STR_QUOTED, 0x10);
  EXPECT_EQ(STR_AFTER_GAP, 0x11);
  CHAR8 *Languages = HiiFetchSupportedLanguages(Handle);
  ASSERT_NE(Languages, nullptr);
  // The order is part of the contract: en-US comes first, which makes it the last resort when no
  // other language matches.
  EXPECT_STREQ(Languages, "en-US;fr-FR;de-DE");
  FreeBuffer(Languages);

  EXPECT_EQ(Fetch(1, "fr-FR"), u"Fran\u00E7ais") << "string 1 is the language's own name";
  EXPECT_EQ(Fetch(STR_QUOTED, "en-US"), u".TH test 0 \"A \\ test\"\r\nsecond part \u20AC");
  EXPECT_EQ(Fetch(STR_QUOTED, "de-DE"), u"Gr\u00F6\u00DFe");
  EXPECT_EQ(Fetch(STR_AFTER_GAP, "fr-FR"), u"Apr\u00E8s");
  // No fallback per string: the chosen language lacks it, and the package holds an empty string
  // there (no SKIP block, which some firmware refuses).
  EXPECT_EQ(Fetch(STR_ENGLISH_ONLY, "fr-FR"), u"");
  EXPECT_EQ(Fetch(STR_AFTER_GAP, "en-US"), u"");
  EXPECT_EQ(Fetch(0x0F, "en-US"), u"") << "an id in the gap";
  // Id 0x12 lies beyond the package, so the lookup gives null, where a hole inside the package
  // gives an empty string.
  EXPECT_EQ(Fetch(STR_AFTER_GAP + 1, "en-US"), u"<null>") << "past the last id";
}

// A level is consulted only when the one before it matches nothing. For "ja-JP" with PlatformLang
// "de-DE", neither "ja-JP" nor its shortened form "ja" is supported, so German is chosen; with
// "ko-KR" that level fails too and English is left.
TEST_F(HiiLibTest, FetchesInTheBestLanguageThroughThreeLevels) {
  struct CASE {
    const char *Requested;
    std::optional<std::string> PlatformLang;
    std::u16string Expected;
  };
  const CASE Cases[] = {
    {"fr-FR", Tag("de-DE"), u"Bonjour, %s.\r\n"},    // the requested language
    {"fr", Tag("de-DE"), u"Bonjour, %s.\r\n"},       // ... by prefix
    {"fr-CA", Tag("de-DE"), u"Bonjour, %s.\r\n"},    // ... shortened at its '-'
    {"ja-JP", Tag("de-DE"), u"Guten Tag, %s.\r\n"},  // PlatformLang
    {nullptr, Tag("de"), u"Guten Tag, %s.\r\n"},
    {"ja-JP", Tag("ko-KR"), u"Hello, %s.\r\n"},      // the list's first language
    {nullptr, std::nullopt, u"Hello, %s.\r\n"},
  };
  for (const CASE &Case : Cases) {
    // The variable outlives an iteration, so it is written or deleted for each case before the
    // fetch.
    SetPlatformLang(Case.PlatformLang);
    EXPECT_EQ(Fetch(STR_GREETING, Case.Requested), Case.Expected)
        << (Case.Requested ? Case.Requested : "(none)") << " / " << Case.PlatformLang.value_or("(none)");
  }
}

// Anyone can write PlatformLang: a value that is not a short terminated language tag is
// ignored, and the string comes in the list's first language.  Nothing is freed that was
// not allocated, and nothing is left behind.
TEST_F(HiiLibTest, PlatformLangIsTakenOnlyAsASaneTag) {
  struct CASE {
    const char *Name;
    std::optional<std::string> Value;
    std::u16string Expected;
  };
  // Some bad values would give French if they were accepted, which is how the English result
  // proves them ignored. The over-long one has 76 characters and would shorten to "fr-FR"; the
  // list would match at its first entry. "ja-JP" is well formed and simply matches nothing.
  const CASE Cases[] = {
    {"sane", Tag("fr-FR"), u"Bonjour, %s.\r\n"},
    {"missing", std::nullopt, u"Hello, %s.\r\n"},
    {"unterminated", std::string("fr-FR"), u"Hello, %s.\r\n"},
    {"over-long", Tag(("fr-FR-" + std::string(70, 'x')).c_str()), u"Hello, %s.\r\n"},
    {"unknown", Tag("ja-JP"), u"Hello, %s.\r\n"},
    {"list separator", Tag("fr-FR;de-DE"), u"Hello, %s.\r\n"},
  };
  for (const CASE &Case : Cases) {
    SetPlatformLang(Case.Value);
    // The baseline is taken after the variable is written, so storage used by that write is not
    // mistaken for a leak in the fetch.
    const UINTN Outstanding = PlatformOutstandingAllocations(nullptr).Allocations.size();
    const UINTN BadFrees = PlatformBadFrees().size();
    ScopedAssertCapture Capture;
    EXPECT_EQ(Fetch(STR_GREETING, nullptr), Case.Expected) << Case.Name;
    EXPECT_EQ(Capture.Count(), 0u) << Case.Name;
    EXPECT_EQ(PlatformBadFrees().size(), BadFrees) << Case.Name;
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Outstanding) << Case.Name;
  }
}

TEST_F(HiiLibTest, SelectBestLanguageMatchesRfc4646AndIso639Lists) {
  struct CASE {
    const char *Supported;
    BOOLEAN Iso639;
    const char *First;
    const char *Second;
    const char *Expected;
  };
  // The result is the supported code, not the candidate: "fr" gives "fr-FR". Shortening goes one
  // subtag at a time, so "en-GB-oed" tries "en-GB" before "en", which would have picked "en-US".
  // ISO 639 lists have no separator and are read in steps of three letters, so "engfr" ends in a
  // two-letter code.
  const CASE Cases[] = {
    {"en-US;fr-FR", FALSE, "fr", nullptr, "fr-FR"},
    {"en-US;fr-FR", FALSE, "en-GB", nullptr, "en-US"},
    {"en-US;fr-FR", FALSE, "de", nullptr, nullptr},
    {"en-US;en-GB", FALSE, "en-GB-oed", nullptr, "en-GB"},
    {"en-US;fr-FR", FALSE, "", "fr-FR", "fr-FR"},        // an empty candidate matches nothing
    {"en-US;fr-FR", FALSE, "de-DE", "fr-FR", "fr-FR"},   // the first candidate that matches at all
    {"en-US;fr-FR", FALSE, "fr-FR;en-US", nullptr, "fr-FR"},  // a candidate ends at ';'
    {";;fr-FR;", FALSE, "fr", nullptr, "fr-FR"},
    {"engfra", TRUE, "fra", nullptr, "fra"},
    {"engfra", TRUE, "fr", nullptr, "fra"},
    {"engfra", TRUE, "deu", nullptr, nullptr},
    {"engfr", TRUE, "fr", nullptr, "fr"},                // a short last code is read only to its end
  };
  for (const CASE &Case : Cases) {
    // A null pointer ends the candidates, unlike an empty string, which is passed over.
    CHAR8 *Best = Case.Second != nullptr
                      ? SelectBestLanguage(Case.Supported, Case.Iso639, Case.First, Case.Second, nullptr)
                      : SelectBestLanguage(Case.Supported, Case.Iso639, Case.First, nullptr);
    if (Case.Expected == nullptr) {
      EXPECT_EQ(Best, nullptr) << Case.Supported << " " << Case.First;
      continue;
    }
    ASSERT_NE(Best, nullptr) << Case.Supported << " " << Case.First;
    EXPECT_STREQ(Best, Case.Expected);
    FreeBuffer(Best);
  }
}

TEST_F(HiiLibTest, RegistersTheGivenPackagesAsOneList) {
  // A second built-in package: a GUID package of 21 bytes behind its length.
  alignas(4) const UINT8 GuidPackage[] = {25, 0, 0, 0, 21, 0, 0, EFI_HII_PACKAGE_TYPE_GUID,
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x77};
  // Uses the fixture's GUID with a different driver handle, while the fixture's own list stays
  // registered. A package array starts with a 4-byte length that counts itself: 25 is 4 plus the
  // 21-byte package, which is a 4-byte header, a 16-byte GUID and one data byte.
  EFI_HII_HANDLE Two = HiiRegisterPackageList(&kListGuid, kImage, HiiLibTestStrings, GuidPackage, NULL_POINTER);
  ASSERT_NE(Two, nullptr);
  UINTN Size = 0;
  // With a size of zero the export only reports the bytes needed, which then size the buffer for
  // the second call.
  ASSERT_EQ(gHiiDatabaseService->ExportPackageLists(gHiiDatabaseService, Two, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> List(Size);
  ASSERT_EQ(gHiiDatabaseService->ExportPackageLists(gHiiDatabaseService, Two, &Size,
                                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
            EFI_SUCCESS);
  UINT32 StringsSize;
  std::memcpy(&StringsSize, HiiLibTestStrings, sizeof(StringsSize));
  // The list header takes 20 bytes, a 16-byte GUID and a 4-byte length. Both arrays lose their
  // length prefix, and a 4-byte end package is appended, so the total is StringsSize + 41.
  ASSERT_EQ(Size, 20 + (StringsSize - 4) + (sizeof(GuidPackage) - 4) + 4);
  EXPECT_EQ(std::memcmp(List.data(), &kListGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(List.data() + 20, HiiLibTestStrings + 4, StringsSize - 4), 0);
  // The second package follows the first without padding, so its offset is the header plus the
  // first array less its prefix.
  EXPECT_EQ(std::memcmp(List.data() + 20 + StringsSize - 4, GuidPackage + 4, sizeof(GuidPackage) - 4), 0);
  EXPECT_EQ(std::vector<UINT8>(List.end() - 4, List.end()), (std::vector<UINT8>{4, 0, 0, EFI_HII_PACKAGE_END}));

  // Only empty packages: nothing is registered.
  alignas(4) const UINT8 Empty[] = {4, 0, 0, 0};
  EXPECT_EQ(HiiRegisterPackageList(&kListGuid, nullptr, Empty, Empty, NULL_POINTER), nullptr);
  EXPECT_EQ(HiiRegisterPackageList(&kListGuid, nullptr, NULL_POINTER), nullptr);
  // A zero size makes the call report the space needed without writing to Probe. Two handles'
  // worth means the fixture's list and Two, with nothing added by the empty registrations.
  Size = 0;
  EFI_HII_HANDLE Probe;
  gHiiDatabaseService->ListPackageLists(gHiiDatabaseService, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));

  ScopedAssertCapture Capture;
  EXPECT_EQ(HiiRegisterPackageList(nullptr, nullptr, HiiLibTestStrings, NULL_POINTER), nullptr);
  // Expressions are compared as text after macro expansion, so rewording a check in the library
  // also breaks this expectation.
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"PackageListGuid != ((void *) 0)"});
}

TEST_F(HiiLibTest, UnregisteredListsHaveNoStrings) {
  // Handle keeps its old non-null value. The lookups treat such a stale handle as an ordinary miss
  // and return null without asserting, unlike a null handle.
  HiiUnregisterPackageList(Handle);
  ScopedAssertCapture Capture;
  EXPECT_EQ(HiiFetchSupportedLanguages(Handle), nullptr);
  EXPECT_EQ(HiiFetchString(Handle, STR_GREETING, "en-US"), nullptr);
  EXPECT_EQ(Capture.Count(), 0u);

  HiiUnregisterPackageList(Handle);  // no longer there: a failed status check
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"!EFI_ERROR (Status)"});
}

TEST_F(HiiLibTest, CallerMistakesAreAssertions) {
  ScopedAssertCapture Capture;
  EXPECT_EQ(HiiFetchString(nullptr, STR_GREETING, nullptr), nullptr);
  EXPECT_EQ(HiiFetchString(Handle, 0, nullptr), nullptr);
  EXPECT_EQ(HiiFetchSupportedLanguages(nullptr), nullptr);
  HiiUnregisterPackageList(nullptr);
  EXPECT_EQ(SelectBestLanguage(nullptr, FALSE, "en", nullptr), nullptr);
  // One expression per call, in call order. With assertions captured, execution continues past
  // them, so the functions must also return null by themselves.
  EXPECT_EQ(Capture.Expressions(),
            (std::vector<std::string>{"HiiHandle != ((void *) 0)", "StringId != 0", "HiiHandle != ((void *) 0)",
                                      "HiiHandle != ((void *) 0)", "SupportedLanguages != ((void *) 0)"}));
}

TEST_F(HiiLibTest, TheConstructorLocatesTheServices) {
  EXPECT_EQ(gHiiDatabaseService, PlatformHiiDatabase());
  EXPECT_EQ(gHiiStringService, PlatformHiiString());
  EXPECT_EQ(gHiiConfigRoutingService, PlatformHiiConfigRouting());
  // Font and image services are optional: the constructor leaves their pointers null when they
  // cannot be located, and does not assert.
  EXPECT_EQ(gHiiFontService, nullptr);
  EXPECT_EQ(gHiiImageService, nullptr);

  // Without configuration routing (firmware without forms) the image starts; the pointer stays NULL.
  PlatformInit();
  // Receives the handle that carries the HII protocols, which is needed to remove just one of
  // them.
  EFI_HANDLE HiiHandle = nullptr;
  ASSERT_EQ(PlatformInstallHii(&HiiHandle), EFI_SUCCESS);
  ASSERT_EQ(PlatformBootServices()->UninstallProtocolInterface(HiiHandle, &gEfiHiiConfigRoutingProtocolGuid,
                                                               PlatformHiiConfigRouting()),
            EFI_SUCCESS);
  // The platform was initialised again, so gBS is bound to the new system table before the
  // constructor locates anything through it.
  UefiBootServicesTableLibConstructor(kImage, PlatformSystemTable());
  ScopedAssertCapture Capture;
  UefiHiiServicesLibConstructor(kImage, PlatformSystemTable());
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{});
  // Setup had left this pointer non-null, so null here shows that a failed lookup overwrites the
  // old value instead of keeping it.
  EXPECT_EQ(gHiiConfigRoutingService, nullptr);
  EXPECT_EQ(gHiiStringService, PlatformHiiString());
}

}  // namespace
