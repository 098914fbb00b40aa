// Mutated scripts through the real Shell (the host build, with AddressSanitizer and
// UndefinedBehaviorSanitizer): each input of the corpus (Fuzz/Corpus) runs as it stands, then
// mutated a fixed number of times with a fixed seed (bytes flipped, dropped or doubled, words
// of the dictionary Fuzz/Script.dict spliced in: expansions, aliases, pipes, redirection,
// labels, loops, long runs).  Every run must end by itself: no assertion stop, no exception,
// no sanitizer report and no pool left behind (which the run checks itself).  It is no
// coverage-guided fuzzer (the Shell runs as an image inside the runner); the libFuzzer
// targets cover the parsers beneath it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ShellRun.h"

namespace {

std::string Slurp(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// The dictionary's words, one a line between double quotes (libFuzzer's format), escapes \" \\ \r \n \t.
std::vector<std::string> Dictionary(const std::string &Path) {
  std::vector<std::string> Words;
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);) {
    const size_t Open = Line.find('"');
    const size_t Close = Line.rfind('"');
    if (Line.empty() || Line[0] == '#' || Open == std::string::npos || Close <= Open) {
      continue;
    }
    std::string Word;
    for (size_t At = Open + 1; At < Close; At++) {
      if (Line[At] == '\\' && At + 1 < Close) {
        const char Next = Line[++At];
        Word += Next == 'r' ? '\r' : Next == 'n' ? '\n' : Next == 't' ? '\t' : Next;
      } else {
        Word += Line[At];
      }
    }
    Words.push_back(Word);
  }
  return Words;
}

std::string Mutate(std::string Text, const std::vector<std::string> &Words, std::mt19937 &Random) {
  const int Steps = 1 + int(Random() % 4);
  for (int Step = 0; Step < Steps; Step++) {
    const size_t At = Text.empty() ? 0 : Random() % (Text.size() + 1);
    switch (Random() % 5) {
      case 0:  // a word of the dictionary
        Text.insert(At, Words[Random() % Words.size()]);
        break;
      case 1:  // a byte changed
        if (At < Text.size()) {
          Text[At] = char(Random() % 256);
        }
        break;
      case 2:  // a run dropped
        Text.erase(At, Random() % 16);
        break;
      case 3:  // a run doubled
        Text.insert(At, Text.substr(At, Random() % 64));
        break;
      default:  // a long run, for the limits
        Text.insert(At, std::string(Random() % 9000, char("x%|>^\"#"[Random() % 7])));
        break;
    }
  }
  return Text;
}

TEST(ScriptFuzzTest, MutatedScriptsEndByThemselves) {
  const std::vector<std::string> Words = Dictionary(FUZZ_DIR "/Script.dict");
  ASSERT_FALSE(Words.empty());
  std::vector<std::string> Corpus;
  for (const auto &Entry : std::filesystem::directory_iterator(FUZZ_DIR "/Corpus")) {
    Corpus.push_back(Slurp(Entry.path()));
  }
  ASSERT_FALSE(Corpus.empty());
  std::mt19937 Random(1);
  constexpr int kMutations = 120;
  for (int Run = 0; Run < int(Corpus.size()) + kMutations; Run++) {
    const std::string Script = Run < int(Corpus.size()) ? Corpus[Run] : Mutate(Corpus[Random() % Corpus.size()], Words, Random);
    SCRATCH_FOLDER Scratch("ScriptFuzz");
    std::filesystem::create_directories(Scratch.Path("volume"));
    std::ofstream(Scratch.Path("volume/other.nsh"), std::ios::binary) << "echo other %1\r\n";
    SHELL_RUN More;
    More.TimeoutSeconds = 20;  // a goto can loop for ever by design: killed, and no finding
    const SHELL_RESULT Result = RunShellScript(Scratch, Script, "a b", "t.nsh", More);
    // 111: the script asked for a key (pause, a question) that never comes.
    const bool Clean = Result.ExitCode != 0xAE && Result.ExitCode != 0xEC &&
                       Result.Errors.find("Sanitizer") == std::string::npos &&
                       Result.Errors.find("runtime error") == std::string::npos;
    EXPECT_TRUE(Clean) << "input " << Run << " (exit " << Result.ExitCode << "):\n"
                       << Script.substr(0, 2000) << "\n---\n" << Result.Errors.substr(0, 3000)
                       << Result.Serial.substr(0, 2000);
    if (!Clean) {
      std::ofstream(std::string(::testing::TempDir()) + "/ScriptFuzzCrash-" + std::to_string(Run) + ".nsh",
                    std::ios::binary)
        << Script;
    }
  }
}

}  // namespace
