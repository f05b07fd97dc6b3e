// Groups many registry writes of one thread into one database transaction, for installers that
// write thousands of values in a row. Every write keeps its own all-or-nothing behaviour; the group
// is committed, and seen by other threads and processes, when the batch ends. Should the process
// die before that, none of the group is kept.
#pragma once

#include "platform/registry/store.h"

namespace registry {

class WriteBatch {
  public:
    WriteBatch() : open_(NT_SUCCESS(detail::BeginWriteBatch())) {}
    ~WriteBatch() { End(); }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // Commits the group; the status of the commit (success when the batch could not be begun and
    // each write was committed on its own).
    NTSTATUS End() {
        if (!open_) {
            return STATUS_SUCCESS;
        }
        open_ = false;
        return detail::EndWriteBatch();
    }

  private:
    bool open_;
};

}  // namespace registry
