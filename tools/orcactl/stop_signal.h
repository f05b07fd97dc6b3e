// Ctrl-C (SIGINT) and SIGTERM during a stream: instead of ending the process where it stands,
// they ask the stream to stop, so that it stops the pin, closes it once its reads have completed,
// finishes the video file and prints its summary.
#pragma once

namespace orcactl {

class StopSignal {
  public:
    // Takes SIGINT and SIGTERM over, and ignores SIGPIPE (a reader of stdout that goes away is
    // seen as a write error). A second SIGINT or SIGTERM ends the process as usual, for a stop
    // that does not come.
    StopSignal();
    // Gives the signals back their earlier handling.
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // The signal that asked to stop; 0 while none has.
    static int Received();
    // The exit status a shell gives a command ended by `signal`: 128 + its number.
    static int ExitCode(int signal) { return 128 + signal; }
    // "SIGINT", "SIGTERM".
    static const char* Name(int signal);
};

}  // namespace orcactl
