// The English collation: comparison, wildcard matching, case mapping, FAT names, and the
// installation of both revisions on one handle; the French collation: its case fold and its
// dictionary order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Collation.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Drives both collations through their protocol function tables, mostly with rows of inputs and
// expected results. The comparison, matching and mapping tests use the static interfaces directly
// and need no running platform. The two installation tests start the platform, look the interfaces
// up by handle and uninstall them before shutting it down.
EFI_UNICODE_COLLATION_PROTOCOL *Collation() { return PlatformUnicodeCollation2(); }

// StriColl returns a difference of character codes, so only its sign is compared: "abc" against
// "ab" gives 0x43 - 0 = 67, which becomes 1.
int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TEST(Collation, StriCollIgnoresCaseAndOrdersByUpperCase) {
  struct Case {
    const CHAR16 *S1;
    const CHAR16 *S2;
    int Expected;
  } Cases[] = {
    {u"Hello", u"hELLO", 0},  {u"", u"", 0},          {u"abc", u"abd", -1},
    {u"abc", u"ab", 1},       {u"ab", u"abc", -1},    {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
    {u"a_b", u"aZb", 1},      // '_' sorts after 'Z' once both sides are upper case
    {u"\u00f7", u"\u00d7", 1},  // the signs have no case
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Sign(Collation()->StriColl(Collation(), C.S1, C.S2)), C.Expected)
      << std::u16string(C.S1).size() << " vs " << std::u16string(C.S2).size();
  }
}

// "[a-]" takes the hyphen literally, because a range needs a character other than ']' after it.
// "[]x" fails because the first ']' closes an empty set. In the row with many stars, only the
// latest star is retried, so the search for the missing c ends quickly.
TEST(Collation, MetaiMatchTable) {
  struct Case {
    const CHAR16 *String;
    const CHAR16 *Pattern;
    bool Expected;
  } Cases[] = {
    {u"", u"", true},
    {u"", u"*", true},
    {u"", u"?", false},
    {u"readme.txt", u"*.TXT", true},
    {u"readme.txt", u"*.tx", false},
    {u"readme.txt", u"README.TXT", true},
    {u"readme.txt", u"r?adme.*", true},
    {u"readme.txt", u"r??me.*", false},
    {u"readme.txt", u"*e*e*", true},
    {u"readme.txt", u"**.t*t", true},
    {u"a", u"a*", true},
    {u"ab", u"a", false},
    {u"a", u"ab", false},
    {u"b1", u"[abc][0-9]", true},
    {u"B1", u"[abc][0-9]", true},
    {u"d1", u"[abc][0-9]", false},
    {u"q", u"[a-z]", true},
    {u"Q", u"[a-z]", true},
    {u"-", u"[a-]", true},
    {u"x", u"[abc", false},     // a set that is never closed matches nothing
    {u"x", u"[]x", false},
    {u"file.c", u"*.[ch]", true},
    {u"file.h", u"*.[ch]", true},
    {u"file.o", u"*.[ch]", false},
    {u"NUL", u"nul", true},
    {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Collation()->MetaiMatch(Collation(), C.String, C.Pattern) != 0, C.Expected)
      << "string #" << std::u16string(C.String).size() << " pattern length " << std::u16string(C.Pattern).size();
  }
}

TEST(Collation, StrLwrAndStrUprMapLatin1) {
  // The mappings write in place, so this must be a writable array. Sharp s (0xDF) lies just below
  // the lower-case range that starts at 0xE0, and 0x100 lies beyond Latin-1, so both stay
  // unchanged.
  CHAR16 Text[] = u"Hello W\u00f6rld \u00df \u00d7 \u0100";
  Collation()->StrUpr(Collation(), Text);
  EXPECT_EQ(std::u16string(Text), u"HELLO W\u00d6RLD \u00df \u00d7 \u0100");
  Collation()->StrLwr(Collation(), Text);
  EXPECT_EQ(std::u16string(Text), u"hello w\u00f6rld \u00df \u00d7 \u0100");
}

TEST(Collation, FatToStrStopsAtSizeOrNul) {
  CHAR16 Out[16];
  // The size cuts the name off before "TXT"; the padding spaces are kept.
  Collation()->FatToStr(Collation(), 8, "README  TXT", Out);
  EXPECT_EQ(std::u16string(Out), u"README  ");
  // The size exceeds the literal, but the NUL at index 2 ends the read before that matters.
  Collation()->FatToStr(Collation(), 11, "AB\0CD", Out);
  EXPECT_EQ(std::u16string(Out), u"AB");
  // Byte 0xE9 must widen as unsigned; sign extension would give 0xFFE9.
  Collation()->FatToStr(Collation(), 2, "\xe9Z", Out);
  EXPECT_EQ(std::u16string(Out), u"\u00e9Z");
}

TEST(Collation, StrToFatReplacesIllegalCharacters) {
  struct Case {
    const CHAR16 *String;
    UINTN FatSize;
    const char *Fat;
    bool Replaced;
  } Cases[] = {
    {u"readme", 8, "README", false},
    {u"read.me", 8, "README", false},
    {u"a b", 8, "AB", false},
    {u"a+b[c]", 8, "A_B_C_", true},
    {u"x*y?", 8, "X_Y_", true},
    {u"\u00e9t\u00e9", 8, "_T_", true},
    {u"$%'-_@~`!(){}^#&", 16, "$%'-_@~`!(){}^#&", false},
    {u"longfilename", 8, "LONGFILE", false},  // full: not terminated
  };
  for (const Case &C : Cases) {
    // One byte more than the largest FatSize of 16, so the byte after a full name can be
    // inspected.
    CHAR8 Fat[17];
    for (CHAR8 &Byte : Fat) {
      // The filler shows whether a terminator was written or the byte was left untouched.
      Byte = '#';
    }
    EXPECT_EQ(Collation()->StrToFat(Collation(), C.String, C.FatSize, Fat) != 0, C.Replaced) << C.Fat;
    EXPECT_EQ(std::string(Fat, std::string(C.Fat).size()), C.Fat);
    UINTN Length = std::string(C.Fat).size();
    // "README" leaves room in 8 bytes, so Fat[6] is NUL; "LONGFILE" fills them, so Fat[8] must
    // still hold the filler.
    EXPECT_EQ(Fat[Length], Length < C.FatSize ? '\0' : '#') << C.Fat;
  }
}

TEST(Collation, LanguagesPerRevision) {
  EXPECT_STREQ(PlatformUnicodeCollation2()->SupportedLanguages, "en");
  EXPECT_STREQ(PlatformUnicodeCollation()->SupportedLanguages, "eng");
}

TEST(Collation, BothRevisionsInstalledOnOneHandle) {
  PlatformInit();
  // A null handle asks the install call to create a new one, which then carries both protocols.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(PlatformInstallCollation(&Handle), EFI_SUCCESS);
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  VOID *Interface = nullptr;
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiUnicodeCollation2ProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, PlatformUnicodeCollation2());
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiUnicodeCollationProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, PlatformUnicodeCollation());
  EXPECT_EQ(PlatformUninstallCollation(Handle), EFI_SUCCESS);
  PlatformShutdown();
}

EFI_UNICODE_COLLATION_PROTOCOL *French() { return PlatformFrenchCollation2(); }

// A sorted word list is the strongest statement of an order: every pair is checked, so a
// comparison that is not a total order (or not symmetric) shows up as well.
TEST(FrenchCollation, OrdersAsAFrenchDictionary) {
  const std::vector<std::u16string> Words = {
    u"cote", u"C\u00F4te", u"cot\u00E9", u"c\u00F4t\u00E9", u"coeur", u"c\u0153ur", u"\u00E9l\u00E8ve", u"\u00C9LEVER",
    u"zoo", u"\u00C0 propos", u"Abricot", u"\u00E9t\u00E9", u"Etre", u"\u00EAtre",
  };
  const std::vector<std::u16string> Expected = {
    u"\u00C0 propos", u"Abricot", u"coeur", u"c\u0153ur", u"cote", u"C\u00F4te", u"cot\u00E9", u"c\u00F4t\u00E9",
    u"\u00E9l\u00E8ve", u"\u00C9LEVER", u"\u00E9t\u00E9", u"Etre", u"\u00EAtre", u"zoo",
  };
  std::vector<std::u16string> Order = Words;
  std::sort(Order.begin(), Order.end(), [](const std::u16string &A, const std::u16string &B) {
    return French()->StriColl(French(), A.c_str(), B.c_str()) < 0;
  });
  EXPECT_EQ(Order, Expected);
  for (size_t I = 0; I < Expected.size(); I++) {
    for (size_t J = 0; J < Expected.size(); J++) {
      const int Order = Sign(French()->StriColl(French(), Expected[I].c_str(), Expected[J].c_str()));
      EXPECT_EQ(Order, I < J ? -1 : (I > J ? 1 : 0)) << I << " vs " << J;
    }
  }
}

TEST(FrenchCollation, EqualOnlyOnceFolded) {
  struct Case {
    const CHAR16 *S1;
    const CHAR16 *S2;
    bool Equal;
  } Cases[] = {
    {u"\u00C9t\u00E9", u"\u00E9T\u00C9", true},
    {u"\u0152UVRE", u"\u0153uvre", true},                  // Latin Extended-A
    {u"\u03A3\u039F\u03A6\u0399\u0391", u"\u03C3\u03BF\u03C6\u03B9\u03B1", true},  // Greek
    {u"\u03C3", u"\u03C2", true},                          // final sigma
    {u"\u041C\u041E\u0421\u041A\u0412\u0410", u"\u043C\u043E\u0441\u043A\u0432\u0430", true},  // Cyrillic
    {u"\u0178", u"\u00FF", true},
    {u"ete", u"\u00E9t\u00E9", false},
    {u"oe", u"\u0153", false},
    {u"strasse", u"stra\u00DFe", false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(French()->StriColl(French(), C.S1, C.S2) == 0, C.Equal) << std::u16string(C.S1).size();
    EXPECT_EQ(French()->StriColl(French(), C.S2, C.S1) == 0, C.Equal) << std::u16string(C.S1).size();
  }
}

TEST(FrenchCollation, CaseMappingAndMatchingUseTheFold) {
  CHAR16 Text[] = u"\u00C9t\u00E9 \u0152uvre \u03A3\u03C2 \u0416 \u00FF \u017F \u00DF";
  // Upper-casing folds first, so final sigma becomes a capital sigma and long s becomes S. Sharp s
  // has no single upper-case partner in the runs and stays.
  French()->StrUpr(French(), Text);
  EXPECT_EQ(std::u16string(Text), u"\u00C9T\u00C9 \u0152UVRE \u03A3\u03A3 \u0416 \u0178 S \u00DF");
  // The round trip does not restore the special forms: final sigma comes back as ordinary sigma
  // and long s as s.
  French()->StrLwr(French(), Text);
  EXPECT_EQ(std::u16string(Text), u"\u00E9t\u00E9 \u0153uvre \u03C3\u03C3 \u0436 \u00FF s \u00DF");
  // Pattern and string are both upper-cased, so 0x436 meets 0x416 as 0x416.
  EXPECT_TRUE(French()->MetaiMatch(French(), u"\u0416\u0423\u041A.txt", u"\u0436*.TXT"));
  EXPECT_FALSE(Collation()->MetaiMatch(Collation(), u"\u0416\u0423\u041A.txt", u"\u0436*.TXT"))
    << "the English collation knows no Cyrillic case";
}

TEST(FrenchCollation, InstalledAsASecondCollation2Instance) {
  PlatformInit();
  EFI_HANDLE English = nullptr;
  // This local hides the French() accessor, so the test reaches the interface through the handle.
  EFI_HANDLE French = nullptr;
  // English must be installed first, because the handle order is checked below.
  ASSERT_EQ(PlatformInstallCollation(&English), EFI_SUCCESS);
  ASSERT_EQ(PlatformInstallFrenchCollation(&French), EFI_SUCCESS);
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(BootServices->LocateHandleBuffer(ByProtocol, &gEfiUnicodeCollation2ProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // Stops the test before Handles is indexed if the count is wrong.
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], English) << "handle order is installation order";
  EXPECT_EQ(Handles[1], French);
  // LocateHandleBuffer allocates the array from pool, and the caller has to free it.
  BootServices->FreePool(Handles);
  VOID *Interface = nullptr;
  // The French handle carries only the Unicode Collation 2 protocol, so asking for the older one
  // must fail.
  EXPECT_EQ(BootServices->HandleProtocol(French, &gEfiUnicodeCollationProtocolGuid, &Interface), EFI_UNSUPPORTED);
  ASSERT_EQ(BootServices->HandleProtocol(French, &gEfiUnicodeCollation2ProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_STREQ(static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface)->SupportedLanguages, "fr");
  EXPECT_EQ(PlatformUninstallFrenchCollation(French), EFI_SUCCESS);
  EXPECT_EQ(PlatformUninstallCollation(English), EFI_SUCCESS);
  PlatformShutdown();
}

}  // namespace
