// A fixed set of equal buffers that an output pin hands downstream as samples. A buffer is free
// again once its sample's last reference is gone; a pool whose buffers are all out gives none, and
// the pin drops that frame rather than overwrite a picture a reader still holds.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/base/media_sample.h"

namespace dshow {

class SamplePool : public std::enable_shared_from_this<SamplePool> {
  public:
    static std::shared_ptr<SamplePool> Create(int count, LONG size);

    // A free buffer as a sample with one reference, or nullptr when every buffer is out. The
    // sample keeps the pool alive.
    MediaSample* Take();
    LONG BufferSize() const { return size_; }

    struct Token {};  // keeps the constructor to Create
    SamplePool(Token, int count, LONG size);

  private:
    void Give(int index);

    LONG size_;
    std::mutex lock_;
    std::vector<std::vector<BYTE>> buffers_;
    std::vector<bool> out_;
};

}  // namespace dshow
