// The module's classes, in the order registration walks them: the page, then the handler.
#pragma once

#include "platform/com/server/factory.h"

inline constexpr const char* kPageName = "ORCA2270 KSProxy Extension Property Page";
inline constexpr const char* kHandlerName = "ORCA2270 KSProxy Extension Interface Handler";

extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
