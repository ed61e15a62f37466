// Paths read from toolkit-made packages in process: the records with their
// names, kinds and points, damaged records as load errors naming the chunk,
// the path built-ins on them (answers for missing, destroyed, negative and
// huge handles, and their error texts), and paths found by asset name.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "support/PackageTestSupport.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Resource_Room_Builtins.h"
#include "Path/Path_Builtins.h"
#include "Path/Path_Main.h"
#include "Runner/Runner_Load.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::ChunkData;
using pkgtest::Get;
using pkgtest::Put;
using toolkit::PackageBuilder;
using valuetest::BuiltinErrorOf;
using valuetest::CallBuiltin;
using valuetest::Real;
using valuetest::Str;

// The three points of pth_square make a right triangle: two sides of 100 and, because the path is
// closed, the way back from (100, 100) to (0, 0), sqrt(100 * 100 + 100 * 100) = 141.42. The whole
// comes to about 341.42.
const double kSquareLength = 200 + std::sqrt(20000.0);

// Each test builds a package with b, hands it to Load and then asks the path table directly or
// through the built-ins. The table and the error flags are global, so a test that left them
// changed would alter the answers of the next one; SetUp and TearDown keep the tests apart.
class PathPackage : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
    }
    void TearDown() override
    {
        // The paths and the game data go before the base class takes down the value layer they
        // were loaded under, the reverse of the order in SetUp.
        PathFreeAll();
        RunnerFreeGameData();
        // The last test turns suppression on and leaves it on. Without this reset, later tests
        // that wait for a thrown error would get a failure value instead.
        g_ErrorsSuppressed = false;
        g_ErrorFlag = false;
        ValueLayerTest::TearDown();
    }

    // Slot 0 "pth_square" (straight, closed), slot 1 empty, slot 2
    // "pth_curve" (smooth, open, precision 3, speeds 100 and 50).
    std::vector<uint8_t> Package()
    {
        // This adds to the fixture's own builder, so a second call in the same test would add
        // every path again behind the first three. Tests that need several variants build once and
        // patch copies of the bytes.
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        // Kind, closed and precision are left at the builder's defaults, which the first test
        // reads back as 0, true and 4.
        PackageBuilder::PathDef square;
        square.name = "pth_square";
        square.points = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}};
        b.AddPath(square);
        // The empty slot still takes a number, so the curve behind it gets handle 2 and handle 1
        // stands for a path that is missing inside the table.
        b.AddEmptyPathSlot();
        PackageBuilder::PathDef curve;
        curve.name = "pth_curve";
        curve.kind = 1;
        curve.closed = false;
        curve.precision = 3;
        curve.points = {{0, 0, 100}, {200, 0, 50}, {200, 200, 100}};
        b.AddPath(curve);
        std::vector<uint8_t> p = b.Build();
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_FALSE(p.empty()) << b.error();
        return p;
    }

    bool Load(std::vector<uint8_t> package, std::string* log = nullptr)
    {
        // The bytes move into the member, so the buffer handed to the loader outlives this call
        // and stays until the next Load replaces it.
        bytes = std::move(package);
        return runtest::LoadAndPrepare(bytes, log);
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

double RealOf(BuiltinFunction f, std::initializer_list<RValue> args)
{
    RValue r = CallBuiltin(f, args);
    // An answer of another kind becomes NAN, which equals nothing, itself included, so a
    // comparison with any expected number fails instead of passing by accident.
    const double d = r.Kind() == VALUE_REAL ? r.val : NAN;
    FreeValue(&r);
    return d;
}

std::string TextOf(BuiltinFunction f, std::initializer_list<RValue> args)
{
    RValue r = CallBuiltin(f, args);
    const std::string s = r.Kind() == VALUE_STRING && r.pRefString->text ? r.pRefString->text : "(not a string)";
    FreeValue(&r);
    return s;
}

TEST_F(PathPackage, RecordsBecomePathsWithTheirNamesKindsAndPoints)
{
    std::string log;
    ASSERT_TRUE(Load(Package(), &log)) << log;
    EXPECT_EQ(PathCount(), 3);
    // PathCount counts slots, the empty one included; PathCountExisting counts only the slots that
    // hold a path.
    EXPECT_EQ(PathCountExisting(), 2);
    EXPECT_FALSE(PathExists(1));
    const CPath* square = PathData(0);
    ASSERT_NE(square, nullptr);
    EXPECT_STREQ(PathName(0), "pth_square");
    EXPECT_EQ(square->Kind(), 0);
    EXPECT_TRUE(square->Closed());
    EXPECT_EQ(square->Precision(), 4);
    EXPECT_NEAR(square->GetLength(), kSquareLength, 1e-9);
    const CPath* curve = PathData(2);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->Kind(), 1);
    EXPECT_FALSE(curve->Closed());
    EXPECT_EQ(curve->Precision(), 3);
    // The first control point, seven curve points, the last control point.
    EXPECT_EQ(curve->InternalPoints().size(), 9u);
    EXPECT_EQ(curve->GetPoint(1).speed, 50);
    // Found by name as asset type 5, exact case only.
    EXPECT_EQ(RealOf(F_AssetGetIndex, {Str("pth_curve")}), 2);
    EXPECT_EQ(RealOf(F_AssetGetType, {Str("pth_curve")}), 5);
    EXPECT_EQ(RealOf(F_AssetGetIndex, {Str("PTH_CURVE")}), -1);
    EXPECT_STREQ(AssetGetByTypeAndIndex(0, 5), "pth_square");
    // The empty slot has no name to give, although its index lies inside the table.
    EXPECT_EQ(AssetGetByTypeAndIndex(1, 5), nullptr);
    // A package without paths leaves none of the last one's.
    b = PackageBuilder();
    b.AddCode("main", "exit.i\n");
    ASSERT_TRUE(Load(b.Build(), &log)) << log;
    // Nothing frees the paths between the two loads, so the second load itself must drop the table
    // of three.
    EXPECT_EQ(PathCount(), 0);
}

TEST_F(PathPackage, ADescribedPathIsTheSameRecordAndBadOnesAreRefused)
{
    // Code and path are added in the order of the description below, because the two packages are
    // compared byte for byte.
    b.AddCode("main", "exit.i\n");
    PackageBuilder::PathDef d;
    d.name = "pth_d";
    d.kind = 1;
    d.closed = false;
    d.precision = 6;
    d.points = {{1.5f, -2, 100}, {30, 40.25f, 50}};
    b.AddPath(d);
    std::vector<uint8_t> described;
    std::string error;
    ASSERT_TRUE(toolkit::BuildFromDescription(
        "code main\n  exit.i\nend\npath pth_d kind=1 closed=0 precision=6 1.5,-2,100 30,40.25,50\n", described, error))
        << error;
    EXPECT_EQ(described, b.Build());
    for (const char* bad : {"path\n", "path p kind=x\n", "path p speed=3\n", "path p 1,2\n", "path p 1,2,z\n"}) {
        EXPECT_FALSE(toolkit::BuildFromDescription(bad, described, error)) << bad;
        EXPECT_NE(error.find("line 1: "), std::string::npos) << error;
    }
}

TEST_F(PathPackage, DamagedRecordsAreLoadErrorsNamingTheChunk)
{
    const std::vector<uint8_t> good = Package();
    // The chunk's data opens with the slot count, followed by one 32-bit offset per slot. So data
    // + 4 holds the offset of slot 0's record, counted from the start of the package.
    const size_t data = ChunkData(good, "PATH");
    const uint32_t record = Get(good, data + 4);
    // Each case overwrites one 32-bit word. In a record the name's offset comes first and the
    // point count lies at + 16, so a record 8 bytes before the package's end cannot reach its
    // count. The slot count 0x40000000 times 4 bytes is 2^32, which is 0 in 32-bit arithmetic, so
    // a size check done in that width would miss it. 0xFFFFFFFF is -1 as a signed count.
    const struct {
        const char* name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"a count past the chunk", data, 0x40000000u},
        {"a record outside the package", data + 4, 0xFFFFFF00u},
        {"a record at the package's last bytes", data + 4, static_cast<uint32_t>(good.size() - 8)},
        {"a name outside the package", record, 0xFFFFFFF0u},
        {"a negative point count", record + 16, 0xFFFFFFFFu},
        {"more points than the package holds", record + 16, 0x10000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that only one word is wrong at a time and the error can
        // come from nothing else.
        std::vector<uint8_t> bad = good;
        Put(bad, c.at, c.value);
        std::string log;
        EXPECT_FALSE(Load(bad, &log));
        EXPECT_NE(log.find("Error: "), std::string::npos) << log;
        EXPECT_NE(log.find("PATH"), std::string::npos) << log;
        // After a refused load too, the next case starts with no paths and no game data.
        PathFreeAll();
        RunnerFreeGameData();
    }
}

TEST_F(PathPackage, PrecisionsOutsideTheScriptsRangeAreClampedAtLoad)
{
    const std::vector<uint8_t> good = Package();
    const size_t data = ChunkData(good, "PATH");
    // Slot 2's offset lies behind the count and two other offsets, at 4 + 2 * 4 = 12.
    const uint32_t curve = Get(good, data + 12);
    // Pairs of the precision written and the one kept, which lies in 0 to 8: 9 is the first value
    // past the top, and the two int32_t limits are the furthest a record can hold.
    for (const auto& [given, kept] : {std::pair{INT32_MAX, 8}, std::pair{9, 8}, std::pair{-5, 0}, std::pair{INT32_MIN, 0}}) {
        SCOPED_TRACE(given);
        std::vector<uint8_t> p = good;
        // The precision lies at + 12 in the record. The cast keeps the bits, so -5 is stored as
        // 0xFFFFFFFB and reads back as -5.
        Put(p, curve + 12, static_cast<uint32_t>(given));
        // A huge kind reads as straight.
        Put(p, curve + 4, 0x7FFFFFFFu);
        std::string log;
        ASSERT_TRUE(Load(p, &log)) << log;
        EXPECT_EQ(PathData(2)->Precision(), kept);
        EXPECT_EQ(PathData(2)->Kind(), 0);
        // A straight open path keeps just its three control points; read as smooth, the same
        // record gives nine at precision 3.
        EXPECT_EQ(PathData(2)->InternalPoints().size(), 3u);
        PathFreeAll();
        RunnerFreeGameData();
    }
}

TEST_F(PathPackage, GettersAnswerForThePathAndMinusOneWithoutOne)
{
    std::string log;
    ASSERT_TRUE(Load(Package(), &log)) << log;
    // Beyond what an int32_t holds, so a handle must be checked before it is narrowed to an index.
    const double huge = 1e10;
    // The answer for a missing path depends on the getter: 0 from exists and closed, -1 from the
    // others here. A missing point on an existing path gives coordinate 0 and speed 1. Positions
    // are held to 0 to 1, so 2 and 1e30 both give the end, (200, 200). At 0.5 the closed path has
    // run 170.71: 100 along the first side and 70.71 down the second, hence x 100 and y 70.71.
    const struct {
        const char* name;
        BuiltinFunction f;
        std::vector<double> args;
        double want;
    } cases[] = {
        {"exists", F_PathExists, {0}, 1},
        {"exists, empty slot", F_PathExists, {1}, 0},
        {"exists, huge", F_PathExists, {huge}, 0},
        {"length", F_PathGetLength, {0}, kSquareLength},
        {"length, negative", F_PathGetLength, {-1}, -1},
        {"kind", F_PathGetKind, {2}, 1},
        {"kind, missing", F_PathGetKind, {1}, -1},
        {"closed", F_PathGetClosed, {0}, 1},
        {"closed, open", F_PathGetClosed, {2}, 0},
        {"closed, missing", F_PathGetClosed, {huge}, 0},
        {"precision", F_PathGetPrecision, {2}, 3},
        {"number", F_PathGetNumber, {0}, 3},
        {"number, missing", F_PathGetNumber, {3}, -1},
        {"point x", F_PathGetPointX, {0, 1}, 100},
        {"point y", F_PathGetPointY, {0, 2}, 100},
        {"point speed", F_PathGetPointSpeed, {2, 1}, 50},
        {"point x out of range", F_PathGetPointX, {0, 99}, 0},
        {"point speed out of range", F_PathGetPointSpeed, {0, 99}, 1},
        {"point speed, negative point", F_PathGetPointSpeed, {0, -1}, 1},
        {"point x, missing path", F_PathGetPointX, {1, 0}, -1},
        // Half the closed square lies on its second side.
        {"x at a half", F_PathGetX, {0, 0.5}, 100},
        {"y at a half", F_PathGetY, {0, 0.5}, kSquareLength / 2 - 100},
        {"x past the end", F_PathGetX, {2, 2}, 200},
        {"y past the end", F_PathGetY, {2, 1e30}, 200},
        {"y before the start", F_PathGetY, {2, -3}, 0},
        {"speed at the end", F_PathGetSpeed, {2, 1}, 100},
        {"x, missing path", F_PathGetX, {-7, 0.5}, -1},
        {"speed, missing path", F_PathGetSpeed, {huge, 0.5}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RValue r;
        // The result starts as undefined, so a getter that never writes its answer fails the check
        // of the kind below.
        SetUndefined(&r);
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        ASSERT_EQ(r.Kind(), VALUE_REAL);
        EXPECT_NEAR(r.val, c.want, 1e-9);
    }
    EXPECT_EQ(TextOf(F_PathName, {Real(0)}), "pth_square");
    EXPECT_EQ(TextOf(F_PathName, {Real(1)}), "<undefined>");
    EXPECT_EQ(TextOf(F_PathName, {Real(-1)}), "<undefined>");
    EXPECT_EQ(TextOf(F_PathName, {Real(huge)}), "<undefined>");
    // A missing argument is the reader's error, not a read past the arguments.
    EXPECT_NE(BuiltinErrorOf(F_PathGetX, {Real(0)}), "");
}

TEST_F(PathPackage, MutatorsChangeTheirPathAndRaiseTheirErrors)
{
    std::string log;
    ASSERT_TRUE(Load(Package(), &log)) << log;
    // Made at run time; edited; copied; appended; deleted.
    EXPECT_EQ(RealOf(F_PathAdd, {}), 3);
    // The new path goes behind the three slots of the package, not into the empty slot 1, and its
    // name carries its handle.
    EXPECT_EQ(TextOf(F_PathName, {Real(3)}), "__newpath3");
    RValue r = CallBuiltin(F_PathAddPoint, {Real(3), Real(10), Real(20), Real(30)});
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
    CallBuiltin(F_PathInsertPoint, {Real(3), Real(1), Real(40), Real(20), Real(100)});
    // Position 5 lies past the two points there are, so nothing is inserted. Had (0, 0) gone in,
    // the closed length below would be 40 + 44.72 + 20 = 104.72 instead of 80.
    CallBuiltin(F_PathInsertPoint, {Real(3), Real(5), Real(0), Real(0), Real(100)});
    CallBuiltin(F_PathChangePoint, {Real(3), Real(0), Real(0), Real(20), Real(100)});
    EXPECT_EQ(RealOf(F_PathGetLength, {Real(3)}), 80);  // closed: there and back
    CallBuiltin(F_PathSetClosed, {Real(3), Real(0)});
    EXPECT_EQ(RealOf(F_PathGetLength, {Real(3)}), 40);
    // 12 is cut to 8, the same upper limit as at load; the kind 5 below falls back to straight in
    // the same way.
    CallBuiltin(F_PathSetPrecision, {Real(3), Real(12)});
    EXPECT_EQ(RealOf(F_PathGetPrecision, {Real(3)}), 8);
    CallBuiltin(F_PathSetKind, {Real(3), Real(5)});
    EXPECT_EQ(RealOf(F_PathGetKind, {Real(3)}), 0);
    // The points (0, 20) and (40, 20) become (5, 15) and (45, 15).
    CallBuiltin(F_PathShift, {Real(3), Real(5), Real(-5)});
    EXPECT_EQ(RealOf(F_PathGetPointX, {Real(3), Real(1)}), 45);
    // The half turn goes about the middle of the path, (25, 15), not about the origin, so point 1
    // moves from x 45 to 50 - 45 = 5.
    CallBuiltin(F_PathRotate, {Real(3), Real(180)});
    EXPECT_NEAR(RealOf(F_PathGetPointX, {Real(3), Real(1)}), 5, 1e-4);
    // The line is level, so of these two calls only the one that swaps left and right shows: x
    // becomes 5 and 45 again. Doubling the width about the middle, 25, gives -15 and 65, and the
    // reversal puts 65 first.
    CallBuiltin(F_PathMirror, {Real(3)});
    CallBuiltin(F_PathFlip, {Real(3)});
    CallBuiltin(F_PathRescale, {Real(3), Real(2), Real(1)});
    CallBuiltin(F_PathReverse, {Real(3)});
    EXPECT_NEAR(RealOf(F_PathGetPointX, {Real(3), Real(0)}), 65, 1e-4);
    CallBuiltin(F_PathDeletePoint, {Real(3), Real(0)});
    EXPECT_EQ(RealOf(F_PathGetNumber, {Real(3)}), 1);
    // One point is left, and three from path 0 make four. Appending the path to itself must take
    // only the points it had at the start, which makes eight and ends.
    CallBuiltin(F_PathAppend, {Real(3), Real(0)});
    CallBuiltin(F_PathAppend, {Real(3), Real(3)});
    EXPECT_EQ(RealOf(F_PathGetNumber, {Real(3)}), 8);
    CallBuiltin(F_PathClearPoints, {Real(3)});
    EXPECT_EQ(RealOf(F_PathGetNumber, {Real(3)}), 0);
    EXPECT_EQ(RealOf(F_PathDuplicate, {Real(2)}), 4);
    // Assigning replaces the points instead of adding to them, so path 3 ends with the three of
    // path 0.
    CallBuiltin(F_PathAssign, {Real(3), Real(0)});
    EXPECT_EQ(RealOf(F_PathGetNumber, {Real(3)}), 3);
    EXPECT_EQ(RealOf(F_PathDelete, {Real(4)}), 1);
    // A destroyed path: getters answer -1, changes do nothing, no slot is reused.
    EXPECT_EQ(RealOf(F_PathGetLength, {Real(4)}), -1);
    // Path 4 was deleted just above, while -1 and 1e12 below lie outside the table; all must be
    // ignored without an error and without bringing path 4 back.
    for (BuiltinFunction f : {F_PathReverse, F_PathMirror, F_PathFlip, F_PathClearPoints}) CallBuiltin(f, {Real(4)});
    CallBuiltin(F_PathAddPoint, {Real(4), Real(1), Real(1), Real(1)});
    CallBuiltin(F_PathAddPoint, {Real(-1), Real(1), Real(1), Real(1)});
    CallBuiltin(F_PathShift, {Real(1e12), Real(1), Real(1)});
    EXPECT_FALSE(PathExists(4));
    EXPECT_EQ(RealOf(F_PathAdd, {}), 5);

    // These cases build on the state left above: 4 is destroyed, 1 was never filled, 0 is intact
    // and 99 lies past the end. The texts are compared whole, so their exact wording, "drawn"
    // included, is part of what is checked.
    const struct {
        const char* name;
        BuiltinFunction f;
        std::vector<double> args;
        std::string error;
    } errors[] = {
        {"duplicate, destroyed", F_PathDuplicate, {4}, "Trying to duplicate non-existing path."},
        {"duplicate, huge", F_PathDuplicate, {1e10}, "Trying to duplicate non-existing path."},
        {"delete, empty slot", F_PathDelete, {1}, "Trying to delete non-existing path."},
        {"delete, negative", F_PathDelete, {-1}, "Trying to delete non-existing path."},
        {"assign to itself", F_PathAssign, {0, 0}, "ERROR: Can not assign a path to itself!"},
        {"assign from a missing path", F_PathAssign, {0, 1}, "Error assigning a path."},
        {"assign past the table", F_PathAssign, {99, 0}, "Error assigning a path."},
        {"append to a missing path", F_PathAppend, {4, 0}, "Appending to non-existing path."},
        {"append a missing path", F_PathAppend, {0, -2}, "Appending a non-existing path."},
        {"draw a missing path", F_DrawPath, {1, 0, 0, 1}, "Trying to drawn non-existing path."},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.name);
        // Stays empty when nothing is thrown, and since no expected text is empty, a built-in that
        // fails to raise its error is caught by the comparison.
        std::string got;
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        try {
            RValue out;
            SetUndefined(&out);
            c.f(out, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const BRQVLException& e) {
            got = e.message;
        }
        EXPECT_EQ(got, c.error);
    }
    // With errors suppressed, the failure values.
    g_ErrorsSuppressed = true;
    EXPECT_EQ(RealOf(F_PathDuplicate, {Real(4)}), 0);
    EXPECT_EQ(RealOf(F_PathDelete, {Real(4)}), 0);
    CallBuiltin(F_PathAssign, {Real(0), Real(0)});
    // The refused assignment must leave path 0 as it was; a copy that cleared its target first
    // would have emptied its own source.
    EXPECT_EQ(PathData(0)->PointCount(), 3);
}

} // namespace
