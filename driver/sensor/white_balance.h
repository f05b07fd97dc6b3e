// The white-balance start values set at device start-up.
#pragma once

struct CameraContext;

// Starts white balance with or without the loaded configuration. Until the balance loop is in
// place the bridge balances on its own (mode 1) from the base gain.
void InitializeWhiteBalance(CameraContext* context, bool blockLoaded);
