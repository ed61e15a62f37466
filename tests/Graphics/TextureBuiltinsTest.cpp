// texture_global_scale's power-of-two rule and texture_get_uvs on values
// that name no texture-page entry.
#include <gtest/gtest.h>

#include <vector>

#include "Code/ValueLayerFixture.h"
#include "Graphics/Texture_Builtins.h"

using namespace valuetest;

namespace {

TEST(TextureBuiltins, TheGlobalScaleMustBeAPositivePowerOfTwo)
{
    // The order matters: 8 is accepted last, so the refused values below can be seen to leave 8 in
    // place.
    for (const int scale : {1, 2, 8}) {
        EXPECT_EQ(BuiltinErrorOf(F_TextureGlobalScale, {Real(scale)}), "") << scale;
        EXPECT_EQ(TextureGlobalScale(), scale);
    }
    for (const int scale : {3, 0, -4}) {
        EXPECT_EQ(BuiltinErrorOf(F_TextureGlobalScale, {Real(scale)}),
                  "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)")
            << scale;
    }
    EXPECT_EQ(TextureGlobalScale(), 8);  // a raised error stores nothing
    // The scale outlives this test, so it goes back to 1 for whatever runs next.
    CallBuiltin(F_TextureGlobalScale, {Real(1)});
}

TEST(TextureBuiltins, UVsOfAValueThatNamesNoEntryCoverTheWholeTexture)
{
    Texture_SetUVsLookup([](int64_t value, double* uvs) {
        if (value != 0x5000) return false;
        for (int i = 0; i < 8; ++i) uvs[i] = i / 10.0;
        return true;
    });
    for (const double value : {-1.0, 3.0, 0.0}) {
        RValue r = CallBuiltin(F_TextureGetUVs, {Real(value)});
        ASSERT_EQ(r.Kind(), VALUE_ARRAY);
        std::vector<double> uvs;
        for (int32_t i = 0; i < r.pArray->m_length; ++i) uvs.push_back(r.pArray->m_elements[i].val);
        EXPECT_EQ(uvs, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1})) << value;
        // The returned array belongs to the caller and is released on each round.
        FreeValue(&r);
    }
    RValue r = CallBuiltin(F_TextureGetUVs, {Real(0x5000)});
    // Element 7 is 7 / 10.0, the same double as the literal 0.7, so an exact comparison holds.
    EXPECT_EQ(r.pArray->m_elements[7].val, 0.7);
    FreeValue(&r);
    // The lookup is shared state too; removing it keeps 0x5000 from resolving in later tests.
    Texture_SetUVsLookup(nullptr);
}

} // namespace
