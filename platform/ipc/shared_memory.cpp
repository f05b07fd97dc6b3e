#include "platform/ipc/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc {

std::unique_ptr<SharedMemory> SharedMemory::MapWhole(int fd, std::size_t size) {
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(fd, static_cast<std::uint8_t*>(data), size));
}

std::unique_ptr<SharedMemory> SharedMemory::Create(std::size_t size, const char* name) {
    if (size == 0) {
        return nullptr;
    }
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return nullptr;
    }
    // The size is sealed, so that neither side can shrink the file under the other's mapping.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return nullptr;
    }
    return MapWhole(fd, size);
}

std::unique_ptr<SharedMemory> SharedMemory::Map(int fd, std::size_t size) {
    struct stat status {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // Only a region whose size cannot shrink any more is safe to map: a file cut short under
    // the mapping would end the host with SIGBUS.
    if (size == 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) < size || seals < 0 ||
        (seals & F_SEAL_SHRINK) == 0) {
        ::close(fd);
        return nullptr;
    }
    return MapWhole(fd, size);
}

SharedMemory::~SharedMemory() {
    ::munmap(data_, size_);
    ::close(fd_);
}

bool SharedMemory::Holds(const void* address, std::size_t size) const {
    const auto* start = static_cast<const std::uint8_t*>(address);
    return start >= data_ && size <= size_ &&
           static_cast<std::size_t>(start - data_) <= size_ - size;
}

}  // namespace ipc
