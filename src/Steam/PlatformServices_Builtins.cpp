// Achievement, challenge, cloud, advertising, rating, analytics and
// live-tile built-ins on a desktop without those services.
#include "Steam/PlatformServices_Builtins.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Steam/Achievement_Queue.h"

namespace {
// Valid slots run from 0 to kAdSlots - 1, so CheckSlot lets 4 pass and refuses 5 and -1.
constexpr int32_t kAdSlots = 5;
// Returned by CloudFuncAsync as its value, while the map id travels separately through the out
// parameter.
constexpr int32_t kCloudEventSubtype = 67;
const char kTileNotSupported[] = "Windows Phone functionality not supported on this platform\n";

bool IsString(const RValue& v) { return v.Kind() == VALUE_STRING; }
bool IsReal(const RValue& v) { return v.Kind() == VALUE_REAL; }

// Two arguments, a text and a number; the error names what is wrong.
bool CheckNameAndNumber(int32_t argc, RValue* args)
{
    // The count comes first because the type test reads args[0] and args[1], which exist only when
    // two arguments were passed.
    if (argc != 2) {
        RaiseErrorText("Illegal argument count");
        return false;
    }
    if (!IsString(args[0]) || !IsReal(args[1])) {
        RaiseErrorText("Illegal argument type");
        return false;
    }
    return true;
}

// Shared by the two cloud saves and run before either writes its result, so a refused call leaves
// the result as the caller prepared it.
bool CheckCloudArguments(int32_t argc, RValue* args)
{
    if (argc != 2) {
        RaiseErrorText("Illegal argument count");
        return false;
    }
    if (!IsString(args[0]) && !IsString(args[1])) {
        RaiseErrorText("Illegal argument type");
        return false;
    }
    return true;
}

// Tests the slot held in argument number at, since the built-ins keep it in different places:
// F_AdsDisable and F_AdsDisplaySize pass 0, F_AdsMove passes 2. False means the error has already
// been raised and the caller has only to stop.
bool CheckSlot(int32_t argc, RValue* args, int32_t at)
{
    const int32_t slot = BRGetInt32(args, argc, at);
    if (slot < 0 || slot >= kAdSlots) {
        RaiseErrorText("Illegal advertising slot number");
        return false;
    }
    return true;
}

// Common body of the one-text tile setters. Both outcomes answer 0 and differ only in the console
// line; wrong arguments raise no script error here, unlike in F_TileCycleImages.
void Tile(RValue& result, int32_t argc, RValue* args, const char* usage)
{
    SetReal(&result, 0);
    // The count guards the read of args[0], so a call without arguments goes to the usage line and
    // touches no argument.
    if (argc == 1 && IsString(args[0])) g_LogConsole.Output(kTileNotSupported);
    else g_LogConsole.Output("incorrect arguments to %s\n", usage);
}
} // namespace

// Ignores its arguments and turns the flag from the achievement code into exactly 1 or 0.
void F_AchievementAvailable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, GetAchievementsAvailable() ? 1 : 0); }

// Posts go to a service only where one exists; this desktop forwards nothing.
void F_AchievementPost(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A refused call returns before the result is written; one that passes answers 0.
    if (!CheckNameAndNumber(argc, args)) return;
    SetReal(&result, 0);
}

void F_AchievementPostScore(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!CheckNameAndNumber(argc, args)) return;
    SetReal(&result, 0);
}

void F_AchievementEvent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("Calling F_Brannock_AchievementEvent\n");
    SetReal(&result, 0);
}

void F_AchievementLoginStatus(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 0); }
void F_ServiceAnswerZero(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 0); }
// Leaves the result untouched, so the script sees whatever the caller placed there beforehand. Use
// F_ServiceAnswerZero where a number has to come back.
void F_ServiceNothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
// Answers a value of string kind, for built-ins whose scripts expect text rather than a number.
void F_ServiceEmptyText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetValueString(&result, ""); }

// Reads the file as a cloud back-end would be given it; with no back-end here
// the bytes are dropped at once.
void F_CloudFileSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!CheckCloudArguments(argc, args)) return;
    // Set ahead of the file work so that the failure return below already carries 0; only a file
    // that was really read replaces it with a request id.
    SetReal(&result, 0);
    const char* name = BRGetString(args, argc, 0);
    int32_t size = 0;
    char* bytes = nullptr;
    // The save area wins over the bundle: a file present in both is read from the save area. The
    // choice rests on existence, so a save file that exists but cannot be read is reported as a
    // failure and the bundle is not tried.
    if (name && SaveFileExists(name)) bytes = ReadSaveFile(name, &size);
    else if (name && BundleFileExists(name)) bytes = ReadBundleFile(name, &size);
    if (!bytes) {
        g_LogConsole.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    // The reader hands over a buffer that this function must release, and it has to go back
    // through MemoryManager, not free or delete.
    MemoryManager::Free(bytes);
    SetReal(&result, PeekAsyncRequestId());
}

// Only the arguments are checked; the text itself is neither read nor kept, and the answer has the
// same form as that of a successful F_CloudFileSave.
void F_CloudStringSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!CheckCloudArguments(argc, args)) return;
    SetReal(&result, PeekAsyncRequestId());
}

void F_CloudSynchronise(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, PeekAsyncRequestId()); }

// Called without arguments (the legacy alias), there is no slot to refuse.
void F_AdsDisable(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The answer of CheckSlot is dropped because no work follows; the call matters for the error
    // it raises on a bad slot.
    if (argc > 0) CheckSlot(argc, args, 0);
}

void F_AdsMove(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { CheckSlot(argc, args, 2); }

// The result is written only for a valid slot; after a refusal it keeps its earlier value.
void F_AdsDisplaySize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CheckSlot(argc, args, 0)) SetReal(&result, 0);
}

void F_AnalyticsEventExt(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Pairs start at argument 1; argument 0 is not examined. With argc 5 the loop checks (1, 2)
    // and (3, 4); the bound i + 1 < argc keeps the second half of a pair inside the array.
    for (int32_t i = 1; i + 1 < argc; i += 2) {
        if (!IsString(args[i]) || !IsReal(args[i + 1])) {
            RaiseErrorText("malformed analytics parameter must be string, number pair");
            return;
        }
    }
}

// This and the setters below differ only in the usage text, which Tile prints when the arguments
// are wrong, so each text must keep the script-side name of its built-in.
void F_TileTitle(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_title( title )"); }
void F_TileBackTitle(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_back_title( title )"); }
void F_TileBackContent(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_back_content( content )"); }
void F_TileBackContentWide(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_back_content_wide( content )"); }
void F_TileFrontImage(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_front_image( filename )"); }
void F_TileFrontImageSmall(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_front_image_small( filename )"); }
void F_TileFrontImageWide(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_front_image_wide( filename )"); }
void F_TileBackImage(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_back_image( filename )"); }
void F_TileBackImageWide(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_back_image_wide( filename )"); }
void F_TileIconImage(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_icon_image( filename )"); }
void F_TileSmallIconImage(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_small_icon_image( filename )"); }
void F_TileSmallBackgroundImage(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Tile(r, argc, args, "winphone_tile_small_background_image( filename )"); }
// Logs without writing a result, whereas F_TileWideContent logs the same text and answers 0.
void F_TileNotSupported(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { g_LogConsole.Output(kTileNotSupported); }

void F_TileWideContent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, 0);
    g_LogConsole.Output(kTileNotSupported);
}

void F_TileCycleImages(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    // Accepts one to nine arguments and tests the kind of the first alone; later ones are not
    // looked at.
    if (argc >= 1 && argc <= 9 && IsString(args[0])) {
        g_LogConsole.Output(kTileNotSupported);
        return;
    }
    g_LogConsole.Output("incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to filename9 )\n");
    RaiseErrorText("Illegal argument count");
}

// Splits the download buffer at dataLength into a description and an answer, then files them in a
// new map by status. With "abcOK" in a 16-byte buffer and dataLength 3, the description is "abc"
// and the answer "OK".
int32_t CloudFuncAsync(HTTP_REQ_CONTEXT* context, void*, int32_t* mapId)
{
    // Clamped to the buffer: a length of 20 with capacity 16 becomes 16, and -1 becomes 0, so the
    // split point cannot fall outside it.
    const int32_t length = std::max(0, std::min(context->dataLength, context->dataCapacity));
    const auto* data = reinterpret_cast<const char*>(context->data);
    // The buffer need not end in a zero byte; strnlen stops at the first zero or at the capacity.
    const std::string all = data ? std::string(data, strnlen(data, static_cast<size_t>(context->dataCapacity))) : "";
    g_LogConsole.Output("CloudFuncAsync. nDownloadBufferSize: %d. nDownloadOffset: %d. Buffer: %s.\n",
                        context->dataCapacity, context->dataLength, all.c_str());
    const std::string description = data ? std::string(data, strnlen(data, static_cast<size_t>(length))) : "";
    std::string answer;
    // When the length fills the whole buffer nothing lies behind it, and the answer stays empty.
    if (data && context->dataCapacity > length) {
        const char* rest = data + length;
        answer.assign(rest, strnlen(rest, static_cast<size_t>(context->dataCapacity - length)));
    }
    const int32_t status = context->httpStatus;
    // The map is not destroyed here; its id leaves through mapId, and whoever receives it has to
    // dispose of it.
    const int32_t map = DsMapCreate();
    DsMapAddInt(map, "id", context->id);
    // The sign of the status picks where the answer goes: -1 puts it in errorString, 0 in
    // resultString, and a positive status in neither. Unused text keys still exist and hold the
    // number 0, so scripts can read them without testing for the key.
    if (status < 0) DsMapAddString(map, "errorString", answer.c_str());
    else DsMapAddInt(map, "errorString", 0);
    if (status == 0) DsMapAddString(map, "resultString", answer.c_str());
    else DsMapAddInt(map, "resultString", 0);
    DsMapAddInt(map, "status", status);
    // The description accompanies every status that is not negative, so a status of 5 delivers it
    // with both other texts at 0.
    if (status >= 0) DsMapAddString(map, "description", description.c_str());
    else DsMapAddInt(map, "description", 0);
    *mapId = map;
    return kCloudEventSubtype;
}
