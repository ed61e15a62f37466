// The physics built-in group: world, fixtures, bodies, joints and particles,
// in the order that fixes their ids. Bindings only: they read arguments,
// check the world and the instance, and call the engine side.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Main.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Physics/Physics_Joint.h"
#include "Physics/Physics_Services.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Services.h"
#include "Support/Support_DsList.h"

namespace {
// These four texts are raised from more than one place, so a change here alters the message of
// each check that uses it. Some functions below raise a longer text of their own instead.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoJoint = "A joint does not exist";

// Script numbers arrive as doubles and are narrowed to float here, so a finite number such as 1e39
// is already past a float's range before any scale is applied. That is why the finite checks test
// the result of Arg and not the original number.
float Arg(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }
int32_t IntArg(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
bool BoolArg(RValue* args, int32_t argc, int32_t i) { return BRGetBool(args, argc, i); }

// The engine's solver breaks down on a value that is not finite: one such
// force, density or anchor leaves its body, and every body joined to it, at
// no position at all, and the next contact it makes fails the engine's own
// checks, which end the runner. The arguments at the given places are
// refused, and so are those that a factor above 1 (the world's scale, for a
// creator of whose numbers some are lengths) takes past a float's range.
bool FiniteArgs(const char* name, RValue* args, int32_t argc, std::initializer_list<int32_t> places, float factor = 1)
{
    // A factor below 1 is raised to 1, because shrinking cannot make a finite number overflow and
    // the unscaled number must fit as well. With a scale of 32, an argument of 2e37 becomes
    // 6.4e38, above the float limit of about 3.4e38, and is refused. With a scale of 0.1 the same
    // argument passes.
    factor = std::max(1.0f, factor);
    for (int32_t i : places) {
        if (!std::isfinite(Arg(args, argc, i) * factor)) {
            // Places count from 0 but the message counts from 1, so place 2 is reported as
            // argument 3. The check stops at the first bad argument, which means one call raises
            // one error.
            RaiseError("%s() argument %d is not a finite number", name, i + 1);
            return false;
        }
    }
    // A true result means that each listed place is finite both as given and multiplied by the
    // factor. Places left out of the list are not looked at, so a creator that reads a new number
    // must add its place.
    return true;
}

// Looks up the running world and raises the given text when there is none. Callers must still test
// the pointer and return, as the null comes back to them after the error is raised.
CPhysicsWorld* WorldOrError(const char* text = kNoWorld)
{
    CPhysicsWorld* w = Physics_RunWorld();
    if (!w) RaiseErrorText(text);
    return w;
}

// The kind is tested before the downcast because self and other may be objects that are not
// instances. The static_cast does no check of its own, so instance fields may be read only through
// a pointer that passed here.
CInstance* AsInstance(BRObjectBase* o)
{
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// Gives null both for a caller that is not an instance and for an instance with no body, and
// raises nothing. BodyOrError builds on it for the functions where a missing body is an error,
// while debug drawing uses it directly and simply draws nothing.
CPhysicsObject* BodyOf(BRObjectBase* self)
{
    CInstance* inst = AsInstance(self);
    return inst ? static_cast<CPhysicsObject*>(inst->i_physics) : nullptr;
}

CPhysicsObject* BodyOrError(BRObjectBase* self)
{
    CPhysicsObject* o = BodyOf(self);
    if (!o) RaiseErrorText(kNoBody);
    return o;
}

// The fixture id is read from argument 0, so this helper suits only functions that take the
// fixture first. The id is looked up on each call, and no pointer is kept between calls.
CPhysicsFixture* FixtureOrError(RValue* args, int32_t argc)
{
    CPhysicsFixture* f = CPhysicsFixture::Find(IntArg(args, argc, 0));
    if (!f) RaiseErrorText(kNoFixture);
    return f;
}

// Calls visit on each live instance a target selects; visit returns false
// to stop.
template <typename F>
void ForTargets(int32_t target, BRObjectBase* self, F visit)
{
    // The iterator steps in the loop header, so the continue for a skipped instance still
    // advances. Destroyed and deactivated instances are passed over before visit sees them, which
    // lets the visitors skip that test.
    InstanceIterator it;
    it.Init(target, self, self, false);
    for (BRObjectBase* o; (o = it.Next()); it.Advance()) {
        CInstance* inst = AsInstance(o);
        if (!inst || (inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) continue;
        if (!visit(inst)) break;
    }
}

// -1 self, -2 other, below 100000 an object's first instance, else an id.
CInstance* FindInstanceForPhysics(BRObjectBase* self, BRObjectBase* other, RValue* args, int32_t argc, int32_t i)
{
    // The tests run from the special values upwards: -1 and -2 must be caught before the test for
    // below 100000, which they would also satisfy. For example, 7 means object 7 and takes the
    // head of its own instance list, while 100007 is looked up as an instance id.
    const int32_t v = IntArg(args, argc, i);
    CInstance* inst = nullptr;
    if (v == -1) {
        inst = AsInstance(self);
    } else if (v == -2) {
        inst = AsInstance(other);
    } else if (v < 100000) {
        const CObject* o = Object_Data(v);
        // An object that exists but has no instances leaves inst null, and so ends in the same
        // error as an unknown id.
        if (o && o->ownInstances.head) inst = o->ownInstances.head->inst;
    } else {
        inst = InstanceHash_Find(v);
    }
    // One error covers all four ways of naming an instance, and it shows the number as the script
    // gave it. Callers only have to return on null.
    if (!inst) RaiseError("Unable to find instance: %d", v);
    return inst;
}

// World ------------------------------------------------------------------------

void F_WorldCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The world belongs to the running room, so without a room there is nowhere to keep it. The
    // room and the scale are both checked before anything changes, and a refused call leaves an
    // existing world as it was.
    CRoom* room = g_RunRoom;
    if (!room) {
        RaiseErrorText("No room is available to create a physics world for");
        return;
    }
    const float scale = Arg(args, argc, 0);
    // Every length divides by the scale on its way back to pixels.
    if (!(scale > 0) || !std::isfinite(scale)) {
        RaiseErrorText("physics_world_create() The scale must be a positive number");
        return;
    }
    const int32_t speed = Physics_FrameRate();
    // A second call in the same room keeps the world and the pointers to it, and changes only the
    // scale and the update speed. Lengths already converted to metres are not converted again
    // here. The speed goes back to the frame rate, so a script that wants another one must call
    // physics_world_update_speed afterwards.
    if (auto* w = static_cast<CPhysicsWorld*>(room->physicsWorld)) {
        w->scale = scale;
        w->updateSpeed = speed;
        return;
    }
    // The room holds the only pointer stored here, and it is the one that marks the world as
    // existing for the next call.
    room->physicsWorld = new CPhysicsWorld(speed, scale);
}

// Tells two failures apart: no room at all, and a room whose world was not created yet. The room
// is tested first so that its message wins when both are missing.
CPhysicsWorld* RoomWorldOrError()
{
    if (!g_RunRoom) {
        RaiseErrorText("No room is available to create a physics world for");
        return nullptr;
    }
    return WorldOrError();
}

void F_WorldGravity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = RoomWorldOrError();
    // Gravity goes to the world as given, with no pixel scale, so the finite check uses its
    // default factor of 1.
    if (w && FiniteArgs("physics_world_gravity", args, argc, {0, 1})) w->SetGravity(Arg(args, argc, 0), Arg(args, argc, 1));
}

void F_WorldUpdateSpeed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = RoomWorldOrError()) w->updateSpeed = IntArg(args, argc, 0);
}

void F_WorldUpdateIterations(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = RoomWorldOrError()) w->iterations = IntArg(args, argc, 0);
}

void F_WorldDrawDebug(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = WorldOrError()) Physics_DrawWorldDebug(w, BRGetUint32(args, 0));
}

void F_PauseEnable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The paused flag lives in the world, so pausing needs an existing world and does not carry
    // over to a world created later.
    if (CPhysicsWorld* w = WorldOrError("physics_pause_enable() The current room does not have a physics world representation"))
        w->paused = BoolArg(args, argc, 0);
}

// Fixtures -----------------------------------------------------------------------

void F_FixtureCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The script gets only the id, and the other fixture functions find the fixture again through
    // it. The usual order is to create, set a shape and material, bind to instances and then
    // delete.
    SetReal(&result, CPhysicsFixture::Create()->id);
}

void F_FixtureSetKinematic(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // There is no argument for switching this off: the call can only set the flag, and no function
    // in this group clears it.
    if (CPhysicsFixture* f = FixtureOrError(args, argc)) f->kinematic = true;
}

void F_FixtureSetAwake(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = FixtureOrError(args, argc)) f->awake = BoolArg(args, argc, 1);
}

// A fixture's material, finite. The engine takes no negative density or
// damping (a negative density beside a positive one leaves a body turning
// about nothing): like friction, they stop at 0, where a density makes the
// same static body a negative one did.
CPhysicsFixture* FixtureAndFinite(const char* name, RValue* args, int32_t argc)
{
    // The fixture is looked up first, so an unknown id is reported before a bad number. Null means
    // that an error was already raised, and the setters then leave the fixture unchanged.
    CPhysicsFixture* f = FixtureOrError(args, argc);
    return f && FiniteArgs(name, args, argc, {1}) ? f : nullptr;
}

void F_FixtureSetDensity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // A density of -2 is stored as 0. The clamp comes after the finite check, so no NaN reaches
    // std::max, whose result would depend on the order of its arguments.
    if (CPhysicsFixture* f = FixtureAndFinite("physics_fixture_set_density", args, argc)) f->density = std::max(0.0f, Arg(args, argc, 1));
}

void F_FixtureSetRestitution(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Unlike density, friction and damping, restitution is not clamped at 0, so a finite negative
    // value is stored as given.
    if (CPhysicsFixture* f = FixtureAndFinite("physics_fixture_set_restitution", args, argc)) f->restitution = Arg(args, argc, 1);
}

void F_FixtureSetFriction(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = FixtureAndFinite("physics_fixture_set_friction", args, argc)) f->friction = std::max(0.0f, Arg(args, argc, 1));
}

void F_FixtureSetCollisionGroup(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The group is held in 16 bits, so values from -32768 to 32767 are kept unchanged.
    if (CPhysicsFixture* f = FixtureOrError(args, argc)) f->group = static_cast<int16_t>(IntArg(args, argc, 1));
}

void F_FixtureSetSensor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = FixtureOrError(args, argc)) f->sensor = BoolArg(args, argc, 1);
}

void F_FixtureSetLinearDamping(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = FixtureAndFinite("physics_fixture_set_linear_damping", args, argc))
        f->linearDamping = std::max(0.0f, Arg(args, argc, 1));
}

void F_FixtureSetAngularDamping(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = FixtureAndFinite("physics_fixture_set_angular_damping", args, argc))
        f->angularDamping = std::max(0.0f, Arg(args, argc, 1));
}

void F_FixtureSetPolygonShape(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Switches the fixture to a polygon. Its corners come afterwards, one call to
    // physics_fixture_add_point for each.
    if (CPhysicsFixture* f = FixtureOrError(args, argc)) f->SetPolygonShape();
}

void F_FixtureSetChainShape(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = FixtureOrError(args, argc)) f->SetChainShape(BoolArg(args, argc, 1));
}

// Lengths in pixels become metres at the running world's scale; the engine
// takes no shape of negative or non-finite size.
bool Length(float v) { return std::isfinite(v) && v > 0; }
const char* kBadSize = "The fixture shape size must be a positive number";

void F_FixtureSetCircleShape(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The world is asked for only once the fixture is found, so one bad call raises one error.
    // This pattern is shared by the shape functions that need the scale.
    CPhysicsFixture* f = FixtureOrError(args, argc);
    CPhysicsWorld* w = f ? WorldOrError() : nullptr;
    if (!w) return;
    // The radius is stored in metres. At a scale of 0.1 a radius of 16 pixels becomes 1.6.
    const float r = Arg(args, argc, 1) * w->scale;
    if (!Length(r)) return RaiseErrorText(kBadSize);
    f->SetCircleShape(r);
}

void F_FixtureSetBoxShape(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsFixture* f = FixtureOrError(args, argc);
    CPhysicsWorld* w = f ? WorldOrError() : nullptr;
    if (!w) return;
    // Both arguments are half sizes, hence the factor 4 in the area. At a scale of 0.1, halves of
    // 16 and 8 pixels become 1.6 and 0.8, an area of 5.12. Because 4.0 is a double the product is
    // worked out in double, so two large but valid sides do not overflow the area test.
    const float hw = Arg(args, argc, 1) * w->scale, hh = Arg(args, argc, 2) * w->scale;
    // The engine divides by a box's area when it weighs it, and stops at one
    // no larger than its epsilon.
    if (!Length(hw) || !Length(hh) || !(4.0 * hw * hh > 2.0 * b2_epsilon)) return RaiseErrorText(kBadSize);
    f->SetBoxShape(hw, hh);
}

void F_FixtureSetEdgeShape(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsFixture* f = FixtureOrError(args, argc);
    CPhysicsWorld* w = f ? WorldOrError() : nullptr;
    if (!w) return;
    const float s = w->scale;
    // The points are scaled before they are tested, so a coordinate that is finite in pixels but
    // overflows in metres is refused as well. Nothing is stored until both points have passed.
    const b2Vec2 p1(Arg(args, argc, 1) * s, Arg(args, argc, 2) * s), p2(Arg(args, argc, 3) * s, Arg(args, argc, 4) * s);
    if (!p1.IsValid() || !p2.IsValid()) return RaiseErrorText("The fixture point must be a finite number");
    f->SetEdgeShape(p1.x, p1.y, p2.x, p2.y);
}

void F_FixtureAddPoint(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsFixture* f = FixtureOrError(args, argc);
    CPhysicsWorld* w = f ? WorldOrError() : nullptr;
    if (!w) return;
    // Points are converted as they are added, so each one uses the scale the world has at that
    // moment. Changing the scale between two points would mix units in one shape.
    const float x = Arg(args, argc, 1) * w->scale, y = Arg(args, argc, 2) * w->scale;
    if (!std::isfinite(x) || !std::isfinite(y)) return RaiseErrorText("The fixture point must be a finite number");
    // AddPoint decides whether the point fits the shape, and a false result becomes one message
    // that covers the wrong shape type, the point order and the point limit. The finite test has
    // to come first, as it has its own text.
    if (!f->AddPoint(x, y))
        RaiseErrorText("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

void BindFixture(RValue& result, BRObjectBase* self, RValue* args, int32_t argc, float ox, float oy)
{
    // The result is set to -1 before the first check, so each early return already carries the
    // failure value.
    SetReal(&result, -1);
    CPhysicsFixture* f = FixtureOrError(args, argc);
    if (!f) return;
    CPhysicsWorld* w = WorldOrError("Cannot bind a fixture if no physics world exists for the current room");
    if (!w) return;
    int32_t last = -1;
    // The target may select many instances, and the fixture is bound to each of them. Only the
    // last binding's id is kept: binding to three instances returns the id for the third. If the
    // target selects no live instance, last stays -1.
    ForTargets(IntArg(args, argc, 1), self, [&](CInstance* inst) {
        last = w->BindFixtureToInstance(f, inst, 0, ox, oy);
        return true;
    });
    SetReal(&result, last);
}

void F_FixtureBind(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The plain bind is the extended one with no offset, so the checks and the result follow the
    // same path.
    BindFixture(result, self, args, argc, 0, 0);
}
void F_FixtureBindExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // The world is fetched here only for the factor of the finite check. When it is missing the
    // factor is 1 and BindFixture raises the no-world error, which keeps that text in one place.
    CPhysicsWorld* w = Physics_RunWorld();
    // The offset moves the shape's points, in metres.
    if (!FiniteArgs("physics_fixture_bind_ext", args, argc, {2, 3}, w ? w->scale : 1)) return;
    BindFixture(result, self, args, argc, Arg(args, argc, 2), Arg(args, argc, 3));
}
void F_FixtureDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The id goes straight to Delete without FixtureOrError, so this binding raises no error of
    // its own for an unknown id.
    CPhysicsFixture::Delete(IntArg(args, argc, 0));
}

// Bodies -----------------------------------------------------------------------------

// The body of the calling instance and the world, or an error.
bool BodyAndWorld(BRObjectBase* self, CPhysicsObject** o, CPhysicsWorld** w)
{
    *o = BodyOrError(self);
    if (!*o) return false;
    *w = WorldOrError();
    return *w != nullptr;
}

// A force or impulse at a point: the point in pixels, the vector as given.
void ApplyAtPoint(const char* name, BRObjectBase* self, RValue* args, int32_t argc,
                  void (CPhysicsObject::*apply)(b2Vec2, b2Vec2))
{
    CPhysicsObject* o;
    CPhysicsWorld* w;
    // The short circuit matters: w->scale is read only after BodyAndWorld has filled w. One factor
    // serves all four places, so the vector is held to the same limit as the point although it is
    // not scaled.
    if (!BodyAndWorld(self, &o, &w) || !FiniteArgs(name, args, argc, {0, 1, 2, 3}, w->scale)) return;
    const float s = w->scale;
    (o->*apply)(b2Vec2(Arg(args, argc, 0) * s, Arg(args, argc, 1) * s), b2Vec2(Arg(args, argc, 2), Arg(args, argc, 3)));
}

void F_ApplyForce(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    ApplyAtPoint("physics_apply_force", self, args, argc, &CPhysicsObject::ApplyForce);
}

void F_ApplyImpulse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    ApplyAtPoint("physics_apply_impulse", self, args, argc, &CPhysicsObject::ApplyImpulse);
}

void F_ApplyLocalForce(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    ApplyAtPoint("physics_apply_local_force", self, args, argc, &CPhysicsObject::ApplyLocalForce);
}

void F_ApplyLocalImpulse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    ApplyAtPoint("physics_apply_local_impulse", self, args, argc, &CPhysicsObject::ApplyLocalImpulse);
}

void F_ApplyAngularImpulse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsObject* o;
    CPhysicsWorld* w;
    // The impulse is an angular amount with no length to convert, so it is checked with the
    // default factor and passed as given.
    if (BodyAndWorld(self, &o, &w) && FiniteArgs("physics_apply_angular_impulse", args, argc, {0}))
        o->ApplyAngularImpulse(Arg(args, argc, 0));
}

void F_ApplyTorque(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Torque needs no scale, so this function checks only the body and not the running world.
    CPhysicsObject* o = BodyOrError(self);
    if (o && FiniteArgs("physics_apply_torque", args, argc, {0})) o->ApplyTorque(Arg(args, argc, 0));
}

void F_MassProperties(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsObject* o;
    CPhysicsWorld* w;
    if (!BodyAndWorld(self, &o, &w) || !FiniteArgs("physics_mass_properties", args, argc, {0, 1, 2, 3}, w->scale)) return;
    // Arguments 1 and 2 are lengths and are converted to metres. Arguments 0 and 3 go through
    // unchanged.
    o->SetMassProperties(Arg(args, argc, 0), Arg(args, argc, 1) * w->scale, Arg(args, argc, 2) * w->scale, Arg(args, argc, 3));
}

void F_DrawDebug(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = WorldOrError();
    if (!w) return;
    // The drawing takes the inverse scale because the body is in metres and the screen in pixels:
    // a scale of 0.1 gives 10 pixels to a metre. An instance without a body is not an error here.
    if (CPhysicsObject* o = BodyOf(self)) Physics_DrawObjectDebug(o, 1.0f / w->scale);
}

void F_TestOverlap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The result starts at 0, so an early return after an error and a search without a hit give
    // the same value.
    SetReal(&result, 0);
    CPhysicsObject* o;
    CPhysicsWorld* w;
    if (!BodyAndWorld(self, &o, &w)) return;
    const float x = Arg(args, argc, 0) * w->scale, y = Arg(args, argc, 1) * w->scale;
    // The script gives degrees and the test takes radians: 90 becomes about 1.571.
    const float angle = Arg(args, argc, 2) * kPhysicsPi / 180.0f;
    int32_t target = IntArg(args, argc, 3);
    CInstance* me = AsInstance(self);
    // A target of -1 means the caller, so it is replaced by the caller's own id before the search.
    // Reading me without a null test is sound because BodyAndWorld succeeds only when self is an
    // instance with a body.
    if (target == -1) target = me->i_id;
    ForTargets(target, self, [&](CInstance* inst) {
        // Returning true moves on to the next instance. The first overlap sets the result and
        // returns false, which ends the search in ForTargets.
        if (!w->TestOverlap(me, inst, x, y, angle)) return true;
        SetReal(&result, 1);
        return false;
    });
}

void F_RemoveFixture(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // This check needs only the world and not a body on the caller, because the targets named in
    // argument 0 are the instances being changed.
    if (!WorldOrError("Cannot bind a fixture if no physics world exists for the current room")) return;
    const int32_t binding = IntArg(args, argc, 1);
    ForTargets(IntArg(args, argc, 0), self, [&](CInstance* inst) {
        // Each instance with a body overwrites the result, so with several targets the script sees
        // 1 or 0 for the last of them. It stays -1 when no selected instance has a body.
        if (auto* o = static_cast<CPhysicsObject*>(inst->i_physics)) SetReal(&result, o->RemoveFixture(binding) ? 1 : 0);
        return true;
    });
}

// Shared by the three getters, which pass in the one field they read. The binding id is the number
// that binding the fixture returned. The result is -1 when the caller has no body and 0 when the
// body has no fixture under that id.
template <typename Get>
void GetFixtureValue(RValue& result, BRObjectBase* self, RValue* args, int32_t argc, Get get)
{
    SetReal(&result, -1);
    CPhysicsObject* o = BodyOrError(self);
    if (!o) return;
    b2Fixture* f = o->Bound(IntArg(args, argc, 0));
    SetReal(&result, f ? get(f) : 0);
}

void F_GetFriction(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GetFixtureValue(result, self, args, argc, [](b2Fixture* f) { return f->GetFriction(); });
}
void F_GetDensity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GetFixtureValue(result, self, args, argc, [](b2Fixture* f) { return f->GetDensity(); });
}
void F_GetRestitution(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GetFixtureValue(result, self, args, argc, [](b2Fixture* f) { return f->GetRestitution(); });
}

// Shared by the three setters. They change one fixture already bound to the calling body, found by
// its binding id, and not the fixture definition it came from. An id the body does not know is
// ignored without an error, and the result is 0 in each case.
template <typename Set>
void SetFixtureValue(const char* name, RValue& result, BRObjectBase* self, RValue* args, int32_t argc, Set set)
{
    SetReal(&result, 0);
    CPhysicsObject* o = BodyOrError(self);
    if (!o || !FiniteArgs(name, args, argc, {1})) return;
    if (b2Fixture* f = o->Bound(IntArg(args, argc, 0))) set(o, f, Arg(args, argc, 1));
}

void F_SetFriction(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Negative friction becomes 0, as it does for the fixture definitions. NaN cannot reach the
    // comparison because SetFixtureValue has already refused it.
    SetFixtureValue("physics_set_friction", result, self, args, argc, [](CPhysicsObject*, b2Fixture* f, float v) { f->SetFriction(v < 0 ? 0 : v); });
}
void F_SetDensity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetFixtureValue("physics_set_density", result, self, args, argc, [](CPhysicsObject* o, b2Fixture* f, float v) {
        // The clamp comes before InertiaHolds so that the check sees the density that will really
        // be set. Asking about the negative number would test a different body.
        v = std::max(0.0f, v);
        // Only a dynamic body turns under its own mass, so the check is skipped for static and
        // kinematic ones. It must run before SetDensity, so that a refused density leaves the
        // fixture and the body unchanged.
        if (o->body->GetType() == b2_dynamicBody && !o->InertiaHolds(nullptr, 0, nullptr, f, v, o->body->IsFixedRotation()))
            return RaiseErrorText("physics_set_density: The body could not turn with the fixture at that density");
        f->SetDensity(v);
        // Box2D does not update a body's mass when a fixture's density changes. Without this call
        // the body would keep its old mass and inertia.
        o->body->ResetMassData();
    });
}
void F_SetRestitution(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetFixtureValue("physics_set_restitution", result, self, args, argc, [](CPhysicsObject*, b2Fixture* f, float v) { f->SetRestitution(v); });
}

// Joints ------------------------------------------------------------------------------

// The two bodies of a joint creator, woken, and the world; null after an error.
struct JointBodies {
    // JointSetup fills all three pointers and may leave some null when it fails, so they are to be
    // used only after it returned true.
    CPhysicsObject* a = nullptr;
    CPhysicsObject* b = nullptr;
    CPhysicsWorld* w = nullptr;
};

// reals: the places of the creator's numbers (anchors, lengths, limits,
// motor and spring values), which must be finite.
bool JointSetup(const char* name, BRObjectBase* self, BRObjectBase* other, RValue* args, int32_t argc, JointBodies* j,
                std::initializer_list<int32_t> reals)
{
    // Arguments 0 and 1 name the two instances for each creator, and the first failure stops the
    // call with one error. That is why the creators' own numbers start at place 2.
    CInstance* ia = FindInstanceForPhysics(self, other, args, argc, 0);
    if (!ia) return false;
    CInstance* ib = FindInstanceForPhysics(self, other, args, argc, 1);
    if (!ib) return false;
    j->a = static_cast<CPhysicsObject*>(ia->i_physics);
    j->b = static_cast<CPhysicsObject*>(ib->i_physics);
    j->w = Physics_RunWorld();
    // A missing body is reported only when a world exists, since without one the lack of a world
    // is the real cause and the next check reports it. After both checks a, b and w are all
    // non-null, which the comparison below relies on.
    if ((!j->a || !j->b) && j->w) {
        RaiseError("%s: An instance does not have an associated physics representation", name);
        return false;
    }
    if (!j->w) {
        RaiseErrorText(kNoWorld);
        return false;
    }
    // The engine joins two different bodies of the same world.
    if (j->a->body == j->b->body || j->a->world != j->w || j->b->world != j->w) {
        RaiseError("%s: A joint needs two different instances with physics in this room", name);
        return false;
    }
    // The scale is the factor for all listed places, because the anchors and some limits are
    // lengths. It also means that a motor value is tested as if it were scaled.
    if (!FiniteArgs(name, args, argc, reals, j->w->scale)) return false;
    // Box2D does not wake bodies when a joint is created, so two sleeping bodies would ignore the
    // new joint until something disturbed them. Waking comes last so that a refused call leaves
    // both bodies as they were.
    j->a->Wake();
    j->b->Wake();
    return true;
}

// Writes the result only when a joint was made, so the creator must have set it to -1 beforehand.
// The id, and not the pointer, is what the script keeps for later calls.
void Finish(RValue& result, const JointBodies& j, b2JointDef& def, JointKind kind, bool collide)
{
    def.collideConnected = collide;
    if (PhysicsJoint* made = PhysicsJoint_Add(j.w, def, kind)) SetReal(&result, made->id);
}

// Reads two neighbouring arguments as x and y in pixels and returns metres: with i at 2, arguments
// 2 and 3 are used. The caller's finite list must name both places.
b2Vec2 Point(RValue* args, int32_t argc, int32_t i, float s) { return b2Vec2(Arg(args, argc, i) * s, Arg(args, argc, i + 1) * s); }

void F_JointDistanceCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_distance_create", self, other, args, argc, &j, {2, 3, 4, 5})) return;
    b2DistanceJointDef d;
    const float s = j.w->scale;
    // Initialize takes the anchors as world points and works out the local anchors and the length
    // from where the bodies are now. Anchors 100 pixels apart at a scale of 0.1 give a length of
    // 10 metres.
    d.Initialize(j.a->body, j.b->body, Point(args, argc, 2, s), Point(args, argc, 4, s));
    // Equal limits leave the distance no room to change, which makes the joint a rigid rod.
    d.minLength = d.maxLength = d.length;
    Finish(result, j, d, JointKind::Distance, BoolArg(args, argc, 6));
}

void F_JointRopeCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_rope_distance_create", self, other, args, argc, &j, {2, 3, 4, 5, 6})) return;
    // A rope: a distance joint free below its maximum length.
    b2DistanceJointDef d;
    const float s = j.w->scale;
    // The definition is filled by hand because Initialize would take the length from the present
    // gap between the anchors, and a rope's length comes from argument 6. The anchors arrive as
    // world points and must be turned into each body's local space.
    d.bodyA = j.a->body;
    d.bodyB = j.b->body;
    d.localAnchorA = j.a->body->GetLocalPoint(Point(args, argc, 2, s));
    d.localAnchorB = j.b->body->GetLocalPoint(Point(args, argc, 4, s));
    // A length of zero or less is raised to b2_linearSlop, the engine's own tolerance for lengths.
    // At a scale of 0.1, a maximum of 64 pixels becomes 6.4 metres.
    const float maxLength = std::max(Arg(args, argc, 6) * s, b2_linearSlop);
    d.length = d.maxLength = maxLength;
    // With no lower limit and no spring, the joint does nothing while the bodies are close and
    // pulls only when the gap reaches the maximum.
    d.minLength = 0;
    d.stiffness = d.damping = 0;
    Finish(result, j, d, JointKind::Rope, BoolArg(args, argc, 7));
}

void F_JointRevoluteCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_revolute_create", self, other, args, argc, &j, {2, 3, 4, 5, 7, 8})) return;
    b2RevoluteJointDef d;
    d.Initialize(j.a->body, j.b->body, Point(args, argc, 2, j.w->scale));
    // The limits are given in degrees and may come in either order. Limits of 45 and -30 become a
    // lower angle of about -0.524 and an upper one of about 0.785.
    const float lower = Arg(args, argc, 4) * kPhysicsPi / 180.0f, upper = Arg(args, argc, 5) * kPhysicsPi / 180.0f;
    d.enableLimit = BoolArg(args, argc, 6);
    d.lowerAngle = std::min(lower, upper);
    d.upperAngle = std::max(lower, upper);
    // Motor torque and speed go to the engine as given. Only the two limits are converted from
    // degrees.
    d.maxMotorTorque = Arg(args, argc, 7);
    d.motorSpeed = Arg(args, argc, 8);
    d.enableMotor = BoolArg(args, argc, 9);
    Finish(result, j, d, JointKind::Revolute, BoolArg(args, argc, 10));
}

// The script's axis can have any length: (3, 4) becomes (0.6, 0.8), and (0, 0) becomes (1, 0). A
// direction has no unit, so no scale is applied. Axis replaces a NaN or infinite part with the x
// axis itself, which is why the creators leave these places out of their finite lists.
b2Vec2 Axis(RValue* args, int32_t argc, int32_t i)
{
    b2Vec2 axis(Arg(args, argc, i), Arg(args, argc, i + 1));
    // The engine needs a direction; a zero axis is taken as x.
    if (!(axis.LengthSquared() > 0) || !std::isfinite(axis.x) || !std::isfinite(axis.y)) axis.Set(1, 0);
    axis.Normalize();
    return axis;
}

void F_JointPrismaticCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_prismatic_create", self, other, args, argc, &j, {2, 3, 6, 7, 9, 10})) return;
    b2PrismaticJointDef d;
    const float s = j.w->scale;
    d.Initialize(j.a->body, j.b->body, Point(args, argc, 2, s), Axis(args, argc, 4));
    // A sliding joint's limits are lengths, so they take the scale and not the degree conversion.
    // At a scale of 0.1, limits of 50 and -20 pixels become -2 and 5 metres after sorting.
    const float lower = Arg(args, argc, 6) * s, upper = Arg(args, argc, 7) * s;
    d.lowerTranslation = std::min(lower, upper);
    d.upperTranslation = std::max(lower, upper);
    d.enableLimit = BoolArg(args, argc, 8);
    d.maxMotorForce = Arg(args, argc, 9);
    d.motorSpeed = Arg(args, argc, 10);
    d.enableMotor = BoolArg(args, argc, 11);
    Finish(result, j, d, JointKind::Prismatic, BoolArg(args, argc, 12));
}

void F_JointPulleyCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_pulley_create", self, other, args, argc, &j, {2, 3, 4, 5, 6, 7, 8, 9})) return;
    b2PulleyJointDef d;
    const float s = j.w->scale;
    // The two body anchors are given in each body's local space with no scale applied, while
    // Initialize expects world points. GetWorldPoint bridges the two using where the bodies are
    // now.
    const b2Vec2 anchorA = j.a->body->GetWorldPoint(b2Vec2(Arg(args, argc, 6), Arg(args, argc, 7)));
    const b2Vec2 anchorB = j.b->body->GetWorldPoint(b2Vec2(Arg(args, argc, 8), Arg(args, argc, 9)));
    // The ratio is missing from the list given to JointSetup because the check below tests it. A
    // ratio that fails leaves the result at -1.
    const float ratio = Arg(args, argc, 10);
    // The engine would divide by the ratio: no joint, reported in debug mode.
    if (!Physics_Check(ratio > b2_epsilon && std::isfinite(ratio), L"ratio > b2_epsilon")) return;
    const b2Vec2 groundA = Point(args, argc, 2, s), groundB = Point(args, argc, 4, s);
    d.Initialize(j.a->body, j.b->body, groundA, groundB, anchorA, anchorB, ratio);
    Finish(result, j, d, JointKind::Pulley, BoolArg(args, argc, 11));
}

void F_JointWheelCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_wheel_create", self, other, args, argc, &j, {2, 3, 7, 8, 9, 10})) return;
    b2WheelJointDef d;
    d.Initialize(j.a->body, j.b->body, Point(args, argc, 2, j.w->scale), Axis(args, argc, 4));
    d.enableMotor = BoolArg(args, argc, 6);
    d.maxMotorTorque = Arg(args, argc, 7);
    d.motorSpeed = Arg(args, argc, 8);
    d.collideConnected = BoolArg(args, argc, 11);
    // The spring is set on the finished joint and not in the definition, so this creator adds the
    // joint itself instead of calling Finish. The id is written only after the spring is in place.
    PhysicsJoint* made = PhysicsJoint_Add(j.w, d, JointKind::Wheel);
    if (!made) return;
    PhysicsJoint_SetSpring(made, Arg(args, argc, 9), Arg(args, argc, 10));
    SetReal(&result, made->id);
}

void F_JointWeldCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_weld_create", self, other, args, argc, &j, {2, 3, 4, 5, 6})) return;
    b2WeldJointDef d;
    d.Initialize(j.a->body, j.b->body, Point(args, argc, 2, j.w->scale));
    // This must follow Initialize, which fills the reference angle from the bodies' present
    // angles. The script's angle replaces that value, turned into radians with its sign flipped:
    // 90 becomes about -1.571.
    d.referenceAngle = Arg(args, argc, 4) * (-kPhysicsPi / 180.0f);
    d.collideConnected = BoolArg(args, argc, 7);
    PhysicsJoint* made = PhysicsJoint_Add(j.w, d, JointKind::Weld);
    if (!made) return;
    // As with the wheel, the spring values go to the finished joint, so Finish is not used here.
    PhysicsJoint_SetSpring(made, Arg(args, argc, 5), Arg(args, argc, 6));
    SetReal(&result, made->id);
}

void F_JointFrictionCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    JointBodies j;
    if (!JointSetup("physics_joint_friction_create", self, other, args, argc, &j, {2, 3, 4, 5})) return;
    b2FrictionJointDef d;
    d.Initialize(j.a->body, j.b->body, Point(args, argc, 2, j.w->scale));
    // Negative limits become 0, since the engine takes no negative maximum force or torque.
    d.maxForce = std::max(0.0f, Arg(args, argc, 4));
    d.maxTorque = std::max(0.0f, Arg(args, argc, 5));
    Finish(result, j, d, JointKind::Friction, BoolArg(args, argc, 6));
}

void F_JointGearCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // The gear does its own setup because it also needs two existing joints, and the order of its
    // checks decides which error shows. The instances come first, then their bodies, the joints
    // and last the world.
    CInstance* ia = FindInstanceForPhysics(self, other, args, argc, 0);
    if (!ia) return;
    CInstance* ib = FindInstanceForPhysics(self, other, args, argc, 1);
    if (!ib) return;
    auto* a = static_cast<CPhysicsObject*>(ia->i_physics);
    auto* b = static_cast<CPhysicsObject*>(ib->i_physics);
    CPhysicsWorld* w = Physics_RunWorld();
    if ((!a || !b) && w) return RaiseErrorText("physics_joint_gear_create: An instance does not have an associated physics representation");
    PhysicsJoint* j1 = PhysicsJoint_Find(IntArg(args, argc, 2));
    PhysicsJoint* j2 = PhysicsJoint_Find(IntArg(args, argc, 3));
    if (!j1 || !j2) return RaiseErrorText(kNoJoint);
    // From here on a and b are non-null: the check above let a missing body through only when
    // there was no world, and that case ends here.
    if (!w) return RaiseErrorText(kNoWorld);
    // The engine joins two different bodies of the same world.
    if (a->body == b->body || a->world != w || b->world != w)
        return RaiseErrorText("physics_joint_gear_create: A joint needs two different instances with physics in this room");
    // Box2D can gear only revolute and prismatic joints, so the engine's own type is asked.
    auto gearable = [](const PhysicsJoint* j) {
        const b2JointType t = j->joint->GetType();
        return t == e_revoluteJoint || t == e_prismaticJoint;
    };
    // Joints of the wrong type, joints from another world, or the same joint given twice make no
    // gear. The result stays -1 and no error is raised.
    if (!gearable(j1) || !gearable(j2) || j1->world != w || j2->world != w || j1 == j2) return;
    // The ratio is not a length, so it is tested without the scale. The test comes before the
    // bodies are woken, and a refused ratio changes nothing.
    if (!FiniteArgs("physics_joint_gear_create", args, argc, {4})) return;
    a->Wake();
    b->Wake();
    b2GearJointDef d;
    d.bodyA = a->body;
    d.bodyB = b->body;
    // A Box2D gear keeps pointers to both joints and reads them while it is solved, so the two
    // joints must outlive the gear.
    d.joint1 = j1->joint;
    d.joint2 = j2->joint;
    d.ratio = Arg(args, argc, 4);
    d.collideConnected = false;
    if (PhysicsJoint* made = PhysicsJoint_Add(w, d, JointKind::Gear)) SetReal(&result, made->id);
}

// The joint id is read from argument 0, so this helper suits functions that take the joint first.
// Null means that the error has already been raised.
PhysicsJoint* JointOrError(RValue* args, int32_t argc)
{
    PhysicsJoint* j = PhysicsJoint_Find(IntArg(args, argc, 0));
    if (!j) RaiseErrorText(kNoJoint);
    return j;
}

void F_JointEnableMotor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (PhysicsJoint* j = JointOrError(args, argc)) PhysicsJoint_EnableMotor(j, BoolArg(args, argc, 1));
}

void F_JointGetValue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    // Argument 1 picks which value to read. The 0 set above remains when the joint does not exist,
    // so a script cannot tell that case from a real 0 by the result alone.
    if (PhysicsJoint* j = JointOrError(args, argc)) SetReal(&result, PhysicsJoint_GetValue(j, IntArg(args, argc, 1)));
}

void F_JointSetValue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Lengths are scaled on the way in; a friction joint's engine stops at an
    // infinite force.
    PhysicsJoint* j = JointOrError(args, argc);
    if (j && FiniteArgs("physics_joint_set_value", args, argc, {2}, j->world->scale)) PhysicsJoint_SetValue(j, IntArg(args, argc, 1), Arg(args, argc, 2));
}

void F_JointDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Deleting needs a running world. The id is passed on without JointOrError, so this binding
    // raises no error itself for an unknown joint.
    if (!WorldOrError()) return;
    PhysicsJoint_Delete(IntArg(args, argc, 0));
}

// Particles -----------------------------------------------------------------------------

CPhysicsWorld* ParticleWorld(const char* name)
{
    CPhysicsWorld* w = Physics_RunWorld();
    if (!w) RaiseError("%s() The current room does not have a physics world representation", name);
    return w;
}

uint32_t PackColour(int32_t bgr, float alpha)
{
    // The alpha fraction is cut off, not rounded: 0.5 gives 127.5, stored as 127. With a colour of
    // 0x0000FF the packed value is 0x7F0000FF, alpha in the top byte and the colour's three bytes
    // in their given order below it.
    const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(alpha * 255)) & 0xFF;
    return (static_cast<uint32_t>(bgr) & 0xFFFFFF) | (a << 24);
}

void F_ParticleCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_create");
    if (!w) return;
    const float s = w->scale;
    // Velocity is a length over time, so it takes the same scale as the position. At a scale of
    // 0.1, a speed of 200 pixels becomes 20 metres.
    const b2Vec2 p(Arg(args, argc, 1) * s, Arg(args, argc, 2) * s), v(Arg(args, argc, 3) * s, Arg(args, argc, 4) * s);
    // A particle that would start at a point or speed that is not finite is dropped without an
    // error, and the script gets -1.
    if (!p.IsValid() || !v.IsValid()) return;
    SetReal(&result, w->particles.Create(BRGetUint32(args, 0), PackColour(IntArg(args, argc, 5), Arg(args, argc, 6)),
                                         IntArg(args, argc, 7), p, v));
}

void F_ParticleDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // An index out of range is ignored.
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_delete")) w->particles.Destroy(IntArg(args, argc, 0));
}

void F_ParticleDeleteRegionCircle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_delete_region_circle");
    if (!w) return;
    const float s = w->scale;
    b2CircleShape c;
    // The sign of the radius is ignored, so -20 clears the same area as 20. The circle is built
    // around its own origin, and the transform carries it to the given centre.
    c.m_radius = std::fabs(Arg(args, argc, 2) * s);
    w->particles.DestroyInShape(c, b2Transform(b2Vec2(Arg(args, argc, 0) * s, Arg(args, argc, 1) * s), b2Rot(0)));
}

void F_ParticleDeleteRegionBox(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_delete_region_box");
    if (!w) return;
    const float s = w->scale;
    // Arguments 2 and 3 are half sizes whose sign is ignored: 10 clears 10 pixels to each side of
    // the centre.
    const float hw = std::fabs(Arg(args, argc, 2) * s), hh = std::fabs(Arg(args, argc, 3) * s);
    // A box with a zero or non-finite side deletes nothing and raises no error. The test is needed
    // before SetAsBox, which must be given real extents.
    if (!(hw > 0) || !(hh > 0) || !std::isfinite(hw) || !std::isfinite(hh)) return;
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    w->particles.DestroyInShape(box, b2Transform(b2Vec2(Arg(args, argc, 0) * s, Arg(args, argc, 1) * s), b2Rot(0)));
}

void F_ParticleDeleteRegionPoly(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_delete_region_poly");
    if (!w) return;
    CDS_List* list = DsListGet(IntArg(args, argc, 0));
    if (!list) return RaiseErrorText("Data structure with index does not exist.");
    // The list holds x and y in turn, so five entries give two points and the fifth is ignored.
    // Points beyond b2_maxPolygonVertices are left out, as the engine's polygon has no room for
    // them.
    const int32_t pairs = std::min<int32_t>(list->Size() / 2, b2_maxPolygonVertices);
    // An empty list deletes nothing. Without this return it would go on with no points and reach
    // the fallback box below.
    if (list->Size() == 0) return;
    std::vector<b2Vec2> points;
    for (int32_t k = 0; k < pairs; ++k) {
        const b2Vec2 p(static_cast<float>(BRGetReal(list->At(2 * k), 0)) * w->scale,
                       static_cast<float>(BRGetReal(list->At(2 * k + 1), 0)) * w->scale);
        // A point that is not finite is skipped and the others are kept, so the polygon may have
        // fewer corners than the list has pairs.
        if (p.IsValid()) points.push_back(p);
    }
    // Points that enclose no area give a 2 m box at the origin, as the
    // engine's own polygon set-up falls back to.
    // The same where the points weld into fewer than three.
    float area2 = 0;
    // The cross products of neighbouring points add up to twice the signed area, and the modulo
    // joins the last point to the first. For (0,0), (2,0), (0,2) they are 0, 4 and 0: a sum of 4
    // for an area of 2. The sign depends on the winding, so the test below uses the absolute
    // value.
    for (size_t i = 0; i < points.size(); ++i) area2 += b2Cross(points[i], points[(i + 1) % points.size()]);
    constexpr float least = 4 * b2_linearSlop * b2_linearSlop;
    b2PolygonShape shape;
    // The sum can be large enough while the corners the engine would keep still enclose almost
    // nothing, so the hull is measured as well. All three tests must pass before Set is called,
    // which needs a real polygon.
    if (points.size() >= 3 && std::fabs(area2) > least && Physics_PolygonHullArea2(points.data(), points.size()) > least) {
        shape.Set(points.data(), static_cast<int32>(points.size()));
    } else {
        shape.SetAsBox(1, 1);
    }
    // The points are already world positions, so the transform neither moves nor turns the shape.
    w->particles.DestroyInShape(shape, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

void F_ParticleSetFlags(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_set_flags");
    if (!w) return;
    const int32_t i = IntArg(args, argc, 0);
    // The flags are written straight into the array, so the range test is what keeps the index
    // inside it. An index outside the live particles is ignored, and the new flags replace the old
    // ones instead of being added to them.
    if (i >= 0 && i < w->particles.Count()) w->particles.flags[i] = BRGetUint32(args, 1);
}

void F_ParticleSetCategoryFlags(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_set_category_flags");
    if (!w) return;
    const int32_t category = IntArg(args, argc, 0);
    const uint32_t flags = BRGetUint32(args, 1);
    for (int32_t i = 0; i < w->particles.Count(); ++i) {
        // Category 0 acts as a wildcard and matches each particle. Any other number must be equal
        // to the particle's category, not share bits with it.
        if (category == 0 || w->particles.category[i] == category) w->particles.flags[i] = flags;
    }
}

void F_ParticleCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_count")) SetReal(&result, w->particles.Count());
}

// Both name the plain draw in their no-world text.
void F_ParticleDraw(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particles_draw");
    if (!w) return;
    Physics_DrawParticles(w, BRGetUint32(args, 0), IntArg(args, argc, 1), IntArg(args, argc, 2), IntArg(args, argc, 3));
}

void F_ParticleDrawExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particles_draw");
    if (!w) return;
    // Only the angle is converted, from degrees to radians. The remaining arguments go to the
    // drawing as given.
    Physics_DrawParticlesExt(w, BRGetUint32(args, 0), IntArg(args, argc, 1), IntArg(args, argc, 2), IntArg(args, argc, 3),
                             Arg(args, argc, 4), Arg(args, argc, 5), Arg(args, argc, 6) * kPhysicsPi / 180.0f,
                             IntArg(args, argc, 7), Arg(args, argc, 8));
}

// Takes the place of the buffer argument because it differs between callers: it is 0 for all
// particles, but 1 when a particle or a group comes first.
Buffers::IBuffer* BufferOrError(RValue* args, int32_t argc, int32_t i)
{
    Buffers::IBuffer* b = GetBuffer(IntArg(args, argc, i));
    if (!b) RaiseErrorText("Illegal Buffer Index");
    return b;
}

void F_ParticleGetData(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_data");
    // The buffer is looked up only when there is a world, so a call that lacks both raises just
    // the world error.
    Buffers::IBuffer* b = w ? BufferOrError(args, argc, 0) : nullptr;
    if (!b) return;
    // The range runs from the first index up to, but not including, the second. The last argument
    // is the inverse scale, which takes metres back to pixels.
    w->particles.WriteData(b, BRGetUint32(args, 1), 0, w->particles.Count(), 1.0f / w->scale);
}

void F_ParticleGetDataParticle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_data");
    Buffers::IBuffer* b = w ? BufferOrError(args, argc, 1) : nullptr;
    if (!b) return;
    // Read as declared or not: the data flags are the third argument.
    const int32_t i = IntArg(args, argc, 0);
    // An index outside the live particles writes nothing and raises no error.
    if (i < 0 || i >= w->particles.Count()) return;
    w->particles.WriteData(b, argc > 2 ? BRGetUint32(args, 2) : 0, i, i + 1, 1.0f / w->scale);
}

void F_ParticleGroupGetData(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_get_data");
    Buffers::IBuffer* b = w ? BufferOrError(args, argc, 1) : nullptr;
    if (!b) return;
    // A group's particles lie side by side in the arrays, so its first index and count are enough
    // to describe it. With first at 10 and count at 5, particles 10 to 14 are written.
    if (const PhysicsParticleSystem::Group* g = w->particles.GroupAt(IntArg(args, argc, 0)))
        w->particles.WriteData(b, BRGetUint32(args, 2), g->first, g->first + g->count, 1.0f / w->scale);
}

void F_ParticleGroupBegin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_begin");
    if (!w) return;
    const float s = w->scale;
    // A group is built over several calls in one definition kept in the world: begin, then a shape
    // call, points for a polygon, and end. Two groups cannot be built at once in the same world,
    // as the second begin would overwrite the first one's values.
    ParticleGroupDef& d = w->pendingGroup;
    d.flags = BRGetUint32(args, 0);
    d.groupFlags = BRGetUint32(args, 1);
    // Position and velocity are converted to metres, and the two angles to radians. This call
    // leaves shape, sizes and points alone, so a shape call should follow it.
    d.position.Set(Arg(args, argc, 2) * s, Arg(args, argc, 3) * s);
    d.angle = Arg(args, argc, 4) * (-kPhysicsPi / 180.0f);
    d.velocity.Set(Arg(args, argc, 5) * s, Arg(args, argc, 6) * s);
    d.angularVelocity = Arg(args, argc, 7) * kPhysicsPi / 180.0f;
    d.colour = PackColour(IntArg(args, argc, 8), Arg(args, argc, 9));
    d.strength = Arg(args, argc, 10);
    d.category = IntArg(args, argc, 11);
}

void F_ParticleGroupCircle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_circle");
    if (!w) return;
    w->pendingGroup.shape = ParticleGroupDef::Shape::Circle;
    // The radius is kept in metres and its sign is dropped.
    w->pendingGroup.radius = std::fabs(Arg(args, argc, 0) * w->scale);
}

void F_ParticleGroupBox(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_box");
    if (!w) return;
    float hw = Arg(args, argc, 0), hh = Arg(args, argc, 1);
    // A half size of 0 is taken as 1 pixel, so the box always has some width and height. The
    // replacement comes before the scaling: at a scale of 0.1 a 0 becomes 0.1 metres.
    if (hw == 0) hw = 1;
    if (hh == 0) hh = 1;
    w->pendingGroup.shape = ParticleGroupDef::Shape::Box;
    w->pendingGroup.halfWidth = std::fabs(hw * w->scale);
    w->pendingGroup.halfHeight = std::fabs(hh * w->scale);
}

void F_ParticleGroupPolygon(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_polygon");
    if (!w) return;
    w->pendingGroup.shape = ParticleGroupDef::Shape::Polygon;
    // Clearing the points here keeps corners of an earlier polygon out of the new one. This call
    // must therefore come before the points are added.
    w->pendingGroup.points.clear();
}

void F_ParticleGroupAddPoint(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_add_point");
    if (!w) return;
    ParticleGroupDef& d = w->pendingGroup;
    const b2Vec2 p(Arg(args, argc, 0) * w->scale, Arg(args, argc, 1) * w->scale);
    // A point is ignored without an error when the pending shape is not a polygon, when the
    // polygon is full, or when the point is not finite.
    if (d.shape == ParticleGroupDef::Shape::Polygon && d.points.size() < b2_maxPolygonVertices && p.IsValid()) d.points.push_back(p);
}

void F_ParticleGroupEnd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // This call makes the particles from what the earlier calls gathered. Its result is the value
    // the other group functions take as their first argument.
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_end")) SetReal(&result, w->particles.CreateGroup(w->pendingGroup));
}

void F_ParticleGroupJoin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_join")) w->particles.JoinGroups(IntArg(args, argc, 0), IntArg(args, argc, 1));
}

void F_ParticleGroupDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_delete")) w->particles.DestroyGroup(IntArg(args, argc, 0));
}

using ParticleGroup = PhysicsParticleSystem::Group;

// A group query: -1 without a world, 0 for an empty slot.
template <typename Q>
void GroupQuery(RValue& result, const char* name, RValue* args, int32_t argc, Q query)
{
    // The name is passed in so that the world error names the function the script called. The
    // query runs only on a group that exists, so the small functions below need no null test.
    SetReal(&result, -1);
    CPhysicsWorld* w = ParticleWorld(name);
    if (!w) return;
    const ParticleGroup* g = w->particles.GroupAt(IntArg(args, argc, 0));
    SetReal(&result, g ? query(w, *g) : 0.0);
}

void F_ParticleGroupCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_count", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return g.count;
    });
}

void F_ParticleGroupGetMass(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_mass", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        // Mass and inertia are returned in the engine's units, with no conversion back to pixels.
        return w->particles.GroupMass(g);
    });
}

void F_ParticleGroupGetInertia(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_inertia", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return w->particles.GroupInertia(g);
    });
}

void F_ParticleGroupGetCentreX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_centre_x", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        // Positions and speeds are divided by the scale to return to pixels: 6.4 metres at a scale
        // of 0.1 is 64 pixels. F_WorldCreate accepts only scales above 0, which keeps this
        // division defined.
        return w->particles.GroupCentre(g).x / w->scale;
    });
}

void F_ParticleGroupGetCentreY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_centre_y", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return w->particles.GroupCentre(g).y / w->scale;
    });
}

void F_ParticleGroupGetVelX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_vel_x", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return w->particles.GroupVelocity(g).x / w->scale;
    });
}

void F_ParticleGroupGetVelY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_vel_y", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return w->particles.GroupVelocity(g).y / w->scale;
    });
}

void F_ParticleGroupGetAngVel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_ang_vel", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        // Angular speed has no length in it, so it is turned from radians to degrees and the scale
        // plays no part.
        return w->particles.GroupAngularVelocity(g) * 180.0f / kPhysicsPi;
    });
}

void F_ParticleGroupGetX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_x", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        // This is the group's own stored position, while the centre functions above ask the
        // particle system to work the centre out.
        return g.position.x / w->scale;
    });
}

void F_ParticleGroupGetY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_y", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return g.position.y / w->scale;
    });
}

void F_ParticleGroupGetAngle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_group_get_angle", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return g.angle * 180.0f / kPhysicsPi;
    });
}

void F_ParticleGetGroupFlags(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    GroupQuery(result, "physics_particle_get_group_flags", args, argc, [](CPhysicsWorld* w, const ParticleGroup& g) -> double {
        return g.groupFlags;
    });
}

void F_ParticleSetGroupFlags(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_set_group_flags");
    if (!w) return;
    // The group number is passed on unchecked here, and a missing group raises no error from this
    // binding.
    w->particles.SetGroupFlags(IntArg(args, argc, 0), BRGetUint32(args, 1));
}

void F_ParticleGetMaxCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_max_count")) SetReal(&result, w->particles.maxCount);
}

void F_ParticleGetRadius(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // The radius is stored in metres, so reading divides by the scale and setting multiplies. At a
    // scale of 0.1, setting 5 stores 0.5 and reading gives 5 again.
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_radius")) SetReal(&result, w->particles.radius / w->scale);
}

void F_ParticleGetDensity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_density")) SetReal(&result, w->particles.density);
}

void F_ParticleGetDamping(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_damping")) SetReal(&result, w->particles.damping);
}

void F_ParticleGetGravityScale(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_gravity_scale")) SetReal(&result, w->particles.gravityScale);
}

// The settings keep values the step can use: a radius and density above 0.
void F_ParticleSetMaxCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // A negative limit is stored as 0.
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_set_max_count")) w->particles.maxCount = std::max(0, IntArg(args, argc, 0));
}
void F_ParticleSetRadius(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_set_radius");
    // The conditional keeps w->scale from being read when there is no world. The test that follows
    // leaves the old radius in place, without an error, when the new one is zero, negative or not
    // finite.
    const float r = w ? Arg(args, argc, 0) * w->scale : 0;
    if (w && r > 0 && std::isfinite(r)) w->particles.radius = r;
}
void F_ParticleSetDensity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_set_density");
    // Density is not a length and is stored as given. A value that fails the test is ignored and
    // the old density stays.
    const float d = w ? Arg(args, argc, 0) : 0;
    if (w && d > 0 && std::isfinite(d)) w->particles.density = d;
}
void F_ParticleSetDamping(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Damping is stored as given, with no clamp and no scale.
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_set_damping")) w->particles.damping = Arg(args, argc, 0);
}
void F_ParticleSetGravityScale(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_set_gravity_scale")) w->particles.gravityScale = Arg(args, argc, 0);
}

// Each row gives the script name, the function behind it and the declared number of arguments. As
// the order fixes the ids, inserting, removing or moving a row shifts the id of each row after it.
// The argument places read in a function must be kept in step with its count here.
const BuiltinBinding kPhysicsBuiltins[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_apply_force", F_ApplyForce, 4},
    {"physics_apply_impulse", F_ApplyImpulse, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_ApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_ApplyLocalImpulse, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_GetFriction, 1},
    {"physics_get_density", F_GetDensity, 1},
    {"physics_get_restitution", F_GetRestitution, 1},
    {"physics_set_friction", F_SetFriction, 2},
    {"physics_set_density", F_SetDensity, 2},
    {"physics_set_restitution", F_SetRestitution, 2},
    {"physics_joint_distance_create", F_JointDistanceCreate, 7},
    {"physics_joint_rope_create", F_JointRopeCreate, 8},
    {"physics_joint_revolute_create", F_JointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_JointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_JointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_JointWheelCreate, 12},
    {"physics_joint_gear_create", F_JointGearCreate, 5},
    {"physics_joint_weld_create", F_JointWeldCreate, 8},
    {"physics_joint_friction_create", F_JointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataParticle, 2},
    {"physics_particle_group_begin", F_ParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_ParticleGroupCircle, 2},
    {"physics_particle_group_box", F_ParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_ParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_ParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_ParticleGroupEnd, 0},
    {"physics_particle_group_join", F_ParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_ParticleGroupDelete, 1},
    {"physics_particle_group_count", F_ParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_ParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_ParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_ParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_ParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_ParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_ParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_ParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_ParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_ParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_ParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_ParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_ParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_ParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_ParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_ParticleGetRadius, 0},
    {"physics_particle_get_density", F_ParticleGetDensity, 0},
    {"physics_particle_get_damping", F_ParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_ParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_ParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_ParticleSetRadius, 1},
    {"physics_particle_set_density", F_ParticleSetDensity, 1},
    {"physics_particle_set_damping", F_ParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_ParticleSetGravityScale, 1},
};
} // namespace

// The one name visible outside, as all the rest sits in the unnamed namespace. The functions can
// be reached by scripts only after this call has registered the table.
void RegisterPhysicsFunctions() { RegisterBuiltinTable(kPhysicsBuiltins); }
