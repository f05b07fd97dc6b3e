/*
 * Hands out a fixed list of monikers in order, holding a reference to each for its own lifetime
 * and giving the caller a further reference for every moniker it returns. The position is the only
 * state that changes. Clone copies both the list and the position, so the clone and the original
 * then advance independently, each holding its own references.
 */
#include <algorithm>
#include <vector>

#include "platform/com/moniker.h"
#include "platform/com/simple_object.h"

namespace com {
namespace {

class MonikerEnumerator final : public SimpleObject<IEnumMoniker, IID_IEnumMoniker> {
  public:
    MonikerEnumerator(std::vector<IMoniker*> monikers, std::size_t position)
        : monikers_(std::move(monikers)), position_(position) {
        for (IMoniker* moniker : monikers_) {
            moniker->AddRef();
        }
    }

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        // Only a request for a single moniker may leave fetched null.
        if (monikers == nullptr || (fetched == nullptr && count != 1)) {
            return E_POINTER;
        }
        ULONG handed = 0;
        while (handed < count && position_ < monikers_.size()) {
            monikers[handed] = monikers_[position_++];
            monikers[handed]->AddRef();
            ++handed;
        }
        if (fetched != nullptr) {
            *fetched = handed;
        }
        // With 3 monikers, position 1 and count 5, two are handed out, fetched is 2 and the result
        // is S_FALSE.
        return handed == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const std::size_t left = monikers_.size() - position_;
        // Skipping past the end stops at the end: with 2 left, Skip(5) moves 2 and returns
        // S_FALSE.
        position_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMoniker** copy) override {
        if (copy == nullptr) {
            return E_POINTER;
        }
        *copy = new MonikerEnumerator(monikers_, position_);
        return S_OK;
    }

  private:
    ~MonikerEnumerator() override {
        for (IMoniker* moniker : monikers_) {
            moniker->Release();
        }
    }

    const std::vector<IMoniker*> monikers_;
    std::size_t position_;
};

}  // namespace

IEnumMoniker* CreateMonikerEnumerator(std::vector<IMoniker*> monikers) {
    return new MonikerEnumerator(std::move(monikers), 0);
}

}  // namespace com
