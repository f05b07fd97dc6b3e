// Access rights, creation options and dispositions of registry keys, shared by the kernel view
// and the Win32 view.
#pragma once

#include "platform/kernel/types.h"

constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
constexpr ACCESS_MASK KEY_WOW64_64KEY = 0x0100;
constexpr ACCESS_MASK KEY_WOW64_32KEY = 0x0200;
constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
constexpr ACCESS_MASK KEY_READ = 0x00020019;
constexpr ACCESS_MASK KEY_WRITE = 0x00020006;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;
constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000;

// Options of a key being created.
constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
constexpr ULONG REG_OPTION_VOLATILE = 1;

// What a create call found.
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;
