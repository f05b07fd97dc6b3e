/*
 * Encodes and decodes the message layout. Writer appends each field in native byte order to a
 * growing vector that starts with the 8-byte header. Reader consumes the same fields from a span.
 * Its ok_ flag turns false at the first field that does not fit and stays false, so a caller can
 * read every field and then check Done once.
 */
#include "platform/ipc/wire.h"

#include <bit>
#include <cstring>

namespace ipc {

namespace {

// Both sides are the same machine, so the native byte order is the wire's; the reader and
// writer still go through memcpy so that no field is read unaligned.
static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

}  // namespace

// Operation and then request, 4 bytes each, make up the kHeaderSize bytes that Reader expects
// first.
Writer::Writer(std::uint32_t operation, std::uint32_t request) {
    bytes_.reserve(64);
    U32(operation);
    U32(request);
}

void Writer::Append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

Writer& Writer::U8(std::uint8_t value) {
    return Put(value);
}

Writer& Writer::U16(std::uint16_t value) {
    return Put(value);
}

Writer& Writer::U32(std::uint32_t value) {
    return Put(value);
}

Writer& Writer::U64(std::uint64_t value) {
    return Put(value);
}

// A GUID takes 16 bytes: Data1 (4), Data2 (2), Data3 (2), then the 8 bytes of Data4 as they are.
Writer& Writer::Guid(const GUID& value) {
    U32(value.Data1).U16(value.Data2).U16(value.Data3);
    Append(value.Data4, sizeof value.Data4);
    return *this;
}

Writer& Writer::Bytes(std::span<const std::uint8_t> bytes) {
    return Bytes(bytes.data(), bytes.size());
}

// A 70000-byte field is written with length 65537 and its bytes still appended. The message then
// exceeds kMaxMessage, so Fits is false, and a Reader with the default limit would refuse the
// field.
Writer& Writer::Bytes(const void* data, std::size_t size) {
    // A field longer than a message cannot be sent anyway; Fits() then says so.
    U32(size > kMaxMessage ? static_cast<std::uint32_t>(kMaxMessage + 1)
                           : static_cast<std::uint32_t>(size));
    if (size > 0) {
        Append(data, size);
    }
    return *this;
}

Writer& Writer::Text(std::string_view text) {
    return Bytes(text.data(), text.size());
}

// A message shorter than the header leaves the header zeroed and the reader failed; otherwise the
// first 8 bytes are consumed here.
Reader::Reader(std::span<const std::uint8_t> message) : rest_(message) {
    hasHeader_ = message.size() >= kHeaderSize;
    if (!hasHeader_) {
        ok_ = false;
        return;
    }
    header_.operation = U32();
    header_.request = U32();
}

// The output is zero-filled on failure, which is why every read after the first failure returns
// zero.
bool Reader::Take(void* out, std::size_t size) {
    if (!ok_ || rest_.size() < size) {
        ok_ = false;
        std::memset(out, 0, size);
        return false;
    }
    if (size > 0) {
        std::memcpy(out, rest_.data(), size);
    }
    rest_ = rest_.subspan(size);
    return true;
}

std::uint8_t Reader::U8() {
    return Get<std::uint8_t>();
}

std::uint16_t Reader::U16() {
    return Get<std::uint16_t>();
}

std::uint32_t Reader::U32() {
    return Get<std::uint32_t>();
}

std::uint64_t Reader::U64() {
    return Get<std::uint64_t>();
}

GUID Reader::Guid() {
    GUID value{};
    value.Data1 = U32();
    value.Data2 = U16();
    value.Data3 = U16();
    Take(value.Data4, sizeof value.Data4);
    return value;
}

// The length is checked against both the limit and the bytes left: length 10 with 6 bytes
// remaining marks the message malformed. A failed length read has already set ok_ false.
std::vector<std::uint8_t> Reader::Bytes(std::size_t limit) {
    const std::uint32_t size = U32();
    if (!ok_ || size > limit || size > rest_.size()) {
        ok_ = false;
        return {};
    }
    std::vector<std::uint8_t> bytes(rest_.begin(), rest_.begin() + size);
    rest_ = rest_.subspan(size);
    return bytes;
}

// The bytes are taken as they are: no encoding is checked, and embedded NULs are kept.
std::string Reader::Text(std::size_t limit) {
    const std::vector<std::uint8_t> bytes = Bytes(limit);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace ipc
