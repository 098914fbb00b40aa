/*
 * Hands a command line to the shell through popen and reads its pipe to the end before pclose
 * collects the status.
 */
#include "HostTool.h"

#include <cstdio>

int RunTool(const std::string &Command, std::string *Output) {
  FILE *Pipe = popen(("MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    return -1;
  }
  std::string Read;
  char Chunk[512];
  for (size_t Got; (Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) != 0;) {
    Read.append(Chunk, Got);
  }
  if (Output != nullptr) {
    *Output = Read;
  }
  return pclose(Pipe);
}
