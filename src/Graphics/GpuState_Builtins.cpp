// The "gpu_" built-ins: each checks its argument count, reads its values
// with the argument readers and sets or reads the render-state block.
#include "Graphics/GpuState_Builtins.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "Graphics/Graphics_RenderState.h"
#include "Platform/Console.h"
#include "Support/Support_DsMap.h"

namespace {

// The on/off setters' message ends in "true" and "alse" joined by a form feed.
#define TRUE_FALSE_MESSAGE(name) name "() - wrong number of parameters (takes a single true\x0C" "alse parameter)"

// Everything here works on the one global block. The sampler functions take it as an argument, so
// they go through this name, while plain render states use the two helpers that follow.
RenderStateBlock& Block() { return g_RenderStates; }
// Every state is held as a 32-bit word, and nothing is checked here. A float must first go through
// FloatStateBits; a numeric cast would store a different word from the one the float reader
// expects.
void SetRS(int32_t i, uint32_t v) { SetRenderState(g_RenderStates, i, v); }
// Returns the raw word. A float state needs FloatStateValue before its number means anything.
uint32_t RS(int32_t i) { return GetRenderState(g_RenderStates, i); }

// A stage from a script, read as unsigned: negatives are out of range too.
bool GpuStageArg(RValue* args, int32_t i, int32_t* stage)
{
    // Converting to unsigned lets one comparison reject both ends: -1 becomes 4294967295, which is
    // far above kSamplerStages. This form of BRGetInt32 is given no argc, so the caller must have
    // checked the count already.
    const auto s = static_cast<uint32_t>(BRGetInt32(args, i));
    *stage = static_cast<int32_t>(s);
    // The stage has been written even when the answer is false, so callers have to test the answer
    // before they use it.
    return s < static_cast<uint32_t>(kSamplerStages);
}

// The values of a built-in that takes either n values or one array: null
// (after the error) when the array is not one of the accepted sizes.
RValue* ValuesOrArray(RValue* args, int32_t argc, int32_t wanted, bool atLeast, const char* arrayMessage)
{
    // Any count other than 1 returns args untouched and unchecked. Callers must first make sure
    // that argc is either 1 or the wanted number.
    if (argc != 1) return args;
    // The pointer is tested as well as the kind, since the length is read through it just below.
    if (args[0].Kind() != VALUE_ARRAY || !args[0].pArray) {
        RaiseErrorText(arrayMessage);
        return nullptr;
    }
    const int32_t length = args[0].pArray->m_length;
    // With atLeast a longer array is accepted and its extra elements are ignored; otherwise the
    // length must match exactly. An empty array fails both tests, because the callers want 2 or 4
    // values.
    if (atLeast ? length < wanted : length != wanted) {
        RaiseErrorText(arrayMessage);
        return nullptr;
    }
    // This points into the script's own array and is not a copy. It is valid only while that array
    // keeps its elements, so callers read from it straight away and do not keep or free it.
    return args[0].pArray->m_elements;
}

// State and message are template parameters, so each instantiation is an ordinary function with
// the built-in signature and can sit directly in the binding table.
template <int32_t State, const char* Message>
void SetIntState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set before the count check, so the script gets -1 on an error and also after a successful
    // call. The answer therefore does not show whether the state changed.
    SetReal(&result, -1.0);
    if (argc != 1) return RaiseErrorText(Message);
    // The integer is stored as it is, without being reduced to 0 or 1 or checked for range. A
    // script's 2 is kept as 2 and -1 as 0xFFFFFFFF.
    SetRS(State, static_cast<uint32_t>(BRGetInt32(args, 0)));
}

// Differs from SetIntState in the reader: the value is turned into a boolean first, so the stored
// word can only be 0 or 1.
template <int32_t State, const char* Message>
void SetBoolState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 1) return RaiseErrorText(Message);
    SetRS(State, BRGetBool(args, 0) ? 1 : 0);
}

// Sampler values: booleans map to two words, ints and floats go as they are.
enum class SamplerValue { Filter, Repeat, Int, Float };

// Turns one script value into the word a sampler state holds. SamplerResult does the reverse, so a
// change to a case here needs the matching change there.
uint32_t SamplerWord(SamplerValue kind, RValue* args, int32_t i)
{
    switch (kind) {
    case SamplerValue::Filter: return BRGetBool(args, i) ? 1 : 0;
    // Reversed on purpose: the state holds 0 for repeating and 1 for not repeating, so true is
    // stored as 0.
    case SamplerValue::Repeat: return BRGetBool(args, i) ? 0 : 1;
    case SamplerValue::Int: return static_cast<uint32_t>(BRGetInt32(args, i));
    // Keeps the float's own bits, not a rounded integer, so a value such as 0.5 is not lost.
    case SamplerValue::Float: return FloatStateBits(BRGetFloat(args, i));
    }
    // The cases above cover each enumerator, but an enum variable may in principle hold another
    // value, so the compiler still needs a return here.
    return 0;
}

// Works on the converted word, so a negative script value has already become a very large number
// and fails the upper limit; 0 fails the lower one.
bool AnisoInRange(uint32_t v)
{
    if (v >= 1 && v <= 16) return true;
    // Written to the log and not raised as an error, so the script carries on with the old
    // setting.
    g_LogConsole.Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    return false;
}

// Filter and repeat write two states of a stage, the lower first.
template <int32_t State, int32_t Second, SamplerValue Kind, const char* Message>
void SetSamplerAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The plain setters also answer -1 whatever happens, as the render-state setters do.
    SetReal(&result, -1.0);
    if (argc != 1) return RaiseErrorText(Message);
    // Converted once before the loop, so every stage gets the same word and a value that cannot be
    // read stops the call before any stage has changed.
    const uint32_t v = SamplerWord(Kind, args, 0);
    // State is a compile-time constant, so this test matters only in the instantiation for
    // SS_MaxAniso. A refused value leaves all stages as they were.
    if (State == SS_MaxAniso && !AnisoInRange(v)) return;
    for (int32_t stage = 0; stage < kSamplerStages; ++stage) {
        SetSamplerState(Block(), stage, State, v);
        // Second is -1 for settings that have a single state. Filter and repeat name a real second
        // state, so both of their words change together.
        if (Second >= 0) SetSamplerState(Block(), stage, Second, v);
    }
}

template <int32_t State, int32_t Second, SamplerValue Kind, const char* Message>
void SetSamplerStage(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    // The order of the arguments is stage, then value.
    if (argc != 2) return RaiseErrorText(Message);
    // The value is read and range-checked before the stage. A bad anisotropy is therefore logged
    // even when the stage is wrong too.
    const uint32_t v = SamplerWord(Kind, args, 1);
    if (State == SS_MaxAniso && !AnisoInRange(v)) return;
    int32_t stage;
    // An unusable stage ends the call quietly: no error is raised and no state changes.
    if (!GpuStageArg(args, 0, &stage)) return;
    SetSamplerState(Block(), stage, State, v);
    if (Second >= 0) SetSamplerState(Block(), stage, Second, v);
}

// Default is an int because floating-point template parameters are not available in older C++
// standards; it becomes a real when it is stored.
template <int32_t State, bool Boolean, int Default, const char* Message>
void GetState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)args;
    // Placed ahead of the count check so that a wrong call still leaves Default in the result.
    SetReal(&result, Default);
    if (argc != 0) return RaiseErrorText(Message);
    const uint32_t v = RS(State);
    // With Boolean set, any non-zero word answers 1. That matters for gpu_set_blendenable, which
    // stores integers as given: a stored 5 is read back as 1. Without it the word is answered as
    // an unsigned number.
    SetReal(&result, Boolean ? (v != 0 ? 1.0 : 0.0) : static_cast<double>(v));
}

// Getters of sampler states: filter answers whether state 0 is 1, repeat
// whether state 2 is 0; the rest the value itself.
double SamplerResult(SamplerValue kind, int32_t stage, int32_t state)
{
    const uint32_t v = GetSamplerState(Block(), stage, state);
    switch (kind) {
    // Only the word 1 counts as filtering, so a 2 stored in the state answers 0 and is not treated
    // as true.
    case SamplerValue::Filter: return v == 1 ? 1.0 : 0.0;
    case SamplerValue::Repeat: return v == 0 ? 1.0 : 0.0;
    case SamplerValue::Int: return static_cast<double>(v);
    // Turns the bits stored by SamplerWord back into the float they came from.
    case SamplerValue::Float: return FloatStateValue(v);
    }
    return 0;
}

template <int32_t State, SamplerValue Kind, int Default, const char* Message>
void GetSampler(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)args;
    SetReal(&result, Default);
    if (argc != 0) return RaiseErrorText(Message);
    // Reads stage 0 only. After a plain setter that speaks for all stages, but a change made to
    // stage 3 through an _ext setter does not show here.
    SetReal(&result, SamplerResult(Kind, 0, State));
}

template <int32_t State, SamplerValue Kind, int Default, const char* Message>
void GetSamplerStage(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, Default);
    // The single argument is the stage, so unlike the plain getter this one accepts 1 and not 0.
    if (argc != 1) return RaiseErrorText(Message);
    int32_t stage;
    // A stage out of range answers Default without raising an error, so a script can tell it apart
    // only where Default is not a possible value.
    if (!GpuStageArg(args, 0, &stage)) return;
    SetReal(&result, SamplerResult(Kind, stage, State));
}

// The messages need names because C++ does not accept a string literal as a template argument. A
// constexpr array at namespace scope has a fixed address and can be one. The macro is removed
// again after the last message.
#define MSG(id, text) constexpr char id[] = text
// The literal in TRUE_FALSE_MESSAGE is split after the form feed for a reason: a hex escape takes
// in every hex digit that follows, so an unbroken text would pull the a of "alse" into the escape.
MSG(kMsgBlendEnable, TRUE_FALSE_MESSAGE("gpu_set_blendenable"));
MSG(kMsgZTestEnable, TRUE_FALSE_MESSAGE("gpu_set_ztestenable"));
MSG(kMsgZFunc, "gpu_set_zfunc() - should be passed a single parameter");
MSG(kMsgZWrite, TRUE_FALSE_MESSAGE("gpu_set_zwriteenable"));
MSG(kMsgCull, "gpu_set_cullmode() - should be passed a single parameter");
MSG(kMsgAlphaTest, TRUE_FALSE_MESSAGE("gpu_set_alphatestenable"));
MSG(kMsgAlphaRef, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)");
MSG(kMsgTexFilter, "gpu_set_texfilter() - should be passed a single parameter");
MSG(kMsgTexFilterExt, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)");
MSG(kMsgTexRepeat, "gpu_set_texrepeat() - should be passed a single parameter");
MSG(kMsgTexRepeatExt, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)");
MSG(kMsgMipFilter, "gpu_set_texmipfilter() - should be passed a single parameter");
MSG(kMsgMipFilterExt, "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)");
MSG(kMsgMipBias, "gpu_set_texmipbias() - should be passed a single parameter");
MSG(kMsgMipBiasExt, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)");
MSG(kMsgMinMip, "gpu_set_texminmip() - should be passed a single parameter");
MSG(kMsgMinMipExt, "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)");
MSG(kMsgMaxMip, "gpu_set_texmaxmip() - should be passed a single parameter");
MSG(kMsgMaxMipExt, "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)");
MSG(kMsgMaxAniso, "gpu_set_texmaxaniso() - should be passed a single parameter");
MSG(kMsgMaxAnisoExt, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)");
MSG(kMsgMipEnable, "gpu_set_texmipenable() - should be passed a single parameter");
MSG(kMsgMipEnableExt, "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)");

// Messages for the getters, raised when the count is not 0, or not 1 for those that take a stage.
MSG(kMsgGetBlendEnable, "gpu_get_blendenable() - shouldn't take any arguments");
MSG(kMsgGetZTest, "gpu_get_ztestenable() - shouldn't take any arguments");
MSG(kMsgGetZFunc, "gpu_get_zfunc() - shouldn't take any arguments");
MSG(kMsgGetZWrite, "gpu_get_zwriteenable() - shouldn't take any arguments");
MSG(kMsgGetCull, "gpu_get_cullmode() - shouldn't take any arguments");
MSG(kMsgGetSrc, "gpu_get_blendmode_src() - shouldn't take any arguments");
MSG(kMsgGetDest, "gpu_get_blendmode_dest() - shouldn't take any arguments");
MSG(kMsgGetSrcAlpha, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments");
MSG(kMsgGetDestAlpha, "gpu_get_blendmode_destalpha() - shouldn't take any arguments");
MSG(kMsgGetAlphaTest, "gpu_get_alphatestenable() - shouldn't take any arguments");
MSG(kMsgGetAlphaRef, "gpu_get_alphatestref() - shouldn't take any arguments");
MSG(kMsgGetTexFilter, "gpu_get_texfilter() - shouldn't take any arguments");
MSG(kMsgGetTexFilterExt, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index");
MSG(kMsgGetTexRepeat, "gpu_get_texrepeat() - shouldn't take any arguments");
MSG(kMsgGetTexRepeatExt, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index");
MSG(kMsgGetMipFilter, "gpu_get_texmipfilter() - shouldn't take any arguments");
MSG(kMsgGetMipFilterExt, "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index");
MSG(kMsgGetMipBias, "gpu_get_texmipbias() - shouldn't take any parameters");
MSG(kMsgGetMipBiasExt, "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index");
MSG(kMsgGetMinMip, "gpu_get_texminmip() - shouldn't take any parameters");
MSG(kMsgGetMinMipExt, "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index");
MSG(kMsgGetMaxMip, "gpu_get_texmaxmip() - shouldn't take any parameters");
MSG(kMsgGetMaxMipExt, "gpu_get_texmaxmip_ext() - should take stage index");
MSG(kMsgGetMaxAniso, "gpu_get_texmaxaniso() - shouldn't take any parameters");
MSG(kMsgGetMaxAnisoExt, "gpu_get_texmaxaniso_ext() - should take stage index");
MSG(kMsgGetMipEnable, "gpu_get_texmipenable() - shouldn't take any parameters");
MSG(kMsgGetMipEnableExt, "gpu_get_texmipenable_ext() - should take stage index");
#undef MSG

void F_GpuSetFog(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    // Either four separate values or one array of four is accepted. This test is what lets
    // ValuesOrArray pass a count other than 1 straight through.
    if (argc != 1 && argc != 4) {
        return RaiseErrorText("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
    }
    RValue* v = ValuesOrArray(args, argc, 4, false, "gpu_set_fog() - invalid array (must be 4 values)");
    if (!v) return;
    // All four values are read before the first state is written, so an error that stops the call
    // here leaves the fog settings unchanged.
    const int32_t enable = BRGetInt32(v, 0);
    const uint32_t colour = static_cast<uint32_t>(BRGetInt32(v, 1));
    const float start = BRGetFloat(v, 2), end = BRGetFloat(v, 3);
    // The integer is stored as given, not reduced to 0 or 1; F_GpuGetFog does that when reading.
    SetRS(RS_FogEnable, static_cast<uint32_t>(enable));
    // Switching fog off leaves colour, start and end alone, so F_GpuGetFog goes on reporting the
    // earlier ones. The other three values are still required.
    if (enable == 0) return;
    // The top byte is always set, so 0x0000FF is stored as 0xFF0000FF and read back as 4278190335,
    // not as the 255 the script gave.
    SetRS(RS_FogColour, colour | 0xFF000000u);
    // Start and end are float states and are listed in IsFloatRenderState too, so that
    // F_GpuGetState and F_GpuSetState convert them the same way.
    SetRS(RS_FogStart, FloatStateBits(start));
    SetRS(RS_FogEnd, FloatStateBits(end));
}

void F_GpuSetBlendMode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 1) return RaiseErrorText("gpu_set_blendmode() - should be passed a single parameter");
    const int32_t mode = BRGetInt32(args, 0);
    // Mode 3 is the only one with a source factor other than 5, hence its own branch.
    if (mode == 3) {
        SetRS(RS_SrcBlend, 1), SetRS(RS_DestBlend, 4), SetRS(RS_SrcBlendAlpha, 1), SetRS(RS_DestBlendAlpha, 4);
    } else {
        // Mode 1 gives 2 and mode 2 gives 4. Mode 0 and every unknown number give 6, so mode 7
        // behaves exactly like 0 and raises no error.
        const uint32_t dest = mode == 2 ? 4 : mode == 1 ? 2 : 6;
        // The alpha pair gets the same factors as the colour pair. F_GpuGetBlendMode relies on
        // that and reports no simple mode when the pairs differ.
        SetRS(RS_SrcBlend, 5), SetRS(RS_DestBlend, dest), SetRS(RS_SrcBlendAlpha, 5), SetRS(RS_DestBlendAlpha, dest);
    }
    // An earlier call to the separate-alpha setter may have left this at 1, so it has to be
    // cleared each time.
    SetRS(RS_SepAlphaEnable, 0);
}

void F_GpuSetBlendModeExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 1 && argc != 2) return RaiseErrorText("gpu_set_blendmode_ext() - should be passed two parameters");
    // The only caller that passes atLeast as true: an array of five is accepted and its first two
    // elements are used.
    RValue* v = ValuesOrArray(args, argc, 2, true, "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (!v) return;
    const auto src = static_cast<uint32_t>(BRGetInt32(v, 0)), dest = static_cast<uint32_t>(BRGetInt32(v, 1));
    // Both factors are copied to the alpha states, so that a pair set here can still be recognised
    // by F_GpuGetBlendMode; factors 5 and 6, for example, read back as mode 0.
    SetRS(RS_SrcBlend, src), SetRS(RS_DestBlend, dest), SetRS(RS_SrcBlendAlpha, src), SetRS(RS_DestBlendAlpha, dest);
    SetRS(RS_SepAlphaEnable, 0);
}

void F_GpuSetBlendModeExtSepAlpha(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 1 && argc != 4) {
        return RaiseErrorText("gpu_set_blendmode_ext_sepalpha() - should be passed four parameters");
    }
    RValue* v = ValuesOrArray(args, argc, 4, false, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (!v) return;
    // The order matches the order of the script's values and also that of the array made by
    // F_GpuGetBlendModeExtSepAlpha.
    const int32_t states[4] = {RS_SrcBlend, RS_DestBlend, RS_SrcBlendAlpha, RS_DestBlendAlpha};
    uint32_t values[4];
    // Reading and writing are separate loops, so a value that cannot be read stops the call before
    // any of the four factors has changed.
    for (int i = 0; i < 4; ++i) values[i] = static_cast<uint32_t>(BRGetInt32(v, i));
    for (int i = 0; i < 4; ++i) SetRS(states[i], values[i]);
    // Set only here among the blend setters; the other two clear it.
    SetRS(RS_SepAlphaEnable, 1);
}

void F_GpuSetColourWriteEnable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 1 && argc != 4) return RaiseErrorText("gpu_set_colourwriteenable() - should be passed four parameters");
    RValue* v = ValuesOrArray(args, argc, 4, false, "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (!v) return;
    uint32_t mask = 0;
    // Value i decides bit i, and any non-zero integer sets it. The values 1, 0, 1, 1 give 1 + 4 +
    // 8 = 13.
    for (int i = 0; i < 4; ++i) mask |= BRGetInt32(v, i) != 0 ? 1u << i : 0u;
    SetRS(RS_ColourWriteEnable, mask);
}

void F_GpuGetFog(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc, (void)args;
    // No count check is made, unlike in the other getters of this group. The four reals come in
    // the order that F_GpuSetFog accepts, so the array can be passed back to it as its one
    // argument.
    SetResultArrayOfReals(&result, 4, RS(RS_FogEnable) != 0 ? 1.0 : 0.0, static_cast<double>(RS(RS_FogColour)),
                          static_cast<double>(FloatStateValue(RS(RS_FogStart))),
                          static_cast<double>(FloatStateValue(RS(RS_FogEnd))));
}

void F_GpuGetBlendMode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)args;
    SetReal(&result, -1.0);
    if (argc != 0) return RaiseErrorText("gpu_get_blendmode() - shouldn't take any arguments");
    const uint32_t s = RS(RS_SrcBlend), d = RS(RS_DestBlend), sa = RS(RS_SrcBlendAlpha), da = RS(RS_DestBlendAlpha);
    // A simple mode describes one pair of factors. When colour and alpha differ there is none to
    // name, and the -1 set above stands.
    if (s != sa || d != da) return;
    // The tests below reverse the table of F_GpuSetBlendMode and must change with it. A pair that
    // matches none of them, such as one made by the ext setter, answers -1.
    double mode = -1.0;
    if (s == 5 && d == 6) mode = 0;
    if (s == 5 && d == 2) mode = 1;
    if (s == 5 && d == 4) mode = 2;
    if (s == 1 && d == 4) mode = 3;
    SetReal(&result, mode);
}

void F_GpuGetBlendModeExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)args;
    SetReal(&result, -1.0);
    if (argc != 0) return RaiseErrorText("gpu_get_blendmode_ext() - shouldn't take any arguments");
    // Reports the colour pair only, so after the separate-alpha setter the alpha factors have to
    // be read with the sepalpha getter.
    SetResultArrayOfReals(&result, 2, double(RS(RS_SrcBlend)), double(RS(RS_DestBlend)));
}

void F_GpuGetBlendModeExtSepAlpha(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)args;
    SetReal(&result, -1.0);
    if (argc != 0) return RaiseErrorText("gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
    // The leading count must match the number of values that follow it. The order is the one the
    // sepalpha setter takes, so the array can be passed back as it is.
    SetResultArrayOfReals(&result, 4, double(RS(RS_SrcBlend)), double(RS(RS_DestBlend)), double(RS(RS_SrcBlendAlpha)),
                          double(RS(RS_DestBlendAlpha)));
}

void F_GpuGetColourWriteEnable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)args;
    // On a wrong count this answers 0, where the blend-mode getters answer -1.
    SetReal(&result, 0.0);
    if (argc != 0) return RaiseErrorText("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
    const uint32_t m = RS(RS_ColourWriteEnable);
    // Takes the mask apart again, lowest bit first: 13 gives 1, 0, 1, 1, the same values that
    // produced it in F_GpuSetColourWriteEnable.
    SetResultArrayOfReals(&result, 4, (m & 1) ? 1.0 : 0.0, (m & 2) ? 1.0 : 0.0, (m & 4) ? 1.0 : 0.0,
                          (m & 8) ? 1.0 : 0.0);
}

// Works on the same global block as the setters, so a script can push, change what it likes and
// pop to get its earlier states back. Each push needs its own pop.
void F_GpuPushState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, (void)argc, (void)args; PushGpuState(Block()); }
void F_GpuPopState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, (void)argc, (void)args; PopGpuState(Block()); }

// Ties a map key to a state number. The key points at a string literal, so nothing here owns or
// frees it.
struct KeyedRenderState {
    const char* key;
    int32_t state;
};
// Shared by F_GpuGetState, which writes these keys, and ApplyStateEntry, which looks them up. A
// renamed key would therefore no longer match in maps that a script built with the old name. The
// whole key has to match.
constexpr KeyedRenderState kRenderKeys[] = {
    {"blendenable", RS_BlendEnable},       {"ztestenable", RS_ZTestEnable},
    {"zfunc", RS_ZFunc},                   {"zwriteenable", RS_ZWriteEnable},
    {"fogenable", RS_FogEnable},           {"fogcolor", RS_FogColour},
    {"fogstart", RS_FogStart},             {"fogend", RS_FogEnd},
    {"cullmode", RS_CullMode},             {"srcblend", RS_SrcBlend},
    {"destblend", RS_DestBlend},           {"srcblendalpha", RS_SrcBlendAlpha},
    {"destblendalpha", RS_DestBlendAlpha}, {"sepalphaenable", RS_SepAlphaEnable},
    {"colorwriteenable", RS_ColourWriteEnable}, {"alphatestenable", RS_AlphaTestEnable},
    {"alphatestref", RS_AlphaTestRef},     {"alphatestfunc", RS_AlphaTestFunc},
};
// These are only the first parts of keys, as the stage number is added to them. Lookup compares by
// prefix and takes the first match, so no entry may be the beginning of another.
constexpr KeyedRenderState kSamplerKeys[] = {
    {"magfilter", SS_MagFilter}, {"minfilter", SS_MinFilter}, {"mipfilter", SS_MipFilter},
    {"addressu", SS_AddressU},   {"addressv", SS_AddressV},   {"mipmip", SS_MinMip},
    {"maxmip", SS_MaxMip},       {"mipbias", SS_MipBias},     {"maxaniso", SS_MaxAniso},
    {"mipenable", SS_MipEnable},
};

// Names the render states whose words hold float bits. Reading and applying a map both ask here,
// so a new float state has to be added or its bits would be treated as an integer.
bool IsFloatRenderState(int32_t s) { return s == RS_FogStart || s == RS_FogEnd; }
// The sampler counterpart; it must agree with the states that use SamplerValue::Float in the
// binding table.
bool IsFloatSamplerState(int32_t s) { return s == SS_MinMip || s == SS_MaxMip || s == SS_MipBias; }

void F_GpuGetState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc, (void)args;
    SetReal(&result, -1.0);
    // A new map is made on every call and handed to the script by its index. Nothing here frees
    // it, so the script has to destroy it when done.
    const int32_t map = DsMapCreate();
    for (const KeyedRenderState& k : kRenderKeys) {
        const uint32_t v = RS(k.state);
        // Float words are turned back into their numbers and the others are stored as unsigned
        // values, so the map holds readable reals and no raw float bits.
        DsMapAddDouble(map, k.key, IsFloatRenderState(k.state) ? FloatStateValue(v) : static_cast<double>(v));
    }
    for (const KeyedRenderState& k : kSamplerKeys) {
        for (int32_t stage = 0; stage < kSamplerStages; ++stage) {
            // Builds one key per stage, such as "magfilter0" and "magfilter1", which
            // ApplyStateEntry takes apart again.
            const std::string key = k.key + std::to_string(stage);
            const uint32_t v = GetSamplerState(Block(), stage, k.state);
            DsMapAddDouble(map, key.c_str(), IsFloatSamplerState(k.state) ? FloatStateValue(v) : static_cast<double>(v));
        }
    }
    SetReal(&result, map);
}

// Applies one key and value of a state map. A key that matches neither table is ignored without an
// error, so a map may hold other entries as well.
void ApplyStateEntry(const char* key, RValue* value)
{
    for (const KeyedRenderState& k : kRenderKeys) {
        if (strcmp(key, k.key) != 0) continue;
        // Chooses the reader by the kind of state, the reverse of the choice in F_GpuGetState, so
        // a map from that function restores the words it was made from.
        SetRS(k.state, IsFloatRenderState(k.state) ? FloatStateBits(BRGetFloat(value, 0))
                                                   : static_cast<uint32_t>(BRGetInt32(value, 0)));
        // Ends the search here, so a render key never goes on to the prefix comparison below.
        return;
    }
    for (const KeyedRenderState& k : kSamplerKeys) {
        const size_t n = strlen(k.key);
        // Compares only the length of the table key, because the stage number follows it: for
        // "mipbias3" the first seven characters must match.
        if (strncmp(key, k.key, n) != 0) continue;
        // The rest of the key is the stage; an empty rest reads as stage 0.
        const long stage = strtol(key + n, nullptr, 10);
        // Stages outside the range are skipped without an error. "magfilter3" gives stage 3,
        // provided there are that many stages. A number too large for long is held at the limit by
        // strtol and so fails this test too.
        if (stage < 0 || stage >= kSamplerStages) return;
        SetSamplerState(Block(), static_cast<int32_t>(stage), k.state,
                        IsFloatSamplerState(k.state) ? FloatStateBits(BRGetFloat(value, 0))
                                                     : static_cast<uint32_t>(BRGetInt32(value, 0)));
        return;
    }
}

void F_GpuSetState(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 1) return RaiseErrorText("gpu_set_state() - wrong number of arguments - should take ds_map");
    // Held over both the lookup and the walk, so that the map cannot be changed or destroyed by
    // another thread that takes the same mutex in between.
    LockDsMutex();
    CDS_Map* map = GetDsMap(BRGetInt32(args, 0));
    if (!map) {
        // Released before the error is raised, since RaiseErrorText may not come back here. Any
        // new exit added while the lock is held must do the same.
        UnlockDsMutex();
        return RaiseErrorText("gpu_set_state() - ds_map index is invalid");
    }
    // Values are read into a copy first: a reader's error must not leave the
    // mutex held.
    struct Entry {
        // A full copy of the key's text, because the map's own string may be gone once the mutex
        // is released.
        std::string key;
        RValue value;
    };
    std::vector<Entry> entries;
    map->ForEach([&](const CDS_MapEntry* e) {
        // Entries whose key is not a string, or has no text, are left out. The later strcmp needs
        // a real string to work on.
        if (e->key.Kind() == VALUE_STRING && e->key.pRefString && e->key.pRefString->text) {
            RValue number;
            const uint32_t kind = e->value.Kind();
            // Only plain numbers are copied, because they hold everything in the value itself.
            // Strings, arrays and the like refer to memory that could change after the unlock.
            if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
                number = e->value;
                entries.push_back({e->key.pRefString->text, number});
            } else {
                RValue undefined{};
                // An undefined value takes the place of anything that is not a number. The entry
                // is kept, so that the reader in ApplyStateEntry deals with it after the mutex has
                // been released.
                undefined.kind = VALUE_UNDEFINED;
                entries.push_back({e->key.pRefString->text, undefined});
            }
        }
        return true;
    });
    UnlockDsMutex();
    // Runs without the mutex and touches only the copies, so a script error raised in a reader
    // cannot block later use of the maps.
    for (Entry& e : entries) ApplyStateEntry(e.key.c_str(), &e.value);
}

} // namespace

// Each row gives the script name, the function and the number of arguments. The count is -1 where
// a function takes either separate values or one array and checks the number itself. Several names
// share a function: both spellings of colour, and the texfilter and tex_filter forms. The getters'
// last number is the answer for a wrong call, 0 for filter and repeat and -1 for the other sampler
// states.
const BuiltinBinding kGpuStateBuiltins[] = {
    {"gpu_set_blendenable", SetIntState<RS_BlendEnable, kMsgBlendEnable>, 1},
    {"gpu_set_ztestenable", SetIntState<RS_ZTestEnable, kMsgZTestEnable>, 1},
    {"gpu_set_zfunc", SetIntState<RS_ZFunc, kMsgZFunc>, 1},
    {"gpu_set_zwriteenable", SetBoolState<RS_ZWriteEnable, kMsgZWrite>, 1},
    {"gpu_set_fog", F_GpuSetFog, -1},
    {"gpu_set_cullmode", SetIntState<RS_CullMode, kMsgCull>, 1},
    {"gpu_set_blendmode", F_GpuSetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_GpuSetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendModeExtSepAlpha, -1},
    {"gpu_set_colorwriteenable", F_GpuSetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_GpuSetColourWriteEnable, -1},
    {"gpu_set_alphatestenable", SetBoolState<RS_AlphaTestEnable, kMsgAlphaTest>, 1},
    {"gpu_set_alphatestref", SetIntState<RS_AlphaTestRef, kMsgAlphaRef>, 1},
    {"gpu_set_texfilter", SetSamplerAll<SS_MagFilter, SS_MinFilter, SamplerValue::Filter, kMsgTexFilter>, 1},
    {"gpu_set_texfilter_ext", SetSamplerStage<SS_MagFilter, SS_MinFilter, SamplerValue::Filter, kMsgTexFilterExt>, 2},
    {"gpu_set_texrepeat", SetSamplerAll<SS_AddressU, SS_AddressV, SamplerValue::Repeat, kMsgTexRepeat>, 1},
    {"gpu_set_texrepeat_ext", SetSamplerStage<SS_AddressU, SS_AddressV, SamplerValue::Repeat, kMsgTexRepeatExt>, 2},
    {"gpu_set_tex_filter", SetSamplerAll<SS_MagFilter, SS_MinFilter, SamplerValue::Filter, kMsgTexFilter>, 1},
    {"gpu_set_tex_filter_ext", SetSamplerStage<SS_MagFilter, SS_MinFilter, SamplerValue::Filter, kMsgTexFilterExt>, 2},
    {"gpu_set_tex_repeat", SetSamplerAll<SS_AddressU, SS_AddressV, SamplerValue::Repeat, kMsgTexRepeat>, 1},
    {"gpu_set_tex_repeat_ext", SetSamplerStage<SS_AddressU, SS_AddressV, SamplerValue::Repeat, kMsgTexRepeatExt>, 2},
    {"gpu_set_tex_mip_filter", SetSamplerAll<SS_MipFilter, -1, SamplerValue::Int, kMsgMipFilter>, 1},
    {"gpu_set_tex_mip_filter_ext", SetSamplerStage<SS_MipFilter, -1, SamplerValue::Int, kMsgMipFilterExt>, 2},
    {"gpu_set_tex_mip_bias", SetSamplerAll<SS_MipBias, -1, SamplerValue::Float, kMsgMipBias>, 1},
    {"gpu_set_tex_mip_bias_ext", SetSamplerStage<SS_MipBias, -1, SamplerValue::Float, kMsgMipBiasExt>, 2},
    {"gpu_set_tex_min_mip", SetSamplerAll<SS_MinMip, -1, SamplerValue::Float, kMsgMinMip>, 1},
    {"gpu_set_tex_min_mip_ext", SetSamplerStage<SS_MinMip, -1, SamplerValue::Float, kMsgMinMipExt>, 2},
    {"gpu_set_tex_max_mip", SetSamplerAll<SS_MaxMip, -1, SamplerValue::Float, kMsgMaxMip>, 1},
    {"gpu_set_tex_max_mip_ext", SetSamplerStage<SS_MaxMip, -1, SamplerValue::Float, kMsgMaxMipExt>, 2},
    {"gpu_set_tex_max_aniso", SetSamplerAll<SS_MaxAniso, -1, SamplerValue::Int, kMsgMaxAniso>, 1},
    {"gpu_set_tex_max_aniso_ext", SetSamplerStage<SS_MaxAniso, -1, SamplerValue::Int, kMsgMaxAnisoExt>, 2},
    {"gpu_set_tex_mip_enable", SetSamplerAll<SS_MipEnable, -1, SamplerValue::Int, kMsgMipEnable>, 1},
    {"gpu_set_tex_mip_enable_ext", SetSamplerStage<SS_MipEnable, -1, SamplerValue::Int, kMsgMipEnableExt>, 2},
    {"gpu_get_blendenable", GetState<RS_BlendEnable, true, 0, kMsgGetBlendEnable>, 0},
    {"gpu_get_ztestenable", GetState<RS_ZTestEnable, true, 0, kMsgGetZTest>, 0},
    {"gpu_get_zfunc", GetState<RS_ZFunc, false, 0, kMsgGetZFunc>, 0},
    {"gpu_get_zwriteenable", GetState<RS_ZWriteEnable, true, 0, kMsgGetZWrite>, 0},
    {"gpu_get_fog", F_GpuGetFog, 0},
    {"gpu_get_cullmode", GetState<RS_CullMode, false, 0, kMsgGetCull>, 0},
    {"gpu_get_blendmode", F_GpuGetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", GetState<RS_SrcBlend, false, 0, kMsgGetSrc>, 0},
    {"gpu_get_blendmode_dest", GetState<RS_DestBlend, false, 0, kMsgGetDest>, 0},
    {"gpu_get_blendmode_srcalpha", GetState<RS_SrcBlendAlpha, false, 0, kMsgGetSrcAlpha>, 0},
    {"gpu_get_blendmode_destalpha", GetState<RS_DestBlendAlpha, false, 0, kMsgGetDestAlpha>, 0},
    {"gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", GetState<RS_AlphaTestEnable, true, 0, kMsgGetAlphaTest>, 0},
    {"gpu_get_alphatestref", GetState<RS_AlphaTestRef, false, 0, kMsgGetAlphaRef>, 0},
    {"gpu_get_texfilter", GetSampler<SS_MagFilter, SamplerValue::Filter, 0, kMsgGetTexFilter>, 0},
    {"gpu_get_texfilter_ext", GetSamplerStage<SS_MagFilter, SamplerValue::Filter, 0, kMsgGetTexFilterExt>, 1},
    {"gpu_get_texrepeat", GetSampler<SS_AddressU, SamplerValue::Repeat, 0, kMsgGetTexRepeat>, 0},
    {"gpu_get_texrepeat_ext", GetSamplerStage<SS_AddressU, SamplerValue::Repeat, 0, kMsgGetTexRepeatExt>, 1},
    {"gpu_get_tex_filter", GetSampler<SS_MagFilter, SamplerValue::Filter, 0, kMsgGetTexFilter>, 0},
    {"gpu_get_tex_filter_ext", GetSamplerStage<SS_MagFilter, SamplerValue::Filter, 0, kMsgGetTexFilterExt>, 1},
    {"gpu_get_tex_repeat", GetSampler<SS_AddressU, SamplerValue::Repeat, 0, kMsgGetTexRepeat>, 0},
    {"gpu_get_tex_repeat_ext", GetSamplerStage<SS_AddressU, SamplerValue::Repeat, 0, kMsgGetTexRepeatExt>, 1},
    {"gpu_get_tex_mip_filter", GetSampler<SS_MipFilter, SamplerValue::Int, -1, kMsgGetMipFilter>, 0},
    {"gpu_get_tex_mip_filter_ext", GetSamplerStage<SS_MipFilter, SamplerValue::Int, -1, kMsgGetMipFilterExt>, 1},
    {"gpu_get_tex_mip_bias", GetSampler<SS_MipBias, SamplerValue::Float, -1, kMsgGetMipBias>, 0},
    {"gpu_get_tex_mip_bias_ext", GetSamplerStage<SS_MipBias, SamplerValue::Float, -1, kMsgGetMipBiasExt>, 1},
    {"gpu_get_tex_min_mip", GetSampler<SS_MinMip, SamplerValue::Float, -1, kMsgGetMinMip>, 0},
    {"gpu_get_tex_min_mip_ext", GetSamplerStage<SS_MinMip, SamplerValue::Float, -1, kMsgGetMinMipExt>, 1},
    {"gpu_get_tex_max_mip", GetSampler<SS_MaxMip, SamplerValue::Float, -1, kMsgGetMaxMip>, 0},
    {"gpu_get_tex_max_mip_ext", GetSamplerStage<SS_MaxMip, SamplerValue::Float, -1, kMsgGetMaxMipExt>, 1},
    {"gpu_get_tex_max_aniso", GetSampler<SS_MaxAniso, SamplerValue::Int, -1, kMsgGetMaxAniso>, 0},
    {"gpu_get_tex_max_aniso_ext", GetSamplerStage<SS_MaxAniso, SamplerValue::Int, -1, kMsgGetMaxAnisoExt>, 1},
    {"gpu_get_tex_mip_enable", GetSampler<SS_MipEnable, SamplerValue::Int, -1, kMsgGetMipEnable>, 0},
    {"gpu_get_tex_mip_enable_ext", GetSamplerStage<SS_MipEnable, SamplerValue::Int, -1, kMsgGetMipEnableExt>, 1},
    {"gpu_push_state", F_GpuPushState, 0},
    {"gpu_pop_state", F_GpuPopState, 0},
    {"gpu_get_state", F_GpuGetState, 0},
    {"gpu_set_state", F_GpuSetState, 1},
};
// Taken from the table itself, so a row added or removed above is counted without a second edit.
const int32_t kGpuStateBuiltinCount = static_cast<int32_t>(std::size(kGpuStateBuiltins));
