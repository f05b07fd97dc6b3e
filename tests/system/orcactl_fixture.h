// Runs orcactl as a user runs it, on a fresh system root: its exit code, stdout and stderr.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_root.h"

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

class OrcactlTest : public ::testing::Test {
  protected:
    // Runs orcactl with `arguments` (shell words; and --root of the fresh system root unless
    // `withRoot` is false).
    Outcome Orcactl(const std::string& arguments, bool withRoot = true);
    // Makes the fresh folder a system root (its registry), so that the test may put files of its
    // own beside it and the commands under test do not also tell of a new root.
    void MakeRoot();

    testing_support::TempRoot root_;
};
