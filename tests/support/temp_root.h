// Temporary folders for tests: a fresh system root for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Creates a new, empty folder in the system's temporary folder, named after `prefix`.
std::filesystem::path MakeTempFolder(const std::string& prefix);

class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace testing_support
