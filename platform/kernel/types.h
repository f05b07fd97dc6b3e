// Integer types, strings, lists and GUIDs of the kernel interface, mapped to fixed-width types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using UCHAR = std::uint8_t;
using CHAR = char;
using CCHAR = std::int8_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using ULONG64 = std::uint64_t;
using LONG64 = std::int64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using WCHAR = char16_t;
using PVOID = void*;
using HANDLE = void*;
using NTSTATUS = std::int32_t;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;

#ifndef TRUE
// Guarded so that a definition from another header is kept instead of being redefined.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Two views of the same 8 bytes: QuadPart is one signed 64-bit value and u holds two 32-bit
// halves. LowPart overlays the low 32 bits only on a little-endian host.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];

    // Compares all 16 bytes raw; the static_assert below rules out padding bytes that could make
    // equal GUIDs compare unequal.
    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
};
static_assert(sizeof(GUID) == 16);

// Counted UTF-16 string; Length and MaximumLength are in bytes.
struct UNICODE_STRING {
    // Five UTF-16 units give a Length of 10.
    USHORT Length;
    USHORT MaximumLength;
    WCHAR* Buffer;
};

struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};

// The record that contains `address` as its member `field`.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// An empty list is a head linked to itself. The other helpers rely on this and expect a head set
// up this way, never null links.
inline void InitializeListHead(LIST_ENTRY* head) {
    head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head) {
    return head->Flink == head;
}

// Splices the entry between the current last entry and the head. On an empty list, last is the
// head itself, so both of the head's links end up on the entry.
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
    LIST_ENTRY* last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry) {
    LIST_ENTRY* first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

// Unlinks `entry`; returns true when the list it was on is now empty.
inline bool RemoveEntryList(LIST_ENTRY* entry) {
    // The list is empty when both neighbours are the same node, which is then the head: removing A
    // from head<->A leaves next == prev == head. The removed entry's own links are left unchanged.
    LIST_ENTRY* next = entry->Flink;
    LIST_ENTRY* prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}

inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head) {
    // Callers must check IsListEmpty first: on an empty list Flink is the head itself, and that is
    // what would be unlinked and returned.
    LIST_ENTRY* entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
