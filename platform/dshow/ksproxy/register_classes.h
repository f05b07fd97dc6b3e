// The platform's DirectShow classes and the proxy's system device enumerator as built-in COM
// classes; programs call this once before they create any of them.
#pragma once

namespace ksproxy {

void RegisterClasses();

}  // namespace ksproxy
