// User vertex buffers in process on the recording device: the writers'
// encodings, order and errors, growth, submission through the batch in
// whole primitives and chunks, freezing into device buffers, release mode,
// and the copies between vertex buffers and buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_Services.h"
#include "Buffer/Buffer_Vertex.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexBatch.h"
#include "Graphics/VertexFormat.h"

namespace {

using valuetest::Real;
using Bytes = std::vector<uint8_t>;
using K = RecordedCall::Kind;

// Looks a script function up by name. The buffer and vertex tables are registered on the first
// name that is not found, so whichever test runs first sets them up for the rest.
BuiltinFunction Builtin(const char* name)
{
    if (FindBuiltinIndex(name) < 0) {
        RegisterBufferFunctions();
        RegisterVertexFunctions();
    }
    const char* found = nullptr;
    BuiltinFunction f = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(FindBuiltinIndex(name), &found, &f, &argc);
    return f;
}

// Runs a builtin and returns its result as a number. A result that is not a real comes back as
// -12345, which keeps a missing or wrongly typed result apart from the 0, 1 and -1 that tests
// expect.
double Call(const char* name, std::initializer_list<RValue> args)
{
    RValue r = valuetest::CallBuiltin(Builtin(name), args);
    const double v = r.Kind() == VALUE_REAL ? r.val : -12345;
    FreeValue(&r);
    return v;
}

// Returns the message the builtin raises, or an empty string when the call is accepted.
std::string ErrorOf(const char* name, std::initializer_list<RValue> args)
{
    return valuetest::BuiltinErrorOf(Builtin(name), args);
}

// Declares a format through the Begin, Add, End sequence. Elements are packed in the order given,
// so float2, colour, float2 lie at 0, 8 and 12. The caller deletes the format; TearDown does so
// for the fixture's own two.
uint32_t MakeFormat(std::initializer_list<std::pair<int32_t, int32_t>> elements)  // (type, usage)
{
    EXPECT_TRUE(VertexFormat_Begin());
    bool tooMany = false;
    for (auto [type, usage] : elements) EXPECT_TRUE(VertexFormat_Add(type, usage, &tooMany));
    uint32_t id = 0;
    EXPECT_TRUE(VertexFormat_End(&id));
    return id;
}

template <typename T>
void Put(Bytes& b, T v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// Runs the vertex functions against a recording device. Tests write through the script functions,
// then look at the vertex buffer record or at the calls the device noted.
class VertexBuffers : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        Graphics_SetDevice(&device);
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        Batch_Install();
        VertexBuffer_Install();
        // Chosen anew for each test, so one that switched to release mode and stopped at a failed
        // ASSERT does not leave that mode to the next.
        SelectVertexWriters(true);
        // position 2D, colour, texture coordinate: 20 bytes at 0, 8, 12.
        // A running game's store has grown past its first small requests.
        AllocVerts(4, nullptr, 16, 1024);
        ResetBatch();
        pct = MakeFormat({{kVfFloat2, kVuPosition}, {kVfColour, kVuColour}, {kVfFloat2, kVuTexCoord}});
        // position 3D, colour, texture coordinate: the 24-byte shape.
        p3ct = MakeFormat({{kVfFloat3, kVuPosition}, {kVfColour, kVuColour}, {kVfFloat2, kVuTexCoord}});
        device.calls.clear();
    }
    void TearDown() override
    {
        // Vertex buffers go first, while the graphics device still exists, since a frozen one owns
        // a device buffer that is deleted through the device.
        VertexBuffer_FreeAll();
        FreeAllBuffers();
        VertexFormat_Delete(pct);
        VertexFormat_Delete(p3ct);
        GraphicsShutdown();
        // The recorder is a member of the fixture and dies with it, so the global pointer must let
        // go here.
        Graphics_SetDevice(nullptr);
        ValueLayerTest::TearDown();
    }
    // A buffer of count vertices of the 20-byte format, x = index.
    double Filled(int count, double buffer = -1)
    {
        if (buffer < 0) buffer = Call("vertex_create_buffer", {});
        Call("vertex_begin", {Real(buffer), Real(pct)});
        for (int i = 0; i < count; ++i) {
            Call("vertex_position", {Real(buffer), Real(i), Real(0)});
            Call("vertex_colour", {Real(buffer), Real(0xFFFFFF), Real(1)});
            Call("vertex_texcoord", {Real(buffer), Real(0), Real(0)});
        }
        Call("vertex_end", {Real(buffer)});
        return buffer;
    }
    // Copies the first n bytes of the contents, or gives an empty vector when the handle names no
    // buffer or its memory is gone, as after a freeze. The caller keeps n within the capacity.
    Bytes Data(double buffer, size_t n) const
    {
        const VertexBuffer* vb = GetVertexBuffer(static_cast<int32_t>(buffer));
        return vb && vb->data ? Bytes(vb->data, vb->data + n) : Bytes{};
    }
    // Describes the recorded calls of the wanted kinds. The outer loop runs over the record, so
    // the texts come in the order the device received the calls, whatever order the kinds are
    // listed in.
    std::vector<std::string> Calls(std::initializer_list<K> kinds) const
    {
        std::vector<std::string> out;
        for (const RecordedCall& c : device.calls) {
            for (K k : kinds) {
                if (c.kind == k) out.push_back(Describe(c));
            }
        }
        return out;
    }
    RecordingGraphicsDevice device;
    uint32_t pct = 0, p3ct = 0;
};

TEST_F(VertexBuffers, WritersStoreTheirEncodingsAtTheirElementsInAnyOrder)
{
    const double vb = Call("vertex_create_buffer", {});
    EXPECT_EQ(vb, 0);
    Call("vertex_begin", {Real(vb), Real(pct)});
    // Colour first: stored at its own offset, one warning naming the writer.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Call("vertex_colour", {Real(vb), Real(0x112233), Real(1.5)}), 0);
    Call("vertex_position", {Real(vb), Real(1.5), Real(-2)});
    Call("vertex_texcoord", {Real(vb), Real(0.25), Real(1)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same order "
              "as format declaration\n");
    Call("vertex_position", {Real(vb), Real(3), Real(4)});
    // vertex_argb reads alpha, red, green, blue from the top byte down but stores red in the
    // lowest byte: 0x80FF0000 goes in as 0x800000FF. vertex_colour leaves the order of 0x112233 as
    // it is and adds the alpha on top.
    Call("vertex_argb", {Real(vb), Real(0x80FF0000u)});
    Call("vertex_texcoord", {Real(vb), Real(0), Real(0)});
    Call("vertex_end", {Real(vb)});

    Bytes expected;
    Put(expected, 1.5f), Put(expected, -2.0f), Put(expected, 0xFF112233u), Put(expected, 0.25f), Put(expected, 1.0f);
    Put(expected, 3.0f), Put(expected, 4.0f), Put(expected, 0x800000FFu), Put(expected, 0.0f), Put(expected, 0.0f);
    EXPECT_EQ(Data(vb, 40), expected);
    EXPECT_EQ(Call("vertex_get_number", {Real(vb)}), 2);
    EXPECT_EQ(GetVertexBuffer(0)->writeOffset, 40u);

    // The alpha byte: times 255, truncated, clamped.
    const std::pair<double, uint32_t> alphas[] = {{1.5, 255}, {-0.2, 0}, {0.999, 254}, {0.5, 127}};
    for (auto [alpha, top] : alphas) {
        // Beginning again rewinds to the first vertex, even with the last one unfinished, so every
        // pass writes its colour at bytes 8 to 11, alpha in byte 11. 0.999 x 255 = 254.745 gives
        // 254 and 0.5 x 255 = 127.5 gives 127.
        Call("vertex_begin", {Real(vb), Real(pct)});
        Call("vertex_colour", {Real(vb), Real(0), Real(alpha)});
        EXPECT_EQ(Data(vb, 12)[11], top) << alpha;
    }
    // By-type writers fill the elements of their type in declaration order.
    const double floats = Call("vertex_create_buffer_ext", {Real(0)});
    // Two elements share type and usage, so only the order of the calls tells them apart: the
    // first vertex_float2 fills bytes 0 to 7, the second 8 to 15.
    const uint32_t two = MakeFormat({{kVfFloat2, kVuTexCoord}, {kVfFloat2, kVuTexCoord}, {kVfUByte4, kVuColour}});
    Call("vertex_begin", {Real(floats), Real(two)});
    Call("vertex_float2", {Real(floats), Real(1), Real(2)});
    Call("vertex_float2", {Real(floats), Real(3), Real(4)});
    // Each argument keeps its low 8 bits: 258 is stored as 02 and -1 as FF. The first argument
    // takes the lowest byte, giving 0x04FF0201.
    Call("vertex_ubyte4", {Real(floats), Real(1), Real(258), Real(-1), Real(4)});
    Call("vertex_end", {Real(floats)});
    Bytes typed;
    Put(typed, 1.0f), Put(typed, 2.0f), Put(typed, 3.0f), Put(typed, 4.0f), Put(typed, 0x04FF0201u);
    EXPECT_EQ(Data(floats, 20), typed);
    VertexFormat_Delete(two);
}

TEST_F(VertexBuffers, ChecksRaiseTheirMessagesInOrder)
{
    const double vb = Call("vertex_create_buffer", {});
    const double built = Filled(3);
    struct Case {
        const char* function;
        std::vector<double> args;
        std::string error;
    };
    // Where a row breaks more than one rule, its text shows which check comes first:
    // vertex_position on vb with one value also lacks a vertex_begin, yet the argument count is
    // reported. Only handles 0 and 1 exist while the table runs.
    const Case cases[] = {
        {"vertex_create_buffer", {1}, "vertex_create_buffer: Illegal argument count"},
        {"vertex_position", {vb, 1}, "VERTEX BUILDER: Illegal argument count"},
        {"vertex_position", {7, 1, 2}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_position", {vb, 1, 2}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
        {"vertex_begin", {99, double(pct)}, "Illegal vertex buffer specified"},
        {"vertex_begin", {vb, 5}, "Illegal vertex format specified"},
        {"vertex_end", {-1}, "Illegal vertex buffer specified."},
        {"vertex_submit", {vb, 4, -1}, "vertex_submit: Must finish with vertex_end() before submitting."},
        {"vertex_submit", {built, 7, -1}, "vertex_submit: Primitive type error."},
        {"vertex_submit", {built, 4}, "vertex_submit: Illegal argument count"},
        {"vertex_submit", {40, 4, -1}, "vertex_submit: Illegal vertex buffer specified."},
        {"vertex_delete_buffer", {12}, "vertex_delete_buffer: Invalid vertex buffer specified"},
        {"vertex_get_number", {-3}, "vertex_get_number: specified vertex buffer doesn't exists"},
        {"vertex_get_buffer_size", {5}, "Vertex Buffer index is out of range"},
        {"vertex_freeze", {6}, "vertex_freeze: Illegal vertex buffer specified."},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        std::string error;
        try {
            RValue r;
            SetUndefined(&r);
            // Called directly because the number of arguments is known only at run time, and the
            // helpers above take an initializer_list, which cannot be built from a vector. If
            // nothing is raised, error stays empty and the comparison fails.
            Builtin(c.function)(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error) << c.function;
    }
    // Errors inside a vertex.
    Call("vertex_begin", {Real(vb), Real(pct)});
    Call("vertex_position", {Real(vb), Real(1), Real(2)});
    EXPECT_EQ(ErrorOf("vertex_position", {Real(vb), Real(1), Real(2)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(ErrorOf("vertex_normal", {Real(vb), Real(0), Real(0), Real(1)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    EXPECT_EQ(ErrorOf("vertex_end", {Real(vb)}), "Must finish writing vertex before end.");
    // The refused vertex_end left the buffer still being built, which is why freezing it is
    // refused as well.
    EXPECT_EQ(ErrorOf("vertex_freeze", {Real(vb)}), "vertex_freeze: must end the vertex builder first");
    // A format deleted while a buffer is built with it.
    const uint32_t gone = MakeFormat({{kVfFloat2, kVuPosition}});
    const double other = Call("vertex_create_buffer", {});
    Call("vertex_begin", {Real(other), Real(gone)});
    VertexFormat_Delete(gone);
    EXPECT_EQ(ErrorOf("vertex_position", {Real(other), Real(1), Real(2)}), "VERTEX BUILDER: vertex format invalid\n\n");
    // A frozen buffer cannot be drawn as a fan; an unfrozen one can.
    EXPECT_EQ(ErrorOf("vertex_submit", {Real(built), Real(6), Real(-1)}), "");
    Call("vertex_freeze", {Real(built)});
    EXPECT_EQ(ErrorOf("vertex_submit", {Real(built), Real(6), Real(-1)}), "vertex_submit: Primitive type error.");
    // vertex_begin refuses a frozen buffer with the same text as for a handle that names none.
    EXPECT_EQ(ErrorOf("vertex_begin", {Real(built), Real(pct)}), "Illegal vertex buffer specified");
}

TEST_F(VertexBuffers, CapacitiesAndGrowthKeepTheVertices)
{
    // Pairs of bytes asked for and capacity given: 256 is the least, and a larger request is kept
    // as it is.
    const std::pair<double, double> sizes[] = {{0, 256}, {200, 256}, {300, 300}};
    for (auto [asked, capacity] : sizes) {
        const double vb = Call("vertex_create_buffer_ext", {Real(asked)});
        EXPECT_EQ(Call("vertex_get_buffer_size", {Real(vb)}), capacity) << asked;
    }
    // 100 vertices of 20 bytes need 2,000 bytes, far past the 256 that a request of 0 gives, so
    // the buffer has to grow during the writes.
    const double small = Filled(100, Call("vertex_create_buffer_ext", {Real(0)}));
    const VertexBuffer* vb = GetVertexBuffer(static_cast<int32_t>(small));
    ASSERT_EQ(vb->vertexCount, 100);
    EXPECT_GE(vb->capacity, 2000u);
    for (int i = 0; i < 100; ++i) {
        float x;
        memcpy(&x, vb->data + 20 * i, 4);
        ASSERT_EQ(x, i);
    }
    // A deleted slot is taken by the next creation.
    EXPECT_EQ(Call("vertex_delete_buffer", {Real(1)}), -1);
    // The four buffers above took slots 0 to 3, so reuse gives the freed 1 and not a new 4.
    EXPECT_EQ(Call("vertex_create_buffer", {}), 1);
}

// A buffer begun again with a narrower format and drawn before it ends
// counts the narrow vertices in the wide format of its contents: never more
// bytes than it holds. 256 bytes hold ten 24-byte vertices (240 bytes).
TEST_F(VertexBuffers, ContentsDrawnInAWiderFormatStopAtTheBuffersWholeVertices)
{
    // 4 bytes a vertex, against 24 for the contents: 11 narrow vertices take 44 bytes, but drawn
    // as wide ones they would need 264.
    const uint32_t narrow = MakeFormat({{kVfFloat1, kVuTexCoord}});
    for (const auto [written, drawn] : {std::pair{10, 10}, std::pair{11, 10}}) {
        const double vb = Call("vertex_create_buffer_ext", {Real(256)});
        // One complete wide vertex gives the contents their format and satisfies vertex_submit's
        // demand for a vertex_end; the narrow build that follows can then be drawn without being
        // ended.
        Call("vertex_begin", {Real(vb), Real(p3ct)});
        Call("vertex_position_3d", {Real(vb), Real(1), Real(2), Real(3)});
        Call("vertex_argb", {Real(vb), Real(0xFFFFFFFFu)});
        Call("vertex_texcoord", {Real(vb), Real(0), Real(0)});
        Call("vertex_end", {Real(vb)});
        Call("vertex_begin", {Real(vb), Real(narrow)});
        for (int i = 0; i < written; ++i) Call("vertex_float1", {Real(vb), Real(i)});
        // The limit of ten holds only for 256 bytes, so a buffer that had grown would make the
        // counts below meaningless.
        ASSERT_EQ(GetVertexBuffer(static_cast<int32_t>(vb))->capacity, 256u);
        device.calls.clear();
        Call("vertex_submit", {Real(vb), Real(1), Real(-1)});
        FlushBatch();
        const auto draws = device.CallsOf(K::DrawBatch);
        ASSERT_EQ(draws.size(), 1u) << written;
        // DrawBatch records primitive, vertex count, format and stride in that order, so args[1]
        // is the count and args[3] the stride in bytes.
        EXPECT_EQ(draws[0]->args[1], drawn) << written;
        EXPECT_EQ(draws[0]->args[3], 24) << written;
    }
    VertexFormat_Delete(narrow);
}

TEST_F(VertexBuffers, SubmissionsDrawWholePrimitivesThroughTheBatch)
{
    const double a = Filled(4), b = Filled(3);
    Call("vertex_submit", {Real(a), Real(4), Real(-1)});
    Call("vertex_submit", {Real(b), Real(4), Real(-1)});
    // Nothing is flushed between the two submissions; with the same primitive, format and texture
    // they end up in a single draw of 3 + 3 vertices.
    FlushBatch();
    // The fourth vertex of a is an incomplete triangle: it is not sent, so
    // b's triangle keeps its own three vertices.
    const auto draws = device.CallsOf(K::DrawBatch);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->args[1], 6);
    Bytes expected = Data(a, 60);
    const Bytes tail = Data(b, 60);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(draws[0]->vertices, expected);

    // Strips keep every vertex.
    device.calls.clear();
    Call("vertex_submit", {Real(a), Real(5), Real(-1)});
    FlushBatch();
    EXPECT_EQ(Calls({K::DrawBatch}), (std::vector<std::string>{"DrawBatch(5, 4, " + std::to_string(pct) + ", 20)"}));
}

TEST_F(VertexBuffers, LargeListsGoInChunksAndLargeStripsAreNotDrawn)
{
    const double vb = Call("vertex_create_buffer", {});
    Call("vertex_begin", {Real(vb), Real(p3ct)});
    // 20,000 is 3 x 6,666 + 2 and more than one chunk of 16,383 (3 x 5,461), so the list must be
    // split and still lose just its two spare vertices.
    for (int i = 0; i < 20000; ++i) {
        Call("vertex_position_3d", {Real(vb), Real(i), Real(0), Real(0)});
        Call("vertex_argb", {Real(vb), Real(0xFFFFFFFFu)});
        Call("vertex_texcoord", {Real(vb), Real(0), Real(0)});
    }
    Call("vertex_end", {Real(vb)});
    device.calls.clear();
    Call("vertex_submit", {Real(vb), Real(4), Real(-1)});
    FlushBatch();
    // Chunks of 16,383 vertices and the rest, in whole triangles: the last
    // two vertices make none.
    int64_t drawn = 0;
    // Only the sum is checked, so the number of draws may vary: 16,383 from the first chunk and
    // 3,615 of the remaining 3,617 make 19,998.
    for (const RecordedCall* d : device.CallsOf(K::DrawBatch)) {
        drawn += d->args[1];
        EXPECT_EQ(d->args[2], p3ct);
    }
    EXPECT_EQ(drawn, 19998);
    device.calls.clear();
    // The same vertices as a strip exceed one chunk. Simply cutting a strip would lose the
    // triangles that span the cut; here nothing at all reaches the device.
    Call("vertex_submit", {Real(vb), Real(5), Real(-1)});
    FlushBatch();
    EXPECT_TRUE(Calls({K::DrawBatch}).empty());
}

TEST_F(VertexBuffers, FrozenBuffersDrawFromTheirDeviceBufferAfterQueuedVertices)
{
    const double vb = Filled(3);
    // Taken before the freeze, which releases the memory that Data reads.
    const Bytes contents = Data(vb, 60);
    Call("vertex_freeze", {Real(vb)});
    const VertexBuffer* rec = GetVertexBuffer(static_cast<int32_t>(vb));
    EXPECT_TRUE(rec->frozen);
    EXPECT_EQ(rec->data, nullptr);
    const auto uploads = device.CallsOf(K::UploadVertexBufferObject);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]->vertices, contents);
    EXPECT_EQ(Calls({K::CreateVertexBufferObject}),
              (std::vector<std::string>{"CreateVertexBufferObject(" + std::to_string(pct) + ", 3, 0, 1)"}));

    device.calls.clear();
    AllocVerts(4, nullptr, 16, 3);
    // Three vertices still wait in the batch and no FlushBatch is called here, so the submission
    // itself must send them before its own draw. Otherwise they would land on top of something
    // submitted after them.
    Call("vertex_submit", {Real(vb), Real(4), Real(-1)});
    EXPECT_EQ(Calls({K::DrawBatch, K::DrawVertexBufferObject}),
              (std::vector<std::string>{"DrawBatch(4, 3, 16, 16)", "DrawVertexBufferObject(4, 3, 1)"}));
    EXPECT_EQ(Call("vertex_get_number", {Real(vb)}), 3);

    // Deleting the buffer deletes its device buffer; so does the shutdown.
    const double other = Filled(3);
    Call("vertex_freeze", {Real(other)});
    device.calls.clear();
    Call("vertex_delete_buffer", {Real(vb)});
    EXPECT_EQ(Calls({K::DeleteVertexBufferObject}), (std::vector<std::string>{"DeleteVertexBufferObject(1)"}));
    GraphicsShutdown();
    EXPECT_EQ(Calls({K::DeleteVertexBufferObject}),
              (std::vector<std::string>{"DeleteVertexBufferObject(1)", "DeleteVertexBufferObject(2)"}));
    // The shutdown takes the device buffer but leaves the record, still marked frozen, to be freed
    // later.
    EXPECT_TRUE(GetVertexBuffer(static_cast<int32_t>(other))->frozen);
    // TearDown shuts graphics down once more, so a device is created again first.
    ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
}

TEST_F(VertexBuffers, WithoutDeviceBuffersAFrozenBufferStaysInTheBatch)
{
    device.vertexBuffers = false;
    const double vb = Filled(3);
    Call("vertex_freeze", {Real(vb)});
    // The freeze raises no error here: the buffer keeps its data and its unfrozen state, and draws
    // through the batch as before.
    EXPECT_FALSE(GetVertexBuffer(static_cast<int32_t>(vb))->frozen);
    device.calls.clear();
    Call("vertex_submit", {Real(vb), Real(4), Real(-1)});
    FlushBatch();
    EXPECT_EQ(Calls({K::DrawBatch}), (std::vector<std::string>{"DrawBatch(4, 3, " + std::to_string(pct) + ", 20)"}));
}

// Release mode appends in declaration order without lookups; handles that
// name no buffer being built are passed over, and a value larger than the
// format's stride still lands inside the buffer.
TEST_F(VertexBuffers, ReleaseWritersAppendWithoutChecks)
{
    SelectVertexWriters(false);
    const double vb = Call("vertex_create_buffer_ext", {Real(0)});
    Call("vertex_begin", {Real(vb), Real(pct)});
    for (int i = 0; i < 20; ++i) {
        Call("vertex_position", {Real(vb), Real(i), Real(0)});
        Call("vertex_colour", {Real(vb), Real(0xFFFFFF), Real(1)});
        Call("vertex_texcoord", {Real(vb), Real(0), Real(0)});
    }
    Call("vertex_end", {Real(vb)});
    Call("vertex_position", {Real(vb), Real(1), Real(2)});  // not being built
    Call("vertex_position", {Real(55), Real(1), Real(2)});  // no buffer
    EXPECT_EQ(Call("vertex_get_number", {Real(vb)}), 20);
    const Bytes released = Data(vb, 400);
    SelectVertexWriters(true);
    // Filled writes the same values through the checked writers, so both modes must leave the same
    // 400 bytes.
    EXPECT_EQ(Data(Filled(20), 400), released);

    SelectVertexWriters(false);
    const uint32_t one = MakeFormat({{kVfFloat1, kVuTexCoord}});
    const double narrow = Call("vertex_create_buffer_ext", {Real(0)});
    Call("vertex_begin", {Real(narrow), Real(one)});
    // Each call writes 16 bytes into a format whose stride is 4. Growth has to go by the bytes
    // written, 100 x 16 = 1,600; going by the stride would provide for only 400.
    for (int i = 0; i < 100; ++i) Call("vertex_float4", {Real(narrow), Real(1), Real(2), Real(3), Real(4)});
    const VertexBuffer* rec = GetVertexBuffer(static_cast<int32_t>(narrow));
    EXPECT_EQ(rec->writeOffset, 1600u);
    EXPECT_GE(rec->capacity, rec->writeOffset);
    SelectVertexWriters(true);
    VertexFormat_Delete(one);
}

TEST_F(VertexBuffers, BuffersAndVertexBuffersCopyBytesExactly)
{
    // 100 used bytes of a 24-byte format: 4 vertices, 256 bytes of room.
    const int32_t src = CreateBuffer(128, Buffers::kBufferFixed, 1);
    Buffers::IBuffer* b = GetBuffer(src);
    for (int i = 0; i < 128; ++i) b->m_pData[i] = static_cast<uint8_t>(i * 7);
    b->RaiseUsedSize(100);
    const double vb = Call("vertex_create_buffer_from_buffer", {Real(src), Real(p3ct)});
    const VertexBuffer* rec = GetVertexBuffer(static_cast<int32_t>(vb));
    ASSERT_NE(rec, nullptr);
    // 100 / 24 gives 4 whole vertices, 96 bytes, but the write offset stays at 100 because all the
    // used bytes are copied.
    EXPECT_EQ(rec->vertexCount, 4);
    EXPECT_EQ(rec->capacity, 256u);
    EXPECT_EQ(rec->writeOffset, 100u);
    EXPECT_EQ(Data(vb, 100), Bytes(b->m_pData, b->m_pData + 100));

    // From a wrap buffer: the offset taken modulo its size, the copy wrapping.
    const int32_t ring = CreateBuffer(30, Buffers::kBufferWrap, 1);
    for (int i = 0; i < 30; ++i) GetBuffer(ring)->m_pData[i] = static_cast<uint8_t>(i);
    // Offset -5 in a ring of 30 is 25. Two vertices need 40 bytes, more than the ring holds, so
    // the copy reads 25 to 29, then 0 to 29, then 0 to 4.
    const double wrapped = Call("vertex_create_buffer_from_buffer_ext", {Real(ring), Real(pct), Real(-5), Real(2)});
    Bytes want;
    for (int i = 0; i < 40; ++i) want.push_back(static_cast<uint8_t>((25 + i) % 30));
    EXPECT_EQ(Data(wrapped, 40), want);
    EXPECT_EQ(Call("vertex_get_number", {Real(wrapped)}), 2);
    // From a fixed buffer the copy stops at its end; the rest stays zero.
    const double cut = Call("vertex_create_buffer_from_buffer_ext", {Real(src), Real(pct), Real(120), Real(1)});
    // From offset 120 only 8 bytes are left before 128. They lie past the used size of 100, so
    // this form goes by the allocated size. The other 12 bytes of the vertex are zero.
    Bytes tail(b->m_pData + 120, b->m_pData + 128);
    tail.resize(20, 0);
    EXPECT_EQ(Data(cut, 20), tail);
    EXPECT_EQ(ErrorOf("vertex_create_buffer_from_buffer_ext", {Real(src), Real(pct), Real(0), Real(-1)}),
              "vertex_create_buffer_from_buffer_ext: Illegal vertex count");
    EXPECT_EQ(ErrorOf("vertex_create_buffer_from_buffer", {Real(77), Real(pct)}),
              "vertex_create_buffer_from_buffer: specified buffer doesn't exists");

    // And back: the whole contents, a range cut to the vertices there are,
    // and a copy around the end of a wrap buffer.
    const double five = Filled(5);
    const Bytes contents = Data(five, 100);
    const double whole = Call("buffer_create_from_vertex_buffer", {Real(five), Real(Buffers::kBufferFixed), Real(1)});
    Buffers::IBuffer* out = GetBuffer(static_cast<int32_t>(whole));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out->m_pData, out->m_pData + out->m_Size), contents);
    const double part =
        Call("buffer_create_from_vertex_buffer_ext", {Real(five), Real(Buffers::kBufferFixed), Real(1), Real(2), Real(100)});
    Buffers::IBuffer* three = GetBuffer(static_cast<int32_t>(part));
    ASSERT_NE(three, nullptr);
    // Start 2 and count 100 on five vertices leave vertices 2 to 4: bytes 40 to 99, 60 in all.
    EXPECT_EQ(Bytes(three->m_pData, three->m_pData + three->m_Size), Bytes(contents.begin() + 40, contents.end()));
    const int32_t small = CreateBuffer(50, Buffers::kBufferWrap, 1);
    // Copies vertices 1 and 2, bytes 20 to 59 of the source, to offset 40 of a 50-byte ring: ten
    // bytes fill 40 to 49, the other thirty go to 0 to 29.
    Call("buffer_copy_from_vertex_buffer", {Real(five), Real(1), Real(2), Real(small), Real(40)});
    Buffers::IBuffer* w = GetBuffer(small);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(w->m_pData[(40 + i) % 50], contents[20 + i]) << i;

    const std::pair<const char*, std::string> refused[] = {
        {"buffer_create_from_vertex_buffer",
         "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer."},
        {"buffer_create_from_vertex_buffer_ext",
         "buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer."},
        {"buffer_copy_from_vertex_buffer", "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer."},
    };
    Call("vertex_freeze", {Real(five)});
    for (const auto& [name, error] : refused) {
        // One list of five arguments serves three functions that use different numbers of them,
        // and each still reports the frozen buffer.
        EXPECT_EQ(ErrorOf(name, {Real(five), Real(0), Real(1), Real(0), Real(1)}), error) << name;
    }
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {Real(vb), Real(0), Real(2000)}),
              "buffer_create_from_vertex_buffer: Illegal alignment size");
    // vb has vertices 0 to 3, so a start equal to the count is already out of range.
    EXPECT_EQ(ErrorOf("buffer_copy_from_vertex_buffer", {Real(vb), Real(4), Real(1), Real(src), Real(0)}),
              "buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
    EXPECT_EQ(ErrorOf("buffer_copy_from_vertex_buffer", {Real(vb), Real(0), Real(1), Real(99), Real(0)}),
              "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
}

} // namespace
