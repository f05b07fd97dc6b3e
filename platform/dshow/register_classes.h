// The platform's DirectShow classes (filter graph, capture graph builder, sample grabber, null
// and video renderers, Smart Tee, colour converter) as built-in COM classes.
#pragma once

namespace dshow {

// Adds them to COM's table of built-in classes; programs call it once before CoCreateInstance.
void RegisterClasses();

}  // namespace dshow
