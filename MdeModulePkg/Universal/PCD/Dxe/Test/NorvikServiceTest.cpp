// Norvik's four protocols over the databases of Platform/Pcd/Test/Everything.pcd: the values
// of every datum type through both protocol forms, sets and their size rules, callbacks, HII
// tokens against the variable store, SKUs, the token walk, token spaces and information.
#include <Library/PoolBuffer.h>
#include <Protocol/VariableLock.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "NorvikFixture.h"
#include "Platform/Core/Variable.h"

namespace {

// Everything.pcd's tokens by number.
enum : UINTN {
  // The numbers must follow the token order of Everything.pcd: the PEI tokens are 1 to 4 and the
  // DXE ones go on from kU8 = 5 to kLocked = 16. 17 to 22 have no names here; they are reached by
  // space and ex number, except kTotal, the last.
  kPeiU8 = 1, kPeiU32, kPeiHii, kPeiEx,
  kU8, kU16, kU32, kU64, kBool, kBuffer, kString, kZero, kHii32, kHii8, kHiiName, kLocked,
  kTotal = 22,
};

// Adds to the fixture a start over one known source and a direct look at variables, so that a test
// can compare what a token reads with what the variable holds.
class NorvikServices : public NorvikTest {
 protected:
  // Starts Norvik over Everything.pcd; Edit may change the source first.
  void StartEverything(const std::function<void(std::string *)> &Edit = nullptr) {
    // The source is edited as a string and Generate writes it to the scratch folder, so a test's
    // Edit does not reach Everything.pcd itself or another test.
    std::ifstream In(EVERYTHING_PCD);
    std::string Source((std::istreambuf_iterator<char>(In)), {});
    if (Edit) {
      Edit(&Source);
    }
    ASSERT_EQ(Start(Generate(Source)), EFI_SUCCESS) << Serial();
  }

  // Reads a variable of kSetupGuid through the runtime services. An empty result stands for any
  // error, which includes a variable of more than 256 bytes.
  std::vector<UINT8> Variable(const CHAR16 *Name, UINT32 *Attributes = nullptr) {
    UINT8 Buffer[256];
    UINTN Size = sizeof(Buffer);
    if (EFI_ERROR(Rt->GetVariable(Name, &kSetupGuid, Attributes, &Size, Buffer))) {
      return {};
    }
    return std::vector<UINT8>(Buffer, Buffer + Size);
  }
};

// Every datum type by number and, for the ex tokens, through both protocols by space.
TEST_F(NorvikServices, ValuesOfEveryTypeThroughBothProtocols) {
  StartEverything();
  EXPECT_EQ(Pcd->Get8(kPeiU8), 0x11);
  EXPECT_EQ(Pcd->Get32(kPeiU32), 0x12345678u);
  EXPECT_EQ(Pcd->Get8(kU8), 0x21);
  EXPECT_EQ(Pcd->Get16(kU16), 0x2122);
  EXPECT_EQ(Pcd->Get32(kU32), 0x21222324u);
  EXPECT_EQ(Pcd->Get64(kU64), 0x2122232425262728ull);
  EXPECT_TRUE(Pcd->GetBool(kBool));
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(kBuffer), "\1\2\3\4", 4), 0);
  EXPECT_EQ(Pcd->GetSize(kBuffer), 4u);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Pcd->GetPtr(kString))), u"Norvik");
  // The size counts bytes and the terminator: six characters and the null, 7 * 2 = 14.
  EXPECT_EQ(Pcd->GetSize(kString), 14u);
  EXPECT_EQ(Pcd->Get32(kZero), 0u);
  EXPECT_EQ(Pcd->GetSize(kTotal), 1u) << "the last token has a size too";
  EXPECT_FALSE(Pcd->GetBool(kTotal));

  // Size is both the expected size and the choice of getter below; Value is held as 64 bits so
  // that one field serves all widths.
  struct EX_CASE {
    const EFI_GUID *Space;
    UINTN Token;
    UINT64 Value;
    UINTN Size;
  };
  const EX_CASE kExTokens[] = {
    {&kSpaceA, 0x100, 0xA0, 4}, {&kSpaceA, 0x200, 0xB0, 4}, {&kSpaceB, 0x10, 0xB1, 2},
    {&kSpaceB, 0x12, 0xB2, 1}, {&kSpaceB, 0x13, 0xB3, 8}, {&kSpaceB, 0x14, 0, 1},
  };
  for (const EX_CASE &Ex : kExTokens) {
    SCOPED_TRACE(Ex.Token);
    EXPECT_EQ(Pcd->GetSizeEx(Ex.Space, Ex.Token), Ex.Size);
    EXPECT_EQ(PiPcd->GetSize(Ex.Space, Ex.Token), Ex.Size);
    // The getter has to match the token's width, so Size picks it: 2 leads to Get16Ex, and 8 falls
    // through to Get64Ex. The conditional widens each result to UINT64 for the comparison.
    const UINT64 ByDynamic = Ex.Size == 1 ? Pcd->Get8Ex(Ex.Space, Ex.Token)
                             : Ex.Size == 2 ? Pcd->Get16Ex(Ex.Space, Ex.Token)
                             : Ex.Size == 4 ? Pcd->Get32Ex(Ex.Space, Ex.Token)
                                            : Pcd->Get64Ex(Ex.Space, Ex.Token);
    const UINT64 ByPi = Ex.Size == 1 ? PiPcd->Get8(Ex.Space, Ex.Token)
                        : Ex.Size == 2 ? PiPcd->Get16(Ex.Space, Ex.Token)
                        : Ex.Size == 4 ? PiPcd->Get32(Ex.Space, Ex.Token)
                                       : PiPcd->Get64(Ex.Space, Ex.Token);
    EXPECT_EQ(ByDynamic, Ex.Value);
    EXPECT_EQ(ByPi, Ex.Value);
  }
  // The loop read this one-byte token as a UINT8; here it is the same token as a boolean, set
  // through one protocol and read through the other.
  EXPECT_FALSE(PiPcd->GetBool(&kSpaceB, 0x14));
  EXPECT_EQ(PiPcd->SetBool(&kSpaceB, 0x14, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Pcd->GetBoolEx(&kSpaceB, 0x14));
  EXPECT_EQ(std::memcmp(PiPcd->GetPtr(&kSpaceB, 0x11), "\x09\x09", 2), 0);
  // The addresses are compared, not the bytes: both protocols must hand out the same storage for a
  // token.
  EXPECT_EQ(Pcd->GetPtrEx(&kSpaceB, 0x11), PiPcd->GetPtr(&kSpaceB, 0x11));

  // Sets through each form, read back through the other.
  EXPECT_EQ(Pcd->Set8(kU8, 0x81), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16(kU16, 0x8182), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set64(kU64, 0x8182838485868788ull), EFI_SUCCESS);
  EXPECT_EQ(Pcd->SetBool(kBool, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(kZero, 7), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get8(kU8), 0x81);
  EXPECT_EQ(Pcd->Get16(kU16), 0x8182);
  EXPECT_EQ(Pcd->Get64(kU64), 0x8182838485868788ull);
  EXPECT_FALSE(Pcd->GetBool(kBool));
  EXPECT_EQ(Pcd->Get32(kZero), 7u);
  EXPECT_EQ(PiPcd->Set32(&kSpaceA, 0x100, 0xA1), EFI_SUCCESS);
  // kPeiEx and 0x100 of space A are one token, so a set by ex number shows under the token number,
  // and in the PEI part of the numbering as well.
  EXPECT_EQ(Pcd->Get32(kPeiEx), 0xA1u);
  EXPECT_EQ(Pcd->Set8Ex(&kSpaceB, 0x12, 0xC2), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16Ex(&kSpaceB, 0x10, 0xC1), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set64Ex(&kSpaceB, 0x13, 0xC3), EFI_SUCCESS);
  EXPECT_EQ(PiPcd->Get8(&kSpaceB, 0x12), 0xC2);
  EXPECT_EQ(PiPcd->Get16(&kSpaceB, 0x10), 0xC1);
  EXPECT_EQ(PiPcd->Get64(&kSpaceB, 0x13), 0xC3u);
  // The token held two bytes; a set of three within its maximum also changes the size that
  // GetSizeEx reports.
  UINTN Size = 3;
  EXPECT_EQ(PiPcd->SetPtr(&kSpaceB, 0x11, &Size, const_cast<char *>("xyz")), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetSizeEx(&kSpaceB, 0x11), 3u);
}

TEST_F(NorvikServices, SetsOfTheWrongSizeAreRefusedBeforeAnyCallback) {
  StartEverything();
  // A callback is a plain function pointer, so the lambda can capture nothing and counts in a
  // static. The static outlives the test body, hence the reset when the test is run again in one
  // process.
  static int Calls;
  Calls = 0;
  const PCD_PROTOCOL_CALLBACK Count = [](const EFI_GUID *, UINTN, VOID *, UINTN) { Calls++; };
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, kU32, Count), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, kBuffer, Count), EFI_SUCCESS);
  // kU32 takes exactly four bytes: a narrower set is not widened and a wider one is not cut, and
  // the old value stays.
  EXPECT_EQ(Pcd->Set16(kU32, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set64(kU32, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Get32(kU32), 0x21222324u);
  UINT8 Bytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 20 is over the buffer's maximum of 16. SetPtr writes that maximum back to Size, which is why
  // Size is set anew before each later call.
  UINTN Size = 20;
  EXPECT_EQ(Pcd->SetPtr(kBuffer, &Size, Bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 16u) << "the maximum, so that the caller may retry";
  EXPECT_EQ(Calls, 0);
  // 10 is more than the current size of 4 but within the maximum of 16; the maximum is the limit,
  // and the current size follows the set.
  Size = 10;
  EXPECT_EQ(Pcd->SetPtr(kBuffer, &Size, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetSize(kBuffer), 10u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(kBuffer), Bytes, 10), 0);
  // Counts over both tokens: the three refused sets added nothing and this accepted one added one.
  EXPECT_EQ(Calls, 1);
  // A string token keeps its text within its maximum.
  Size = 40;
  // The text's maximum is 32 bytes, that is 16 characters with the terminator. Bytes holds only
  // 20, so the refusal must come from the size alone, before the data is read.
  EXPECT_EQ(Pcd->SetPtr(kString, &Size, Bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 32u);
  Size = sizeof(u"Vik");
  EXPECT_EQ(Pcd->SetPtr(kString, &Size, const_cast<char16_t *>(u"Vik")), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Pcd->GetPtr(kString))), u"Vik");
}

// A callback is told of the new value before it is stored (it reads the old one through the
// services), once however often it registered, by space and ex number for an ex token.
TEST_F(NorvikServices, CallbacksRunBeforeTheSetAndMayUseTheServices) {
  StartEverything();
  // What one callback saw. Guid is kept as the pointer passed in and is only tested for null
  // afterwards, so the GUID behind it need not outlive the call.
  struct SEEN {
    const EFI_GUID *Guid;
    UINTN Token;
    UINT32 New;
    UINT32 Old;
  };
  // Statics again, because Watch may not capture; both are set anew here, since Services would
  // otherwise still point at the protocol of an earlier run.
  static std::vector<SEEN> Seen;
  static DYNAMIC_PCD_PROTOCOL *Services;
  Seen.clear();
  Services = Pcd;
  const PCD_PROTOCOL_CALLBACK Watch = [](const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
    UINT32 New = 0;
    std::memcpy(&New, Data, Size < 4 ? Size : 4);
    // A null Guid means that Token is a token number; otherwise it is an ex number in that space.
    // Reading with the wrong form would look up another token or none.
    const UINT32 Old = Guid == nullptr ? Services->Get32(Token) : Services->Get32Ex(Guid, Token);
    // kU8 has no callback of its own, so this nested set does not call Watch again. It leaves a
    // trace to check: 0x21 plus one for each of the two calls gives 0x23.
    Services->Set8(kU8, UINT8(Services->Get8(kU8) + 1));  // a set from inside a callback
    Seen.push_back({Guid, Token, New, Old});
  };
  const PCD_PROTOCOL_CALLBACK Other = [](const EFI_GUID *, UINTN, VOID *, UINTN) {};
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kU32, Watch), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kU32, Watch), EFI_SUCCESS);
  EXPECT_EQ(PiPcd->CallbackOnSet(&kSpaceA, 0x200, Watch), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(kU32, 0x51), EFI_SUCCESS);
  EXPECT_EQ(PiPcd->Set32(&kSpaceA, 0x200, 0x52), EFI_SUCCESS);
  // One entry for kU32 in spite of its two registrations, and one for the ex token.
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_TRUE(Seen[0].Guid == nullptr && Seen[0].Token == kU32 && Seen[0].New == 0x51 && Seen[0].Old == 0x21222324);
  EXPECT_TRUE(Seen[1].Guid != nullptr && Seen[1].Token == 0x200 && Seen[1].New == 0x52 && Seen[1].Old == 0xB0);
  EXPECT_EQ(Pcd->Get8(kU8), 0x23);
  EXPECT_EQ(Pcd->Get32(kU32), 0x51u);

  EXPECT_EQ(Pcd->CancelCallback(nullptr, kU32, Other), EFI_INVALID_PARAMETER) << "never registered";
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kU32, Watch), EFI_SUCCESS);
  // The second cancel finds nothing, so the repeated registration above had left a single entry to
  // remove.
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kU32, Watch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set32(kU32, 0x53), EFI_SUCCESS);
  EXPECT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kU32, nullptr), EFI_INVALID_PARAMETER);

  // Tokens that do not exist: no list is touched.
  struct MISSING {
    const EFI_GUID *Guid;
    UINTN Token;
  };
  // Number 0, one past the last token (23), an ex number the space lacks, and a GUID that is no
  // token space. Other is a valid callback, so the result can only be due to the token.
  const MISSING kMissing[] = {{nullptr, 0}, {nullptr, kTotal + 1}, {&kSpaceA, 0x999}, {&kSetupGuid, 0x10}};
  for (const MISSING &Each : kMissing) {
    EXPECT_EQ(Pcd->CallbackOnSet(Each.Guid, Each.Token, Other), EFI_NOT_FOUND) << Each.Token;
    EXPECT_EQ(Pcd->CancelCallback(Each.Guid, Each.Token, Other), EFI_NOT_FOUND) << Each.Token;
  }
}

TEST_F(NorvikServices, UnmappedExTokensAreReportedAndNothingIsRead) {
  StartEverything();
  EXPECT_EQ(Pcd->Set32Ex(&kSpaceA, 0x999, 1), EFI_NOT_FOUND);
  EXPECT_EQ(PiPcd->Set8(&kSpaceB, 0x100, 1), EFI_NOT_FOUND) << "0x100 is space A's";
  UINTN Size = 1;
  EXPECT_EQ(Pcd->SetPtrEx(&kSetupGuid, 1, &Size, &Size), EFI_NOT_FOUND);
  // The getters return no status, so a missing token shows as 0, a null pointer or size 0, and the
  // reason is found in the serial output alone.
  EXPECT_EQ(Pcd->Get32Ex(&kSpaceA, 0x999), 0u);
  EXPECT_EQ(PiPcd->GetPtr(&kSpaceB, 0x999), nullptr);
  EXPECT_EQ(PiPcd->GetSize(&kSpaceB, 0x999), 0u);
  EXPECT_NE(Serial().find("Norvik - no token 0x999 in space 5A000000-0000-4000-8000-00000000000A"), std::string::npos)
    << Serial();
}

TEST_F(NorvikServices, TokenWalkCoversTheLocalTokensOfBothDatabases) {
  StartEverything();
  std::vector<UINTN> Walked;
  UINTN Token = 0;
  EFI_STATUS Status;
  // 0 asks for the first token and each call replaces Token by the next. At the end the call fails
  // and sets Token back to 0, so the same variable could start a new walk.
  while ((Status = Pcd->GetNextToken(nullptr, &Token)) == EFI_SUCCESS) {
    Walked.push_back(Token);
  }
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Token, 0u);
  // 4 is missing because kPeiEx is an ex token, and the walk stops at 16 because the rest are ex
  // tokens too.
  const std::vector<UINTN> kLocal = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(Walked, kLocal);
  // Unlike the end of a walk, a refused start leaves Token as the caller set it.
  Token = kPeiEx;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND) << "an ex token is no start";
  EXPECT_EQ(Token, kPeiEx);

  // Each space's ex tokens, the PEI ones first.
  const auto Walk = [&](const EFI_GUID *Space) {
    // Collects one space's ex numbers, again from 0 until the first failure; a GUID without ex
    // tokens fails at once and gives an empty list.
    std::vector<UINTN> Numbers;
    UINTN Ex = 0;
    while (PiPcd->GetNextToken(Space, &Ex) == EFI_SUCCESS) {
      Numbers.push_back(Ex);
    }
    return Numbers;
  };
  EXPECT_EQ(Walk(&kSpaceA), (std::vector<UINTN>{0x100, 0x200}));
  EXPECT_EQ(Walk(&kSpaceB), (std::vector<UINTN>{0x10, 0x11, 0x12, 0x13, 0x14}));
  EXPECT_TRUE(Walk(&kSetupGuid).empty());

  // The two spaces, each once, though both databases name space A.
  std::vector<EFI_GUID> Spaces;
  // Null asks for the first space, and the end of the walk puts null back. The GUIDs are copied
  // out, as Space is overwritten by each call.
  const EFI_GUID *Space = nullptr;
  while ((Status = Pcd->GetNextTokenSpace(&Space)) == EFI_SUCCESS) {
    Spaces.push_back(*Space);
  }
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Space, nullptr);
  ASSERT_EQ(Spaces.size(), 2u);
  EXPECT_EQ(std::memcmp(&Spaces[0], &kSpaceA, 16), 0);
  EXPECT_EQ(std::memcmp(&Spaces[1], &kSpaceB, 16), 0);
  // kSetupGuid is the GUID of the HII variables and not a token space, so it cannot be a place to
  // go on from.
  Space = &kSetupGuid;
  EXPECT_EQ(PiPcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
}

TEST_F(NorvikServices, InformationNamesTokensAndSpaces) {
  StartEverything();
  // A null Space asks by token number through Info, any other through PiInfo. Token 0 asks about
  // the space itself: a named space gives its name, the null one succeeds without a name. Ex
  // tokens are not found by number, as kPeiEx (4) and kLocked + 1 (17) show.
  struct INFO_CASE {
    const EFI_GUID *Space;
    UINTN Token;
    EFI_STATUS Status;
    EFI_PCD_TYPE Type;
    UINTN Size;
    const char *Name;
  };
  const INFO_CASE kCases[] = {
    {nullptr, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, nullptr},
    {nullptr, kPeiU32, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "gSpaceA.PcdPeiU32"},
    {nullptr, kPeiEx, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
    {nullptr, kU16, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "gSpaceA.PcdU16"},
    {nullptr, kU64, EFI_SUCCESS, EFI_PCD_TYPE_64, 8, "gSpaceA.PcdU64"},
    {nullptr, kBool, EFI_SUCCESS, EFI_PCD_TYPE_BOOL, 1, "gSpaceA.PcdBool"},
    {nullptr, kU8, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "gSpaceA.PcdU8"},
    {nullptr, kBuffer, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 4, "gSpaceA.PcdBuffer"},
    {nullptr, kLocked, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "gSpaceB.PcdLocked"},
    {nullptr, kLocked + 1, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
    {&kSpaceB, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "gSpaceB"},
    {&kSpaceA, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "gSpaceA"},
    {&kSpaceB, 0x11, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 2, "gSpaceB.PcdExPtr"},
    {&kSpaceA, 0x200, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "gSpaceA.PcdExU32"},
    {&kSpaceB, 0x99, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
    {&kSetupGuid, 0, EFI_NOT_FOUND, EFI_PCD_TYPE_8, 0, nullptr},
  };
  for (const INFO_CASE &Case : kCases) {
    SCOPED_TRACE(Case.Token);
    // Starts with values that no successful case for token 0 expects, so a field that GetInfo
    // failed to fill would show.
    EFI_PCD_INFO Got = {EFI_PCD_TYPE_PTR, 99, nullptr};
    const EFI_STATUS Status = Case.Space != nullptr ? PiInfo->GetInfo(Case.Space, Case.Token, &Got)
                                                    : Info->GetInfo(Case.Token, &Got);
    EXPECT_EQ(Status, Case.Status);
    if (Status != EFI_SUCCESS) {
      continue;
    }
    EXPECT_EQ(Got.PcdType, Case.Type);
    EXPECT_EQ(Got.PcdSize, Case.Size);
    // A std::string may not be built from a null pointer, so a missing name becomes "(none)" on
    // both sides.
    EXPECT_EQ(Got.PcdName == nullptr ? std::string("(none)") : std::string(Got.PcdName),
              Case.Name == nullptr ? "(none)" : Case.Name);
    if (Got.PcdName != nullptr) {
      // The name is pool memory that passes to the caller, so each one is freed here.
      Bs->FreePool(Got.PcdName);
    }
  }
}

// SKU 3 chosen once: both databases' records for it, the one with ComparedSku 1 skipped.
TEST_F(NorvikServices, SkuIsChosenOnceAndBothDatabasesFollowIt) {
  StartEverything();
  EXPECT_EQ(Info->GetSku(), 0u);
  Pcd->SetSku(0);
  EXPECT_EQ(Info->GetSku(), 0u) << "the same SKU";
  // A refused SKU does not use up the single choice: SKU 3 is still accepted afterwards.
  Pcd->SetSku(7);
  EXPECT_EQ(Info->GetSku(), 0u) << "not in the SKU table";
  EXPECT_NE(Serial().find("Norvik - Invalid input SkuId, the default SKU Id will be still used."), std::string::npos);
  PiPcd->SetSku(3);
  EXPECT_EQ(PiInfo->GetSku(), 3u);
  EXPECT_EQ(Pcd->Get8(kPeiU8), 0x33);
  EXPECT_EQ(Pcd->Get32(kU32), 0x33333333u);
  EXPECT_EQ(Pcd->Get16(kU16), 0x2122) << "the ComparedSku 1 record is not applied";
  // The SKU's record replaces the size along with the bytes: the buffer goes from 4 bytes to 2.
  EXPECT_EQ(Pcd->GetSize(kBuffer), 2u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(kBuffer), "\7\7", 2), 0);
  Pcd->SetSku(5);
  EXPECT_EQ(Info->GetSku(), 3u);
  // The two messages are searched for as one string, so nothing may stand between them in the
  // output, not even a line break.
  EXPECT_NE(Serial().find("Norvik - The SKU Id could be changed only once."
                          "Norvik - The SKU Id was set to 0x3 already, it could not be set to 0x5 any more."),
            std::string::npos)
    << Serial();
}

TEST_F(NorvikServices, EarlierPhasesSkuIsAppliedAtEntry) {
  StartEverything([](std::string *Source) {
    // The 13 characters are "database pei" and its newline; the skuid line goes directly below. If
    // the source lost that text, find would return npos and replace would throw, so the test
    // cannot pass on an unedited source.
    Source->replace(Source->find("database pei\n"), 13, "database pei\nskuid 3\n");
  });
  // The test makes no SetSku call: the SKU comes from the PEI database when Norvik starts.
  EXPECT_EQ(Info->GetSku(), 3u);
  EXPECT_EQ(Pcd->Get32(kU32), 0x33333333u);
  EXPECT_EQ(Pcd->Get16(kU16), 0x2122);
  EXPECT_EQ(Pcd->Get8(kPeiU8), 0x11) << "the earlier phase's own values are its business";
}

// The store file's record of a variable: attributes and data, as they survive a reboot.
bool StoredVariable(const std::string &Store, const std::u16string &Name, UINT32 *Attributes,
                    std::vector<UINT8> *Data) {
  // Reads the file itself and not the runtime services, so a variable that lives in memory alone
  // would not be found.
  std::ifstream In(Store, std::ios::binary);
  const std::vector<UINT8> File((std::istreambuf_iterator<char>(In)), {});
  PLATFORM_VARIABLE_STORE_HEADER Header;
  if (File.size() < sizeof(Header)) {
    return false;
  }
  std::memcpy(&Header, File.data(), sizeof(Header));
  // Records lie one after another behind the header, with RecordsSize as their total length. The
  // condition asks for room for a whole record header before one is copied out; the step is at the
  // end of the body, as it depends on the record.
  for (UINTN At = Header.HeaderSize; At + sizeof(PLATFORM_VARIABLE_RECORD) <= Header.HeaderSize + Header.RecordsSize;) {
    PLATFORM_VARIABLE_RECORD Record;
    std::memcpy(&Record, File.data() + At, sizeof(Record));
    const UINT8 *Text = File.data() + At + sizeof(Record);
    // NameSize counts bytes with the terminator: for u"Setup" it is 12, and 12 / 2 - 1 = 5
    // characters.
    const std::u16string Stored(reinterpret_cast<const char16_t *>(Text), Record.NameSize / 2 - 1);
    if (Stored == Name && std::memcmp(&Record.Guid, &kSetupGuid, 16) == 0) {
      *Attributes = Record.Attributes;
      Data->assign(Text + Record.NameSize, Text + Record.NameSize + Record.DataSize);
      return true;
    }
    At += sizeof(Record) + Record.NameSize + Record.DataSize;
  }
  return false;
}

// The variable is made from every default that lives in it, with this token's new value.
TEST_F(NorvikServices, HiiSetCreatesTheVariableFromAllDefaults) {
  StartEverything();
  EXPECT_EQ(Pcd->Get32(kHii32), 0x44u) << "no variable yet: the default";
  EXPECT_EQ(Pcd->Set32(kHii32, 0x99), EFI_SUCCESS);
  // kHii8's default 0x55 sits at offset 1, kHii32's new value at 4 in little-endian order, and
  // kHiiName's default "abc" with its terminator at 8 to 15. Bytes that no token covers are 0.
  const std::vector<UINT8> kExpected = {0, 0x55, 0, 0, 0x99, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
  UINT32 Attributes = 0;
  std::vector<UINT8> Stored;
  ASSERT_TRUE(StoredVariable(VariableStore, u"Setup", &Attributes, &Stored));
  EXPECT_EQ(Stored, kExpected);
  // 7 is non-volatile, boot service and runtime access together.
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(Pcd->Get32(kHii32), 0x99u);
  // An existing variable is changed in place and keeps its attributes.
  EXPECT_EQ(Pcd->Set8(kHii8, 0x66), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"Setup", &Attributes)[1], 0x66);
  EXPECT_EQ(Attributes, 7u);
  // A variable changed by someone else is what the tokens read.
  std::vector<UINT8> Changed = kExpected;
  // Offset 8 is the first character of the name, so "abc" must now read "xbc" with no set through
  // the services.
  Changed[8] = 'x';
  ASSERT_EQ(Rt->SetVariable(u"Setup", &kSetupGuid, 7, Changed.size(), Changed.data()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Pcd->GetPtr(kHiiName))), u"xbc");
}

// A variable shorter than where a token's value sits leaves the default in place.
TEST_F(NorvikServices, HiiVariableTooShortForTheValueKeepsTheDefault) {
  StartEverything();
  // Three bytes end before offsets 4 and 8, so two tokens keep their defaults, while offset 1 is
  // covered and reads 9.
  const UINT8 Short[3] = {9, 9, 9};
  ASSERT_EQ(Rt->SetVariable(u"Setup", &kSetupGuid, 7, sizeof(Short), Short), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(kHii32), 0x44u);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Pcd->GetPtr(kHiiName))), u"abc");
  EXPECT_EQ(Pcd->Get8(kHii8), 9) << "offset 1 is inside";
  // Ten bytes hold all of kHii32 at 4 to 7 but just the first character of the name at 8 and 9, so
  // the name is taken in part and only that character is checked.
  const UINT8 Partial[10] = {0, 1, 0, 0, 0x77, 0, 0, 0, 'q', 0};
  ASSERT_EQ(Rt->SetVariable(u"Setup", &kSetupGuid, 7, sizeof(Partial), Partial), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(kHii32), 0x77u);
  EXPECT_EQ(static_cast<CHAR16 *>(Pcd->GetPtr(kHiiName))[0], u'q') << "the two bytes there";
}

// Read-only HII variables are locked when the lock service comes, before Norvik or after it.
TEST_F(NorvikServices, ReadOnlyHiiVariablesAreLockedWhenTheLockServiceArrives) {
  for (const bool Before : {true, false}) {
    SCOPED_TRACE(Before ? "lock service first" : "lock service after Norvik");
    // Each pass needs a fresh boot: the lock service and the locks of the first pass must be gone
    // for the second to see u"Locked" writable before the service arrives.
    Reboot();
    if (Before) {
      ASSERT_EQ(PlatformInstallVariableLock(), EFI_SUCCESS);
    }
    StartEverything();
    const UINT8 Value = 2;
    // With the service there first, the variable is locked by the time Norvik's start returns;
    // without it the write must still succeed, which shows that the later refusal comes from the
    // lock.
    EXPECT_EQ(Rt->SetVariable(u"Locked", &kSetupGuid, 3, 1, &Value), Before ? EFI_WRITE_PROTECTED : EFI_SUCCESS);
    if (!Before) {
      ASSERT_EQ(PlatformInstallVariableLock(), EFI_SUCCESS);
      EXPECT_EQ(Rt->SetVariable(u"Locked", &kSetupGuid, 3, 1, &Value), EFI_WRITE_PROTECTED);
    }
    EXPECT_EQ(Rt->SetVariable(u"PeiSetup", &kSetupGuid, 7, 1, &Value), EFI_WRITE_PROTECTED);
    // The lock holds for Norvik's own writes too, and the set passes the variable service's error
    // on to its caller.
    EXPECT_EQ(Pcd->Set8(kLocked, 3), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Rt->SetVariable(u"Setup", &kSetupGuid, 7, 1, &Value), EFI_SUCCESS) << "not read-only";
  }
}

}  // namespace
