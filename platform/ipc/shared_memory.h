// Memory that the device host and a client both map: a pin's read buffers live here, so a frame
// is written once, by the driver, where the client reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ipc {

class SharedMemory {
  public:
    // A new anonymous region of `size` bytes (a sealed-size memfd); nullptr when the system
    // refuses it.
    static std::unique_ptr<SharedMemory> Create(std::size_t size, const char* name);
    // Maps a region received from the peer; takes `fd`. nullptr when it is not a region of at
    // least `size` bytes (a peer cannot make us map beyond the file and fault on it).
    static std::unique_ptr<SharedMemory> Map(int fd, std::size_t size);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    int Fd() const { return fd_; }
    // Whether [address, address + size) lies inside the region.
    bool Holds(const void* address, std::size_t size) const;

  private:
    // Maps `size` bytes of `fd` (taken: closed when the mapping fails).
    static std::unique_ptr<SharedMemory> MapWhole(int fd, std::size_t size);
    SharedMemory(int fd, std::uint8_t* data, std::size_t size)
        : fd_(fd), data_(data), size_(size) {}
    int fd_;
    std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace ipc
