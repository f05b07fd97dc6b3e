/*
 * Builds the enumerators handed out for pins, filters and media types. Each one moves its list
 * once into a shared, read-only vector. Clone shares that vector and copies only the position, so
 * moving one enumerator never moves another. The Items policy decides how an element leaves: an
 * interface goes out with an AddRef for the caller, and a media type goes out as a fresh
 * CreateMediaType copy that the caller deletes.
 */
#include "platform/dshow/base/enumerators.h"

#include <memory>
#include <utility>

#include "platform/com/simple_object.h"

namespace dshow {
namespace {

// One enumerator over a shared, unchanging list; Items says how an element is handed out.
template <typename Interface, const IID& iid, typename Items>
class Enumerator final : public com::SimpleObject<Interface, iid> {
  public:
    using Item = typename Items::Item;

    explicit Enumerator(std::shared_ptr<const std::vector<typename Items::Stored>> list,
                        std::size_t position = 0)
        : list_(std::move(list)), position_(position) {}

    HRESULT Next(ULONG count, Item* items, ULONG* fetched) override {
        // One item may be fetched without a count pointer, as IEnum Next allows.
        if (items == nullptr || (count > 1 && fetched == nullptr)) {
            return E_POINTER;
        }
        ULONG done = 0;
        while (done < count && position_ < list_->size()) {
            if (!Items::HandOut((*list_)[position_], &items[done])) {
                break;
            }
            ++position_;
            ++done;
        }
        if (fetched != nullptr) {
            *fetched = done;
        }
        // For example, with three items at position 2, Next(2) hands out one item, sets *fetched
        // to 1 and returns S_FALSE. A failed hand-out also ends the call early.
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // For example, position 1 of 3 plus Skip(5) gives 6, which is clamped to 3 with S_FALSE.
        position_ += count;
        if (position_ > list_->size()) {
            position_ = list_->size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** clone) override {
        if (clone == nullptr) {
            return E_POINTER;
        }
        *clone = new Enumerator(list_, position_);
        return S_OK;
    }

  private:
    ~Enumerator() override = default;

    std::shared_ptr<const std::vector<typename Items::Stored>> list_;
    std::size_t position_;
};

template <typename T>
struct InterfaceItems {
    using Item = T*;
    using Stored = com::ComPtr<T>;
    static bool HandOut(const Stored& stored, Item* out) {
        *out = stored.Get();
        (*out)->AddRef();
        return true;
    }
};

struct MediaTypeItems {
    using Item = AM_MEDIA_TYPE*;
    // Owns the format block of its type.
    struct Stored {
        explicit Stored(AM_MEDIA_TYPE t) : type(t) {}
        // The moved-from element is left with an empty type, so each format block stays with
        // exactly one Stored when the vector moves its elements.
        Stored(Stored&& other) noexcept : type(std::exchange(other.type, AM_MEDIA_TYPE{})) {}
        ~Stored() { FreeMediaType(type); }
        AM_MEDIA_TYPE type;
    };
    static bool HandOut(const Stored& stored, Item* out) {
        *out = CreateMediaType(&stored.type);
        return *out != nullptr;
    }
};

template <typename Interface, const IID& iid, typename Items, typename List>
HRESULT Create(List list, Interface** result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    auto shared = std::make_shared<const List>(std::move(list));
    *result = new Enumerator<Interface, iid, Items>(std::move(shared));
    return S_OK;
}

}  // namespace

HRESULT CreatePinEnumerator(std::vector<com::ComPtr<IPin>> pins, IEnumPins** result) {
    return Create<IEnumPins, IID_IEnumPins, InterfaceItems<IPin>>(std::move(pins), result);
}

HRESULT CreateFilterEnumerator(std::vector<com::ComPtr<IBaseFilter>> filters,
                               IEnumFilters** result) {
    return Create<IEnumFilters, IID_IEnumFilters, InterfaceItems<IBaseFilter>>(std::move(filters),
                                                                               result);
}

HRESULT CreateMediaTypeEnumerator(std::vector<AM_MEDIA_TYPE> types, IEnumMediaTypes** result) {
    // The types are taken over as they are. From here on each Stored owns its format block, and
    // the caller's vector is dropped without freeing any of them.
    std::vector<MediaTypeItems::Stored> stored;
    stored.reserve(types.size());
    for (const AM_MEDIA_TYPE& type : types) {
        stored.emplace_back(type);
    }
    return Create<IEnumMediaTypes, IID_IEnumMediaTypes, MediaTypeItems>(std::move(stored), result);
}

}  // namespace dshow
