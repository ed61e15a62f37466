// The one list of built-in groups. Registration order is the id of every
// built-in a package links against, so a group never moves and a new family
// takes the slot its group reserves for it.
#include "Function/Builtin_Groups.h"

#include "Buffer/Buffer_Services.h"
#include "Code/Code_Function.h"
#include "Function/Function_Services.h"
#include "Function/Interaction_Builtins.h"
#include "Function/Resource_Builtins.h"
#include "Graphics/Graphics3D_Builtins.h"
#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "Networking/Network_Services.h"
#include "Particle/Particle_Builtins.h"
#include "Physics/Physics_Services.h"
#include "Platform/Console.h"
#include "Room/Room_Services.h"
#include "Run/Run_Highscore.h"
#include "Sound/Audio_Services.h"
#include "Steam/Steam_Services.h"

namespace {
// The cameras come first and the console names no group for them. The
// highscore table is read here; its built-ins belong to the interaction group.
const BuiltinGroup kGroups[] = {
    {nullptr, nullptr, {RegisterCameraFunctions}},
    {"HighScore..", Highscore_Load, {}},
    {"Game..", nullptr, {RegisterGameFunctions}},
    {"Math..", nullptr, {RegisterMathFunctions}},
    {"Graphic..", nullptr, {RegisterGraphicsFunctions}},
    {"Action..", nullptr, {RegisterActionFunctions}},
    {"File..", nullptr, {RegisterFileFunctions}},
    {"Resource..", nullptr, {RegisterResourceFunctions}},
    {"Interaction..", nullptr, {RegisterInteractionFunctions}},
    {"3D..", nullptr, {Register3DFunctions}},
    {"Particle..", nullptr, {RegisterParticleFunctions}},
    {"Misc..", nullptr, {RegisterMiscFunctions}},
    {"DS..", nullptr, {RegisterDataStructureFunctions}},
    {"Sound..", nullptr, {RegisterAudioFunctions}},
    {"Physics..", nullptr, {RegisterPhysicsFunctions}},
    {"Gamepad..", nullptr, {RegisterGamepadFunctions}},
    {"Buffers..", nullptr, {RegisterBufferFunctions, RegisterVertexFunctions}},
    {"Networking..", nullptr, {RegisterNetworkFunctions}},
    {"Shaders..", nullptr, {RegisterShaderFunctions, RegisterVertexFormatFunctions, RegisterSteamFunctions, RegisterPushFunctions}},
    {"Brannock..", nullptr, {RegisterPlatformFunctions, RegisterUnsupportedPlatformFunctions, RegisterLayerFunctions}},
};
} // namespace

std::span<const BuiltinGroup> BuiltinGroups() { return kGroups; }

void RegisterBuiltinGroups(bool announce)
{
    for (const BuiltinGroup& group : kGroups) {
        if (announce) {
            if (group.announce) g_LoaderConsole.Output("%s", group.announce);
            if (group.prepare) group.prepare();
        }
        for (auto* registerFamily : group.registers) {
            if (registerFamily) registerFamily();
        }
    }
    if (announce) g_LoaderConsole.Output("Fini\n");
}
