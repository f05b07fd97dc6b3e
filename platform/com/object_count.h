// Every COM object of this process counts itself while it lives, so that a test can check that
// each interface pointer was released by its holder: the count returns to where it started.
#pragma once

#include <cstdint>

namespace com {

// Counts one object for as long as the member or base lives.
class CountedObject {
  public:
    CountedObject();
    CountedObject(const CountedObject&);
    CountedObject& operator=(const CountedObject&) = default;
    ~CountedObject();
};

// The objects alive now.
std::int64_t LiveObjects();

}  // namespace com
