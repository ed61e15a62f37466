/*
 * Completes a builder's package with an object and a room, then hands it to PlayHeadless with
 * software rendering switched on.
 */
#include "support/RoomPlay.h"

namespace runtest {

RunResult PlayRoom(const Install& install, toolkit::PackageBuilder& b, const RoomPlay& play)
{
    const int obj = b.AddObject(play.object);
    // Events attach to the index AddObject returned, so the object comes first; its instance is
    // placed at 0, 0.
    for (const RoomEvent& e : play.events) b.AddEvent(obj, e.type, e.subtype, e.code);
    toolkit::PackageBuilder::RoomDef room = play.room;
    if (room.name.empty()) room.name = "rm";
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    return PlayDrawingGame(install, b, play.until, play.timeoutMs);
}

RunResult PlayDrawingGame(const Install& install, toolkit::PackageBuilder& b, const std::string& until, int timeoutMs)
{
    RunOptions o;
    o.closeAfter = until;
    o.timeoutMs = timeoutMs;
    o.environment.push_back({"LIBGL_ALWAYS_SOFTWARE", "1"});
    return PlayHeadless(install, b, o);
}

} // namespace runtest
