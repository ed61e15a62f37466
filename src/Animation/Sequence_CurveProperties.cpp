// The properties of animation curves: a curve's name and channels, a
// channel's name, type, iterations and points, and a point's place and value.
#include "Animation/AnimCurve.h"
#include "Animation/Sequence_PropertyAccess.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"

namespace seqprop {

namespace {

// ---------------------------------------------------------------- curves

CAnimCurve* Curve(BRObjectBase* self) { return As<CAnimCurve>(self, OBJECT_KIND_ANIMCURVE); }
CAnimCurveChannel* Channel(BRObjectBase* self) { return As<CAnimCurveChannel>(self, OBJECT_KIND_ANIMCURVE_CHANNEL); }
CCurvePoint* Point(BRObjectBase* self) { return As<CCurvePoint>(self, OBJECT_KIND_ANIMCURVE_POINT); }
// Serves curves and channels alike: an object has one kind, so at most one of the two lookups
// succeeds. For another kind or an indexed access the result is left untouched.
void CurveName(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    const std::string* n = nullptr;
    if (CAnimCurve* c = Curve(self)) n = &c->name;
    if (CAnimCurveChannel* c = Channel(self)) n = &c->name;
    if (n && Plain(&args[0])) {
        FreeValue(&result);
        InitValueString(&result, n->c_str());
    }
}
// Setters receive the value in args[0] and the array index in args[1], while getters have the
// index in args[0]. An indexed assignment to a name is ignored.
void SetCurveName(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    const char* t = Plain(&args[1]) ? BRGetString(args, 0) : nullptr;
    if (!t) return;
    if (CAnimCurve* c = Curve(self)) c->name = t, c->Touch();
    if (CAnimCurveChannel* c = Channel(self)) c->name = t, c->Touch();
}
void CurveChannels(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CAnimCurve* c = Curve(self);
    if (!c) return;
    const int32_t i = IndexOf(&args[0]);
    // No index asks for the whole array. With 3 channels, indices 0 to 2 pass and 3 raises the
    // error, so ObjectArray only sees an index that exists.
    if (i != ARRAY_INDEX_NONE && (i < 0 || i >= static_cast<int32_t>(c->channels.size()))) {
        RaiseError("Trying to access entry %d in an array with %d elements", i, static_cast<int32_t>(c->channels.size()));
        return;
    }
    ObjectArray(result, c->channels, &args[0]);
}
void SetCurveChannels(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CAnimCurve* c = Curve(self);
    if (!c) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the channels property");
        return;
    }
    // The entries are collected in a local list first, so an array with a wrong entry leaves the
    // curve's channels as they were.
    std::vector<CAnimCurveChannel*> channels;
    if (!ArrayOf(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL, &channels,
                 "Entry %d in array passed to channels property is not an animation curve channel"))
        return;
    c->SetChannels(channels);
}
// The member pointer is a template argument, so each field gets a plain function of its own that
// fits the property table.
template <int32_t CAnimCurveChannel::*Field>
void ChannelInt(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CAnimCurveChannel* c = Channel(self); c && Plain(&args[0])) SetReal(&result, c->*Field);
}
template <int32_t CAnimCurveChannel::*Field>
void SetChannelInt(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CAnimCurveChannel* c = Channel(self); c && Plain(&args[1])) {
        c->*Field = ValueToInt32(&args[0]);
        // Comes after the store, so anything recomputed from the channel sees the new value.
        // Names, by contrast, only call Touch.
        c->Invalidate();
    }
}
// Same index rules as CurveChannels: no index gives all points, an index outside the list raises
// an error and leaves the result unset.
void ChannelPoints(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CAnimCurveChannel* c = Channel(self);
    if (!c) return;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE && (i < 0 || i >= static_cast<int32_t>(c->points.size()))) {
        RaiseError("Trying to access entry %d in an array with %d elements", i, static_cast<int32_t>(c->points.size()));
        return;
    }
    ObjectArray(result, c->points, &args[0]);
}
// Points are replaced only as a whole. The array is checked entry by entry before SetPoints runs,
// so a failed assignment changes nothing.
void SetChannelPoints(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CAnimCurveChannel* c = Channel(self);
    if (!c) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the points property");
        return;
    }
    std::vector<CCurvePoint*> points;
    if (!ArrayOf(&args[0], OBJECT_KIND_ANIMCURVE_POINT, &points, "Entry %d in array passed to points property is not a point"))
        return;
    c->SetPoints(points);
}
template <float CCurvePoint::*Field>
void PointFloat(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CCurvePoint* p = Point(self); p && Plain(&args[0])) SetReal(&result, p->*Field);
}
template <float CCurvePoint::*Field>
void SetPointFloat(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CCurvePoint* p = Point(self); p && Plain(&args[1])) {
        // Script numbers are narrowed to float here: 0.1 is read back as about 0.1000000015, so
        // scripts should not expect exact equality.
        p->*Field = static_cast<float>(ValueToReal(&args[0]));
        // Stamps the point alone; the channel holding it is not notified from here.
        p->Touch();
    }
}

} // namespace

// Each entry pairs a script name with its getter and setter. The functions check the object's kind
// themselves, so binding them to the wrong object makes them do nothing.
void ExposeAnimCurve(BRObjectBase* obj)
{
    Bind(obj, {{"name", CurveName, SetCurveName}, {"channels", CurveChannels, SetCurveChannels}});
}

// The name entry reuses the curve's accessors, which is why those test for both kinds. A further
// int field of the channel needs only another ChannelInt and SetChannelInt pair here.
void ExposeCurveChannel(BRObjectBase* obj)
{
    Bind(obj, {{"name", CurveName, SetCurveName},
               {"type", ChannelInt<&CAnimCurveChannel::type>, SetChannelInt<&CAnimCurveChannel::type>},
               {"iterations", ChannelInt<&CAnimCurveChannel::iterations>,
                SetChannelInt<&CAnimCurveChannel::iterations>},
               {"points", ChannelPoints, SetChannelPoints}});
}

// Both fields are floats and share one getter and one setter template. An indexed read or write of
// either is ignored.
void ExposeCurvePoint(BRObjectBase* obj)
{
    Bind(obj, {{"posx", PointFloat<&CCurvePoint::posx>, SetPointFloat<&CCurvePoint::posx>},
               {"value", PointFloat<&CCurvePoint::value>, SetPointFloat<&CCurvePoint::value>}});
}

} // namespace seqprop
