// The messages between the device host and its clients. A message is one datagram of a
// sequenced-packet socket: a fixed header, then the fields of its operation in a fixed order,
// little-endian, with no padding. Byte strings carry their length first. A reader checks every
// field against what is left of the message, so a truncated or overlong field marks the whole
// message as malformed instead of reading past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace ipc {

// The largest message either side sends or accepts. Frame data never travels in a message (it
// lives in shared memory); the biggest payloads are a pin's data ranges and property answers.
constexpr std::size_t kMaxMessage = 64 * 1024;

struct Header {
    std::uint32_t operation = 0;
    // Chosen by the client for a request and echoed by the reply; 0 for what the host sends
    // on its own (completions, events, removals).
    std::uint32_t request = 0;
};
constexpr std::size_t kHeaderSize = 8;

// Builds one message.
class Writer {
  public:
    Writer(std::uint32_t operation, std::uint32_t request);

    Writer& U8(std::uint8_t value);
    Writer& U16(std::uint16_t value);
    Writer& U32(std::uint32_t value);
    Writer& U64(std::uint64_t value);
    Writer& I64(std::int64_t value) { return U64(static_cast<std::uint64_t>(value)); }
    Writer& Guid(const GUID& value);
    // A length (32 bits) and the bytes.
    Writer& Bytes(std::span<const std::uint8_t> bytes);
    Writer& Bytes(const void* data, std::size_t size);
    Writer& Text(std::string_view text);

    const std::vector<std::uint8_t>& Message() const { return bytes_; }
    // False once the message has grown past kMaxMessage: it must not be sent.
    bool Fits() const { return bytes_.size() <= kMaxMessage; }

  private:
    template <typename Number>
    Writer& Put(Number value) {
        Append(&value, sizeof value);
        return *this;
    }
    void Append(const void* data, std::size_t size);
    std::vector<std::uint8_t> bytes_;
};

// Reads one message. After the first field that does not fit, every further read returns zero
// or empty and Ok() stays false.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> message);

    // False when the message is shorter than its header.
    bool HasHeader() const { return hasHeader_; }
    const Header& Head() const { return header_; }

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    GUID Guid();
    // At most `limit` bytes; a longer field is malformed.
    std::vector<std::uint8_t> Bytes(std::size_t limit = kMaxMessage);
    std::string Text(std::size_t limit = 4096);

    // Marks the message malformed, for a field whose value the caller cannot accept.
    void Fail() { ok_ = false; }
    bool Ok() const { return ok_; }
    // Every field was read and nothing is left over: the message is well formed.
    bool Done() const { return ok_ && rest_.empty(); }

  private:
    template <typename Number>
    Number Get() {
        Number value;
        Take(&value, sizeof value);
        return value;
    }
    bool Take(void* out, std::size_t size);
    std::span<const std::uint8_t> rest_;
    Header header_;
    bool hasHeader_ = false;
    bool ok_ = true;
};

}  // namespace ipc
