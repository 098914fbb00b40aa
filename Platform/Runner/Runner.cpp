// The runner (being filled in).
#include <cstdio>

#include "SystemTable.h"

int main(int argc, char **argv) {
  std::fprintf(stderr, "usage: Runner --app IMAGE [ARGS...]\n");
  return 2;
}
