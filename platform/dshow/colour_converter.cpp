/*
 * Implements the 24-bit to 32-bit RGB converter filter. The input pin accepts only uncompressed
 * 24-bit video. The output pin offers the same picture as 32-bit RGB and, once connected, creates
 * a pool of samples sized to one frame. Each received frame is checked, converted into a pool
 * sample whose times and flags are copied from the input, and delivered. A frame that is short or
 * finds no free buffer is dropped without failing the stream.
 */
#include "platform/dshow/colour_converter.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_input_pin.h"
#include "platform/dshow/base/base_output_pin.h"
#include "platform/dshow/base/create_object.h"
#include "platform/dshow/base/sample_pool.h"

namespace dshow {

// Rounds the bits of a row up to a multiple of 32; for example, width 5 at 24 bits is 120 bits,
// and (120 + 31) / 32 = 4 words, giving 16 bytes.
LONG BitmapStride(LONG width, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

void ConvertRgb24ToRgb32(const BYTE* source, BYTE* target, LONG width, LONG height) {
    // The word unpacking below assumes that the first byte in memory is the lowest byte of a word.
    static_assert(std::endian::native == std::endian::little);
    const LONG sourceStride = BitmapStride(width, 24);
    for (LONG row = 0; row < height; ++row) {
        const BYTE* in = source + static_cast<std::size_t>(row) * sourceStride;
        BYTE* out = target + static_cast<std::size_t>(row) * width * 4;
        LONG x = 0;
        // Four pixels from three words, as the converter runs on every frame of a preview; the
        // last pixels of a row one by one.
        for (; x + 4 <= width; x += 4, in += 12, out += 16) {
            std::uint32_t words[3];
            std::memcpy(words, in, sizeof(words));
            // The twelve bytes B0 G0 R0 B1 G1 R1 B2 G2 R2 B3 G3 R3 load as three little-endian
            // words. Each pixel takes its three bytes and leaves the top byte zero; for example,
            // pixel 1 is the top byte of word 0 combined with the low two bytes of word 1 shifted
            // up by 8.
            const std::uint32_t pixels[4] = {
                words[0] & 0xFFFFFFu,
                (words[0] >> 24) | ((words[1] & 0xFFFFu) << 8),
                (words[1] >> 16) | ((words[2] & 0xFFu) << 16),
                words[2] >> 8,
            };
            std::memcpy(out, pixels, sizeof(pixels));
        }
        // This loop handles the pixels left when the width is not a multiple of four; for example,
        // width 6 leaves two here.
        for (; x < width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0;
        }
    }
}

namespace {

// Enough for a renderer that keeps one frame on show and another on its way.
constexpr int kPoolSamples = 3;

class ColourConverter final : public BaseFilter {
  public:
    ColourConverter() : BaseFilter(CLSID_Colour), input_(this), output_(this) {}

    int PinCount() override { return 2; }
    BasePin* PinAt(int index) override {
        return index == 0 ? static_cast<BasePin*>(&input_) : &output_;
    }

  private:
    class InputPin final : public BaseInputPin {
      public:
        explicit InputPin(ColourConverter* converter)
            : BaseInputPin(converter, u"Input"), converter_(converter) {}

        // Only uncompressed 24-bit RGB video with a positive width and a non-zero height is
        // accepted. A negative, top-down height is allowed.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
            const VIDEOINFOHEADER* info = VideoInfoOf(type);
            const bool rgb24 = type.majortype == MEDIATYPE_Video &&
                               type.subtype == MEDIASUBTYPE_RGB24 && info != nullptr &&
                               info->bmiHeader.biBitCount == 24 &&
                               info->bmiHeader.biCompression == KS_BI_RGB &&
                               info->bmiHeader.biWidth > 0 && info->bmiHeader.biHeight != 0;
            return rgb24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }

      protected:
        HRESULT OnReceive(IMediaSample* sample) override { return converter_->Convert(sample); }
        HRESULT OnEndOfStream() override {
            return converter_->output_.IsConnected() ? converter_->output_.DeliverEndOfStream()
                                                     : S_OK;
        }

      private:
        ColourConverter* converter_;
    };

    class OutputPin final : public BaseOutputPin {
      public:
        explicit OutputPin(ColourConverter* converter)
            : BaseOutputPin(converter, u"Output"), converter_(converter) {}

        // The one type offered: the input's picture as 32-bit RGB.
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
            if (position != 0 || !converter_->input_.IsConnected()) {
                return S_FALSE;
            }
            const AM_MEDIA_TYPE& in = converter_->input_.ConnectedType();
            if (HRESULT result = CopyMediaType(type, &in); FAILED(result)) {
                return result;
            }
            auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
            // The size uses the absolute height, so 640 × -480 gives 640 × 480 × 4 = 1228800
            // bytes. The copied header keeps the height's sign and with it the row order. The bit
            // rate grows by 4/3, and the product is computed in 64 bits.
            const LONG height = std::labs(info->bmiHeader.biHeight);
            info->bmiHeader.biBitCount = 32;
            info->bmiHeader.biCompression = KS_BI_RGB;
            info->bmiHeader.biSizeImage = static_cast<DWORD>(info->bmiHeader.biWidth * height * 4);
            info->dwBitRate = static_cast<DWORD>(std::uint64_t{info->dwBitRate} * 4 / 3);
            type->subtype = MEDIASUBTYPE_RGB32;
            type->bFixedSizeSamples = TRUE;
            type->bTemporalCompression = FALSE;
            type->lSampleSize = info->bmiHeader.biSizeImage;
            return S_OK;
        }

        // Only the exact type that GetMediaType offers passes, so the output cannot connect until
        // the input has.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
            AM_MEDIA_TYPE offered{};
            if (GetMediaType(0, &offered) != S_OK) {
                return VFW_E_TYPE_NOT_ACCEPTED;
            }
            const bool same = MediaTypesEqual(type, offered);
            FreeMediaType(offered);
            return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }

      protected:
        HRESULT CompleteConnect(IPin* peer, const AM_MEDIA_TYPE& type) override {
            if (HRESULT result = BaseOutputPin::CompleteConnect(peer, type); FAILED(result)) {
                return result;
            }
            // The pool is sized from the agreed sample size, so each buffer holds one full
            // converted frame.
            converter_->pool_ =
                SamplePool::Create(kPoolSamples, static_cast<LONG>(type.lSampleSize));
            return S_OK;
        }
        // Samples still held downstream keep the released pool alive through their callbacks.
        void BreakConnect() override {
            converter_->pool_.reset();
            BaseOutputPin::BreakConnect();
        }

      private:
        ColourConverter* converter_;
    };

    HRESULT Convert(IMediaSample* in);

    InputPin input_;
    OutputPin output_;
    std::shared_ptr<SamplePool> pool_;  // changes only while stopped
};

HRESULT ColourConverter::Convert(IMediaSample* in) {
    if (!output_.IsConnected()) {
        return S_OK;
    }
    const BITMAPINFOHEADER& picture = VideoInfoOf(input_.ConnectedType())->bmiHeader;
    const LONG width = picture.biWidth;
    const LONG height = std::labs(picture.biHeight);
    BYTE* source = nullptr;
    in->GetPointer(&source);
    // The input must hold the full padded 24-bit picture and claim no more than its buffer; for
    // example, 5 × 2 pixels needs 16 × 2 = 32 bytes.
    if (source == nullptr || in->GetActualDataLength() < BitmapStride(width, 24) * height ||
        in->GetActualDataLength() > in->GetSize()) {
        // A short frame would be read past its end; it is dropped, the stream goes on.
        return S_OK;
    }
    auto out = com::ComPtr<IMediaSample>::Attach(pool_->Take());
    if (!out) {
        return S_OK;  // every buffer is still held downstream: this frame is dropped
    }
    BYTE* target = nullptr;
    out->GetPointer(&target);
    ConvertRgb24ToRgb32(source, target, width, height);
    out->SetActualDataLength(width * height * 4);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    // An input without times gives an output without times. An input with only a start passes the
    // start alone, so the output also reports no stop time.
    const HRESULT timed = in->GetTime(&start, &end);
    if (SUCCEEDED(timed)) {
        out->SetTime(&start, timed == S_OK ? &end : nullptr);
    }
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    return output_.Deliver(out.Get());
}

}  // namespace

HRESULT CreateColourConverter(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<ColourConverter>(outer, iid, object);
}

}  // namespace dshow
