/*
 * A pass-through filter that copies samples, reports them to a callback, or stops after one, as an
 * application sets through ISampleGrabber. The input pin accepts types within the partial type
 * given to SetMediaType and hands each sample to Grab. Under lock_, Grab may copy the sample
 * through Keep, records the one-shot state and takes the callback. It then calls the callback
 * outside the lock and delivers the sample on the output pin, which carries only the input's
 * connected type. Stopping clears the one-shot state.
 */
#include "platform/dshow/sample_grabber.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_input_pin.h"
#include "platform/dshow/base/create_object.h"
#include "platform/dshow/grabber_interfaces.h"
#include "platform/dshow/pass_through_pin.h"

namespace dshow {

namespace {

class SampleGrabber final : public BaseFilter, public ISampleGrabber {
  public:
    SampleGrabber()
        : BaseFilter(CLSID_SampleGrabber), input_(this), output_(this, &input_, u"Output") {}

    // All three IUnknown calls go to BaseFilter, so both interfaces share one identity and one
    // count.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return BaseFilter::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return BaseFilter::AddRef(); }
    ULONG Release() override { return BaseFilter::Release(); }

    int PinCount() override { return 2; }
    BasePin* PinAt(int index) override {
        return index == 0 ? static_cast<BasePin*>(&input_) : &output_;
    }

    HRESULT SetOneShot(BOOL oneShot) override {
        std::lock_guard hold(lock_);
        oneShot_ = oneShot != 0;
        return S_OK;
    }

    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
        if (type == nullptr) {
            return E_POINTER;
        }
        // The copy is made before locking. If it fails, the old accepted type stays in place.
        AM_MEDIA_TYPE copy;
        if (HRESULT result = CopyMediaType(&copy, type); FAILED(result)) {
            return result;
        }
        std::lock_guard hold(lock_);
        // The previous type's block is freed before it is overwritten; the new copy is owned until
        // the next call or the destructor.
        FreeMediaType(accepted_);
        accepted_ = copy;
        return S_OK;
    }

    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
        return input_.ConnectionMediaType(type);
    }

    HRESULT SetBufferSamples(BOOL bufferThem) override {
        std::lock_guard hold(lock_);
        bufferSamples_ = bufferThem != 0;
        return S_OK;
    }

    HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) override {
        if (size == nullptr) {
            return E_POINTER;
        }
        std::lock_guard hold(lock_);
        if (!bufferSamples_) {
            return E_INVALIDARG;
        }
        // A null buffer asks for the size only. For example, a 614400-byte sample reports 614400.
        if (buffer == nullptr) {
            *size = bufferedLength_;
            return S_OK;
        }
        if (bufferedLength_ == 0) {
            return VFW_E_WRONG_STATE;  // nothing to copy yet
        }
        // On entry `*size` is the caller's capacity. If it is too small, nothing is copied.
        if (*size < bufferedLength_) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(buffer, buffered_.data(), bufferedLength_);
        *size = bufferedLength_;
        return S_OK;
    }

    HRESULT GetCurrentSample(IMediaSample**) override { return E_NOTIMPL; }

    HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethod) override {
        // 0 selects SampleCB and 1 selects BufferCB. A null callback is accepted and turns
        // callbacks off.
        if (whichMethod != 0 && whichMethod != 1) {
            return E_INVALIDARG;
        }
        std::lock_guard hold(lock_);
        callback_ = com::ComPtr<ISampleGrabberCB>(callback);
        callbackMethod_ = whichMethod;
        return S_OK;
    }

  protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        if (iid == IID_ISampleGrabber) {
            *object = static_cast<ISampleGrabber*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT OnStateChange(FILTER_STATE, FILTER_STATE to) override {
        if (to == State_Stopped) {
            // A one-shot grabber takes one sample per run.
            std::lock_guard hold(lock_);
            shotTaken_ = false;
        }
        return S_OK;
    }

  private:
    class InputPin final : public BaseInputPin {
      public:
        explicit InputPin(SampleGrabber* grabber)
            : BaseInputPin(grabber, u"Input"), grabber_(grabber) {}

        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
            std::lock_guard hold(grabber_->lock_);
            // Reading accepted_ under the lock means a concurrent SetMediaType is seen whole or
            // not at all.
            return MediaTypeMatchesPartial(type, grabber_->accepted_) ? S_OK
                                                                      : VFW_E_TYPE_NOT_ACCEPTED;
        }

      protected:
        HRESULT OnReceive(IMediaSample* sample) override { return grabber_->Grab(sample); }
        HRESULT OnEndOfStream() override {
            // End of stream is passed on only when something is downstream.
            return grabber_->output_.IsConnected() ? grabber_->output_.DeliverEndOfStream() : S_OK;
        }

      private:
        SampleGrabber* grabber_;
    };

    ~SampleGrabber() override { FreeMediaType(accepted_); }

    HRESULT Grab(IMediaSample* sample);
    HRESULT Keep(IMediaSample* sample);

    InputPin input_;
    PassThroughOutputPin output_;
    std::mutex lock_;  // everything below
    AM_MEDIA_TYPE accepted_{};
    bool oneShot_ = false;
    bool shotTaken_ = false;
    bool bufferSamples_ = false;
    std::vector<BYTE> buffered_;
    // This is kept apart from buffered_.size() because the buffer only grows; it holds the length
    // of the last kept sample.
    LONG bufferedLength_ = 0;
    com::ComPtr<ISampleGrabberCB> callback_;
    LONG callbackMethod_ = 0;
};

// Under the grabber's lock.
HRESULT SampleGrabber::Keep(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (HRESULT result = sample->GetPointer(&data); FAILED(result)) {
        return result;
    }
    LONG length = sample->GetActualDataLength();
    // A negative or oversized length keeps nothing. GetCurrentBuffer then answers
    // VFW_E_WRONG_STATE.
    if (length < 0 || length > sample->GetSize()) {
        length = 0;
    }
    // The buffer only grows. For example, a 307200-byte sample after a 614400-byte one reuses the
    // larger buffer.
    if (buffered_.size() < static_cast<std::size_t>(length)) {
        buffered_.resize(length);
    }
    std::memcpy(buffered_.data(), data, length);
    bufferedLength_ = length;
    return S_OK;
}

HRESULT SampleGrabber::Grab(IMediaSample* sample) {
    com::ComPtr<ISampleGrabberCB> callback;
    LONG method;
    bool lastShot;
    {
        std::lock_guard hold(lock_);
        // After the one-shot sample, S_FALSE goes back to the input pin and nothing is delivered.
        if (shotTaken_) {
            return S_FALSE;  // a one-shot grabber that has its sample wants no more
        }
        if (bufferSamples_) {
            if (HRESULT result = Keep(sample); FAILED(result)) {
                return result;
            }
        }
        lastShot = oneShot_;
        // Setting this under the same lock means any later sample in this run is refused.
        shotTaken_ = oneShot_;
        callback = callback_;
        method = callbackMethod_;
    }
    // The callback runs outside the lock, so that it may ask the grabber for the buffer.
    if (callback) {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        // Reference time counts 100-nanosecond units, so a start of 15000000 gives 1.5 seconds. A
        // failed GetTime gives 0.
        const double seconds = SUCCEEDED(sample->GetTime(&start, &end)) ? start / 1e7 : 0.0;
        if (method == 0) {
            callback->SampleCB(seconds, sample);
        } else {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            callback->BufferCB(seconds, data, sample->GetActualDataLength());
        }
    }
    // Delivery comes after the callback, and downstream's result is what the input pin gets.
    HRESULT result = output_.IsConnected() ? output_.Deliver(sample) : S_OK;
    if (lastShot && output_.IsConnected()) {
        // After the single sample, end of stream is sent so downstream knows the stream is done.
        output_.DeliverEndOfStream();
    }
    return result;
}

}  // namespace

HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<SampleGrabber>(outer, iid, object);
}

}  // namespace dshow
