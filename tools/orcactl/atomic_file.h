// A file written under a temporary name beside its final one and given the final name only when
// it is complete: a run that is killed, or fails half-way, never leaves a half-written file under
// the name the user asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace orcactl {

class AtomicFile {
  public:
    AtomicFile() = default;
    // Removes the temporary file unless Commit made it the final one.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file "NAME.partPID-N" in the folder of `path`; false with `error`
    // set when it cannot be created.
    bool Create(const std::filesystem::path& path, std::string* error);
    // Appends `data`; false with `error` set (naming the final file) when it cannot be written.
    bool Write(std::span<const std::uint8_t> data, std::string* error);
    // Closes the file and gives it its final name (replacing a file of that name). False with
    // `error` set when that fails; the temporary file is then gone.
    bool Commit(std::string* error);

    // The open temporary file, for a writer that also seeks (the container library).
    int Descriptor() const { return fd_; }
    const std::filesystem::path& Path() const { return path_; }
    // The message for a failure of the file, `what` being errno's value.
    std::string ErrorText(int what) const;

  private:
    void Discard();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying after interruptions; errno's value on failure, else 0.
int WriteAll(int fd, std::span<const std::uint8_t> data);

}  // namespace orcactl
