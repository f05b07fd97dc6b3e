/*
 * Drives one output pin of the capture filter: format choice and IAMStreamConfig over the driver's
 * formats, property requests passed to the driver's stream, and the stream's life across the
 * filter's state changes. OnStateChange opens the stream when the filter leaves stopped, sets it
 * running and starts the streaming thread on run, and on stop joins the thread before closing the
 * stream. The thread and the samples it hands downstream share one Streaming block through
 * shared_ptr, so a sample released after the pin closed still gives its buffer back to memory that
 * exists. A buffer goes from free to under a waiting read to held in a sample, and Give makes it
 * free again.
 */
#include "platform/dshow/ksproxy/capture_pin.h"

#include <cstring>
#include <deque>
#include <utility>

#include "platform/com/memory.h"
#include "platform/dshow/base/media_sample.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/ksproxy/capture_filter.h"
#include "platform/dshow/ksproxy/ks_status.h"
#include "platform/dshow/ksproxy/property_request.h"
#include "platform/streamclass/remote/host_client.h"

namespace ksproxy {

// What the streaming thread shares with the stopping thread and with the samples still held
// downstream (which may outlive the stream and the pin).
struct CapturePin::Streaming {
    // Guards stopping, every buffer's free flag and the waiting queue. The condition variable is
    // signalled when a buffer comes back or stopping is set.
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    ULONG frameBytes = 0;
    // A buffer is in one of three places: free, under a waiting read, or inside a sample held
    // downstream; free is cleared when a read is begun into it.
    struct Buffer {
        std::shared_ptr<std::uint8_t[]> memory;
        bool free = true;
    };
    std::vector<Buffer> buffers;
    // A read begun into buffers[buffer]. The deque keeps the order the reads were begun, and the
    // thread always waits on the front one.
    struct Waiting {
        size_t buffer;
        std::unique_ptr<streamclass::KsPendingRead> read;
    };
    std::deque<Waiting> waiting;  // oldest first
    // OpenStream hands this clock to the driver's stream as its master clock, and each run starts
    // it.
    std::shared_ptr<streamclass::KernelClock> clock = std::make_shared<streamclass::KernelClock>();

    // Called from a sample's release callback or from the streaming thread. The notify wakes a
    // thread that found every buffer held downstream.
    void Give(size_t index) {
        std::lock_guard hold(lock);
        buffers[index].free = true;
        changed.notify_all();
    }
};

CapturePin::CapturePin(CaptureFilter* filter, ULONG pinId, std::u16string name,
                       const GUID& category, std::vector<PinFormat> formats)
    : BaseOutputPin(filter, std::move(name), &category),
      owner_(filter),
      pinId_(pinId),
      category_(category),
      formats_(std::move(formats)) {}

// The thread is joined first because it calls BeginRead on stream_, which CloseStream resets.
CapturePin::~CapturePin() {
    StopStreaming();
    CloseStream();
    FreePinFormats(&formats_);
    FreeMediaType(chosen_);
    FreeMediaType(privateType_);
}

// Only IAMStreamConfig is answered here; every other interface is the base pin's.
HRESULT CapturePin::QueryInterface(REFIID iid, void** object) {
    if (object != nullptr && iid == IID_IAMStreamConfig) {
        *object = static_cast<IAMStreamConfig*>(this);
        AddRef();
        return S_OK;
    }
    return BaseOutputPin::QueryInterface(iid, object);
}

// Example: with four formats and none chosen, positions 0 to 3 give a format and 4 gives S_FALSE;
// after SetFormat only position 0 answers.
HRESULT CapturePin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    std::lock_guard hold(formatLock_);
    // Once a format was set, it is the only one the pin offers.
    if (!(chosen_.majortype == GUID_NULL)) {
        return position == 0 ? CopyMediaType(type, &chosen_) : S_FALSE;
    }
    if (position < 0 || static_cast<size_t>(position) >= formats_.size()) {
        return S_FALSE;
    }
    return CopyMediaType(type, &formats_[position].type);
}

// A chosen format must match exactly; without one, any type OffersType finds among the formats
// passes.
HRESULT CapturePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    std::lock_guard hold(formatLock_);
    if (!(chosen_.majortype == GUID_NULL)) {
        return dshow::MediaTypesEqual(type, chosen_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return OffersType(formats_, type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The pin set goes to the base pin. Other sets need stream_, which exists only from a successful
// OpenStream until CloseStream.
HRESULT CapturePin::Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                        DWORD dataLength) {
    if (set == AMPROPSETID_Pin) {
        return BaseOutputPin::Set(set, id, instance, instanceLength, data, dataLength);
    }
    if (!stream_) {
        return VFW_E_NOT_CONNECTED;
    }
    return SetProperty(*stream_, set, id, instance, instanceLength, data, dataLength);
}

HRESULT CapturePin::Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                        DWORD dataLength, DWORD* bytesReturned) {
    if (set == AMPROPSETID_Pin) {
        return BaseOutputPin::Get(set, id, instance, instanceLength, data, dataLength,
                                  bytesReturned);
    }
    if (!stream_) {
        return VFW_E_NOT_CONNECTED;
    }
    return GetProperty(*stream_, set, id, instance, instanceLength, data, dataLength,
                       bytesReturned);
}

// The type is checked against every offered format, not against the earlier choice, so any offered
// format can replace an earlier one.
HRESULT CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    if (owner_->State() != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    {
        std::lock_guard hold(formatLock_);
        if (!OffersType(formats_, *type)) {
            return VFW_E_INVALIDMEDIATYPE;
        }
        FreeMediaType(chosen_);
        if (HRESULT copied = CopyMediaType(&chosen_, type); FAILED(copied)) {
            return copied;
        }
    }
    // A connected pin takes the new format at once, as the graph connects it anew.
    if (IsConnected()) {
        FILTER_INFO info{};
        if (SUCCEEDED(owner_->QueryFilterInfo(&info)) && info.pGraph != nullptr) {
            const HRESULT result = info.pGraph->Reconnect(static_cast<IPin*>(this));
            info.pGraph->Release();
            return result;
        }
    }
    return S_OK;
}

HRESULT CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(formatLock_);
    // Precedence: the connected type, then the chosen one, then the first offered format.
    const AM_MEDIA_TYPE* current = IsConnected()                       ? &ConnectedType()
                                   : !(chosen_.majortype == GUID_NULL) ? &chosen_
                                   : !formats_.empty()                 ? &formats_.front().type
                                                                       : nullptr;
    if (current == nullptr) {
        *type = nullptr;
        return VFW_E_NO_TYPES;
    }
    *type = CreateMediaType(current);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Counts every offered format, also after SetFormat has narrowed what GetMediaType offers.
HRESULT CapturePin::GetNumberOfCapabilities(int* count, int* size) {
    if (count == nullptr || size == nullptr) {
        return E_POINTER;
    }
    *count = static_cast<int>(formats_.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

// caps must hold at least the size GetNumberOfCapabilities reports. An index out of range gives
// S_FALSE with *type null.
HRESULT CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (type == nullptr || caps == nullptr) {
        return E_POINTER;
    }
    *type = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= formats_.size()) {
        return S_FALSE;
    }
    *type = CreateMediaType(&formats_[index].type);
    if (*type == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(caps, &formats_[index].caps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
}

void CapturePin::RunPrivately(const AM_MEDIA_TYPE& type) {
    FreeMediaType(privateType_);
    // Private mode is set only when the type could be copied; a stop clears it.
    private_ = SUCCEEDED(CopyMediaType(&privateType_, &type));
}

// Stopped to paused opens the stream. Paused to running starts the clock, sets KSSTATE_RUN and
// starts the thread. Running to paused only sets KSSTATE_PAUSE, so the thread lives on until the
// stop.
HRESULT CapturePin::OnStateChange(FILTER_STATE /*from*/, FILTER_STATE to) {
    if (!IsConnected() && !private_) {
        return S_OK;  // an unconnected pin takes no part in the stream
    }
    if (to == State_Stopped) {
        StopStreaming();
        CloseStream();
        private_ = false;
        FreeMediaType(privateType_);
        return S_OK;
    }
    // Also when the filter reached its state although the open failed the last time.
    if (!stream_) {
        if (HRESULT opened = OpenStream(); FAILED(opened)) {
            return opened;
        }
    }
    if (to == State_Running) {
        streaming_->clock->Start();
        const HRESULT result = HResultFromDeviceStatus(stream_->SetState(KSSTATE_RUN));
        // A pause leaves the thread running, so a second run (running, paused, running) must not
        // start another one.
        if (SUCCEEDED(result) && !thread_.joinable()) {
            StartStreaming();
        }
        return result;
    }
    return HResultFromDeviceStatus(stream_->SetState(KSSTATE_PAUSE));
}

HRESULT CapturePin::OpenStream() {
    KS_DATAFORMAT_VIDEOINFOHEADER format;
    // A private run has no connection, so its type is the one RunPrivately kept.
    if (!DataFormatOf(private_ ? privateType_ : ConnectedType(), &format)) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    std::unique_ptr<streamclass::KsPin> opened;
    NTSTATUS status = owner_->Device().OpenPin(pinId_, &format.DataFormat, &opened);
    if (!NT_SUCCESS(status)) {
        return HResultFromDeviceStatus(status);
    }
    auto streaming = std::make_shared<Streaming>();
    // Each read asks for SampleSize bytes, and each sample reports that size as its buffer length.
    streaming->frameBytes = format.DataFormat.SampleSize;
    // With five buffers and at most three reads waiting, downstream can hold two samples while
    // three reads still wait.
    for (size_t i = 0; i < kBuffers; ++i) {
        // Memory the device fills without a copy, also from the device host's process.
        Streaming::Buffer buffer;
        buffer.memory = streamclass::remote::ReadBufferFor(*opened, streaming->frameBytes);
        if (!buffer.memory) {
            return E_OUTOFMEMORY;
        }
        streaming->buffers.push_back(std::move(buffer));
    }
    status = opened->SetMasterClock(streaming->clock);
    if (NT_SUCCESS(status)) {
        status = opened->SetState(KSSTATE_PAUSE);
    }
    if (!NT_SUCCESS(status)) {
        return HResultFromDeviceStatus(status);
    }
    // stream_ and streaming_ are set only after every step succeeded. After a failed open, stream_
    // stays empty, and the next state change tries again.
    stream_ = std::move(opened);
    streaming_ = std::move(streaming);
    return S_OK;
}

void CapturePin::StartStreaming() {
    // The thread uses the pin through this; StopStreaming joins it before the pin or its stream
    // goes away.
    thread_ = std::thread([this] { Stream(); });
}

// Does nothing when no thread ran. The flag is set and the reads are cancelled under the lock, so
// the thread cannot begin a read after seeing the flag clear; a cancelled Wait returns, and the
// thread then sees stopping.
void CapturePin::StopStreaming() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard hold(streaming_->lock);
        streaming_->stopping = true;
        for (Streaming::Waiting& waiting : streaming_->waiting) {
            waiting.read->Cancel();
        }
        streaming_->changed.notify_all();
    }
    thread_.join();
}

// Resetting streaming_ drops only the pin's share; samples still downstream keep the block alive.
void CapturePin::CloseStream() {
    if (stream_) {
        stream_->SetState(KSSTATE_STOP);
        stream_->Close();
        stream_.reset();
    }
    streaming_.reset();
}

// The streaming thread: reads waiting side by side, the oldest collected first, each frame
// delivered downstream before the next is waited for.
void CapturePin::Stream() {
    // The thread's own reference, which the samples' release callbacks also copy.
    const std::shared_ptr<Streaming> streaming = streaming_;
    NTSTATUS failure = STATUS_SUCCESS;
    for (;;) {
        size_t oldest = 0;
        streamclass::KsPendingRead* read = nullptr;
        {
            std::unique_lock hold(streaming->lock);
            // Every free buffer goes to the stream, up to the reads kept waiting.
            for (size_t i = 0; i < streaming->buffers.size() && !streaming->stopping &&
                               streaming->waiting.size() < kReadsWaiting;
                 ++i) {
                Streaming::Buffer& buffer = streaming->buffers[i];
                if (!buffer.free) {
                    continue;
                }
                std::unique_ptr<streamclass::KsPendingRead> begun;
                const NTSTATUS status =
                    stream_->BeginRead(buffer.memory.get(), streaming->frameBytes, &begun);
                // A failed begin is remembered, but the reads already waiting are still collected;
                // the thread ends once none remain.
                if (!NT_SUCCESS(status)) {
                    failure = status;
                    break;
                }
                buffer.free = false;
                streaming->waiting.push_back({i, std::move(begun)});
            }
            if (streaming->stopping || (failure != STATUS_SUCCESS && streaming->waiting.empty())) {
                break;
            }
            if (streaming->waiting.empty()) {
                // Every buffer is held downstream: wait for one to come back.
                streaming->changed.wait(hold);
                continue;
            }
            oldest = streaming->waiting.front().buffer;
            read = streaming->waiting.front().read.get();
        }
        streamclass::KsReadResult result;
        // Waits outside the lock so that Give and StopStreaming can take it. The pointer stays
        // valid because only this thread pops the entry that owns it.
        const NTSTATUS status = read->Wait(streamclass::kInfinite, &result);
        bool stopping;
        {
            std::lock_guard hold(streaming->lock);
            streaming->waiting.pop_front();
            stopping = streaming->stopping;
        }
        // An empty frame, a failed read or a read finished during a stop is not delivered, and its
        // buffer goes back at once.
        if (NT_SUCCESS(status) && result.dataUsed != 0 && !stopping) {
            // The sample wraps the read's buffer without a copy. Its release callback holds the
            // Streaming block, so the buffer can come back even after the pin is gone.
            dshow::MediaSample* sample = dshow::MediaSample::Create(
                streaming->buffers[oldest].memory.get(), static_cast<LONG>(streaming->frameBytes),
                [streaming, oldest] { streaming->Give(oldest); });
            if (sample == nullptr) {
                streaming->Give(oldest);
                continue;
            }
            sample->SetActualDataLength(static_cast<LONG>(result.dataUsed));
            // Example: a presentation time of 1000000 and a duration of 333333 give a sample
            // spanning 1000000 to 1333333.
            REFERENCE_TIME start = result.presentationTime.Time;
            REFERENCE_TIME end = start + result.duration;
            sample->SetTime(&start, &end);
            sample->SetSyncPoint(TRUE);
            // In a private run nothing is connected, so the frame is dropped, and the release
            // below gives the buffer back at once.
            if (IsConnected()) {
                Deliver(sample);
            }
            // Drops this thread's reference. If downstream kept none, the callback returns the
            // buffer now.
            sample->Release();
            continue;
        }
        streaming->Give(oldest);
        // A cancelled read is read again (a removal then refuses the new one); any other
        // failure ends the stream.
        if (!NT_SUCCESS(status) && status != STATUS_CANCELLED) {
            failure = status;
            break;
        }
    }
    // What is still waiting is cancelled and collected before the stream closes.
    std::deque<Streaming::Waiting> left;
    {
        std::lock_guard hold(streaming->lock);
        left.swap(streaming->waiting);
    }
    for (Streaming::Waiting& waiting : left) {
        // Each read is destroyed outside the lock, and then its buffer is returned.
        waiting.read.reset();
        streaming->Give(waiting.buffer);
    }
    bool stopping;
    {
        std::lock_guard hold(streaming->lock);
        stopping = streaming->stopping;
    }
    // Reads cancelled by a stop are not reported; only a failure while not stopping reaches the
    // filter.
    if (failure != STATUS_SUCCESS && !stopping) {
        owner_->StreamFailed(failure);
    }
}

}  // namespace ksproxy
