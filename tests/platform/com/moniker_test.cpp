// Item monikers name a running object as "!" + item; the enumerator hands out its monikers once
// each, with a reference each, and a clone goes on from where it was made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/memory.h"
#include "platform/com/moniker.h"
#include "platform/com/object_count.h"

namespace {

std::u16string DisplayName(IMoniker* moniker) {
    WCHAR* name = nullptr;
    EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    std::u16string text = name != nullptr ? name : u"<none>";
    CoTaskMemFree(name);
    return text;
}

class MonikerTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(com::LiveObjects(), start_); }

    const std::int64_t start_ = com::LiveObjects();
};

TEST_F(MonikerTest, ItemMonikerShowsDelimiterAndItem) {
    com::ComPtr<IMoniker> moniker;
    // The display name is the delimiter followed by the item text.
    ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 0000beef pid 00000010", moniker.Put()), S_OK);
    EXPECT_EQ(DisplayName(moniker.Get()), u"!FilterGraph 0000beef pid 00000010");

    com::ComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, context.Put()), S_OK);
    com::ComPtr<IUnknown> object;
    // Nothing runs under that name.
    EXPECT_EQ(moniker->BindToObject(context.Get(), nullptr, IID_IUnknown, object.PutVoid()),
              MK_E_UNAVAILABLE);
    EXPECT_FALSE(object);
}

TEST_F(MonikerTest, EnumeratorHandsOutEachMonikerOnceAndClonesItsPosition) {
    // Builds three monikers named "!a", "!b" and "!c"; u'a' + i gives the item letter.
    std::vector<IMoniker*> monikers(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CreateItemMoniker(u"!", std::u16string(1, u'a' + i).c_str(), &monikers[i]),
                  S_OK);
    }
    com::ComPtr<IEnumMoniker> enumerator =
        com::ComPtr<IEnumMoniker>::Attach(com::CreateMonikerEnumerator(monikers));
    for (IMoniker* moniker : monikers) {
        moniker->Release();  // the enumerator keeps them alive
    }

    IMoniker* got[3] = {};
    // Seeded with 99, so the check shows that Next really set it.
    ULONG fetched = 99;
    ASSERT_EQ(enumerator->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(DisplayName(got[0]), u"!a");
    got[0]->Release();

    com::ComPtr<IEnumMoniker> clone;
    // The clone is made after one moniker was handed out, so it starts at "!b", independent of the
    // original's later moves.
    ASSERT_EQ(enumerator->Clone(clone.Put()), S_OK);

    // Three are asked for and only two remain, so Next gives S_FALSE with fetched set to 2. Each
    // moniker handed out carries a reference that the caller releases.
    EXPECT_EQ(enumerator->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(DisplayName(got[0]), u"!b");
    EXPECT_EQ(DisplayName(got[1]), u"!c");
    got[0]->Release();
    got[1]->Release();
    // At the end, Next returns S_FALSE and sets fetched to 0.
    EXPECT_EQ(enumerator->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // The clone is still at "!b" even though the original ran to its end. Skip(1) passes "!b", so
    // Next gives "!c", and a further Skip finds nothing and returns S_FALSE.
    EXPECT_EQ(clone->Skip(1), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(DisplayName(got[0]), u"!c");
    got[0]->Release();
    EXPECT_EQ(clone->Skip(1), S_FALSE);

    // Reset returns the original to its first moniker.
    EXPECT_EQ(enumerator->Reset(), S_OK);
    // With a count of 1, the fetched pointer may be null.
    ASSERT_EQ(enumerator->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(DisplayName(got[0]), u"!a");
    got[0]->Release();
    // Several at once need the count back.
    EXPECT_EQ(enumerator->Next(2, got, nullptr), E_POINTER);
}

}  // namespace
