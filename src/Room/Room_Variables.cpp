// The global built-in variables: getters and setters over the running code's
// arguments, the room, score, lives and health, the event and the last error.
#include "Room/Room_Variables.h"

#include <cmath>
#include <cstring>
#include <string>
#include <ctime>
#include <limits>
#include <type_traits>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Function/Date_Builtins.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Linux/TempDirectory.h"
#include "IO/Run_Settings.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Support/Support.h"
#include "Support/Utf8.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_DrawElements.h"
#include "Room/Room_Services.h"
#include "Support/Linux/Timing.h"

// Scripts reach each variable here by name: RegisterGlobalBuiltinVariables enters the name with a
// getter that fills an RValue and, where writing is allowed, a setter that takes one. The two
// share one signature, so many ignore the instance or the index they are handed. A false return
// refuses a write, and the setters here raise an error before giving it. Most values live
// elsewhere, in the running room, the game state, the header, the frame timer and the input
// module, and without a running room the room's own variables answer a fixed number or empty text
// and drop writes. Kept here are the current view, the captions, the font page size and two
// installed function pointers, of which the OS registration must be set before the table is
// filled.
int32_t g_ViewCurrent = 0;

void View_GetField(ViewField field, int32_t index, RValue* r)
{
    const CRoom* room = g_RunRoom;
    if (!room) return SetReal(r, field == ViewField::Camera ? 0 : -1);
    // The cast to unsigned lets one comparison reject both ends: -1 becomes 4294967295 and fails
    // the same test as an index that is too large. A variable read without an index arrives as
    // kNoIndex, also fails, and so means view 0.
    const RoomView& v = room->views[static_cast<uint32_t>(index) < kRoomSlots ? index : 0];
    double d = 0;
    // There is no default case, so a field missing from this list would read as the 0 set above. A
    // new ViewField needs a case here and one in View_SetField.
    switch (field) {
    case ViewField::Visible: d = v.visible ? 1 : 0; break;
    case ViewField::XView: d = v.xview; break;
    case ViewField::YView: d = v.yview; break;
    case ViewField::WView: d = v.wview; break;
    case ViewField::HView: d = v.hview; break;
    case ViewField::XPort: d = v.xport; break;
    case ViewField::YPort: d = v.yport; break;
    case ViewField::WPort: d = v.wport; break;
    case ViewField::HPort: d = v.hport; break;
    case ViewField::Angle: d = v.angle; break;
    case ViewField::HBorder: d = v.hborder; break;
    case ViewField::VBorder: d = v.vborder; break;
    case ViewField::HSpeed: d = v.hspeed; break;
    case ViewField::VSpeed: d = v.vspeed; break;
    case ViewField::Object: d = v.object; break;
    case ViewField::SurfaceId: d = v.surfaceId; break;
    case ViewField::Camera: d = v.camera; break;
    }
    SetReal(r, d);
}

// Converts the value once into a rounded integer and a float, and each case stores the form its
// field needs. The store comes before the camera hook, so whatever the hook recomputes can already
// see the new value.
void View_SetField(ViewField field, int32_t index, const RValue* value)
{
    if (CRoom* room = g_RunRoom) {
        RoomView& v = room->views[static_cast<uint32_t>(index) < kRoomSlots ? index : 0];
        const double d = ValueToReal(value);
        // lrint follows the current rounding mode, by default nearest with ties to even: a port of
        // 2.5 is stored as 2 and 3.5 as 4. The area and angle fields use f instead and keep their
        // fraction.
        const auto i = static_cast<int32_t>(lrint(d));
        const auto f = static_cast<float>(d);
        switch (field) {
        // The test is on the rounded number, so 0.6 shows the view, while 0.5, 0 and negative
        // numbers hide it.
        case ViewField::Visible: v.visible = i > 0; break;
        case ViewField::XView: v.xview = f; break;
        case ViewField::YView: v.yview = f; break;
        case ViewField::WView: v.wview = f; break;
        case ViewField::HView: v.hview = f; break;
        case ViewField::XPort: v.xport = i; break;
        case ViewField::YPort: v.yport = i; break;
        case ViewField::WPort: v.wport = i; break;
        case ViewField::HPort: v.hport = i; break;
        case ViewField::Angle: v.angle = f; break;
        case ViewField::HBorder: v.hborder = i; break;
        case ViewField::VBorder: v.vborder = i; break;
        case ViewField::HSpeed: v.hspeed = i; break;
        case ViewField::VSpeed: v.vspeed = i; break;
        case ViewField::Object: v.object = i; break;
        case ViewField::SurfaceId: v.surfaceId = i; break;
        case ViewField::Camera: v.camera = i; break;
        }
    }
    // This stands outside the room check, so the hook is called for these nine fields even when no
    // room is running and nothing was stored. Visibility, borders, speeds, object, surface and
    // camera changes do not call it.
    switch (field) {
    case ViewField::XView: case ViewField::YView: case ViewField::WView: case ViewField::HView:
    case ViewField::XPort: case ViewField::YPort: case ViewField::WPort: case ViewField::HPort:
    case ViewField::Angle: g_RoomCameraHooks.matricesChanged(); break;
    default: break;
    }
}

namespace {
// The index that stands for "no index given". As a signed number it is the lowest int32_t, and as
// unsigned it is 2147483648, so it fails the slot and argument range checks and falls back to 0.
// GetArgumentN compares against it directly to tell a whole value from an array element.
constexpr int32_t kNoIndex = static_cast<int32_t>(0x80000000u);

// The comma expression stores the number and yields true, so a getter can do its work in one
// return statement.
bool Real(RValue* r, double d) { return SetReal(r, d), true; }
// Rounds to nearest rather than truncating: 2.7 gives 3, and 0.5 gives 0 under the default
// rounding mode.
int32_t Int(RValue* v) { return static_cast<int32_t>(lrint(ValueToReal(v))); }
// True only when the rounded number is above zero, so 0.5 and -1 are both false. SetErrorOccurred
// uses a different threshold.
bool Bool(RValue* v) { return Int(v) > 0; }
// Gives the result a newly created string record, with null text turned into an empty string.
// Whatever r held is overwritten without being released, so r must not own a string when it gets
// here.
void String(RValue* r, const char* text)
{
    r->pRefString = RefString::Create(text ? text : "");
    r->flags = 0;
    r->kind = VALUE_STRING;
}

// Returns the address of the live argument, not a copy, which is what lets the setters write
// through it. It is null when k is at or past the passed count or when no argument array is set:
// with two arguments passed, k = 1 succeeds and k = 2 gives null.
RValue* Argument(int32_t k)
{
    return k >= 0 && k < VMArgumentCount && VMArgumentArray ? &VMArgumentArray[k] : nullptr;
}

bool GetArgumentRelative(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_ArgumentRelative ? 1 : 0); }
// Two kinds of bad index are treated differently. Outside 0..15 the index becomes 0, while inside
// that range but past the passed count it raises an error. With two arguments passed, index 1
// reads the second, index 5 raises, and index 20 reads the first.
bool GetArgument(BRObjectBase* self, int32_t index, RValue* r)
{
    const int32_t k = static_cast<uint32_t>(index) < 16 ? index : 0;
    RValue* a = Argument(k);
    if (!a) {
        RaiseError("illegal access of argument, argument is not provided to script");
        // The result is still set to undefined and the call returns true, so the reader gets a
        // defined value along with the error.
        SetUndefined(r);
        return true;
    }
    (void)self;
    AssignValue(r, a);
    return true;
}
// The argument array holds only what was passed: writes past it are refused.
bool SetArgument(BRObjectBase* self, int32_t index, RValue* v)
{
    const int32_t k = static_cast<uint32_t>(index) < 16 ? index : 0;
    RValue* a = Argument(k);
    if (!a) {
        RaiseError("illegal access of argument, argument is not provided to script");
        return false;
    }
    // The index was already used up in choosing the argument, so kNoIndex is passed on here;
    // passing index would treat it as a position inside the argument's value.
    ValueSetArrayElement(a, v, self, kNoIndex);
    return true;
}
// The argument number is fixed at compile time, which leaves the index free to mean an element of
// an array held in that argument: "argument0" with index 3 reads element 3 of the first argument.
// Unlike GetArgument, a missing argument reads as undefined without an error.
template <int N>
bool GetArgumentN(BRObjectBase* self, int32_t index, RValue* r)
{
    RValue* a = Argument(N);
    if (!a) return SetUndefined(r), true;
    if (index == kNoIndex) return AssignValue(r, a), true;
    // The lookup's own success or failure becomes this getter's result.
    return ArrayGetElement(r, a, self, index, false, false);
}
// Writing is stricter than reading: a missing argument raises an error and the write is refused.
// The index is handed on as it came, kNoIndex included, so one call serves both a whole value and
// a single element.
template <int N>
bool SetArgumentN(BRObjectBase* self, int32_t index, RValue* v)
{
    RValue* a = Argument(N);
    if (!a) {
        RaiseError("illegal access of argument, argument is not provided to script");
        return false;
    }
    ValueSetArrayElement(a, v, self, index);
    return true;
}
// The fold at the end expands to one registration per number in the sequence, in order, so N = 5
// pairs "argument5" with GetArgumentN<5> and SetArgumentN<5>. The names array needs an entry for
// each number in the sequence its caller passes.
template <int... N>
void AddArguments(std::integer_sequence<int, N...>)
{
    static const char* const names[] = {"argument0", "argument1", "argument2", "argument3", "argument4", "argument5",
                                        "argument6", "argument7", "argument8", "argument9", "argument10",
                                        "argument11", "argument12", "argument13", "argument14", "argument15"};
    (BuiltinVariable_Add(names[N], GetArgumentN<N>, SetArgumentN<N>), ...);
}
bool GetArgumentCount(BRObjectBase*, int32_t, RValue* r) { return Real(r, VMArgumentCount); }
// The header bit works the other way round: a set lowest bit reads as 0 and a clear one as 1.
bool GetDebugMode(BRObjectBase*, int32_t, RValue* r) { return Real(r, (g_GameHeader.debugByte & 1) ? 0 : 1); }
// The pointer has all its bits set, which keeps it distinct from the null pointer that
// GetPointerNull returns.
bool GetPointerInvalid(BRObjectBase*, int32_t, RValue* r)
{
    r->ptr = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    r->flags = 0;
    r->kind = VALUE_PTR;
    return true;
}
bool GetPointerNull(BRObjectBase*, int32_t, RValue* r)
{
    r->ptr = nullptr;
    r->flags = 0;
    r->kind = VALUE_PTR;
    return true;
}
bool GetUndefined(BRObjectBase*, int32_t, RValue* r) { return SetUndefined(r), true; }
bool GetNaN(BRObjectBase*, int32_t, RValue* r) { return Real(r, std::numeric_limits<double>::quiet_NaN()); }
bool GetInfinity(BRObjectBase*, int32_t, RValue* r) { return Real(r, std::numeric_limits<double>::infinity()); }

bool GetRoom(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RunRoomIndex); }
// The room index is not written here. The change goes through RoomGoto, which receives the rounded
// number.
bool SetRoom(BRObjectBase*, int32_t, RValue* v) { return RoomGoto(Int(v)), true; }
bool GetRoomFirst(BRObjectBase*, int32_t, RValue* r) { return Real(r, RoomFirst()); }
bool GetRoomLast(BRObjectBase*, int32_t, RValue* r) { return Real(r, RoomLast()); }
bool GetTransitionKind(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.transitionKind); }
bool SetTransitionKind(BRObjectBase*, int32_t, RValue* v)
{
    g_RoomGame.transitionKind = Int(v);
    fprintf(stderr, "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    g_RoomGame.transitionKind = 0;
    return true;
}
bool GetZero(BRObjectBase*, int32_t, RValue* r) { return Real(r, 0); }
// Accepts a write and drops it, reporting success, so scripts that assign such a variable carry on
// without an error.
bool SetNothing(BRObjectBase*, int32_t, RValue*) { return true; }
bool GetScore(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.score); }
bool SetScore(BRObjectBase*, int32_t, RValue* v) { return g_RoomGame.score = Int(v), true; }
bool GetLives(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.lives); }
// The event fires only on the step from above zero to zero or below. Going from 1 to 0 fires it,
// while going from 0 to -1 or writing 0 again does not. The new count is stored first, so event
// code that reads the lives sees it.
bool SetLives(BRObjectBase*, int32_t, RValue* v)
{
    const int32_t old = g_RoomGame.lives;
    g_RoomGame.lives = Int(v);
    if (old > 0 && g_RoomGame.lives <= 0) Perform_Event_All(EventType::Other, kOtherNoMoreLives);
    return true;
}
bool GetHealth(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.health); }
// Follows the same crossing rule as SetLives but keeps the fraction. Health going from 1 to 0.4 is
// still above zero and fires nothing, whereas lives set to 0.4 round to 0 and do fire.
bool SetHealth(BRObjectBase*, int32_t, RValue* v)
{
    const double old = g_RoomGame.health;
    g_RoomGame.health = ValueToReal(v);
    if (old > 0 && g_RoomGame.health <= 0) Perform_Event_All(EventType::Other, kOtherNoMoreHealth);
    return true;
}
bool GetGameId(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_GameHeader.gameId); }
bool GetDisplayName(BRObjectBase*, int32_t, RValue* r) { return String(r, g_GameHeader.displayName), true; }
bool GetProjectName(BRObjectBase*, int32_t, RValue* r) { return String(r, Run_GetProjectName()), true; }

bool GetInstanceCount(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RunRoom ? g_RunRoom->instanceCount : -1); }
// Walks the room's active list from its head, so the cost grows with the index, and visiting all
// instances this way takes quadratic time. The answer is -4 without a room, for an index out of
// range, or if the list ends early. Reading without an index also gives -4, since kNoIndex is
// negative and is not turned into 0 here.
bool GetInstanceId(BRObjectBase*, int32_t index, RValue* r)
{
    if (!g_RunRoom || index < 0 || index >= g_RunRoom->instanceCount) return Real(r, -4);
    CInstance* inst = g_RunRoom->activeHead;
    for (int32_t k = 0; inst && k < index; ++k) inst = inst->i_next;
    return Real(r, inst ? inst->i_id : -4);
}
// Generates a getter and setter pair for one integer field of the running room. Without a room the
// getter answers -1 and the setter drops the value but still reports success. ROOM_BOOL further
// down makes the same pair for flags, which read as 1 or 0 and are written through Bool.
#define ROOM_INT(getName, setName, field)                                                       \
    bool getName(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RunRoom ? g_RunRoom->field : -1); } \
    bool setName(BRObjectBase*, int32_t, RValue* v)                                            \
    {                                                                                           \
        if (g_RunRoom) g_RunRoom->field = Int(v);                                               \
        return true;                                                                            \
    }
ROOM_INT(GetRoomWidth, SetRoomWidth, width)
ROOM_INT(GetRoomHeight, SetRoomHeight, height)
ROOM_INT(GetBackgroundColour, SetBackgroundColour, colour)
#define ROOM_BOOL(getName, setName, field)                                                      \
    bool getName(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RunRoom ? (g_RunRoom->field ? 1 : 0) : -1); } \
    bool setName(BRObjectBase*, int32_t, RValue* v)                                            \
    {                                                                                           \
        if (g_RunRoom) g_RunRoom->field = Bool(v);                                              \
        return true;                                                                            \
    }
ROOM_BOOL(GetRoomPersistent, SetRoomPersistent, persistent)
ROOM_BOOL(GetShowColour, SetShowColour, showColour)
ROOM_BOOL(GetViewEnabled, SetViewEnabled, viewsEnabled)

// The indexed legacy background slots of the running room; an index outside
// the slots (none given included) is slot 0.
RoomBackground& BackgroundSlot(CRoom& room, int32_t index)
{
    // A reference is returned, so GetBackground and SetBackground work on the room's own slot
    // rather than on a copy.
    return room.backgrounds[static_cast<uint32_t>(index) < kRoomSlots ? index : 0];
}
// Field is a pointer to a member of RoomBackground, so one template serves every background
// variable. The cast to double turns flags into 1 or 0.
template <auto Field>
bool GetBackground(BRObjectBase*, int32_t index, RValue* r)
{
    if (!g_RunRoom) return Real(r, -1);
    return Real(r, static_cast<double>(BackgroundSlot(*g_RunRoom, index).*Field));
}
template <auto Field>
bool SetBackground(BRObjectBase*, int32_t index, RValue* v)
{
    if (!g_RunRoom) return true;
    // The member's type selects the conversion at compile time. The reference has to be stripped
    // from the deduced type first, or neither comparison below would match and flags and integers
    // would take the float branch.
    auto& field = BackgroundSlot(*g_RunRoom, index).*Field;
    using T = std::remove_reference_t<decltype(field)>;
    // Writing 0.5 stores false in a flag, 0 in an integer member and 0.5 in a float member.
    if constexpr (std::is_same_v<T, bool>) field = Bool(v);
    else if constexpr (std::is_same_v<T, int32_t>) field = Int(v);
    else field = static_cast<float>(ValueToReal(v));
    return true;
}
// The size of the background the slot shows; 0 when it shows none.
template <bool Height>
bool GetBackgroundSize(BRObjectBase*, int32_t index, RValue* r)
{
    // The size belongs to the tile set named by the slot's index, so the slot's own scales play no
    // part, and writing "background_index" changes what this reads. The art is used only after the
    // lookup has succeeded.
    TileSetArt art;
    if (!g_RunRoom || !Room_FindTileSet(BackgroundSlot(*g_RunRoom, index).index, &art)) return Real(r, 0);
    return Real(r, Height ? art.height : art.width);
}

// The indexed view variables over the running room's views.
template <ViewField F>
bool GetView(BRObjectBase*, int32_t index, RValue* r)
{
    View_GetField(F, index, r);
    return true;
}
// The field is a template parameter because a table entry is a plain function pointer with no room
// for extra data; each field therefore gets a function of its own.
template <ViewField F>
bool SetView(BRObjectBase*, int32_t index, RValue* v)
{
    View_SetField(F, index, v);
    return true;
}
bool GetViewCurrent(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_ViewCurrent); }
bool GetRoomCaption(BRObjectBase*, int32_t, RValue* r)
{
    return String(r, g_RunRoom && g_RunRoom->caption ? g_RunRoom->caption : ""), true;
}
bool SetRoomCaption(BRObjectBase*, int32_t, RValue* v)
{
    if (!g_RunRoom) return true;
    MemoryManager::Free(g_RunRoom->caption);
    // Cleared before the value's kind is checked, so a value that is not a string leaves the room
    // without a caption, which GetRoomCaption reads as empty text, rather than with a pointer to
    // freed memory.
    g_RunRoom->caption = nullptr;
    if (v->Kind() == VALUE_STRING && v->pRefString && v->pRefString->text) {
        // The extra byte is for the terminator: "Hi" takes 3 bytes. The copy fills the whole
        // block, so it need not be cleared first. The room owns this copy, and the next write
        // frees it.
        const size_t n = strlen(v->pRefString->text) + 1;
        g_RunRoom->caption = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
        memcpy(g_RunRoom->caption, v->pRefString->text, n);
    }
    return true;
}
// The speed has two homes. Games in the newer format keep it in the frame timer, and others keep
// it in the running room. SetRoomSpeed makes the same choice, so both must agree on the header
// flag.
bool GetRoomSpeed(BRObjectBase*, int32_t, RValue* r)
{
    if (g_GameHeader.newerFormat) return Real(r, Timing_GetFPS(&g_FrameTimer));
    return Real(r, g_RunRoom ? g_RunRoom->speed : -1);
}
bool SetRoomSpeed(BRObjectBase*, int32_t, RValue* v)
{
    const double d = ValueToReal(v);
    // The check comes before either store, so a refused value leaves the speed as it was. It looks
    // at the rounded number: 0.5 rounds to 0 and is refused, though it is above zero.
    if (lrint(d) < 1) {
        RaiseError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    if (g_GameHeader.newerFormat) {
        // The timer receives the unrounded number, so a speed such as 59.94 keeps its fraction
        // here, while the room's field below holds whole numbers.
        Timing_SetFPS(&g_FrameTimer, d);
    } else if (g_RunRoom) {
        g_RunRoom->speed = static_cast<int32_t>(std::trunc(d));
    }
    return true;
}
bool GetCursorSprite(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.cursorSprite); }
bool SetCursorSprite(BRObjectBase*, int32_t, RValue* v) { return g_RoomGame.cursorSprite = Int(v), true; }
bool GetShowScore(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.showScore ? 1 : 0); }
// scoreShown becomes true even when the value written is false, so it records that the variable
// was written, not what it was set to. The lives and health setters have no such mark.
bool SetShowScore(BRObjectBase*, int32_t, RValue* v) { return g_RoomGame.showScore = Bool(v), g_RoomGame.scoreShown = true, true; }
bool GetShowLives(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.showLives ? 1 : 0); }
bool SetShowLives(BRObjectBase*, int32_t, RValue* v) { return g_RoomGame.showLives = Bool(v), true; }
bool GetShowHealth(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_RoomGame.showHealth ? 1 : 0); }
bool SetShowHealth(BRObjectBase*, int32_t, RValue* v) { return g_RoomGame.showHealth = Bool(v), true; }
bool GetFps(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_Frame.fps); }
bool GetFpsReal(BRObjectBase*, int32_t, RValue* r) { return Real(r, Timing_GetFPS(&g_FrameTimer)); }
bool GetCurrentTime(BRObjectBase*, int32_t, RValue* r) { return Real(r, static_cast<double>(Timing_Time() / 1000)); }
// Field picks an entry of the values array, in the order year, month, day, weekday, hour, minute,
// second. The clock is read again on each call, so two variables read one after the other can fall
// on either side of a change of second or day.
template <int Field>
bool GetDateField(BRObjectBase*, int32_t, RValue* r)
{
    const struct tm t = CurrentTimeStruct();
    // The C library counts years from 1900 and months from 0, so a tm_year of 100 becomes 2000 and
    // a tm_mon of 0 becomes 1. The weekday is passed on unchanged, with 0 for Sunday.
    const int values[] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
    return Real(r, values[Field]);
}
bool GetEventType(BRObjectBase*, int32_t, RValue* r) { return Real(r, CurrentEventType); }
bool GetEventNumber(BRObjectBase*, int32_t, RValue* r) { return Real(r, CurrentEventNumber); }
bool GetEventObject(BRObjectBase*, int32_t, RValue* r) { return Real(r, CurrentEventObject); }
bool GetEventAction(BRObjectBase*, int32_t, RValue* r) { return Real(r, 0); }
bool GetErrorOccurred(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_ErrorOccurred ? 1 : 0); }
bool SetErrorOccurred(BRObjectBase*, int32_t, RValue* v)
{
    // Here 0.5 already counts as true, whereas Bool would round it to 0. A plain real is compared
    // directly, and other kinds are converted first.
    g_ErrorOccurred = v->Kind() == VALUE_REAL ? v->val >= 0.5 : ValueToReal(v) >= 0.5;
    return true;
}
bool GetErrorLast(BRObjectBase*, int32_t, RValue* r)
{
    return String(r, g_LastErrorText && g_LastErrorText->text ? g_LastErrorText->text : ""), true;
}
// A string value's record is shared (count + 1); other kinds leave the text alone.
bool TakeString(RefString** slot, RValue* v)
{
    // A value of another kind is ignored without an error, and the old text stays in place.
    if (v->Kind() != VALUE_STRING || !v->pRefString) return true;
    RefString* next = v->pRefString;
    // The new record is retained before the old one is released. If both are the same record, as
    // when a variable is assigned to itself, releasing first could drop the last count and free
    // the text still in use.
    RetainString(next);
    RefString* old = *slot;
    *slot = next;
    if (old) ReleaseString(old);
    return true;
}
bool SetErrorLast(BRObjectBase*, int32_t, RValue* v) { return TakeString(&g_LastErrorText, v); }

// The captions of score, lives and health, made with their defaults on first use.
RefString* s_captions[3] = {nullptr, nullptr, nullptr};
// Returns the address of the slot rather than the string, after making sure the slot is filled, so
// callers can dereference it without a null check. k must be 0, 1 or 2, for score, lives and
// health.
RefString** Caption(int k)
{
    static const char* const defaults[] = {"Score: ", "Lives: ", "Health: "};
    if (!s_captions[k]) s_captions[k] = RefString::Create(defaults[k]);
    return &s_captions[k];
}
template <int K>
bool GetCaption(BRObjectBase*, int32_t, RValue* r)
{
    RefString* s = *Caption(K);
    // The result shares the caption's record instead of copying the text. The extra count belongs
    // to the result, so a later SetCaption can release the slot's own count without freeing what
    // the script holds.
    RetainString(s);
    r->pRefString = s;
    r->flags = 0;
    r->kind = VALUE_STRING;
    return true;
}
template <int K>
bool SetCaption(BRObjectBase*, int32_t, RValue* v)
{
    // Called only to fill the slot. TakeString then has a default to swap out, and a write that is
    // not a string leaves that default in place.
    Caption(K);
    return TakeString(&s_captions[K], v);
}

// Directory texts end in a separator.
void DirectoryString(RValue* r, const char* dir)
{
    std::string text = dir ? dir : "";
    // Either kind of slash counts as an ending, so "/tmp" becomes "/tmp/" and "/tmp/" stays as it
    // is. Null or empty text becomes "/", so a caller that wants another fallback must choose it
    // beforehand.
    if (text.empty() || (text.back() != '/' && text.back() != '\\')) text += "/";
    String(r, text.c_str());
}
bool GetSaveId(BRObjectBase*, int32_t, RValue* r) { return DirectoryString(r, GetSavePrefix()), true; }
bool GetWorkingDirectory(BRObjectBase*, int32_t, RValue* r)
{
    const char* dir = Run_GetWorkingDirectory();
    // The relative "assets/" is chosen before DirectoryString runs; otherwise an unset directory
    // would come out as "/", the root of the file system.
    return DirectoryString(r, dir && *dir ? dir : "assets/"), true;
}
bool GetTempDirectoryVariable(BRObjectBase*, int32_t, RValue* r)
{
    // The buffer belongs to this function. DirectoryString builds its result from a std::string of
    // its own, so the buffer can be freed straight after. GetProgramDirectory handles its buffer
    // the same way.
    char* dir = GetTempDirectory();
    DirectoryString(r, dir);
    MemoryManager::Free(dir);
    return true;
}
bool GetProgramDirectory(BRObjectBase*, int32_t, RValue* r)
{
    char* dir = GetDirectoryPart(GetExecutablePath(), true);
    DirectoryString(r, dir);
    MemoryManager::Free(dir);
    return true;
}
// Window coordinates stand in for room coordinates until views map them.
// Through the view under the pointer.
bool GetMouseX(BRObjectBase*, int32_t, RValue* r) { return Real(r, GetMouseRoomX(0)); }
bool GetMouseY(BRObjectBase*, int32_t, RValue* r) { return Real(r, GetMouseRoomY(0)); }
bool GetMouseButton(BRObjectBase*, int32_t, RValue* r) { return Real(r, IO_GetCurrentButton(0)); }
bool SetMouseButton(BRObjectBase*, int32_t, RValue* v) { return IO_SetCurrentButton(Int(v), 0), true; }
bool GetMouseLastButton(BRObjectBase*, int32_t, RValue* r) { return Real(r, IO_GetLastButton(0)); }
bool SetMouseLastButton(BRObjectBase*, int32_t, RValue* v) { return IO_SetLastButton(Int(v), 0), true; }
bool GetKeyboardKey(BRObjectBase*, int32_t, RValue* r) { return Real(r, IO_GetCurrentKey()); }
bool SetKeyboardKey(BRObjectBase*, int32_t, RValue* v) { return IO_SetCurrentKey(Int(v)), true; }
bool GetKeyboardLastKey(BRObjectBase*, int32_t, RValue* r) { return Real(r, IO_GetLastKey()); }
bool SetKeyboardLastKey(BRObjectBase*, int32_t, RValue* v) { return IO_SetLastKey(Int(v)), true; }
bool GetKeyboardLastChar(BRObjectBase*, int32_t, RValue* r)
{
    // A UTF-8 character takes at most four bytes, and the fifth keeps the text terminated because
    // the array starts zeroed. Code point 0xE9 is encoded as the two bytes C3 A9 followed by
    // zeros.
    char text[5] = {};
    char* end = text;
    Utf8EncodeNext(end, static_cast<uint32_t>(IO_GetLastChar()));
    return String(r, text), true;
}
bool SetKeyboardLastChar(BRObjectBase*, int32_t, RValue* v)
{
    // Only the first byte of the text is used, so "abc" stores the code of "a", 97. Empty text and
    // values that are not strings leave the last character unchanged.
    if (v->Kind() == VALUE_STRING && v->pRefString && v->pRefString->text && v->pRefString->text[0])
        IO_SetLastChar(static_cast<int8_t>(v->pRefString->text[0]));
    return true;
}
bool GetKeyboardString(BRObjectBase*, int32_t, RValue* r) { return String(r, IO_GetKeyboardString()), true; }
bool SetKeyboardString(BRObjectBase*, int32_t, RValue* v)
{
    // A number is not turned into text: writing 5 passes null on, not "5".
    const bool text = v->Kind() == VALUE_STRING && v->pRefString;
    IO_SetKeyboardString(text ? v->pRefString->text : nullptr);
    return true;
}

// The size in force until a script writes "font_texture_page_size". Variables_FontTexturePageSize
// hands the same value to the rest of the program.
int32_t s_fontTexturePageSize = 1024;
bool GetFontPageSize(BRObjectBase*, int32_t, RValue* r) { return Real(r, s_fontTexturePageSize); }
bool SetFontPageSize(BRObjectBase*, int32_t, RValue* v) { return s_fontTexturePageSize = BRGetInt32(v, 0), true; }
// The id used while no source is installed. Cast to a signed integer it is negative, so
// "application_surface" then reads -17899859.
int NoAppSurface() { return static_cast<int32_t>(0xFEEEDEADu); }
// Starts out with a real function, and its installer replaces null with the same one, so the
// getter can call it without a check.
int (*s_appSurfaceId)() = NoAppSurface;
// The source is asked on every read, so the variable follows an id that changes while the game
// runs.
bool GetApplicationSurface(BRObjectBase*, int32_t, RValue* r) { return Real(r, s_appSurfaceId()); }
} // namespace

int32_t Variables_FontTexturePageSize() { return s_fontTexturePageSize; }

// Works before or after the variables are registered, since the table holds the getter and not the
// source. Passing null goes back to NoAppSurface.
void Variables_SetAppSurfaceSource(int (*source)()) { s_appSurfaceId = source ? source : NoAppSurface; }

namespace {
void NoOSVariables() {}
void (*s_registerOSVariables)() = NoOSVariables;
} // namespace
// The stored function is called once per run of RegisterGlobalBuiltinVariables, so installing it
// later has no effect until that runs again. Passing null restores the function that adds nothing.
void Variables_SetOSVariableRegistration(void (*registerOS)())
{
    s_registerOSVariables = registerOS ? registerOS : NoOSVariables;
}

// Fills the variable table with the global names, one getter and setter pair per name. A null
// setter marks a variable for which no write function is supplied. The OS hook is called at the
// end, after all the names listed here.
void RegisterGlobalBuiltinVariables()
{
    BuiltinVariable_StartGlobals();
    BuiltinVariable_Add("argument_relative", GetArgumentRelative, nullptr);
    BuiltinVariable_Add("argument", GetArgument, SetArgument);
    // The sequence 0 to 15 must match the sixteen names in AddArguments and the limit of 16 in
    // GetArgument and SetArgument.
    AddArguments(std::make_integer_sequence<int, 16>());
    BuiltinVariable_Add("argument_count", GetArgumentCount, nullptr);
    BuiltinVariable_Add("debug_mode", GetDebugMode, nullptr);
    BuiltinVariable_Add("pointer_invalid", GetPointerInvalid, nullptr);
    BuiltinVariable_Add("pointer_null", GetPointerNull, nullptr);
    BuiltinVariable_Add("undefined", GetUndefined, nullptr);
    BuiltinVariable_Add("NaN", GetNaN, nullptr);
    BuiltinVariable_Add("infinity", GetInfinity, nullptr);
    BuiltinVariable_Add("room", GetRoom, SetRoom);
    BuiltinVariable_Add("room_first", GetRoomFirst, nullptr);
    BuiltinVariable_Add("room_last", GetRoomLast, nullptr);
    BuiltinVariable_Add("transition_kind", GetTransitionKind, SetTransitionKind);
    // Kept as a name that scripts can still use: it reads 0 and ignores what is written.
    BuiltinVariable_Add("transition_steps", GetZero, SetNothing);
    BuiltinVariable_Add("score", GetScore, SetScore);
    BuiltinVariable_Add("lives", GetLives, SetLives);
    BuiltinVariable_Add("health", GetHealth, SetHealth);
    BuiltinVariable_Add("game_id", GetGameId, nullptr);
    BuiltinVariable_Add("game_display_name", GetDisplayName, nullptr);
    BuiltinVariable_Add("game_project_name", GetProjectName, nullptr);
    BuiltinVariable_Add("game_save_id", GetSaveId, nullptr);
    BuiltinVariable_Add("working_directory", GetWorkingDirectory, nullptr);
    BuiltinVariable_Add("temp_directory", GetTempDirectoryVariable, nullptr);
    BuiltinVariable_Add("program_directory", GetProgramDirectory, nullptr);
    BuiltinVariable_Add("instance_count", GetInstanceCount, nullptr);
    BuiltinVariable_Add("instance_id", GetInstanceId, nullptr);
    BuiltinVariable_Add("room_width", GetRoomWidth, SetRoomWidth);
    BuiltinVariable_Add("room_height", GetRoomHeight, SetRoomHeight);
    BuiltinVariable_Add("room_caption", GetRoomCaption, SetRoomCaption);
    BuiltinVariable_Add("room_speed", GetRoomSpeed, SetRoomSpeed);
    BuiltinVariable_Add("room_persistent", GetRoomPersistent, SetRoomPersistent);
    // Both spellings are entered with the same functions, so they are two names for one field and
    // cannot drift apart. The same holds for the show colour pair below.
    BuiltinVariable_Add("background_color", GetBackgroundColour, SetBackgroundColour);
    BuiltinVariable_Add("background_colour", GetBackgroundColour, SetBackgroundColour);
    BuiltinVariable_Add("background_showcolor", GetShowColour, SetShowColour);
    BuiltinVariable_Add("background_showcolour", GetShowColour, SetShowColour);
    BuiltinVariable_Add("background_visible", GetBackground<&RoomBackground::visible>,
                        SetBackground<&RoomBackground::visible>);
    BuiltinVariable_Add("background_foreground", GetBackground<&RoomBackground::foreground>,
                        SetBackground<&RoomBackground::foreground>);
    BuiltinVariable_Add("background_index", GetBackground<&RoomBackground::index>,
                        SetBackground<&RoomBackground::index>);
    BuiltinVariable_Add("background_x", GetBackground<&RoomBackground::x>, SetBackground<&RoomBackground::x>);
    BuiltinVariable_Add("background_y", GetBackground<&RoomBackground::y>, SetBackground<&RoomBackground::y>);
    // The sizes are looked up from the shown tile set and stored nowhere in the slot, so there is
    // nothing for a setter to write.
    BuiltinVariable_Add("background_width", GetBackgroundSize<false>, nullptr);
    BuiltinVariable_Add("background_height", GetBackgroundSize<true>, nullptr);
    BuiltinVariable_Add("background_htiled", GetBackground<&RoomBackground::tileH>,
                        SetBackground<&RoomBackground::tileH>);
    BuiltinVariable_Add("background_vtiled", GetBackground<&RoomBackground::tileV>,
                        SetBackground<&RoomBackground::tileV>);
    BuiltinVariable_Add("background_xscale", GetBackground<&RoomBackground::xscale>,
                        SetBackground<&RoomBackground::xscale>);
    BuiltinVariable_Add("background_yscale", GetBackground<&RoomBackground::yscale>,
                        SetBackground<&RoomBackground::yscale>);
    BuiltinVariable_Add("background_hspeed", GetBackground<&RoomBackground::hspeed>,
                        SetBackground<&RoomBackground::hspeed>);
    BuiltinVariable_Add("background_vspeed", GetBackground<&RoomBackground::vspeed>,
                        SetBackground<&RoomBackground::vspeed>);
    BuiltinVariable_Add("background_blend", GetBackground<&RoomBackground::blend>,
                        SetBackground<&RoomBackground::blend>);
    BuiltinVariable_Add("background_alpha", GetBackground<&RoomBackground::alpha>,
                        SetBackground<&RoomBackground::alpha>);
    // This is one flag for the whole room and ignores an index, unlike the per-view variables from
    // "view_visible" on.
    BuiltinVariable_Add("view_enabled", GetViewEnabled, SetViewEnabled);
    BuiltinVariable_Add("view_current", GetViewCurrent, nullptr);
    BuiltinVariable_Add("view_visible", GetView<ViewField::Visible>, SetView<ViewField::Visible>);
    BuiltinVariable_Add("view_xview", GetView<ViewField::XView>, SetView<ViewField::XView>);
    BuiltinVariable_Add("view_yview", GetView<ViewField::YView>, SetView<ViewField::YView>);
    BuiltinVariable_Add("view_wview", GetView<ViewField::WView>, SetView<ViewField::WView>);
    BuiltinVariable_Add("view_hview", GetView<ViewField::HView>, SetView<ViewField::HView>);
    BuiltinVariable_Add("view_xport", GetView<ViewField::XPort>, SetView<ViewField::XPort>);
    BuiltinVariable_Add("view_yport", GetView<ViewField::YPort>, SetView<ViewField::YPort>);
    BuiltinVariable_Add("view_wport", GetView<ViewField::WPort>, SetView<ViewField::WPort>);
    BuiltinVariable_Add("view_hport", GetView<ViewField::HPort>, SetView<ViewField::HPort>);
    BuiltinVariable_Add("view_angle", GetView<ViewField::Angle>, SetView<ViewField::Angle>);
    BuiltinVariable_Add("view_hborder", GetView<ViewField::HBorder>, SetView<ViewField::HBorder>);
    BuiltinVariable_Add("view_vborder", GetView<ViewField::VBorder>, SetView<ViewField::VBorder>);
    BuiltinVariable_Add("view_hspeed", GetView<ViewField::HSpeed>, SetView<ViewField::HSpeed>);
    BuiltinVariable_Add("view_vspeed", GetView<ViewField::VSpeed>, SetView<ViewField::VSpeed>);
    BuiltinVariable_Add("view_object", GetView<ViewField::Object>, SetView<ViewField::Object>);
    BuiltinVariable_Add("view_surface_id", GetView<ViewField::SurfaceId>, SetView<ViewField::SurfaceId>);
    BuiltinVariable_Add("view_camera", GetView<ViewField::Camera>, SetView<ViewField::Camera>);
    BuiltinVariable_Add("mouse_x", GetMouseX, nullptr);
    BuiltinVariable_Add("mouse_y", GetMouseY, nullptr);
    BuiltinVariable_Add("mouse_button", GetMouseButton, SetMouseButton);
    BuiltinVariable_Add("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
    BuiltinVariable_Add("keyboard_key", GetKeyboardKey, SetKeyboardKey);
    BuiltinVariable_Add("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
    BuiltinVariable_Add("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
    BuiltinVariable_Add("keyboard_string", GetKeyboardString, SetKeyboardString);
    BuiltinVariable_Add("cursor_sprite", GetCursorSprite, SetCursorSprite);
    BuiltinVariable_Add("show_score", GetShowScore, SetShowScore);
    BuiltinVariable_Add("show_lives", GetShowLives, SetShowLives);
    BuiltinVariable_Add("show_health", GetShowHealth, SetShowHealth);
    // The number is the position in s_captions and in the defaults inside Caption, so all three
    // must keep the order score, lives, health.
    BuiltinVariable_Add("caption_score", GetCaption<0>, SetCaption<0>);
    BuiltinVariable_Add("caption_lives", GetCaption<1>, SetCaption<1>);
    BuiltinVariable_Add("caption_health", GetCaption<2>, SetCaption<2>);
    BuiltinVariable_Add("fps", GetFps, nullptr);
    BuiltinVariable_Add("fps_real", GetFpsReal, nullptr);
    BuiltinVariable_Add("current_time", GetCurrentTime, nullptr);
    // The numbers 0 to 6 are positions in the values array of GetDateField; reordering that array
    // would silently swap these variables.
    BuiltinVariable_Add("current_year", GetDateField<0>, nullptr);
    BuiltinVariable_Add("current_month", GetDateField<1>, nullptr);
    BuiltinVariable_Add("current_day", GetDateField<2>, nullptr);
    BuiltinVariable_Add("current_weekday", GetDateField<3>, nullptr);
    BuiltinVariable_Add("current_hour", GetDateField<4>, nullptr);
    BuiltinVariable_Add("current_minute", GetDateField<5>, nullptr);
    BuiltinVariable_Add("current_second", GetDateField<6>, nullptr);
    BuiltinVariable_Add("event_type", GetEventType, nullptr);
    BuiltinVariable_Add("event_number", GetEventNumber, nullptr);
    BuiltinVariable_Add("event_object", GetEventObject, nullptr);
    BuiltinVariable_Add("event_action", GetEventAction, nullptr);
    BuiltinVariable_Add("error_occurred", GetErrorOccurred, SetErrorOccurred);
    BuiltinVariable_Add("error_last", GetErrorLast, SetErrorLast);
    BuiltinVariable_Add("application_surface", GetApplicationSurface, nullptr);
    BuiltinVariable_Add("font_texture_page_size", GetFontPageSize, SetFontPageSize);
    s_registerOSVariables();
}
