// What the particle area gives the rest of the runner: the room hooks, the
// start-up step that makes the shape textures, and the embedded-image
// reader that finds shape images a package replaces.
#include "Code/Code_Error.h"
#include "Graphics/Graphics_Texture.h"
#include "Particle/Particle_Builtins.h"
#include "Particle/Particle_Draw.h"
#include "Particle/Particle_Effects.h"
#include "Particle/Particle_Layers.h"
#include "Particle/Particle_System.h"
#include "Room/Room_ParticleHooks.h"
#include "Run/Run_Package.h"
#include "Sprite/Sprite_Services.h"

void ParticleCreateTextures() { ParticleShapesCreateTextures(); }

void Particle_Install()
{
    RoomParticleHooks hooks;
    hooks.update = [] {
        // A type that spawns itself raises an error; it ends the update as
        // an uncaught error would, not the step.
        try {
            ParticleSystem_UpdateAll();
        } catch (const BRQVLException& e) {
            ReportUnhandledException(e);
        }
    };
    hooks.depthMoves = ParticleSystems_ApplyDepthMoves;
    hooks.roomStart = [] {
        EffectClear();
        ParticleSystemsRoomStart();
    };
    hooks.roomEnd = ParticleSystemsRoomEnd;
    hooks.roomLoaded = ParticleSystemsRoomStart;
    hooks.drawElement = ParticleSystemDrawElement;
    hooks.maxDepth = ParticleSystemsMaxDepth;
    hooks.nextDepthBelow = ParticleSystemsNextDepthBelow;
    hooks.drawAtDepth = ParticleSystemsDrawAtDepth;
    g_RoomParticleHooks = hooks;
    RegisterChunkReader("EMBI", [](PackageView& view, uint32_t offset, uint32_t length) {
        ParticleShapesForgetEmbedded();
        ReadEmbeddedImages(view, offset, length);
        ParticleShapesFindEmbedded();
        return true;
    });
}
