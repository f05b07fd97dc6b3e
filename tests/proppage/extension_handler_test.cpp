// The interface handler: created only inside a filter that offers IKsPropertySet, holding no
// reference on it, and turning every ICameraExtension call into exactly its request of the
// private property set.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "tests/proppage/ax_module.h"
#include "tests/proppage/fake_filter.h"

namespace {

// Copies the DWORD's bytes in host order. On a little-endian host, Word(0x12345678) is 78 56 34
// 12.
std::vector<BYTE> Word(DWORD value) {
    std::vector<BYTE> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}
// Eight bytes, the two words back to back, in the shape of a two-DWORD instance.
std::vector<BYTE> Words(DWORD first, DWORD second) {
    std::vector<BYTE> bytes = Word(first);
    const std::vector<BYTE> more = Word(second);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}
// count bytes rising from first; for example, Sequence(0x10, 4) gives 10 11 12 13.
std::vector<BYTE> Sequence(BYTE first, std::size_t count) {
    std::vector<BYTE> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<BYTE>(first + i);
    }
    return bytes;
}

constexpr HRESULT kRefused = static_cast<HRESULT>(0x80070490);  // the driver's "not found"

// Set and Get build the request that the fake filter should record on the private property set.
// The flag is false for a set and true for a get.
RecordedRequest Set(DWORD id, std::vector<BYTE> instance, std::vector<BYTE> data) {
    return {PROPSETID_CameraExtension, false, id, std::move(instance), std::move(data)};
}
RecordedRequest Get(DWORD id, std::vector<BYTE> instance, std::vector<BYTE> data) {
    return {PROPSETID_CameraExtension, true, id, std::move(instance), std::move(data)};
}

class ExtensionHandlerTest : public AxTest {
  protected:
    // The handler aggregated into `filter`, as its ICameraExtension.
    ICameraExtension* Aggregate(FakeFilter* filter, IUnknown** inner) {
        // The class object is fetched fresh and released when this helper returns; the handler it
        // created lives on. The caller owns both the inner unknown and the returned extension and
        // must release both.
        com::ComPtr<IClassFactory> factory = com::ComPtr<IClassFactory>::Attach(HandlerFactory());
        EXPECT_EQ(factory->CreateInstance(filter, IID_IUnknown, reinterpret_cast<void**>(inner)),
                  S_OK);
        ICameraExtension* extension = nullptr;
        EXPECT_EQ((*inner)->QueryInterface(IID_ICameraExtension,
                                           reinterpret_cast<void**>(&extension)),
                  S_OK);
        return extension;
    }
};

// One call of the interface: what it sends, what it returns, and what it leaves in the caller's
// memory.
struct Case {
    // Label printed with each failed check.
    const char* what;
    // Scripted results, one per request in order; once they run out, the fake answers S_OK.
    std::vector<HRESULT> answers;
    // Bytes that a successful Get copies into the caller's buffer.
    std::vector<BYTE> getReply;
    // Makes the call. It may fill `out` with the caller's buffer before the call, and whatever is
    // in `out` afterwards is checked.
    std::function<HRESULT(ICameraExtension*, std::vector<BYTE>*)> call;
    // Requests the filter must have recorded, in order, with their bytes as sent.
    std::vector<RecordedRequest> requests;
    HRESULT expected;
    std::vector<BYTE> out;
};

std::vector<BYTE> ReadBlock() {
    // Bytes 10 through 1F, with byte 12 set to 0x03 so bit 0 is set. Read as a little-endian
    // DWORD, the first four bytes (10 11 12 13) give 0x13121110, which the expected instance
    // carries as its first word.
    std::vector<BYTE> block = Sequence(0x10, 16);
    block[12] = 0x03;  // bit 0: read
    return block;
}
std::vector<BYTE> WriteBlock() {
    std::vector<BYTE> block = Sequence(0x10, 16);
    // Same bytes, but byte 12 is 0xFE, so bit 0 is clear.
    block[12] = 0xFE;  // bit 0 clear: write
    return block;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"AccessBlock reads when bit 0 of byte 12 is set", {}, Sequence(0xA0, 16),
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = ReadBlock();
             // Expected: a Get of item 0 whose instance is (0x13121110, 0) and whose data is the
             // whole 16-byte block. The fake then copies A0 through AF over the block.
             return e->AccessBlock(out->data());
         },
         {Get(0, Words(0x13121110, 0), ReadBlock())}, S_OK, Sequence(0xA0, 16)},
        {"AccessBlock writes when it is clear", {}, {},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = WriteBlock();
             // Expected: a Set with the same instance, and the block left as the caller wrote it.
             return e->AccessBlock(out->data());
         },
         {Set(0, Words(0x13121110, 0), WriteBlock())}, S_OK, WriteBlock()},
        {"SetBlockValue", {kRefused}, {},
         [](ICameraExtension* e, std::vector<BYTE>*) { return e->SetBlockValue(0x12345678); },
         {Set(0, {}, Word(0x12345678))}, kRefused, {}},
        {"WriteRegister selects, then writes", {}, {},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = {0x12, 0x34, 0x56};
             // Item 1, then item 2, both carrying the same three bytes and no instance.
             return e->WriteRegister(out->data());
         },
         {Set(1, {}, {0x12, 0x34, 0x56}), Set(2, {}, {0x12, 0x34, 0x56})}, S_OK,
         {0x12, 0x34, 0x56}},
        {"WriteRegister skips item 2 when item 1 fails", {kRefused}, {},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = {0x12, 0x34, 0x56};
             // When the first answer is a refusal, only the item-1 request is recorded and that
             // refusal is returned.
             return e->WriteRegister(out->data());
         },
         {Set(1, {}, {0x12, 0x34, 0x56})}, kRefused, {0x12, 0x34, 0x56}},
        {"WriteRegister returns item 2's failure", {S_OK, E_FAIL}, {},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = {0x12, 0x34, 0x56};
             // Answers S_OK then E_FAIL: both requests are sent, and the second one's failure is
             // returned.
             return e->WriteRegister(out->data());
         },
         {Set(1, {}, {0x12, 0x34, 0x56}), Set(2, {}, {0x12, 0x34, 0x56})}, E_FAIL,
         {0x12, 0x34, 0x56}},
        {"ReadRegister selects, then reads into the block", {}, {0x12, 0x00, 0xAB},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = {0x12, 0x00, 0x00};
             // The Get of item 2 uses the three bytes as its instance and also as its data. The
             // reply 12 00 AB is copied over the caller's buffer.
             return e->ReadRegister(out->data());
         },
         {Set(1, {}, {0x12, 0x00, 0x00}), Get(2, {0x12, 0x00, 0x00}, {0x12, 0x00, 0x00})}, S_OK,
         {0x12, 0x00, 0xAB}},
        {"ReadRegister skips item 2 when item 1 fails", {kRefused}, {0xEE, 0xEE, 0xEE},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = {0x12, 0x00, 0x00};
             // Item 1 is refused, so no Get is sent and the buffer keeps 12 00 00 even though a
             // reply is scripted.
             return e->ReadRegister(out->data());
         },
         {Set(1, {}, {0x12, 0x00, 0x00})}, kRefused, {0x12, 0x00, 0x00}},
        {"GetExtensionInfo answers without the driver", {}, {},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = {0xFF, 0xFF, 0xFF, 0xFF};
             // No request reaches the filter; the handler writes the four bytes listed in `out`
             // over the caller's FF FF FF FF.
             return e->GetExtensionInfo(out->data());
         },
         {}, S_OK, {0x18, 0x01, 0x00, 0x80}},
        {"GetValue of a support query that fails gives 0", {kRefused}, Word(1),
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             DWORD result = 0xDEADBEEF;
             // 0x40000013 is split into id 19 (0x13) and the instance word 0x40000000. The Get is
             // refused, so the reply is not copied, and the result reads 0 rather than its preset
             // value.
             const HRESULT status = e->GetValue(0x40000013, &result);
             *out = Word(result);
             return status;
         },
         {Get(19, Words(0x40000000, 0), Word(0))}, kRefused, Word(0)},
        {"GetValue of a default value", {}, Word(7),
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             DWORD result = 0;
             // 0x80000007 goes out as id 7 with instance word 0x80000000. The reply Word(7)
             // becomes the result.
             const HRESULT status = e->GetValue(0x80000007, &result);
             *out = Word(result);
             return status;
         },
         {Get(7, Words(0x80000000, 0), Word(0))}, S_OK, Word(7)},
        {"GetValue of a current value", {}, Word(0x55),
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             DWORD result = 0;
             // An id with no high bits goes out with an instance of two zero words.
             const HRESULT status = e->GetValue(17, &result);
             *out = Word(result);
             return status;
         },
         {Get(17, Words(0, 0), Word(0))}, S_OK, Word(0x55)},
        {"SetValue(11, 15)", {}, {},
         [](ICameraExtension* e, std::vector<BYTE>*) { return e->SetValue(11, 15); },
         {Set(11, Words(0, 0), Word(15))}, S_OK, {}},
        {"SetValue(128, 0)", {}, {},
         [](ICameraExtension* e, std::vector<BYTE>*) { return e->SetValue(128, 0); },
         {Set(128, Words(0, 0), Word(0))}, S_OK, {}},
        {"GetItem sends its value as instance and buffer", {}, Word(0x0C),
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             // The item's id (9) is the property id, and its value (3) is sent as both the
             // instance and the data. The reply 0x0C replaces the value; the id is appended to
             // show it is unchanged.
             CameraExtensionItem item{9, 3};
             const HRESULT status = e->GetItem(&item);
             *out = Word(item.value);
             out->push_back(item.id);
             return status;
         },
         {Get(9, Word(3), Word(3))}, S_OK, {0x0C, 0, 0, 0, 9}},
        {"SetItem 22 sends no instance and is refused", {kRefused}, {},
         [](ICameraExtension* e, std::vector<BYTE>*) {
             // Unlike GetItem, SetItem sends only the value, as data.
             CameraExtensionItem item{22, 1};
             return e->SetItem(&item);
         },
         {Set(22, {}, Word(1))}, kRefused, {}},
        {"SetBlock", {}, {},
         [](ICameraExtension* e, std::vector<BYTE>* out) {
             *out = Sequence(0x40, 16);
             // Id 96 with the 16 caller bytes as data and no instance; the buffer is left
             // unchanged.
             return e->SetBlock(96, out->data());
         },
         {Set(96, {}, Sequence(0x40, 16))}, S_OK, Sequence(0x40, 16)},
    };
    return cases;
}

TEST_F(ExtensionHandlerTest, EachMethodSendsItsRequest) {
    for (const Case& c : Cases()) {
        // Each case gets a fresh filter, so scripts, recorded requests and reference counts do not
        // carry over between cases.
        FakeFilter filter;
        filter.answers.assign(c.answers.begin(), c.answers.end());
        filter.getReply = c.getReply;
        IUnknown* inner = nullptr;
        ICameraExtension* extension = Aggregate(&filter, &inner);
        ASSERT_NE(extension, nullptr) << c.what;

        std::vector<BYTE> out;
        EXPECT_EQ(c.call(extension, &out), c.expected) << c.what;
        EXPECT_EQ(filter.requests, c.requests) << c.what;
        EXPECT_EQ(out, c.out) << c.what;

        extension->Release();
        inner->Release();
        // After both releases the filter is back at its own single reference, so the handler kept
        // none.
        EXPECT_EQ(filter.references, 1u) << c.what;
    }
}

TEST_F(ExtensionHandlerTest, AggregationKeepsNoReferenceOnTheFilter) {
    FakeFilter filter;
    IUnknown* inner = nullptr;
    com::ComPtr<IClassFactory> factory = com::ComPtr<IClassFactory>::Attach(HandlerFactory());
    ASSERT_EQ(factory->CreateInstance(&filter, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    // Creation leaves the count at 1, so the handler keeps the filter's interface without a
    // counted reference.
    EXPECT_EQ(filter.references, 1u) << "the handler holds the filter";

    ICameraExtension* extension = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_ICameraExtension, reinterpret_cast<void**>(&extension)),
              S_OK);
    // The reference taken through the inner unknown's QueryInterface lands on the outer filter.
    EXPECT_EQ(filter.references, 2u) << "the interface's reference belongs to the filter";
    // The interface's own QueryInterface is the filter's: it finds the filter's interfaces.
    IKsPropertySet* propertySet = nullptr;
    ASSERT_EQ(extension->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&propertySet)),
              S_OK);
    propertySet->Release();
    // The inner unknown knows only itself and the extension.
    void* none = reinterpret_cast<void*>(1);
    // The out pointer is preset so the check can see null written on refusal.
    EXPECT_EQ(inner->QueryInterface(IID_IKsPropertySet, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    extension->Release();
    EXPECT_EQ(filter.references, 1u);
    inner->Release();
}

TEST_F(ExtensionHandlerTest, CreationNeedsAFilterThatOffersIKsPropertySet) {
    com::ComPtr<IClassFactory> factory = com::ComPtr<IClassFactory>::Attach(HandlerFactory());
    void* object = reinterpret_cast<void*>(1);
    // With no outer unknown, creation fails with this code and writes null.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object),
              static_cast<HRESULT>(0x80040202));
    EXPECT_EQ(object, nullptr);

    FakeFilter bare(false);
    // The filter refuses IKsPropertySet, so creation gives E_NOINTERFACE, and the count returning
    // to 1 shows no reference was kept.
    EXPECT_EQ(factory->CreateInstance(&bare, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(bare.references, 1u);

    // Aggregated, the handler hands out its inner unknown only.
    FakeFilter filter;
    // Aggregated creation asked for anything but IUnknown gives CLASS_E_NOAGGREGATION and takes no
    // reference.
    EXPECT_EQ(factory->CreateInstance(&filter, IID_ICameraExtension, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(filter.references, 1u);

    // Out of memory: the reference taken on the filter's IKsPropertySet is given back.
    FailNextNothrowAllocation();
    EXPECT_EQ(factory->CreateInstance(&filter, IID_IUnknown, &object), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(filter.references, 1u);
}

// Every method that takes a pointer answers E_POINTER for null before sending anything.
// SetBlockValue and SetValue take plain values, so they are not listed.
TEST_F(ExtensionHandlerTest, NullBuffersAreRefusedWithoutARequest) {
    FakeFilter filter;
    IUnknown* inner = nullptr;
    ICameraExtension* extension = Aggregate(&filter, &inner);
    EXPECT_EQ(extension->AccessBlock(nullptr), E_POINTER);
    EXPECT_EQ(extension->WriteRegister(nullptr), E_POINTER);
    EXPECT_EQ(extension->ReadRegister(nullptr), E_POINTER);
    EXPECT_EQ(extension->GetExtensionInfo(nullptr), E_POINTER);
    EXPECT_EQ(extension->GetValue(7, nullptr), E_POINTER);
    EXPECT_EQ(extension->GetItem(nullptr), E_POINTER);
    EXPECT_EQ(extension->SetItem(nullptr), E_POINTER);
    EXPECT_EQ(extension->SetBlock(3, nullptr), E_POINTER);
    EXPECT_TRUE(filter.requests.empty());
    extension->Release();
    inner->Release();
}

}  // namespace
