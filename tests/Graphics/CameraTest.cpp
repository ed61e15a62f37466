// Cameras through their C++ interface: the matrices built from a view
// rectangle (expected values worked out apart from this code), applying a
// camera to the recording device, the rectangle cache, and on a loaded
// package the manager's ids, room-owned cameras, following, scripts and the
// saved-game block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/RecordedDrawing.h"
#include "Linux/Window_Device.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Room/Room_Variables.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Run/Run_SaveStream.h"
#include "Support/Matrix.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"

// Checks cameras at three levels. CameraDevice tests build cameras directly and look at their
// matrices, the recorded device calls and the rectangle cache. CameraRoom tests build a package,
// load it and start its first room, so that ids, clones, following, scripts and saving run against
// real rooms and instances. The last group calls the camera and view built-ins by name on the same
// fixture. Matrices are mostly checked by where they send points, through Clip, and not element by
// element. Tests on the package add their rooms first and call Start afterwards.
void Object_RebuildEventLists();

namespace {

// The row vector (x, y, 0, 1) through m, divided by w.
std::vector<float> Clip(const float m[16], float x, float y)
{
    const float w = x * m[3] + y * m[7] + m[15];
    return {(x * m[0] + y * m[4] + m[12]) / w, (x * m[1] + y * m[5] + m[13]) / w};
}

// The tolerance grows with the expected value: about 0.00001 near 0, but about 0.002 at 200, since
// inverse matrices give room coordinates. As a macro it reports a failure at the line of the test
// that used it.
#define EXPECT_CLIP(m, x, y, cx, cy)                     \
    do {                                                  \
        const std::vector<float> p = Clip(m, x, y);       \
        EXPECT_NEAR(p[0], cx, 1e-5 * (1 + std::fabs(cx))) << "x of " << x << "," << y; \
        EXPECT_NEAR(p[1], cy, 1e-5 * (1 + std::fabs(cy))) << "y of " << x << "," << y; \
    } while (0)

Camera* ViewCamera(float x, float y, float w, float h, float angle)
{
    Camera* c = new Camera();
    c->viewX = x, c->viewY = y, c->viewWidth = w, c->viewHeight = h, c->angle = angle;
    // The rectangle must be set before the matrices are built. The centre is passed separately: a
    // 640 x 480 view at 0, 0 gives (320, 240). The caller owns the camera.
    BuildOrthoProjection(c, x + w / 2, y + h / 2);
    return c;
}

class CameraDevice : public RecordedDrawing {
protected:
    void TearDown() override
    {
        // Make keeps each camera it hands out in this list, so tests never delete one themselves.
        for (Camera* c : made) delete c;
        RecordedDrawing::TearDown();
    }
    Camera* Make(float x, float y, float w, float h, float angle = 0)
    {
        made.push_back(ViewCamera(x, y, w, h, angle));
        return made.back();
    }
    std::vector<Camera*> made;
};

TEST_F(CameraDevice, OrthographicCamerasMapTheRectangleOntoClipSpace)
{
    Camera* c = Make(0, 0, 640, 480);
    EXPECT_CLIP(c->viewProjection, 320, 240, 0, 0);
    // The bottom right corner lands on y 1, not -1: the camera's own matrices keep y pointing
    // down, and only applying it flips the sign.
    EXPECT_CLIP(c->viewProjection, 640, 480, 1, 1);
    EXPECT_CLIP(c->viewProjection, 0, 0, -1, -1);
    EXPECT_TRUE(Camera_Is2D(c));
    EXPECT_FALSE(Camera_IsDirty(c));
    // Turned by 30 degrees around (200, 100).
    Camera* t = Make(100, 50, 200, 100, 30);
    // The centre is (200, 100) and the half size 100 x 50. The offset (100, 0) turns into (86.6,
    // -50), which divided by the half size gives (0.866, -1). In the same way (0, 50) turns into
    // (25, 43.3) and gives (0.25, 0.866).
    EXPECT_CLIP(t->viewProjection, 300, 100, 0.866025f, -1.0f);
    EXPECT_CLIP(t->viewProjection, 200, 150, 0.25f, 0.866025f);
    EXPECT_TRUE(Camera_Is2D(t));  // a turn about the z axis
    // The inverse takes clip space back to the room; the eye sits over the centre.
    EXPECT_CLIP(t->invViewProjection, 0.25f, 0.866025f, 200, 150);
    float eye[3];
    Camera_GetPosition(t, eye);
    EXPECT_NEAR(eye[0], 200, 1e-3);
    EXPECT_NEAR(eye[1], 100, 1e-3);
    // The bound is wider here because floats near 16000 are already about 0.001 apart.
    EXPECT_NEAR(eye[2], -16000, 1e-1);
    // The outside-view events' quad: half axes and centre in room units.
    double A[2], B[2], C[2];
    Camera_GetViewVectors(c, A, B, C);
    const double got[6] = {A[0], A[1], B[0], B[1], C[0], C[1]};
    const double want[6] = {320, 0, 0, 240, 320, 240};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-3) << k;
}

TEST_F(CameraDevice, APerspectiveCameraKeepsItsKindAndPutsRoomYUpward)
{
    Camera* c = Make(0, 0, 640, 480);
    float p[16];
    MatrixPerspective(p, 1, 1, 1, 100);
    Camera_SetProjMat(c, p);
    EXPECT_FALSE(Camera_IsOrthographic(c));
    EXPECT_FALSE(Camera_Is2D(c));
    // Changing a field alone does not touch the matrices. The camera is marked dirty and rebuilt,
    // and the rebuild must not turn the perspective projection into an orthographic one.
    c->viewX = 100;
    Camera_MarkDirty(c);
    Camera_Rebuild(c);
    EXPECT_FALSE(Camera_IsOrthographic(c));
    // Eye at (420, 240, -640): the rectangle's right edge at x 1, its bottom at y -1.
    EXPECT_CLIP(c->viewProjection, 740, 240, 1, 0);
    EXPECT_CLIP(c->viewProjection, 420, 480, 0, -1);
    // A NaN in a tested element counts as non-zero.
    p[11] = 0;
    p[4] = std::numeric_limits<float>::quiet_NaN();
    Camera_SetProjMat(c, p);
    EXPECT_FALSE(Camera_Is2D(c));
}

TEST_F(CameraDevice, ApplyingSetsTheViewAreaAndFlipsYForTheBackBuffer)
{
    Camera* c = Make(10, 20, 640, 480);
    Camera_Apply(c);
    // This refers to the live view area, not a copy. The last check of this test reads it again
    // after another camera was applied.
    const ViewArea& a = GetViewArea();
    EXPECT_NEAR(a.x, 10, 1e-3);
    EXPECT_NEAR(a.y, 20, 1e-3);
    EXPECT_NEAR(a.width, 640, 1e-3);
    EXPECT_NEAR(a.height, 480, 1e-3);
    EXPECT_NEAR(a.angle, 0, 1e-3);
    EXPECT_EQ(device.Describe(), (std::vector<std::string>{"SetMatrix(0)", "SetMatrix(1)"}));
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(device.matrices[0][k], c->view[k]);
        // Elements 1, 5, 9 and 13 form the column that gives clip y. Only the device's copy has
        // them negated; the camera's projection stays as it was.
        EXPECT_EQ(device.matrices[1][k], k % 4 == 1 ? -c->projection[k] : c->projection[k]);
    }
    // A quarter turn: the acos rule reads it as 270, the same clip rectangle as 90.
    Camera* q = Make(0, 0, 100, 50, 90);
    Camera_Apply(q);
    EXPECT_NEAR(GetViewArea().angle, 270, 1e-2);
    // A copy is needed, because the next call overwrites the clip rectangle it is compared with.
    const ViewClipRect turned = GetViewClipRect();
    ComputeViewClipRect(0, 0, 100, 50, 90);
    // Single-precision edges may land one unit apart.
    EXPECT_NEAR(turned.left, GetViewClipRect().left, 1);
    EXPECT_NEAR(turned.bottom, GetViewClipRect().bottom, 1);
    // Perspective: the whole room, or 1 x 1 without one.
    float p[16];
    MatrixPerspective(p, 1, 1, 1, 100);
    Camera_SetProjMat(q, p);
    Camera_Apply(q);
    EXPECT_EQ((std::vector<float>{a.x, a.y, a.width, a.height, a.angle}), (std::vector<float>{0, 0, 1, 1, 0}));
}

TEST_F(CameraDevice, RectanglesSeenBeforeComeFromTheCache)
{
    // The cache is shared by all cameras, so entries from earlier tests must not answer here.
    ResetCameraCache();
    Camera* c = Make(0, 0, 10, 10);
    ViewRectThroughCamera(c, 0, 0, 640, 480, 0);
    const Camera* e = FindCachedCamera(0, 0, 640, 480, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->viewWidth, 640);
    // A second camera gets the entry's matrices without building them.
    Camera* d = Make(0, 0, 10, 10);
    // The request differs from the cached x by 0.000005 and still matches. The 0.001 tried below
    // is too far off and finds nothing.
    ViewRectThroughCamera(d, 0.000005f, 0, 640, 480, 0);
    EXPECT_EQ(d->viewX, 0.0f);  // the cached rectangle, not the one asked for
    EXPECT_CLIP(d->viewProjection, 640, 480, 1, 1);
    EXPECT_EQ(FindCachedCamera(0.001f, 0, 640, 480, 0), nullptr);
    ViewRectThroughCamera(nullptr, 0, 0, 1, 1, 0);  // nothing to do
}

TEST_F(CameraDevice, AFullCacheReplacesTheOldestStampLowestIndexFirst)
{
    ResetCameraCache();
    Camera* c = Make(0, 0, 10, 10);
    g_Frame.frameCounter = 100;
    // Sixteen rectangles fill the cache: entries 0 to 7 get stamp 100, entries 8 to 15 get stamp
    // 101.
    for (int i = 0; i < 16; ++i) {
        if (i == 8) g_Frame.frameCounter = 101;
        ViewRectThroughCamera(c, float(i), 0, 64, 64, 0);
    }
    g_Frame.frameCounter = 102;
    // A lookup also renews the stamp, here to 102. Entries 1 to 7 are now the oldest, all with
    // stamp 100, and the tie goes to the lowest index, so entry 1 makes room for the new
    // rectangle.
    ASSERT_NE(FindCachedCamera(0, 0, 64, 64, 0), nullptr);  // entry 0 is recent now
    ViewRectThroughCamera(c, 50, 0, 64, 64, 0);
    EXPECT_EQ(FindCachedCamera(1, 0, 64, 64, 0), nullptr);  // entry 1 went
    EXPECT_NE(FindCachedCamera(2, 0, 64, 64, 0), nullptr);
    EXPECT_NE(FindCachedCamera(50, 0, 64, 64, 0), nullptr);
    g_Frame.frameCounter = 0;
}

TEST_F(CameraDevice, APerspectiveCameraViewsARectangleWithoutTakingIt)
{
    Camera* c = Make(5, 5, 100, 100);
    float p[16];
    MatrixPerspective(p, 1, 1, 1, 100);
    Camera_SetProjMat(c, p);
    ViewRectThroughCamera(c, 0, 0, 640, 480, 0);
    // The camera keeps its own 5 and 100, while the view area and the matrices are those of the
    // requested 640 x 480.
    EXPECT_EQ((std::vector<float>{c->viewX, c->viewWidth}), (std::vector<float>{5, 100}));
    const ViewArea& a = GetViewArea();
    EXPECT_EQ((std::vector<float>{a.x, a.y, a.width, a.height}), (std::vector<float>{0, 0, 640, 480}));
    EXPECT_CLIP(c->viewProjection, 640, 240, 1, 0);
}

// ---------------------------------------------------------------- on a package

std::vector<int32_t> s_eventObjects;
// Stands in for a game script's work: it notes which event object is current while the script
// runs. A built-in is a plain function without access to the fixture, so the list it fills is a
// global.
void NoteEventObject(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    s_eventObjects.push_back(CurrentEventObject);
    SetReal(&r, 0);
}

// Holds a package under construction and everything a started game needs. SetUp prepares the
// globals and adds one script and one object, the test adds rooms, and Start builds, loads and
// runs the result.
class CameraRoom : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // The script added below calls this built-in by name, so it is registered before any
        // package is loaded.
        pkgtest::RegisterTestBuiltins({{"note_event_object", NoteEventObject, 0}});
        runtest::ResetGameRuntime();
        // The hooks are global. They are saved before the cameras install their own, and TearDown
        // puts them back.
        savedHooks = g_RoomCameraHooks;
        Cameras_Install();
        s_eventObjects.clear();
        b.AddCode("c_note", "call.i note_event_object 0\npopz.v\n");
        script = b.AddScript("scr_note", "c_note");
        follower = b.AddObject("obj_follow");
    }
    void TearDown() override
    {
        // Cameras and rooms go first, while the package and the collector they were made with are
        // still there.
        Cameras_FreeAll();
        Room_FreeAll();
        g_RoomCameraHooks = savedHooks;
        ChangedObjectList.Clear();
        ActivationChangeList.Clear();
        DepthChangedList.Clear();
        // The last collection frees the instances, whose objects must still
        // be there: the package goes after it.
        ValueLayerTest::TearDown();
        RunnerFreeGameData();
        // The game runtime's recording and null devices go with the test.
        Graphics_SetDevice(nullptr);
        Window_SetDevice(nullptr);
    }
    // Loads the package as the runner does for a version-2 package and starts room 0.
    void Start()
    {
        // The loader is given a pointer into these bytes, so they live in the fixture and not in a
        // local variable.
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        // The reset comes before the load and the closing call after it, so the default camera
        // takes id 0 and the cameras made for the rooms' views take the ids that follow.
        Cameras_PackageReset();
        const bool ok = Runner_LoadPackage();
        Cameras_TemplatesDone();
        GCSetLoading(false);
        // Scripts are prepared only if the load succeeded.
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
    }
    int Room(int views, bool persistent = false, int width = 640, int height = 480)
    {
        toolkit::PackageBuilder::RoomDef r;
        // The counter gives every room a name of its own: rm0, rm1 and so on.
        r.name = "rm" + std::to_string(rooms++);
        r.persistent = persistent;
        r.width = width;
        r.height = height;
        r.views.resize(static_cast<size_t>(views));
        // View k starts at x 10 * k, so a test can tell from viewX which view a camera was made
        // for.
        for (int k = 0; k < views; ++k) r.views[static_cast<size_t>(k)].x = 10 * k;
        return b.AddRoom(r);
    }
    toolkit::PackageBuilder b;
    std::vector<uint8_t> bytes;
    RoomCameraHooks savedHooks;
    int script = -1, follower = -1, rooms = 0;
};

TEST_F(CameraRoom, ViewsGetTemplateCamerasAndTheRunningRoomGetsClones)
{
    Room(2);
    Room(1);
    Start();
    // Default 0, templates 1 and 2 for the first room, 3 for the second.
    EXPECT_EQ(g_DefaultCameraId, 0);
    EXPECT_EQ(RoomData(0)->views[0].camera, 1);
    EXPECT_EQ(RoomData(1)->views[0].camera, 3);
    // The search for free ids starts at the last template, 3.
    EXPECT_EQ(g_CameraManager.searchStart, 3);
    // The running copy's views have clones after the templates.
    const int32_t clone = g_RunRoom->views[1].camera;
    // View 0 of the running room got clone 4 and view 1 got clone 5.
    EXPECT_EQ(clone, 5);
    Camera* c = GetCamera(clone);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->roomOwned);
    // The clone took over its view's values: x 10 from Room, which puts the centre at 10 + 320 =
    // 330.
    EXPECT_EQ(c->viewX, 10);
    EXPECT_EQ(c->borderX, 32);
    EXPECT_EQ(c->speedX, -1);
    EXPECT_EQ(c->target, -1);
    EXPECT_CLIP(c->viewProjection, 330, 240, 0, 0);
    // The cache holds the camera of view 1 at index 2, not at 1.
    EXPECT_EQ(g_CameraManager.viewCache[2], c);
    EXPECT_NE(g_CameraManager.scriptInstance, nullptr);
    // Leaving a room that is not persistent destroys its clones, not the templates.
    SwitchRoom(1);
    EXPECT_EQ(GetCamera(clone), nullptr);
    EXPECT_NE(GetCamera(1), nullptr);
    EXPECT_EQ(g_RunRoom->views[0].camera, 4);  // slot 4 was free again
}

TEST_F(CameraRoom, APersistentRoomKeepsItsViewCameras)
{
    Room(1, true);
    Room(0);
    Start();
    const int32_t clone = g_RunRoom->views[0].camera;
    SwitchRoom(1);
    ASSERT_NE(GetCamera(clone), nullptr);
    // The mark is what sets this camera apart from the clones of an ordinary room, which are
    // destroyed on leaving.
    EXPECT_TRUE(GetCamera(clone)->kept);
    SwitchRoom(0);
    EXPECT_EQ(g_RunRoom->views[0].camera, clone);
}

TEST_F(CameraRoom, SlotsAreReusedFromTheSearchStartAndDoubleWhenFull)
{
    Room(0);
    Start();
    // A room without views needs no templates, so the default camera fills the only slot.
    ASSERT_EQ(g_CameraManager.Capacity(), 1);
    EXPECT_EQ(CreateCamera()->id, 1);  // 1 slot -> 2
    EXPECT_EQ(CreateCamera()->id, 2);  // 2 -> 4
    EXPECT_EQ(g_CameraManager.Capacity(), 4);
    EXPECT_EQ(CreateCamera()->id, 3);
    DestroyCamera(2);
    EXPECT_EQ(CreateCamera()->id, 2);
    // Below the search start a free slot is not reused.
    g_CameraManager.searchStart = 2;
    DestroyCamera(1);
    EXPECT_EQ(CreateCamera()->id, 4);
    EXPECT_EQ(g_CameraManager.Capacity(), 8);
    EXPECT_EQ(GetCamera(1), nullptr);
    // Inserting past the end grows to twice the slots, or the index + 16.
    g_CameraManager.InsertAt(new Camera(), 40);
    EXPECT_EQ(g_CameraManager.Capacity(), 56);
    EXPECT_EQ(GetCamera(40)->id, 40);
    g_CameraManager.InsertAt(new Camera(), 3);  // replaces camera 3
    EXPECT_EQ(GetCamera(3)->id, 3);
}

TEST_F(CameraRoom, DestroyingTheActiveCameraLeavesNoneActive)
{
    Room(0);
    Start();
    Camera* c = CreateCamera();
    // The active camera is chosen by id. Destroying it, or naming an id that does not exist, as at
    // the end of this test, leaves no active camera.
    SetActiveCamera(c->id);
    EXPECT_EQ(GetActiveCamera(), c);
    DestroyCamera(c->id);
    EXPECT_EQ(GetActiveCamera(), nullptr);
    // With no room running the view cache still forgets it.
    Camera* d = CreateCamera();
    g_CameraManager.viewCache[0] = d;
    CRoom* room = g_RunRoom;
    // The room is taken away only for this one call and put back at once, as TearDown still has to
    // free it.
    g_RunRoom = nullptr;
    DestroyCamera(d->id);
    g_RunRoom = room;
    EXPECT_EQ(g_CameraManager.viewCache[0], nullptr);
    SetActiveCamera(12345);
    EXPECT_EQ(GetActiveCamera(), nullptr);
}

// One update along one axis: the camera's border, size, position and speed, where the instance
// stands, and where the view must end up. The test for the y axis uses the same fields for height
// and y.
struct FollowCase {
    float border, width, viewX, speed, instanceX, expected;
};

TEST_F(CameraRoom, FollowingKeepsTheBorderWithinTheSpeedAndTheRoom)
{
    Room(0, false, 1280);
    b.AddRoomInstance(0, follower, 0, 0);
    Start();
    CInstance* inst = g_RunRoom->activeHead;
    ASSERT_NE(inst, nullptr);
    // A speed of -1 sets no limit. The left border row gives 310 - 32 = 278, and the centred row
    // 400 - 160 = 240. In a room 1280 wide the last row stops at 1280 - 320 = 960. For the view of
    // 1400 the same right limit is 1280 - 1400 = -120, and it wins over keeping the left edge at
    // 0.
    const FollowCase cases[] = {
        {32, 640, 0, -1, 100, 0},        // inside the border: stays
        {32, 640, 0, -1, 620, 12},       // 620 + 32 - 640
        {32, 320, 300, -1, 310, 278},    // left border
        {200, 320, 0, -1, 400, 240},     // 2 x border >= width: centred
        {32, 640, 0, 4, 620, 4},         // at most 4 per update
        {32, 320, 300, 4, 100, 296},
        {32, 1400, 0, -1, 100, -120},    // larger than the room
        {32, 320, 0, -1, 1500.7f, 960},  // clamped at the right
    };
    for (const FollowCase& f : cases) {
        Camera* c = CreateCamera();
        c->viewX = f.viewX, c->viewWidth = f.width, c->viewHeight = 100;
        c->borderX = f.border, c->speedX = f.speed, c->speedY = -1;
        inst->i_x = f.instanceX;
        // A target may be an instance id or an object index. Both lead to the same instance here,
        // so both must give the same result, and viewX is set back before each try.
        for (int32_t target : {inst->i_id, follower}) {
            c->viewX = f.viewX;
            c->target = target;
            Camera_Update(c);
            EXPECT_EQ(c->viewX, f.expected) << "instance at " << f.instanceX << " target " << target;
        }
        // The update must also have rebuilt the matrices: the centre of the moved view maps to 0,
        // 0.
        EXPECT_CLIP(c->viewProjection, c->viewX + f.width / 2, 50, 0, 0);
        DestroyCamera(c->id);
    }
    // A destroyed instance is not followed.
    Camera* c = CreateCamera();
    c->viewWidth = 100, c->viewHeight = 100, c->target = inst->i_id;
    // The instance is only flagged and still in memory, so the flag, not a failed search, must
    // stop the camera.
    inst->SetLifeFlag(INSTANCE_DESTROYED, true);
    Camera_Update(c);
    EXPECT_EQ(c->viewX, 0);
}

// The same rules down the y axis, on a view and a room that are not square
// and with x's border and speed unlike y's: each axis uses its own.
TEST_F(CameraRoom, FollowingDownwardsUsesTheHeightsBorderAndSpeedOfY)
{
    Room(0, false, 1280, 960);
    b.AddRoomInstance(0, follower, 0, 0);
    Start();
    CInstance* inst = g_RunRoom->activeHead;
    ASSERT_NE(inst, nullptr);
    // Mixing up the axes would show. In the second row x's border of 10 would give 460 + 10 - 480,
    // which is below 0, so no move instead of 12. In the last row the room's width would allow
    // 1280 - 240 = 1040 instead of 960 - 240 = 720.
    const FollowCase cases[] = {
        {32, 480, 0, -1, 100, 0},
        {32, 480, 0, -1, 460, 12},       // 460 + 32 - 480
        {32, 240, 300, -1, 310, 278},    // top border
        {200, 240, 0, -1, 400, 280},     // 2 x border >= height: centred
        {32, 480, 0, 4, 460, 4},         // at most 4 per update
        {32, 240, 300, 4, 100, 296},
        {32, 1000, 0, -1, 100, -40},     // taller than the room
        {32, 240, 0, -1, 1500.7f, 720},  // clamped at the bottom
    };
    for (const FollowCase& f : cases) {
        Camera* c = CreateCamera();
        c->viewWidth = 500, c->viewHeight = f.width;
        c->borderX = 10, c->borderY = f.border, c->speedX = -1, c->speedY = f.speed;
        // With a view 500 wide and a border of 10, x 250 asks for no sideways move, so viewX has
        // to stay 0 in each case.
        inst->i_x = 250;  // well inside x's borders
        inst->i_y = f.instanceX;
        c->viewX = 0, c->viewY = f.viewX;
        c->target = inst->i_id;
        Camera_Update(c);
        EXPECT_EQ(c->viewY, f.expected) << "instance at y " << f.instanceX;
        EXPECT_EQ(c->viewX, 0) << "instance at y " << f.instanceX;
        EXPECT_CLIP(c->viewProjection, 250, c->viewY + f.width / 2, 0, 0);
        DestroyCamera(c->id);
    }
}

TEST_F(CameraRoom, ScriptsRunWithTheCameraAsEventObjectAndReplaceFollowing)
{
    Room(0);
    b.AddRoomInstance(0, follower, 0, 0);
    Start();
    CInstance* inst = g_RunRoom->activeHead;
    inst->i_x = 500;
    Camera* c = CreateCamera();
    c->viewWidth = 100, c->viewHeight = 100, c->target = inst->i_id, c->speedX = c->speedY = -1;
    RValue s;
    SetReal(&s, script);
    Camera_SetUpdateScript(c, &s);
    // An arbitrary earlier value: the script must see the camera's id in its place, and 7 must be
    // back afterwards.
    CurrentEventObject = 7;
    Camera_Update(c);
    EXPECT_EQ(c->viewX, 0);  // the script took the follow logic's place
    EXPECT_EQ(s_eventObjects, (std::vector<int32_t>{c->id}));
    EXPECT_EQ(CurrentEventObject, 7);
    // -1 removes the script, and following takes over again: 500 - 100 = 400 with no border.
    SetReal(&s, -1);
    Camera_SetUpdateScript(c, &s);
    Camera_Update(c);
    EXPECT_EQ(c->viewX, 400);
    Camera_SetBeginScript(c, &s);
    // False means that there was no script to run.
    EXPECT_FALSE(Camera_RunBeginScript(c));
    // A string is no script reference.
    RValue text = valuetest::Str("scr_note");
    EXPECT_THROW(Camera_SetEndScript(c, &text), BRQVLException);
    // The refused setter did not take the string, so the test still has to free it.
    FreeValue(&text);
    EXPECT_EQ(c->proxy, nullptr);
}

TEST_F(CameraRoom, TheSavedBlockRestoresCamerasAtTheirIds)
{
    Room(0);
    Start();
    Camera* a = CreateCamera();  // 1
    a->viewX = 12, a->speedY = 3, a->target = 100005, a->angle = 45;
    // The dirty mark is part of the saved state and is checked after the load.
    Camera_MarkDirty(a);
    RValue s;
    SetReal(&s, script);
    Camera_SetBeginScript(a, &s);
    CreateCamera();  // 2
    // Leaves a gap at id 0. The load must keep the gap and not move the other cameras down.
    DestroyCamera(0);
    SaveStream out;
    g_CameraManager.Serialise(&out);
    const std::vector<uint8_t> saved = out.Bytes();
    // Whether this camera takes id 0 or 3, both must be empty after the load.
    CreateCamera();  // made after the save: gone after the load
    a->viewX = 99;
    SaveStream in(saved);
    ASSERT_TRUE(g_CameraManager.Deserialise(&in));
    EXPECT_EQ(GetCamera(0), nullptr);
    EXPECT_NE(GetCamera(2), nullptr);
    EXPECT_EQ(GetCamera(3), nullptr);
    // Looked up again by id, since the load may replace the object that a points to.
    Camera* r = GetCamera(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((std::vector<float>{r->viewX, r->speedY, r->angle}), (std::vector<float>{12, 3, 45}));
    EXPECT_EQ(r->target, 100005);
    EXPECT_TRUE(r->dirty);
    EXPECT_EQ(r->beginScript.val, script);
    // Saving the loaded cameras again must give the same bytes, which also covers the fields not
    // compared one by one above.
    SaveStream again;
    g_CameraManager.Serialise(&again);
    EXPECT_EQ(again.Bytes(), saved);
}

TEST_F(CameraRoom, ABrokenSavedBlockChangesNothing)
{
    Room(0);
    Start();
    CreateCamera();
    SaveStream out;
    g_CameraManager.Serialise(&out);
    const std::vector<uint8_t> good = out.Bytes();
    // Works on its own copy of the bytes, so each damaged block is tried separately. True means
    // that the load was refused.
    const auto refused = [](std::vector<uint8_t> bytes) {
        SaveStream s(std::move(bytes));
        return !g_CameraManager.Deserialise(&s);
    };
    EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.end() - 4)));  // cut short
    std::vector<uint8_t> huge = good;
    // The block opens with the slot count, lowest byte first. Accepting this one would call for a
    // table of over two thousand million slots.
    huge[0] = 0xFF, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0x7F;  // slot count 2^31 - 1
    EXPECT_TRUE(refused(huge));
    std::vector<uint8_t> farId = good;
    farId[8] = 0x00, farId[9] = 0x00, farId[10] = 0x00, farId[11] = 0x40;  // camera 0 claims id 2^30
    EXPECT_TRUE(refused(farId));
    // Every refusal must come before the manager is changed: both cameras and the two slots are as
    // they were.
    EXPECT_NE(GetCamera(0), nullptr);
    EXPECT_NE(GetCamera(1), nullptr);
    EXPECT_EQ(g_CameraManager.Capacity(), 2);
}

// ---------------------------------------------------------------- built-ins

BuiltinFunction Fn(const char* name)
{
    // The first pass searches the table as it stands. Only if the name is missing are the camera
    // functions registered and the search repeated, so later lookups do not register them again.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
            if (strcmp(g_BuiltinFunctions[i].name, name) == 0) return g_BuiltinFunctions[i].function;
        }
        RegisterCameraFunctions();
    }
    ADD_FAILURE() << name;
    return nullptr;
}

double Number(const char* name, std::initializer_list<RValue> args)
{
    RValue r = valuetest::CallBuiltin(Fn(name), args);
    // -999 stands for a result that is not a real, so it cannot be taken for the -1 with which the
    // getters answer for an unknown camera.
    const double d = r.Kind() == VALUE_REAL ? r.val : -999;
    FreeValue(&r);
    return d;
}

RValue R(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

RValue Array(int n, double first = 0)
{
    RValue v;
    SetResultArrayOfReals(&v, 0);
    v.pArray->Resize(n);
    // The elements count up from first: Array(16, 1) holds 1 to 16.
    for (int k = 0; k < n; ++k) SetReal(&v.pArray->m_elements[k], first + k);
    return v;
}

// Returns the matrix a getter hands out. A result that is not an array gives an empty vector.
std::vector<double> Matrix(const char* name, double camera)
{
    RValue r = valuetest::CallBuiltin(Fn(name), {R(camera)});
    std::vector<double> out;
    if (r.Kind() == VALUE_ARRAY)
        for (int k = 0; k < r.pArray->m_length; ++k) out.push_back(r.pArray->m_elements[k].val);
    FreeValue(&r);
    return out;
}

TEST_F(CameraRoom, BuiltinsCreateSteerAndReadCameras)
{
    Room(1);
    Start();
    // The arguments are x, y, width, height, angle, target and x speed. Those left out take their
    // defaults, here no limit on the y speed and no border.
    const double id = Number("camera_create_view", {R(0), R(0), R(320), R(240), R(0), R(-1), R(5)});
    EXPECT_EQ(Number("camera_get_view_speed_x", {R(id)}), 5);
    EXPECT_EQ(Number("camera_get_view_speed_y", {R(id)}), -1);
    EXPECT_EQ(Number("camera_get_view_border_x", {R(id)}), 0);
    EXPECT_EQ(Number("camera_get_view_target", {R(id)}), -1);
    // Back buffer: the projection handed out is flipped in y.
    const std::vector<double> p = Matrix("camera_get_proj_mat", id);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_FLOAT_EQ(p[5], -2.0f / 240);
    const double plain = Number("camera_create", {});
    // A new camera starts with an identity projection. The -1 comes from the flip on the way out.
    EXPECT_EQ(Matrix("camera_get_proj_mat", plain),
              (std::vector<double>{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // A moved camera's view matrix is rebuilt when read.
    Number("camera_set_view_pos", {R(id), R(100), R(50)});
    // Minus the new centre: -(100 + 320 / 2) = -260.
    EXPECT_FLOAT_EQ(static_cast<float>(Matrix("camera_get_view_mat", id)[12]), -260.0f);
    // A new size is folded in before the given view matrix replaces the built one.
    Number("camera_set_view_size", {R(id), R(640), R(480)});
    // The given matrix holds 1 to 16, so element 3 reads 4. The projection must already be that of
    // the new width, 2 / 640, although no one read it in between.
    Number("camera_set_view_mat", {R(id), Array(16, 1)});
    EXPECT_EQ(Matrix("camera_get_view_mat", id)[3], 4);
    EXPECT_FLOAT_EQ(static_cast<float>(Matrix("camera_get_proj_mat", id)[0]), 2.0f / 640);
    // Active and default cameras.
    Number("camera_apply", {R(id)});
    SetActiveCamera(static_cast<int32_t>(id));
    EXPECT_EQ(Number("camera_get_active", {}), id);
    Number("camera_destroy", {R(id)});
    EXPECT_EQ(Number("camera_get_active", {}), -1);
    EXPECT_EQ(Number("camera_get_view_x", {R(id)}), -1);
    Number("camera_set_default", {R(plain)});
    // No camera has id 999, so the default stays the one set before.
    Number("camera_set_default", {R(999)});
    EXPECT_EQ(Number("camera_get_default", {}), plain);
    // Scripts: an index, then back to none.
    Number("camera_set_begin_script", {R(plain), R(script)});
    EXPECT_EQ(Number("camera_get_begin_script", {R(plain)}), script);
    EXPECT_EQ(Number("camera_get_end_script", {R(plain)}), -1);
}

TEST_F(CameraRoom, BuiltinsRefuseWrongCountsAndBadMatrices)
{
    Room(0);
    Start();
    const double id = Number("camera_create", {});
    // In the last two rows the count is right, but a number stands where the matrix array belongs.
    const struct {
        const char* name;
        std::vector<double> args;
        const char* error;
    } cases[] = {
        {"camera_create", {1}, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {0, 0, 1}, "camera_create_view() - must have at least 4 arguments"},
        {"camera_destroy", {}, "camera_destroy() - wrong number of arguments"},
        {"camera_set_view_pos", {id, 1}, "camera_set_view_pos() - wrong number of arguments"},
        {"camera_get_view_mat", {id, 1}, "camera_get_view_mat() - wrong number of arguments"},
        {"camera_set_view_mat", {id, 3}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_set_proj_mat", {id, 3}, "camera_set_proj_mat() - array invalid (has it been created properly?)"},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(R(d));
        try {
            RValue r;
            Fn(c.name)(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
            // Reached only if the built-in returned normally.
            ADD_FAILURE() << c.name << " raised nothing";
        } catch (const BRQVLException& e) {
            // The raised message may hold more than the expected text, so it is searched and not
            // compared whole.
            EXPECT_NE(std::string(e.message).find(c.error), std::string::npos) << e.message;
        }
    }
    EXPECT_EQ(valuetest::BuiltinErrorOf(Fn("camera_set_view_mat"), {R(id), Array(15)}),
              "camera_set_view_mat() - must be 16 entries in array");
    EXPECT_EQ(valuetest::BuiltinErrorOf(Fn("camera_set_end_script"), {R(id), valuetest::Str("x")}),
              "camera_set_end_script :: invalid script reference");
    // The bad matrix changed nothing.
    EXPECT_EQ(Matrix("camera_get_view_mat", id)[12], 0);
    // Unknown cameras are ignored.
    EXPECT_EQ(Number("camera_set_view_pos", {R(77), R(1), R(2)}), -1);
}

TEST_F(CameraRoom, ViewBuiltinsReadAndWriteTheRunningRoomsViews)
{
    Room(2);
    Start();
    // The value is rounded, not cut off: 33.6 is stored as 34.
    Number("view_set_xport", {R(1), R(33.6)});
    EXPECT_EQ(Number("view_get_xport", {R(1)}), 34);
    Number("view_set_yport", {R(9), R(7)});  // out of range: view 0
    EXPECT_EQ(Number("view_get_yport", {R(0)}), 7);
    // An index below 0 falls back to view 0 too, and so reads the 7 written through index 9.
    EXPECT_EQ(Number("view_get_yport", {R(-3)}), 7);
    // 0.4 counts as false.
    Number("view_set_visible", {R(1), R(0.4)});
    EXPECT_EQ(Number("view_get_visible", {R(1)}), 0);
    EXPECT_EQ(Number("view_get_camera", {R(1)}), g_RunRoom->views[1].camera);
    Number("view_set_camera", {R(1), R(0)});
    EXPECT_EQ(g_RunRoom->views[1].camera, 0);
    CRoom* room = g_RunRoom;
    // Without a running room, visible reads -1 and camera reads 0, and a write goes nowhere: view
    // 0 still has its width of 640 once the room is back.
    g_RunRoom = nullptr;
    EXPECT_EQ(Number("view_get_visible", {R(0)}), -1);
    EXPECT_EQ(Number("view_get_camera", {R(0)}), 0);
    Number("view_set_wport", {R(0), R(5)});
    g_RunRoom = room;
    EXPECT_EQ(g_RunRoom->views[0].wport, 640);
}

} // namespace
