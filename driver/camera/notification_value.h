// The snapshot-button counter value "orca2270" under "SOFTWARE\Lensworks".
#pragma once

struct CameraContext;

// Creates or opens the key and writes a count of 0; without the key the camera streams as usual,
// only presses are not counted.
void OpenNotificationKey(CameraContext* context);
void CloseNotificationKey(CameraContext* context);

// Counts a press that waits in eventFlags, and takes the press off either way. Runs on the
// processing thread only, so the counter and its writes never race.
void CountButtonPress(CameraContext* context);
