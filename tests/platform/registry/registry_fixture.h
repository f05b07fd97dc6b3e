// Each registry test runs on a fresh temporary system root, removed afterwards, and must leave no
// key open in either view.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/registry/zw.h"

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes another fresh root (removed with the first) and returns its path.
    std::filesystem::path NewRoot();

    std::filesystem::path root_;

  private:
    std::vector<std::filesystem::path> roots_;
    ULONG handlesAtStart_ = 0;
};

// A counted string that owns its text.
class CountedString {
  public:
    explicit CountedString(std::u16string text);
    CountedString(const CountedString&) = delete;
    CountedString& operator=(const CountedString&) = delete;
    UNICODE_STRING* get() { return &string_; }

  private:
    std::u16string text_;
    UNICODE_STRING string_;
};

// ZwOpenKey / ZwCreateKey of `path`, absolute or relative to `root`.
NTSTATUS OpenKernelKey(const std::u16string& path, HANDLE* handle, HANDLE root = nullptr);
NTSTATUS CreateKernelKey(const std::u16string& path, HANDLE* handle, ULONG* disposition = nullptr,
                         HANDLE root = nullptr);

NTSTATUS SetKernelValue(HANDLE key, const std::u16string& name, ULONG type,
                        const std::vector<std::uint8_t>& data);
// Reads a value whole through KeyValuePartialInformation.
NTSTATUS QueryKernelValue(HANDLE key, const std::u16string& name, ULONG* type,
                          std::vector<std::uint8_t>* data);

std::vector<std::uint8_t> Bytes(std::string_view text);
std::vector<std::uint8_t> DwordBytes(std::uint32_t value);
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text);
