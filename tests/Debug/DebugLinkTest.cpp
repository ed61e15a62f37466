// The debugger link's commands on byte buffers, without a connection: the
// framing of replies, pause and status, the data-structure and buffer pages
// with their bounds, requests whose counts or strings run past the packet,
// and the breakpoint table over a loaded package's code units.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/ValueLayerFixture.h"
#include "Debug/DebuggerCode.h"
#include "Debug/Debug_Evaluate.h"
#include "Debug/Debug_NetworkInterface.h"
#include "Debug/Debug_Services.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Instance.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Main.h"
#include "Networking/Network_Socket.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Script/Script_Main.h"
#include "TimeLine/TimeLine_Main.h"
#include "Runner/Runner_Load.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsGrid.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsStack.h"
#include "support/GameRuntime.h"
#include "toolkit/PackageBuilder.h"

extern bool g_VMDebuggerAttached;

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes Packet(uint32_t command, const Bytes& payload = {}, int32_t lengthWord = -1)
{
    Bytes b;
    Put32(b, kDebugMagic);
    Put32(b, 44);
    Put32(b, lengthWord >= 0 ? uint32_t(lengthWord) : uint32_t(16 + payload.size()));
    Put32(b, command);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words) Put32(b, w);
    return b;
}

Bytes Ask(uint32_t command, const Bytes& payload = {})
{
    const Bytes p = Packet(command, payload);
    Bytes reply;
    ProcessDebugPacket(p.data(), p.size(), &reply);
    return reply;
}

uint32_t Word(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
    return v;
}

double Real(const Bytes& b, size_t at)
{
    double v = 0;
    if (at + 8 <= b.size()) memcpy(&v, b.data() + at, 8);
    return v;
}

class DebugLink : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Debug_ResetLink();
        g_GameHeader.newerFormat = true;
    }
    void TearDown() override
    {
        Debug_ResetLink();
        for (int32_t h = 0; h < g_DsListPool.Count(); ++h) g_DsListPool.Destroy(h);
        for (int32_t h = 0; h < g_DsStackPool.Count(); ++h) g_DsStackPool.Destroy(h);
        for (int32_t h = 0; h < g_DsQueuePool.Count(); ++h) g_DsQueuePool.Destroy(h);
        for (int32_t h = 0; h < g_DsGridPool.Count(); ++h) g_DsGridPool.Destroy(h);
        RunnerFreeGameData();
        g_VMDebugger = VMDebuggerServices{};
        ValueLayerTest::TearDown();
    }
};

TEST_F(DebugLink, PingAndBatchRepliesAreFramedAsTheDebuggerReadsThem)
{
    EXPECT_EQ(Ask(kDbgPing), (Bytes{0xDE, 0xC0, 0x11, 0xBE, 0x10, 0, 0, 0, 0x0F, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Ask(kDbgBatch, Words({2, 15, 15})),
              Words({kDebugMagic, 32, 19, 2, 15, 0xFFFFFFFF, 15, 0xFFFFFFFF}));
    EXPECT_EQ(Ask(kDbgBatch, Words({0})), Words({kDebugMagic, 16, 19, 0}));
    // Command 5, unknown numbers, short packets and foreign headers get nothing.
    EXPECT_TRUE(Ask(5).empty());
    EXPECT_TRUE(Ask(99).empty());
    Bytes reply;
    const Bytes shortPacket = Words({kDebugMagic, 44, 12});
    ProcessDebugPacket(shortPacket.data(), shortPacket.size(), &reply);
    EXPECT_TRUE(reply.empty());
    const Bytes foreign = Words({0xDEADC0DE, 12, 4, 15});
    ProcessDebugPacket(foreign.data(), foreign.size(), &reply);
    EXPECT_TRUE(reply.empty());
    // An unknown sub-command is answered with its number alone.
    EXPECT_EQ(Ask(kDbgBatch, Words({2, 77, 15})), Words({kDebugMagic, 28, 19, 2, 77, 15, 0xFFFFFFFF}));
}

TEST_F(DebugLink, PauseRunStepAndStatus)
{
    Ask(kDbgPause);
    EXPECT_TRUE(Debug_IsPaused());
    Bytes r = Ask(kDbgStatus, Words({1234, 2}));
    EXPECT_EQ(Word(r, 8), 1u);       // command
    EXPECT_EQ(Word(r, 12), 1u);      // paused
    EXPECT_EQ(Word(r, 16), 1234u);   // echoed
    EXPECT_EQ(Word(r, 4), r.size());
    EXPECT_FALSE(g_Frame.frameLimiting);
    Ask(kDbgRun);
    EXPECT_FALSE(Debug_IsPaused());
    r = Ask(kDbgStatus, Words({5, 0}));
    EXPECT_EQ(Word(r, 12), 0u);
    EXPECT_TRUE(g_Frame.frameLimiting);
    // A step releases the pause and arms the interpreter's step.
    Ask(kDbgPause);
    Debug_OnConnectionChanged(true);
    Ask(kDbgStep, Words({1}));
    EXPECT_FALSE(Debug_IsPaused());
    EXPECT_EQ(g_VMStep.mode.load(), 1);
    EXPECT_TRUE(g_VMDebuggerAttached);
    // A disconnection resumes the game and ends the step.
    Ask(kDbgPause);
    Debug_OnConnectionChanged(false);
    EXPECT_FALSE(Debug_IsPaused());
    EXPECT_EQ(g_VMStep.mode.load(), -1);
    EXPECT_FALSE(g_VMDebuggerAttached);
}

TEST_F(DebugLink, MessagesAreQueuedUpToTheirLimit)
{
    for (int i = 0; i < 4097; ++i) Debug_AddMessage(1, "message %d", i);
    const Bytes r = Ask(kDbgStatus, Words({0, 0}));
    // paused, echo, sample count 0, fps, used, free (u64), then the messages.
    const size_t at = 12 + 4 + 4 + 4 + 4 + 4 + 8;
    uint16_t count;
    memcpy(&count, r.data() + at, 2);
    EXPECT_EQ(count, 4096);
    // The queue was sent and emptied.
    const Bytes again = Ask(kDbgStatus, Words({0, 0}));
    memcpy(&count, again.data() + at, 2);
    EXPECT_EQ(count, 0);
}

// One page of a structure: type, index, start.
Bytes Page(uint32_t type, int32_t index, int32_t start) { return Words({1, type, uint32_t(index), uint32_t(start)}); }

TEST_F(DebugLink, PagesFollowThePageRule)
{
    CDS_List* list = g_DsListPool.Find(g_DsListPool.Create());
    for (int i = 0; i < 120; ++i) {
        RValue v;
        SetReal(&v, i);
        list->Add(&v);
    }
    struct Case {
        const char* what;
        int32_t start;
        uint32_t count;
        double first;
    };
    const Case cases[] = {
        {"start -1 on more than 50", -1, 0, 0},
        {"start 0", 0, 50, 0},
        {"start 100", 100, 20, 100},
        {"start at the end", 120, 0, 0},
        {"start past the end", 5000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes r = Ask(kDbgDsPages, Page(0, 0, c.start));
        EXPECT_EQ(Word(r, 12), 1u);
        EXPECT_EQ(Word(r, 24), uint32_t(c.start < 0 ? 0 : c.start));
        EXPECT_EQ(Word(r, 28), 120u);
        EXPECT_EQ(Word(r, 32), c.count);
        // Each value: kind word, then the real.
        if (c.count > 0) EXPECT_EQ(Real(r, 40), c.first);
        EXPECT_EQ(r.size(), 36 + 12 * c.count);
    }
    // A stack pages from its top.
    CDS_Stack* stack = g_DsStackPool.Find(g_DsStackPool.Create());
    for (int i = 0; i < 3; ++i) {
        RValue v;
        SetReal(&v, i);
        stack->Push(&v);
    }
    Bytes r = Ask(kDbgDsPages, Page(2, 0, -1));
    EXPECT_EQ(Word(r, 32), 3u);
    EXPECT_EQ(Real(r, 40), 2.0);
    // Grids: all columns of 30 by 10 from -1, none of 30 by 20; a start
    // column past the width names none.
    g_DsGridPool.Create(30, 10);
    g_DsGridPool.Create(30, 20);
    r = Ask(kDbgDsPages, Page(5, 0, -1));
    EXPECT_EQ(Word(r, 36), 30u);
    EXPECT_EQ(r.size(), 40u + 300u * 12u);
    r = Ask(kDbgDsPages, Page(5, 1, -1));
    EXPECT_EQ(Word(r, 36), 0u);
    r = Ask(kDbgDsPages, Page(5, 1, 30));
    EXPECT_EQ(Word(r, 36), 0u);
    EXPECT_EQ(r.size(), 40u);
    // A missing or negative index answers the absent marker.
    for (int32_t index : {7, -1, INT32_MIN}) {
        r = Ask(kDbgDsPages, Page(0, index, 0));
        EXPECT_EQ(Word(r, 28), 0xFFFFFFFFu) << index;
        EXPECT_EQ(r.size(), 32u);
    }
}

TEST_F(DebugLink, WritesStayInsideTheStructure)
{
    const int32_t queue = g_DsQueuePool.Create();
    CDS_Queue* q = g_DsQueuePool.Find(queue);
    RValue v;
    SetReal(&v, 1);
    q->Enqueue(&v);
    q->Enqueue(&v);
    const int32_t grid = g_DsGridPool.Create(3, 2);
    auto set = [&](uint32_t type, int32_t position, int32_t row, double value) {
        const int32_t index = type == 3 ? queue : type == 5 ? grid : 1000;
        Bytes p = Words({type, uint32_t(index), uint32_t(position), uint32_t(row), 0});
        Bytes d(8);
        memcpy(d.data(), &value, 8);
        p.insert(p.end(), d.begin(), d.end());
        return Word(Ask(kDbgSetValue, p), 12);
    };
    EXPECT_EQ(set(3, 1, 0, 9), 1u);
    EXPECT_EQ(q->m_values[q->m_head + 1].val, 9.0);
    EXPECT_EQ(set(3, 2, 0, 9), 0u);  // position equal to the size
    EXPECT_EQ(set(3, -1, 0, 9), 0u);
    EXPECT_EQ(set(5, 2, 1, 4), 1u);
    EXPECT_EQ(set(5, 3, 1, 4), 0u);
    EXPECT_EQ(set(5, 0, 2, 4), 0u);
    EXPECT_EQ(set(0, 0, 0, 4), 0u);  // no list exists
    EXPECT_EQ(set(9, 0, 0, 4), 0u);  // no such type
}

TEST_F(DebugLink, BufferPagesEndAtTheBuffersLastPage)
{
    const int32_t id = CreateBuffer(3000, 0, 1);
    ASSERT_GE(id, 0);
    Buffers::IBuffer* b = GetBuffer(id);
    for (int i = 0; i < 3000; ++i) b->m_pData[i] = uint8_t(i);
    Bytes r = Ask(kDbgBuffers, Words({2, uint32_t(id), 5, 999, 0}));
    EXPECT_EQ(Word(r, 12), 2u);
    EXPECT_EQ(Word(r, 16), uint32_t(id));
    EXPECT_EQ(Word(r, 20), 3000u);
    EXPECT_EQ(Word(r, 36), 2048u);  // offset
    EXPECT_EQ(Word(r, 40), 952u);   // bytes
    EXPECT_EQ(r[44], uint8_t(2048 & 0xFF));
    const size_t next = 44 + 952;
    EXPECT_EQ(Word(r, next), 999u);
    EXPECT_EQ(Word(r, next + 4), 0xFFFFFFFFu);
    EXPECT_EQ(r.size(), next + 8);
    DeleteBuffer(id);
}

// A buffer of exactly two pages: a page asked for past them gives the
// second, whole; none gives an empty page past the end.
TEST_F(DebugLink, ABufferOfWholePagesEndsWithItsLastFullPage)
{
    const int32_t id = CreateBuffer(2048, 0, 1);
    ASSERT_GE(id, 0);
    Buffers::IBuffer* b = GetBuffer(id);
    for (int i = 0; i < 2048; ++i) b->m_pData[i] = uint8_t(i * 3);
    const struct {
        uint32_t page, offset, bytes;
    } cases[] = {{0, 0, 1024}, {1, 1024, 1024}, {2, 1024, 1024}, {7, 1024, 1024}};
    for (const auto& c : cases) {
        Bytes r = Ask(kDbgBuffers, Words({1, uint32_t(id), c.page}));
        ASSERT_EQ(r.size(), 44u + c.bytes) << c.page;
        EXPECT_EQ(Word(r, 36), c.offset) << c.page;
        EXPECT_EQ(Word(r, 40), c.bytes) << c.page;
        EXPECT_EQ(r[44], uint8_t(c.offset * 3)) << c.page;
        EXPECT_EQ(r[44 + c.bytes - 1], uint8_t((c.offset + c.bytes - 1) * 3)) << c.page;
    }
    DeleteBuffer(id);
}

// Counts and lengths come from the debugger: none may make the reader run
// past the packet, loop for billions of entries or write a huge reply.
TEST_F(DebugLink, CountsAndStringsThatRunPastThePacketReadNothing)
{
    g_DsQueuePool.Create();
    const struct {
        const char* what;
        uint32_t command;
        Bytes payload;
        uint32_t answered;  // the count word of the reply
    } cases[] = {
        {"huge page count", kDbgDsPages, Words({0x7FFFFFFF, 3, 0, 0}), 0},
        {"page count one past", kDbgDsPages, Words({2, 3, 0, 0}), 0},
        {"negative buffer count", kDbgBuffers, Words({0xFFFFFFFF}), 0},
        {"huge instance count", kDbgInstances, Words({0x40000000, 1}), 0},
        {"huge batch", kDbgBatch, Words({0x7FFFFFFF, 15}), 0},
        {"negative batch", kDbgBatch, Words({0x80000000, 15}), 0},
        {"huge array count", kDbgArrays, Words({0xFFFFFFF0}), 0},
        {"huge watch count", kDbgWatches, Words({0x7FFFFFFF, 1, 1000}), 0},
        {"huge pixel count", kDbgTexturePixels, Words({0x7FFFFFFF}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes r = Ask(c.command, c.payload);
        EXPECT_EQ(Word(r, 12), c.answered);
        EXPECT_EQ(Word(r, 4), r.size());
        EXPECT_LE(r.size(), 64u);
    }
    // A string value whose length runs past the packet writes nothing.
    Bytes p = Words({3, 0, 0, 0, 1, 1000});
    p.insert(p.end(), {'a', 'b', 0});
    EXPECT_EQ(Word(Ask(kDbgSetValue, p), 12), 0u);
    // A breakpoint list longer than the packet sets what it holds and no more.
    Ask(kDbgBreakpoints, Words({0x7FFFFFFF, 1, 1, 1, 0}));
    EXPECT_EQ(VM_BreakpointCount(), 0);
    EXPECT_TRUE(Debug_BreakpointsReceived());
}

// A debugger string: length with the zero, the text, the zero.
void PutString(Bytes& b, const std::string& text)
{
    Put32(b, uint32_t(text.size() + 1));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

// Watches are read whole; code whose references point outside it, or that has
// no code at all, is answered as one that cannot be evaluated.
TEST_F(DebugLink, WatchesThatDoNotLinkAreReadWholeAndNotEvaluated)
{
    Bytes p = Words({2, 7});
    PutString(p, "x + f()");
    p.insert(p.end(), {4, 0, 0, 0, 1, 2, 3, 4});  // code
    Put32(p, 1);
    PutString(p, "x");
    p.insert(p.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});  // one occurrence
    Put32(p, 1);
    PutString(p, "f");
    p.insert(p.end(), {1, 0, 0, 0, 4, 0, 0, 0});
    Put32(p, 1);
    PutString(p, "text");
    p.insert(p.end(), {1, 0, 0, 0, 8, 0, 0, 0});
    Put32(p, 8);
    PutString(p, "y");
    for (int i = 0; i < 5; ++i) Put32(p, 0);
    const Bytes r = Ask(kDbgWatches, p);
    Bytes expected = Words({kDebugMagic, 0, kDbgWatches, 2, 7, 1});
    PutString(expected, "Unable to evaluate");
    Put32(expected, 8);
    Put32(expected, 1);
    PutString(expected, "Unable to evaluate");
    const uint32_t size = uint32_t(expected.size());
    memcpy(expected.data() + 4, &size, 4);
    EXPECT_EQ(r, expected);
}

TEST_F(DebugLink, SideFileReplyWithoutASideFile)
{
    EXPECT_EQ(Ask(kDbgSideFile), Words({kDebugMagic, 12, 0}));
}

TEST_F(DebugLink, WaitingForADebuggerEndsAfterItsTimeout)
{
    DebugServer* server = new DebugServer(false);
    ASSERT_TRUE(Debug_CreateServer(server, 23000 + int32_t(getpid() % 20000)));
    g_DebugServer = server;
    Debug_ServerStarted();
    EXPECT_TRUE(Debug_WaitingForDebugger());
    Debug_WaitForDebugger(150);
    EXPECT_FALSE(Debug_WaitingForDebugger());
    EXPECT_FALSE(Debug_IsPaused());
    g_DebugServer = nullptr;
    delete server;
}

class Breakpoints : public DebugLink {
protected:
    void SetUp() override
    {
        DebugLink::SetUp();
        toolkit::PackageBuilder b;
        // push.i is 8 bytes: offset 4 lies inside it.
        const int main = b.AddCode("main", "push.i 1\npop.v.i global.$x$\nexit.i\n");
        b.AddCode("other", "exit.i\n");
        bytes = b.Build();
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes));
        // A unit as an object's event or a script holds it.
        unit = new CCode(uint32_t(main), 0);
        ASSERT_NE(unit->code, nullptr);
        ASSERT_STREQ(unit->name, "main");
        VM_InitBreakpoints();
    }
    void TearDown() override
    {
        delete unit;
        DebugLink::TearDown();
    }
    uint64_t Place(int32_t offset) const { return (uint64_t(unit->index + 1) << 32) | uint32_t(offset); }
    uint32_t WordOf(int32_t offset) const
    {
        uint32_t w;
        memcpy(&w, unit->code->bytes + offset, 4);
        return w;
    }

    std::vector<uint8_t> bytes;
    CCode* unit = nullptr;
};

TEST_F(Breakpoints, OnlyInstructionStartsOfLoadedUnitsArePatched)
{
    const uint32_t first = WordOf(0), second = WordOf(8);
    EXPECT_FALSE(VM_AddBreakpoint(Place(4), {}));   // inside push.i
    EXPECT_FALSE(VM_AddBreakpoint(Place(2), {}));   // not a word
    EXPECT_FALSE(VM_AddBreakpoint(Place(1000), {}));  // past the end
    EXPECT_FALSE(VM_AddBreakpoint(uint64_t(5000) << 32, {}));  // no such unit
    EXPECT_FALSE(VM_AddBreakpoint(0x00007FFF12345678ull, {}));  // an address
    EXPECT_TRUE(VM_AddBreakpoint(Place(0), {}));
    EXPECT_TRUE(VM_AddBreakpoint(Place(0), {}));  // once
    EXPECT_TRUE(VM_AddBreakpoint(Place(8), {}));
    EXPECT_EQ(VM_BreakpointCount(), 2);
    VM_ArmBreakpoints();
    EXPECT_EQ(WordOf(0), kBreakpointTrapWord);
    EXPECT_EQ(WordOf(8), kBreakpointTrapWord);
    // Removing one while armed puts its word back at once.
    VM_RemoveBreakpoint(Place(8));
    EXPECT_EQ(WordOf(8), second);
    VM_DisarmBreakpoints();
    EXPECT_EQ(WordOf(0), first);
    // The table holds 255.
    VM_ClearBreakpoints();
    EXPECT_EQ(WordOf(0), first);
}

TEST_F(Breakpoints, ClearingWhileArmedRestoresTheCode)
{
    const uint32_t first = WordOf(0);
    ASSERT_TRUE(VM_AddBreakpoint(Place(0), {}));
    VM_ArmBreakpoints();
    VM_ClearBreakpoints();
    EXPECT_EQ(WordOf(0), first);
    EXPECT_EQ(VM_BreakpointCount(), 0);
}

// The fast loop's tables are decoded from the code without the trap words:
// a trap over an 8-byte instruction would be read as a 4-byte one and shift
// every instruction after it.
TEST_F(Breakpoints, DecodingSeesTheCodeWithoutTrapWords)
{
    ASSERT_TRUE(VM_AddBreakpoint(Place(0), {}));
    g_VMDebugger.restoreWords = VM_DisarmBreakpoints;
    g_VMDebugger.plantWords = VM_ArmBreakpoints;
    VM_ArmBreakpoints();
    unit->code->Prepare();
    EXPECT_EQ(WordOf(0), kBreakpointTrapWord);  // planted again afterwards
    VM_DisarmBreakpoints();
    EXPECT_EQ(unit->code->instructionCount, 3);  // push.i, pop.v.i, exit.i
}

// A unit that goes takes its breakpoints with it: its word is put back for
// the units that run the same bytes, and arming later writes nothing.
TEST_F(Breakpoints, FreedCodeLeavesNoBreakpointBehind)
{
    const uint32_t first = WordOf(0);
    CCode* twin = new CCode(uint32_t(unit->index), 0);
    ASSERT_EQ(twin->code->bytes, unit->code->bytes);
    ASSERT_EQ(g_CodeListHead, twin);  // the place names the newest unit of its index
    ASSERT_TRUE(VM_AddBreakpoint(Place(0), {}));
    VM_ArmBreakpoints();
    delete twin;
    EXPECT_EQ(VM_BreakpointCount(), 0);
    EXPECT_EQ(WordOf(0), first);
    VM_DisarmBreakpoints();
    VM_ArmBreakpoints();
    EXPECT_EQ(WordOf(0), first);
}

// Compiled watch and condition code against a loaded package: linked by
// name, checked by the verifier, run with errors kept from the game.
class Evaluation : public DebugLink {
protected:
    void SetUp() override
    {
        DebugLink::SetUp();
        toolkit::PackageBuilder b;
        const int probe = b.AddCode("probe", "push.v self.$hp$\npop.v.v global.$seen$\nexit.i\n");
        b.AddCode("names", "push.v global.$level$\npopz.v\npush.v global.$never_set$\npopz.v\nexit.i\n");
        bytes = b.Build();
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes));
        unit = new CCode(uint32_t(probe), 0);
        ASSERT_NE(unit->code, nullptr);
        self = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        VM_InitBreakpoints();
    }
    void TearDown() override
    {
        delete unit;
        g_VMDebuggerAttached = false;
        DebugLink::TearDown();
    }
    static RValue* Global(const char* name) { return g_GlobalObject->FindOrAllocVarById(LookupVariableSlot(name)); }
    // Asks for the watches and reads back each answer as text.
    static std::vector<std::string> Watch(const std::vector<Bytes>& watches)
    {
        Bytes p;
        Put32(p, uint32_t(watches.size()));
        for (size_t i = 0; i < watches.size(); ++i) {
            Put32(p, uint32_t(100 + i));
            p.insert(p.end(), watches[i].begin(), watches[i].end());
        }
        const Bytes r = Ask(kDbgWatches, p);
        std::vector<std::string> answers;
        size_t at = 16;
        for (uint32_t i = 0; i < Word(r, 12); ++i) {
            EXPECT_EQ(Word(r, at), 100 + i);
            const uint32_t kind = Word(r, at + 4) & 0xFFFFFF;
            at += 8;
            if (kind == VALUE_STRING) {
                const uint32_t n = Word(r, at);
                answers.push_back("\"" + std::string(reinterpret_cast<const char*>(r.data() + at + 4), n - 1) + "\"");
                at += 4 + n;
            } else if (kind == VALUE_REAL || kind == VALUE_BOOL) {
                answers.push_back(std::to_string(Real(r, at)));
                at += 8;
            } else if (kind == VALUE_INT32) {
                answers.push_back("int " + std::to_string(int32_t(Word(r, at))));
                at += 4;
            } else {
                answers.push_back("kind " + std::to_string(kind));
                break;
            }
        }
        EXPECT_EQ(at, r.size());
        return answers;
    }

    std::vector<uint8_t> bytes;
    CCode* unit = nullptr;
    BRObjectBase* self = nullptr;
};

TEST_F(Evaluation, WatchesAnswerTheirValuesOrUnableToEvaluate)
{
    SetReal(Global("level"), 7.5);
    const Bytes failing = dbgtest::CompileForDebugger(
        "push.i 1\nconv.i.v\npush.i 12345\nconv.i.v\ncall.i ds_list_add 2\nret.v\n", true);
    Bytes outside = dbgtest::CompileForDebugger("push.v global.$level$\nret.v\n", true);
    outside[outside.size() - 16] = 0x40;  // the variable's occurrence, far past the code
    // Code the verifier must stop, given word by word with no references to
    // link. A division of operand types that no compiler writes: the
    // verifier follows no further, so the run must end there even with
    // errors suppressed; after it an exit (run on, the watch answered with a
    // value) or code that ends inside a word (run on, read past the code). A
    // global read whose type has no operand: the variable's reference would
    // be read past the code. Two doubles whose bits, read together as a
    // value, would be a text at address 16, then a break sub-operation that
    // nothing handles: the error ends the run with them on top, where no
    // value lies to answer with (or to free).
    auto raw = [](const std::vector<uint32_t>& words, const Bytes& stray) {
        Bytes code;
        for (uint32_t w : words) Put32(code, w);
        code.insert(code.end(), stray.begin(), stray.end());
        Bytes watch;
        PutString(watch, "");
        Put32(watch, uint32_t(code.size()));
        watch.insert(watch.end(), code.begin(), code.end());
        for (int table = 0; table < 4; ++table) Put32(watch, 0);
        return watch;
    };
    const uint32_t badDivision = vm::MakeWord(vm::OP_DIV, 0xE, 0xC, 0);
    const uint32_t pushDouble = vm::MakeWord(vm::OP_PUSH, vm::T_DOUBLE, 0, 0) | vm::kOperandFlag;
    const std::vector<uint32_t> textBitsThenUnhandled = {
        pushDouble, 0, uint32_t(VALUE_STRING),  // the upper half: flags 0, the kind
        pushDouble, 16, 0,                       // the lower half: the text's address
        vm::MakeWord(vm::OP_BREAK, 0xF, 0xF, 0xD100),
    };
    const std::vector<std::string> answers = Watch({
        dbgtest::CompileForDebugger("push.v global.$level$\nret.v\n", true),
        dbgtest::CompileForDebugger("push.ds 1\nconv.s.v\nret.v\n", true, {"zero", "one"}),
        dbgtest::CompileForDebugger("push.ds 0\nconv.s.v\ncall.i string_length 1\nret.v\n", true, {"hello"}),
        failing,
        dbgtest::CompileForDebugger("push.v global.$never_set$\nret.v\n", true),
        dbgtest::CompileForDebugger("popz.v\npopz.v\nret.v\n", true),         // the verifier refuses it
        dbgtest::CompileForDebugger("push.v global.$unknown_name$\nret.v\n", true),  // names nothing
        dbgtest::CompileForDebugger("push.ds 3\nconv.s.v\nret.v\n", true, {"only"}),  // past the table
        outside,
        dbgtest::CompileForDebugger("top:\nb top\n", true),  // ends at its instruction budget
        raw({badDivision, vm::MakeWord(vm::OP_EXIT, vm::T_INT, 0, 0)}, {}),
        raw({badDivision}, {0x01, 0x00, 0x00}),
        raw({vm::MakeWord(vm::OP_PUSHGLB, 0xE, 0xF, 0xFFFB) | vm::kOperandFlag}, {}),
        raw(textBitsThenUnhandled, {}),
        dbgtest::CompileForDebugger("push.d 2.25\nconv.d.v\nret.v\n", true),
    });
    const std::vector<std::string> expected = {
        std::to_string(7.5), "\"one\"", std::to_string(5.0), "\"Unable to evaluate\"", "\"Unable to evaluate\"",
        "\"Unable to evaluate\"", "\"Unable to evaluate\"", "\"Unable to evaluate\"", "\"Unable to evaluate\"",
        "\"Unable to evaluate\"", "\"Unable to evaluate\"", "\"Unable to evaluate\"", "\"Unable to evaluate\"",
        "\"Unable to evaluate\"", std::to_string(2.25),
    };
    EXPECT_EQ(answers, expected);
    // The game's own error state is as it was, and no budget is left set.
    EXPECT_EQ(g_VMWatchBudget, -1);
    EXPECT_FALSE(g_ErrorsSuppressed);
    EXPECT_FALSE(g_ErrorFlag);
}

TEST_F(Evaluation, ConditionalBreakpointsStopOnlyWhenTheirConditionHolds)
{
    static int stops;
    stops = 0;
    g_VMDebugger.linked = [] { return true; };
    g_VMDebugger.conditions = true;
    g_VMDebugger.findBreakpoint = VM_FindBreakpoint;
    g_VMDebugger.restoreWords = VM_DisarmBreakpoints;
    g_VMDebugger.plantWords = VM_ArmBreakpoints;
    g_VMDebugger.evaluateCondition = Debug_EvaluateCondition;
    g_VMDebugger.waitWhilePaused = [] { ++stops; };
    g_VMDebuggerAttached = true;
    const uint64_t place = (uint64_t(unit->index + 1) << 32) | 0u;
    const struct {
        const char* what;
        const char* condition;
        double x;
        bool stops;
    } cases[] = {
        {"0.5 does not hold", "push.v global.$level$\nret.v\n", 0.5, false},
        {"0.6 holds", "push.v global.$level$\nret.v\n", 0.6, true},
        {"an int64 1 holds", "push.i 1\nconv.i.v\ncall.i int64 1\nret.v\n", 0, true},
        {"an int64 0 does not", "push.i 0\nconv.i.v\ncall.i int64 1\nret.v\n", 0, false},
        {"a comparison", "push.v global.$level$\npush.i 3\nset.i.v ge\nconv.b.v\nret.v\n", 2, false},
        {"the stopped code's self", "push.v self.$hp$\npush.i 3\nset.i.v eq\nconv.b.v\nret.v\n", 0, true},
        {"an error stops", "push.v global.$never_set$\nret.v\n", 0, true},
        {"code the verifier refuses stops", "popz.v\nret.v\n", 0, true},
    };
    SetReal(self->FindOrAllocVarById(LookupVariableSlot("hp")), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stops = 0;
        SetReal(Global("level"), c.x);
        SetUnset(Global("seen"));
        const Bytes condition = dbgtest::CompileForDebugger(c.condition, false);
        ASSERT_FALSE(condition.empty());
        VM_ClearBreakpoints();
        ASSERT_TRUE(VM_AddBreakpoint(place, condition));
        VM_ArmBreakpoints();
        RValue r;
        SetUndefined(&r);
        VMExec(unit, self, self, &r, nullptr, 0, nullptr, nullptr);
        FreeValue(&r);
        EXPECT_EQ(stops, c.stops ? 1 : 0);
        // The covered instruction ran either way.
        EXPECT_EQ(Global("seen")->Kind(), VALUE_REAL);
        EXPECT_FALSE(g_ErrorsSuppressed);
        EXPECT_FALSE(g_ErrorFlag);
    }
    // Without breakpoints the fast loop runs the code as it was.
    VM_ClearBreakpoints();
    g_VMDebuggerAttached = false;
    SetUnset(Global("seen"));
    RValue r;
    SetUndefined(&r);
    VMExec(unit, self, self, &r, nullptr, 0, nullptr, nullptr);
    FreeValue(&r);
    ASSERT_EQ(Global("seen")->Kind(), VALUE_REAL);
    EXPECT_EQ(Global("seen")->val, 3.0);
}

// A watch read while the game stands on a breakpoint: its unit is verified
// and decoded for its first run, which must not plant the lifted trap word
// again over the instruction the stop goes on with.
TEST_F(Evaluation, AWatchWhileStoppedLeavesTheStopsInstructionToRun)
{
    static std::vector<std::string> answers;
    answers.clear();
    g_VMDebugger.linked = [] { return true; };
    g_VMDebugger.findBreakpoint = VM_FindBreakpoint;
    g_VMDebugger.restoreWords = VM_DisarmBreakpoints;
    g_VMDebugger.plantWords = VM_ArmBreakpoints;
    g_VMDebugger.waitWhilePaused = [] {
        answers = Watch({dbgtest::CompileForDebugger("push.v self.$hp$\nret.v\n", true)});
    };
    g_VMDebuggerAttached = true;
    SetReal(self->FindOrAllocVarById(LookupVariableSlot("hp")), 4);
    ASSERT_TRUE(VM_AddBreakpoint(uint64_t(unit->index + 1) << 32, {}));
    VM_ArmBreakpoints();
    RValue r;
    SetUndefined(&r);
    VMExec(unit, self, self, &r, nullptr, 0, nullptr, nullptr);
    FreeValue(&r);
    EXPECT_EQ(answers, std::vector<std::string>{std::to_string(4.0)});
    ASSERT_EQ(Global("seen")->Kind(), VALUE_REAL);
    EXPECT_EQ(Global("seen")->val, 4.0);
    EXPECT_TRUE(VM_BreakpointsArmed());
    VM_ClearBreakpoints();
}

// The fast loop fuses a global's update (push, add, pop) into one handler,
// decoded on the first run. When that run stands on a breakpoint over the
// sequence's first instruction, the fusing must read the code, not the trap:
// once the breakpoint goes, the fast loop runs what it fused.
TEST_F(DebugLink, AStopOnAFusedSequenceLeavesTheFastLoopTheCode)
{
    toolkit::PackageBuilder b;
    const int counting =
        b.AddCode("counting", "push.v global.$count$\npush.i 1\nadd.i.v\npop.v.v global.$count$\nexit.i\n");
    std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    CCode* code = new CCode(uint32_t(counting), 0);
    BRObjectBase* self = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue* count = g_GlobalObject->FindOrAllocVarById(LookupVariableSlot("count"));
    VM_InitBreakpoints();
    g_VMDebugger.linked = [] { return true; };
    g_VMDebugger.findBreakpoint = VM_FindBreakpoint;
    g_VMDebugger.restoreWords = VM_DisarmBreakpoints;
    g_VMDebugger.plantWords = VM_ArmBreakpoints;
    g_VMDebugger.waitWhilePaused = [] {};
    SetReal(count, 0);
    ASSERT_TRUE(VM_AddBreakpoint(uint64_t(code->index + 1) << 32, {}));
    VM_ArmBreakpoints();
    auto run = [&] {
        RValue r;
        SetUndefined(&r);
        VMExec(code, self, self, &r, nullptr, 0, nullptr, nullptr);
        FreeValue(&r);
    };
    g_VMDebuggerAttached = true;
    run();
    VM_ClearBreakpoints();
    g_VMDebuggerAttached = false;
    run();
    run();
    g_VMDebugger = VMDebuggerServices{};
    count = g_GlobalObject->FindOrAllocVarById(LookupVariableSlot("count"));
    ASSERT_EQ(count->Kind(), VALUE_REAL);
    EXPECT_EQ(count->val, 3.0);
    delete code;
}

// Reads a reply field by field; values are read as text.
struct ReplyReader {
    const Bytes& b;
    size_t at;
    uint32_t U32()
    {
        const uint32_t v = Word(b, at);
        at += 4;
        return v;
    }
    uint64_t U64()
    {
        uint64_t v = 0;
        if (at + 8 <= b.size()) memcpy(&v, b.data() + at, 8);
        at += 8;
        return v;
    }
    std::string Value()
    {
        const uint32_t kind = U32() & 0xFFFFFF;
        if (kind == VALUE_REAL || kind == VALUE_BOOL) {
            const double d = Real(b, at);
            at += 8;
            return std::to_string(d);
        }
        if (kind == VALUE_OBJECT) {
            U64();
            U32();
            return "object";
        }
        if (kind == VALUE_INT32) return "int " + std::to_string(int32_t(U32()));
        return "kind " + std::to_string(kind);
    }
    std::string Str()
    {
        const uint32_t n = U32();
        std::string text;
        if (n > 0 && at + n <= b.size()) text.assign(reinterpret_cast<const char*>(b.data() + at), n - 1);
        at += n;
        return text;
    }
    void InstanceRef()
    {
        if (U32() == 0xFFFFFFFFu) Value();
    }
    uint32_t Variables()
    {
        const uint32_t n = U32();
        for (uint32_t i = 0; i < n; ++i) {
            U32();
            Value();
        }
        return n;
    }
};

// A script called with two arguments, stopped on its first instruction: the
// call stack holds the script with its arguments, then its caller.
TEST_F(DebugLink, TheCallStackCarriesEachCallsArguments)
{
    toolkit::PackageBuilder b;
    b.AddCode("callee_body", "exit.i\n");
    b.AddScript("callee", "callee_body");
    const int caller =
        b.AddCode("caller", "push.i 7\nconv.i.v\npush.d 2.5\nconv.d.v\ncall.i callee 2\npopz.v\nexit.i\n");
    std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    CCode* code = new CCode(uint32_t(caller), 0);
    BRObjectBase* self = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CCode* body = nullptr;
    for (CCode* c = g_CodeListHead; c; c = c->next)
        if (c->name && strcmp(c->name, "callee_body") == 0) body = c;
    ASSERT_NE(body, nullptr);
    VM_InitBreakpoints();
    g_VMDebugger.linked = [] { return true; };
    g_VMDebugger.findBreakpoint = VM_FindBreakpoint;
    g_VMDebugger.restoreWords = VM_DisarmBreakpoints;
    g_VMDebugger.plantWords = VM_ArmBreakpoints;
    static Bytes state;
    state.clear();
    g_VMDebugger.waitWhilePaused = [] {
        Ask(kDbgPause);
        state = Ask(kDbgState, Words({64}));
        Ask(kDbgRun);
    };
    g_VMDebuggerAttached = true;
    ASSERT_TRUE(VM_AddBreakpoint(uint64_t(body->index + 1) << 32, {}));
    VM_ArmBreakpoints();
    RValue r;
    SetUndefined(&r);
    VMExec(code, self, self, &r, nullptr, 0, nullptr, nullptr);
    FreeValue(&r);
    VM_ClearBreakpoints();
    g_VMDebugger = VMDebuggerServices{};
    ASSERT_FALSE(state.empty());

    ReplyReader in{state, 12};
    EXPECT_EQ(in.U32(), 1u);  // paused
    in.U32();
    in.U64();
    EXPECT_EQ(in.U64() >> 32, uint64_t(body->index + 1));
    EXPECT_EQ(in.U32(), 0u);
    in.InstanceRef();
    in.InstanceRef();
    EXPECT_EQ(in.Variables(), 0u);  // locals not asked for
    EXPECT_EQ(in.U32(), 0u);       // no instance record
    ASSERT_EQ(in.U32(), 2u);       // entries
    EXPECT_EQ(in.U64() >> 32, uint64_t(body->index + 1));
    in.U32();
    in.InstanceRef();
    in.InstanceRef();
    ASSERT_EQ(in.U32(), 2u);
    EXPECT_EQ(in.Value(), std::to_string(2.5));
    EXPECT_EQ(in.Value(), std::to_string(7.0));
    in.Variables();
    EXPECT_EQ(in.U64() >> 32, uint64_t(code->index + 1));
    // The caller stands on its call (the 8-byte call instruction starts at 28).
    const uint32_t pc = in.U32();
    EXPECT_GE(pc, 28u);
    EXPECT_LT(pc, 36u);
    in.InstanceRef();
    in.InstanceRef();
    EXPECT_EQ(in.U32(), 0u);  // the caller was run with no arguments
    in.Variables();
    EXPECT_LT(in.at, state.size());  // the globals and the rest follow
    delete code;
    // The script's unit reads the image, which goes with this test.
    Script_Free();
}

// The instance record's path, flag, sprite, physics and timeline fields,
// with and without the record that holds path and timeline state.
TEST_F(DebugLink, InstanceRecordsCarryPathTimelineAndFlagFields)
{
    CInstance* with = new CInstance(100500, Object_InternalIndex(), false, 4, 8);
    CInstance* without = new CInstance(100501, Object_InternalIndex(), false, 0, 0);
    InstanceHash_Add(with);
    InstanceHash_Add(without);
    PathTimelineState* p = with->PathState();
    p->pathIndex = 3;
    p->pathSpeed = 1.5f;
    p->timelineIndex = 2;
    p->timelineSpeed = 0.5f;
    p->timelinePosition = 12;
    with->i_flags |= INSTANCE_TIMELINE_RUNNING | INSTANCE_PERSISTENT | INSTANCE_SOLID | INSTANCE_VISIBLE;
    without->i_flags &= ~INSTANCE_VISIBLE;
    const Bytes r = Ask(kDbgInstances, Words({2, 100500, 100501}));
    // A record's k-th field (1-based) of the instance starting at at.
    auto field = [&](size_t at, int k) { return Word(r, at + 4 * size_t(k - 1)); };
    auto real = [&](size_t at, int k) {
        float f;
        const uint32_t w = field(at, k);
        memcpy(&f, &w, 4);
        return f;
    };
    const size_t first = 24;
    ASSERT_EQ(field(first, 1), 100500u);
    EXPECT_EQ(field(first, 35), 3u);      // path_index
    EXPECT_EQ(real(first, 40), 1.5f);     // path_speed
    EXPECT_EQ(field(first, 44), 1u);      // persistent
    EXPECT_EQ(field(first, 46), 1u);      // visible
    EXPECT_EQ(field(first, 48), 1u);      // solid
    for (int k = 57; k <= 74; ++k) EXPECT_EQ(field(first, k), 0u) << k;  // no physics body
    EXPECT_EQ(field(first, 75), 2u);      // timeline_index
    EXPECT_EQ(field(first, 76), 1u);      // timeline_running
    EXPECT_EQ(real(first, 77), 0.5f);
    EXPECT_EQ(real(first, 78), 12.0f);
    const size_t second = first + 4 * 80 + 4 + 8;  // the record, its variable count, the next id and flag
    ASSERT_EQ(field(second, 1), 100501u);
    EXPECT_EQ(field(second, 35), 0xFFFFFFFFu);
    EXPECT_EQ(field(second, 46), 0u);
    EXPECT_EQ(field(second, 75), 0xFFFFFFFFu);
    EXPECT_EQ(real(second, 77), -1.0f);
    EXPECT_EQ(real(second, 78), -1.0f);
    EXPECT_EQ(r.size(), second + 4 * 80 + 4);
    InstanceHash_Remove(with);
    InstanceHash_Remove(without);
}

// Pixels of a surface read back through the device (the recording device
// answers x, y, 0x5A, 0xFF per pixel); textures without a device texture
// and ids that name nothing answer -1. The paused state lists the surface.
TEST_F(DebugLink, SurfacePixelsAndTheResourceLists)
{
    ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
    const int32_t id = CreateSurface(4, 2, -1);
    ASSERT_GE(id, 0);
    const int32_t texture = GetSurfaceTexture(id);
    ASSERT_GE(texture, 0);
    const int32_t undrawn = CreateTextureFilled(8, 8, 0xFFFFFFFFu);
    const Bytes r = Ask(kDbgTexturePixels, Words({4, uint32_t(id), 0, 9999, 1, uint32_t(undrawn), 1, 12345, 0}));
    ReplyReader in{r, 12};
    EXPECT_EQ(in.U32(), 4u);
    EXPECT_EQ(in.U32(), uint32_t(texture));
    EXPECT_EQ(in.U32(), uint32_t(id));
    EXPECT_EQ(in.U32(), 4u);
    EXPECT_EQ(in.U32(), 2u);
    ASSERT_EQ(in.U32(), 32u);
    // The pixel at (3, 1).
    EXPECT_EQ(r[in.at + (1 * 4 + 3) * 4], 3);
    EXPECT_EQ(r[in.at + (1 * 4 + 3) * 4 + 1], 1);
    EXPECT_EQ(r[in.at + (1 * 4 + 3) * 4 + 2], 0x5A);
    in.at += 32;
    EXPECT_EQ(in.U32(), 0xFFFFFFFFu);  // no texture 9999
    EXPECT_EQ(in.U32(), 0xFFFFFFFFu);  // no device texture made yet
    EXPECT_EQ(in.U32(), 0xFFFFFFFFu);  // no surface 12345
    EXPECT_EQ(in.at, r.size());

    // Paused, with render states and resource lists asked for.
    Ask(kDbgPause);
    const Bytes state = Ask(kDbgState, Words({2 | 4}));
    ReplyReader st{state, 12};
    EXPECT_EQ(st.U32(), 1u);
    st.U32();
    st.U64();
    ASSERT_EQ(st.U64(), 0xFFFFFFFFFFFFFFFFull);  // no script runs
    st.Variables();                             // globals, not asked for
    st.at += 4 + Word(state, st.at);            // output text
    st.at += 6 * 4;                             // pool sizes
    EXPECT_EQ(st.Variables(), 0u);              // room instances, not asked for
    ASSERT_EQ(st.U32(), 38u);
    st.at += 38 * 4;
    const uint32_t textures = st.U32(), surfaces = st.U32();
    EXPECT_GE(textures, 2u);
    bool listed = false;
    for (uint32_t i = 0; i < textures; ++i) listed |= int32_t(st.U32()) == texture;
    EXPECT_TRUE(listed);
    ASSERT_EQ(surfaces, 1u);
    EXPECT_EQ(st.U32(), uint32_t(id));
    EXPECT_EQ(st.U32(), uint32_t(texture));
    st.at += 4 + Word(state, st.at);  // the pending error text
    EXPECT_EQ(st.at, state.size());
    Ask(kDbgRun);
    FreeSurface(id, true);
    FreeTexture(undrawn);
    GraphicsShutdown();
}

// The static description the debugger maps places and ids back to names
// with: objects and their events, scripts with their entries, variable
// names and the package's strings (long ones cut to 255 characters).
TEST_F(DebugLink, GameDataNamesObjectsScriptsVariablesAndStrings)
{
    toolkit::PackageBuilder b;
    const std::string longText(300, 'q');
    b.AddCode("step_body", "push.v self.$speed_bonus$\npopz.v\nexit.i\n");
    b.AddCode("script_body", "exit.i\n");
    b.AddScript("scr_first", "script_body");
    b.String(longText);
    toolkit::PackageBuilder::ObjectDef d;
    d.name = "obj_player";
    d.solid = true;
    d.depth = -7;
    const int o = b.AddObject(d);
    b.AddEvent(o, EventType::Step, 2, "step_body");
    b.AddCode("room_body", "exit.i\n");
    b.AddCode("placed_body", "exit.i\n");
    b.AddCode("moment_body", "exit.i\n");
    const int room = b.AddRoom({"rm_first", "room_body"});
    b.AddRoomInstance(room, o, 0, 0, "placed_body");
    b.AddTimeline("tl_first", {{0, ""}, {5, "moment_body"}});
    std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    const Bytes r = Ask(kDbgGameData);
    ReplyReader in{r, 12};
    EXPECT_EQ(in.U32(), 0x5645525Fu);
    EXPECT_EQ(in.U32(), 14u);
    EXPECT_EQ(in.U32(), 6u);
    EXPECT_EQ(in.U32(), 0x434F4445u);
    std::map<std::string, uint32_t> codeIndex;
    for (uint32_t n = in.U32(); n > 0; --n) {
        const uint32_t index = in.U32();
        codeIndex[in.Str()] = index;
    }
    ASSERT_EQ(in.U32(), 0x4F424A5Fu);  // OBJ_
    bool player = false;
    for (uint32_t n = in.U32(); n > 0; --n) {
        in.U32();
        const uint32_t flags = in.U32();
        in.U32();
        in.U32();
        const int32_t depth = int32_t(in.U32());
        in.U32();
        const std::string name = in.Str();
        for (uint32_t type = 0; type < 15; ++type) {
            for (uint32_t e = in.U32(); e > 0; --e) {
                const uint32_t subtype = in.U32(), index = in.U32();
                const uint64_t place = in.U64();
                const std::string unit = in.Str();
                if (name != "obj_player") continue;
                EXPECT_EQ(type, 3u);
                EXPECT_EQ(subtype, 2u);
                EXPECT_EQ(index, codeIndex["step_body"]);
                EXPECT_EQ(place, uint64_t(index + 1) << 32);
                EXPECT_EQ(unit, "step_body");
            }
        }
        if (name == "obj_player") {
            player = true;
            EXPECT_EQ(flags & 7u, 3u);  // solid and visible
            EXPECT_EQ(depth, -7);
        }
    }
    EXPECT_TRUE(player);
    ASSERT_EQ(in.U32(), 0x53435254u);  // SCRT
    ASSERT_EQ(in.U32(), 1u);
    const uint32_t script = in.U32();
    EXPECT_EQ(script, codeIndex["script_body"]);
    EXPECT_EQ(in.U64(), uint64_t(script + 1) << 32);
    in.U64();
    EXPECT_EQ(in.Str(), "scr_first");
    ASSERT_EQ(in.U32(), 0x46554E43u);  // FUNC
    for (uint32_t n = in.U32(); n > 0; --n) in.Str();
    bool variable = false;
    for (uint32_t n = in.U32(); n > 0; --n) {
        const int32_t id = int32_t(in.U32());
        const std::string name = in.Str();
        if (name == "speed_bonus") variable = id == LookupVariableSlot("speed_bonus");
    }
    EXPECT_TRUE(variable);
    bool cut = false;
    for (uint32_t n = in.U32(); n > 0; --n) {
        const uint32_t length = Word(r, in.at);
        const std::string text = in.Str();
        if (text[0] == 'q') cut = length == 256 && text == longText.substr(0, 255);
    }
    EXPECT_TRUE(cut);
    ASSERT_EQ(in.U32(), 0x43434F44u);  // CCOD
    ASSERT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.Str(), "rm_first");
    EXPECT_EQ(in.U32(), codeIndex["room_body"]);
    EXPECT_EQ(in.U64(), uint64_t(codeIndex["room_body"] + 1) << 32);
    ASSERT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U32(), codeIndex["placed_body"]);
    in.U64();
    EXPECT_EQ(in.Str(), "<null>");
    EXPECT_GE(in.U32(), 100000u);  // the instance's id
    ASSERT_EQ(in.U32(), 0x544D4C4Eu);  // TMLN
    ASSERT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.Str(), "tl_first");
    ASSERT_EQ(in.U32(), 1u);  // the moment without an action is left out
    EXPECT_EQ(in.U32(), 5u);
    EXPECT_EQ(in.U32(), codeIndex["moment_body"]);
    in.U64();
    EXPECT_EQ(in.at, r.size());
    // The units of scripts, events, rooms and timelines read the image, which
    // goes with this test.
    Script_Free();
    Object_FreeAll();
    TimeLineFreeAll();
    runtest::FreeGame();
}

// While a modal dialog blocks the main thread, the debugger thread answers
// the connected debugger; it runs no watch code, which is the main thread's.
TEST_F(DebugLink, TheDebuggerThreadServesTheLinkWhileTheGameIsBlocked)
{
    DebugServer* server = new DebugServer(false);
    ASSERT_TRUE(Debug_CreateServer(server, 24000 + int32_t(getpid() % 20000)));
    g_DebugServer = server;
    Debug_ServerStarted();
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server->Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval limit{20, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto receive = [&](size_t n) {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(client, b.data() + got, n - got, 0);
            if (r <= 0) break;
            got += size_t(r);
        }
        b.resize(got);
        return b;
    };
    // The greeting comes once the main thread's pass accepts the connection.
    for (int i = 0; i < 200 && !Debug_IsConnected(); ++i) {
        Debug_Update();
        pollfd p{client, POLLIN, 10};
        if (poll(&p, 1, 10) > 0 && receive(sizeof kGreetingText).size() == sizeof kGreetingText) break;
    }
    const Bytes login = Words({kLoginWord1, kLoginWord2, kLoginSize, 0});
    ASSERT_EQ(send(client, login.data(), login.size(), 0), ssize_t(login.size()));
    for (int i = 0; i < 500 && !Debug_IsConnected(); ++i) {
        Debug_Update();
        usleep(1000);
    }
    ASSERT_TRUE(Debug_IsConnected());
    EXPECT_EQ(receive(kReplySize).size(), size_t(kReplySize));

    Debug_StartThread();
    EXPECT_TRUE(Debug_ThreadRunning());
    const Bytes ping = Packet(kDbgPing);
    ASSERT_EQ(send(client, ping.data(), ping.size(), 0), ssize_t(ping.size()));
    EXPECT_EQ(receive(16), Words({kDebugMagic, 16, kDbgPing, 0xFFFFFFFF}));
    Bytes watch;
    Put32(watch, 1);
    Put32(watch, 9);
    const Bytes code = dbgtest::CompileForDebugger("push.d 1.5\nconv.d.v\nret.v\n", true);
    watch.insert(watch.end(), code.begin(), code.end());
    const Bytes ask = Packet(kDbgWatches, watch);
    ASSERT_EQ(send(client, ask.data(), ask.size(), 0), ssize_t(ask.size()));
    Bytes expected = Words({kDebugMagic, 0, kDbgWatches, 1, 9, VALUE_STRING});
    PutString(expected, "Unable to evaluate");
    const uint32_t size = uint32_t(expected.size());
    memcpy(expected.data() + 4, &size, 4);
    EXPECT_EQ(receive(expected.size()), expected);
    // A struct the thread names by a handle, in a list's page.
    BRObjectBase* named = valuetest::NewStruct();
    const int32_t list = g_DsListPool.Create();
    RValue element = valuetest::Obj(named);
    g_DsListPool.Find(list)->Add(&element);
    const Bytes page = Packet(kDbgDsPages, Page(0, list, -1));
    ASSERT_EQ(send(client, page.data(), page.size(), 0), ssize_t(page.size()));
    const Bytes pageReply = receive(52);
    ASSERT_EQ(pageReply.size(), 52u);
    ASSERT_EQ(Word(pageReply, 36), uint32_t(VALUE_OBJECT));
    uint64_t handle;
    memcpy(&handle, pageReply.data() + 40, 8);
    EXPECT_NE(handle, 0u);
    Debug_StopThread();
    EXPECT_FALSE(Debug_ThreadRunning());

    // The game runs on after the dialog and lets the struct go; a request
    // the debugger sent with the handle meanwhile names nothing.
    g_DsListPool.Destroy(list);
    GCCollect(4);
    GCFinishBatch();
    FreeAllPooledObjects();
    Bytes structs = Words({1});
    Put32(structs, uint32_t(handle));
    Put32(structs, uint32_t(handle >> 32));
    const Bytes askStruct = Packet(kDbgStructs, structs);
    ASSERT_EQ(send(client, askStruct.data(), askStruct.size(), 0), ssize_t(askStruct.size()));
    Bytes structReply;
    for (int i = 0; i < 500 && structReply.empty(); ++i) {
        Debug_Update();
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) structReply = receive(8);
    }
    ASSERT_EQ(structReply.size(), 8u);
    const Bytes rest = receive(Word(structReply, 4) - 8);
    structReply.insert(structReply.end(), rest.begin(), rest.end());
    ASSERT_GE(structReply.size(), 28u);
    EXPECT_EQ(Word(structReply, 24), 0u) << "a freed struct was read";

    close(client);
    Debug_ResetLink();
    g_DebugServer = nullptr;
    delete server;
}

} // namespace
