// The vertex-format built-ins: bindings over the builder and registry of
// Graphics/VertexFormat, every slot in id order.
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexFormat.h"

namespace {

void Begin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue*)
{
    // The result is -1 whether or not the format was started, so a script can tell a failure only
    // by the raised error. Setting it first covers each return below.
    SetReal(&result, -1.0);
    if (argc != 0) return RaiseErrorText("vertex_format_begin(): Illegal argument count");
    if (!VertexFormat_Begin())
        RaiseErrorText("vertex_format_begin(): Can't start a new format, still creating another one.");
}

void End(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    uint32_t id = 0;
    if (!VertexFormat_End(&id)) {
        SetReal(&result, -1.0);
        return RaiseErrorText("vertex_format_end(): Can't end format, you haven't started one yet.");
    }
    // An id has at most 32 bits, which a double holds exactly, so it comes back unchanged when a
    // script passes it to another built-in.
    SetReal(&result, static_cast<double>(id));
}

// The named adds take no arguments and ignore any given.
template <int32_t Type, int32_t Usage, const char* Name>
void Add(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // One body serves the named adds: type, usage and the name for error texts are template
    // arguments, which gives each row of the table a plain function pointer of its own.
    SetReal(&result, -1.0);
    bool tooMany = false;
    if (VertexFormat_Add(Type, Usage, &tooMany)) return;
    if (tooMany) RaiseError("%s(): Too many elements", Name);
    else RaiseError("%s(): haven't started a new format.", Name);
}

// The names are arrays because a string literal cannot be a template argument. Both spellings of
// colour and of texcoord share one name, so an error raised through either shows the same text.
constexpr char kPosition[] = "vertex_format_add_position";
constexpr char kPosition3d[] = "vertex_format_add_position_3d";
constexpr char kNormal[] = "vertex_format_add_normal";
constexpr char kColour[] = "vertex_format_add_colour";
constexpr char kTexcoord[] = "vertex_format_add_textcoord";

void AddCustom(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    const int32_t type = BRGetInt32(args, argc, 0);
    int32_t usage = BRGetInt32(args, argc, 1);
    // Relies on the element types being consecutive, from kVfFloat1 as 1 to kVfUByte4 as 6.
    if (type < kVfFloat1 || type > kVfUByte4) return RaiseErrorText("vertex_format_add_custom(): illegal types");
    if (usage < 1 || usage > 14) return RaiseErrorText("vertex_format_add_custom(): illegal usage");
    // Usages 5 and 6 are stored as texture coordinates. They therefore take their usage index from
    // the same count: usage 4 followed by usage 5 gives texture coordinates 0 and 1.
    if (usage == 5 || usage == 6) usage = kVuTexCoord;
    if (!VertexFormat_AddCustom(type, usage))
        RaiseErrorText("vertex_format_add_custom(): haven't started a new format.");
}

void Delete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    const auto id = static_cast<uint32_t>(BRGetInt64(args, argc, 0));
    // An id that names no format still flushes the batch, but changes nothing in the registry and
    // raises no error.
    VertexFormat_Delete(id);
}

const BuiltinBinding kVertexFormatBuiltins[] = {
    {"vertex_format_begin", Begin, 0},
    {"vertex_format_end", End, 0},
    {"vertex_format_add_position", Add<kVfFloat2, kVuPosition, kPosition>, 0},
    {"vertex_format_add_position_3d", Add<kVfFloat3, kVuPosition, kPosition3d>, 0},
    {"vertex_format_add_normal", Add<kVfFloat3, kVuNormal, kNormal>, 0},
    {"vertex_format_add_colour", Add<kVfColour, kVuColour, kColour>, 0},
    {"vertex_format_add_color", Add<kVfColour, kVuColour, kColour>, 0},
    {"vertex_format_add_textcoord", Add<kVfFloat2, kVuTexCoord, kTexcoord>, 0},
    {"vertex_format_add_texcoord", Add<kVfFloat2, kVuTexCoord, kTexcoord>, 0},
    {"vertex_format_add_custom", AddCustom, 2},
    {"vertex_format_delete", Delete, 1},
};
} // namespace

void RegisterVertexFormatFunctions() { RegisterBuiltinTable(kVertexFormatBuiltins); }
