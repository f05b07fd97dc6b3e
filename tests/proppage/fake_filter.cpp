/*
 * Implements the fake filter's COM side. QueryInterface hands out either the filter itself or its
 * nested property set. The property set forwards QueryInterface, AddRef and Release to the filter,
 * so `references` counts each reference taken through either one. Every Set or Get goes through
 * Record, which logs the request's bytes and pops the next scripted answer. A successful Get then
 * copies getReply into the caller's buffer.
 */
#include "tests/proppage/fake_filter.h"

#include <algorithm>
#include <cstring>

namespace {

std::vector<BYTE> Bytes(const void* data, DWORD length) {
    const auto* begin = static_cast<const BYTE*>(data);
    // A null pointer gives an empty vector whatever the length, so a request sent without an
    // instance records {}.
    return data == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(begin, begin + length);
}

}  // namespace

HRESULT FakeFilter::QueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown) {
        *object = this;
    } else if (iid == IID_IKsPropertySet && offersPropertySet_) {
        *object = &propertySet_;
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count grows only on success; a refused interface leaves it unchanged.
    AddRef();
    return S_OK;
}

HRESULT FakeFilter::Record(REFGUID set, bool get, DWORD id, const void* instance,
                           DWORD instanceLength, const void* data, DWORD dataLength) {
    requests.push_back({set, get, id, Bytes(instance, instanceLength), Bytes(data, dataLength)});
    // With no scripted answer left, every request succeeds.
    if (answers.empty()) {
        return S_OK;
    }
    const HRESULT answer = answers.front();
    answers.pop_front();
    return answer;
}

HRESULT FakeFilter::PropertySet::Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength,
                                     void* data, DWORD dataLength) {
    return filter_->Record(set, false, id, instance, instanceLength, data, dataLength);
}

HRESULT FakeFilter::PropertySet::Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength,
                                     void* data, DWORD dataLength, DWORD* bytesReturned) {
    const HRESULT answer =
        filter_->Record(set, true, id, instance, instanceLength, data, dataLength);
    if (SUCCEEDED(answer)) {
        // At most dataLength bytes are copied. A 3-byte buffer with a 16-byte reply gets the first
        // 3 bytes, and a shorter reply leaves the rest of the buffer as it was sent. bytesReturned
        // receives the number actually copied.
        const std::size_t size = std::min<std::size_t>(dataLength, filter_->getReply.size());
        std::memcpy(data, filter_->getReply.data(), size);
        if (bytesReturned != nullptr) {
            *bytesReturned = static_cast<DWORD>(size);
        }
    }
    return answer;
}
