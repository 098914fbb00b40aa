// Runs a host tool (mtools, mkfs.fat, od, ...) through the shell for a test, with its standard
// error joined to its output; mtools is told not to refuse images without a partition check.
//
//   std::string Listing;
//   ASSERT_EQ(RunTool("mdir -b -i " + Image + " ::", &Listing), 0);
#pragma once

#include <string>

// The tool's wait status (0 when it succeeded); its output goes to *Output when given.
int RunTool(const std::string &Command, std::string *Output = nullptr);
