/*
 * Lends buffers as samples. Take, under the mutex, marks the first free buffer as out and gives
 * the sample a callback that frees it again through Give.
 */
#include "platform/dshow/base/sample_pool.h"

namespace dshow {

std::shared_ptr<SamplePool> SamplePool::Create(int count, LONG size) {
    return std::make_shared<SamplePool>(Token{}, count, size);
}

SamplePool::SamplePool(Token, int count, LONG size)
    : size_(size), buffers_(count, std::vector<BYTE>(size)), out_(count, false) {}

MediaSample* SamplePool::Take() {
    std::lock_guard hold(lock_);
    for (std::size_t i = 0; i < out_.size(); ++i) {
        if (!out_[i]) {
            out_[i] = true;
            // Capturing shared_from_this keeps the pool alive while any sample is out.
            return MediaSample::Create(buffers_[i].data(), size_,
                                       [self = shared_from_this(), i] { self->Give(int(i)); });
        }
    }
    return nullptr;
}

void SamplePool::Give(int index) {
    std::lock_guard hold(lock_);
    out_[index] = false;
}

}  // namespace dshow
