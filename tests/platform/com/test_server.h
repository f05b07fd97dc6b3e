// The classes of the small in-process server the activation tests load through the registry.
#pragma once

#include "platform/com/unknown.h"

// A class the server makes (aggregatable).
constexpr CLSID CLSID_TestWidget{0x7E57C0DE, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// A class the server is registered for but refuses with its own error.
constexpr CLSID CLSID_TestRefused{0x7E57C0DE, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// The error the server gives for it.
constexpr HRESULT kTestServerRefusal = static_cast<HRESULT>(0x80040111);

constexpr IID IID_ITestWidget{0x7E57C0DE, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

struct ITestWidget : IUnknown {
    // The widget's answer, to show that the call reached the server's object.
    virtual int Answer() = 0;
};
