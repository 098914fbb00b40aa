// Choosing the best supported language for a list of candidates (RFC 4646 prefix matching,
// or three-letter ISO 639-2 codes).
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINTN kIso639CodeLength = 3;

// The characters of the RFC 4646 code at Language, up to the next ';' or the end.
UINTN CodeLength(const CHAR8 *Language) {
  UINTN Length = 0;
  while (Language[Length] != 0 && Language[Length] != ';') {
    Length++;
  }
  return Length;
}

// The entry of SupportedLanguages whose first Length characters are Language's, or NULL;
// *EntryLength receives the whole entry's length.
const CHAR8 *FindEntry(const CHAR8 *SupportedLanguages, BOOLEAN Iso639, const CHAR8 *Language, UINTN Length,
                       UINTN *EntryLength) {
  const CHAR8 *Entry = SupportedLanguages;
  while (*Entry != 0) {
    if (!Iso639 && *Entry == ';') {
      Entry++;
      continue;
    }
    // A short last ISO entry is taken as it stands, never read past its terminator.
    const UINTN Size = Iso639 ? AsciiStrnLenS(Entry, kIso639CodeLength) : CodeLength(Entry);
    if (Size >= Length && AsciiStrnCompare(Entry, Language, Length) == 0) {
      *EntryLength = Size;
      return Entry;
    }
    Entry += Size;
  }
  return nullptr;
}

// The entry that matches Language, shortened as the mode allows, or NULL.
const CHAR8 *MatchCandidate(const CHAR8 *SupportedLanguages, BOOLEAN Iso639, const CHAR8 *Language,
                            UINTN *EntryLength) {
  UINTN Length = Iso639 ? MIN(kIso639CodeLength, AsciiStrLength(Language)) : CodeLength(Language);
  while (Length > 0) {
    const CHAR8 *Entry = FindEntry(SupportedLanguages, Iso639, Language, Length, EntryLength);
    if (Entry != nullptr || Iso639) {
      return Entry;
    }
    // "en-GB-oed" is tried as "en-GB", then "en".
    do {
      Length--;
    } while (Length > 0 && Language[Length] != '-');
  }
  return nullptr;
}

}  // namespace

CHAR8 *SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  ASSERT_EXPANDED(SupportedLanguages != NULL_POINTER);
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  CHAR8 *Best = nullptr;
  VA_LIST Args;
  VA_START(Args, Iso639Language);
  for (const CHAR8 *Language = VA_ARG(Args, const CHAR8 *); Language != nullptr;
       Language = VA_ARG(Args, const CHAR8 *)) {
    UINTN EntryLength = 0;
    const CHAR8 *Entry = MatchCandidate(SupportedLanguages, Iso639Language != 0, Language, &EntryLength);
    if (Entry != nullptr) {
      Best = static_cast<CHAR8 *>(AllocateZeroedBuffer(EntryLength + 1));
      if (Best != nullptr) {
        CopyMem(Best, Entry, EntryLength);
      }
      break;
    }
  }
  VA_END(Args);
  return Best;
}
