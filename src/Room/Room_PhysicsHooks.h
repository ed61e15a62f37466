// What rooms ask of the physics area: the running copy's world made from the
// room's physics fields, the world freed with its room, and the step that
// replaces instance motion where a world exists. The physics area installs
// them; until then rooms have no world.
#pragma once

class CInstance;
class CRoom;

struct RoomPhysicsHooks {
    // The world of a running copy whose record has physics switched on.
    void (*createWorld)(CRoom* room) = [](CRoom*) {};
    // Frees room->physicsWorld and its bodies and joints.
    void (*destroyWorld)(CRoom* room) = [](CRoom*) {};
    // The body of an instance of an object with physics settings, in the
    // room's world (the room may not be running yet).
    void (*instanceBody)(CRoom* room, CInstance* inst) = [](CRoom*, CInstance*) {};
    // Steps the running room's world; false when it has none (then the
    // motion and collision passes run).
    bool (*step)(CRoom* room, bool anyOnPath) = [](CRoom*, bool) { return false; };
};
extern RoomPhysicsHooks g_RoomPhysicsHooks;
