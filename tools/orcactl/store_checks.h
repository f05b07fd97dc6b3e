// orcactl's care for the system root and its registry: a new root only where one may be made, the
// store checked before a command that writes it, and the writes the driver could not make told.
// The driver ignores a failed registry write; the user of the tool must not miss one.
#pragma once

#include <chrono>

namespace host {
class CameraHost;
}
namespace devhost {
class CameraSide;
}

namespace orcactl {

// How long a command waits for another program's write to the registry before it gives up.
constexpr std::chrono::seconds kStoreWait{3};

// How a command that starts the camera uses the registry. (`registry dump` only reads it: it is
// served by a read-only or full store and waits for no writer.)
enum class StoreUse {
    kCameraStart,  // the camera's start-up writes (a first installation, the value the driver
                   // refreshes and may fail to): a read-only or full store serves, a busy one
                   // would stall it
    kWrite,        // what the user asked for is a registry write: the store must take it
};

// Checks the chosen system root before a command, and makes no file in it: a folder that holds a
// registry, or an empty or missing folder (made here) or one with nothing but a windows/ folder,
// where the command may make a new root (`newRoot` is set). A 0-byte registry, which is taken as
// new, is named on stderr. Returns 0, or the exit code after the message.
int CheckSystemRoot(bool* newRoot);

// After a command on a new root: when it made the registry there, completes the root with its
// windows/ folder and says on stderr that a new system root was made.
void NoteNewSystemRoot();

// Checks the registry before a command: a damaged or unreadable store is refused; another
// program's write lock is waited for up to kStoreWait (said on stderr) and then refused; for a
// write, a read-only or full store is refused as well.
// Returns 0, or the exit code after the message.
int CheckStoreBefore(StoreUse use);

// Forgets the store's earlier write failures: called before the writes a check below looks at.
void WatchDriverWrites();

// After a stream with a button press: the count the driver kept must be the button counter's
// value in the store. Returns `code`, or the exit code after naming the value that could not be
// written and why.
int CheckButtonCounter(devhost::CameraSide& camera, int code);

// After a save of the user settings that failed (`code` not 0): names the first value the driver
// could not write and why, when the store refused it. Returns `code`.
int ExplainFailedSave(host::CameraHost& host, int code);

}  // namespace orcactl
