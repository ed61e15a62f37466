// The achievement post queue with its cache file, and the achievement,
// cloud, advertising, analytics and live-tile built-ins of a desktop without
// those services, called in-process.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <memory>
#include <string>

#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Run_Settings.h"
#include "Steam/Achievement_Queue.h"
#include "Steam/PlatformServices_Builtins.h"
#include "Support/Support_DsMap.h"
#include "support/ScratchArea.h"

using namespace valuetest;

namespace {

// Builds one record as the cache file holds it: the type in four bytes, lowest first, the name
// with a closing NUL, then the value in four bytes, lowest first. Record(1, "a", 7) gives 01 00 00
// 00 61 00 07 00 00 00, which is 10 bytes, or 9 plus the length of the name.
std::string Record(int32_t type, const std::string& name, uint32_t value)
{
    std::string r;
    // The cast to uint32_t keeps the shift unsigned even for a negative type. The cast to char
    // then keeps the lowest eight bits.
    for (int i = 0; i < 4; ++i) r += static_cast<char>(static_cast<uint32_t>(type) >> (8 * i));
    r += name;
    r += '\0';
    for (int i = 0; i < 4; ++i) r += static_cast<char>(value >> (8 * i));
    return r;
}

// Runs the queue against a scratch directory that is both the current directory and the parent of
// HOME, so the cache file under .config is the test's own. The queue and the availability flag are
// global, so they are cleared before and after a test.
class PlatformServices : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // The empty file is there for its directory: HOME points at home/u a few lines below.
        m_scratch.Put("home/u/.keep", "");
        m_scratch.Put("assets/shipped.txt", "abc");
        // The relative working directory "assets/" resolves against the current directory, so the
        // process has to be inside the scratch area for shipped.txt to be found.
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("Posts");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
        ResetAchievementQueue();
        SetAchievementsAvailable(false);
    }
    void TearDown() override
    {
        ResetAchievementQueue();
        SetAchievementsAvailable(false);
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        // The guards are let go in the reverse order of their creation, while the scratch
        // directory still exists.
        m_home.reset();
        m_cwd.reset();
        ValueLayerTest::TearDown();
    }
    // The "Posts" folder comes from the project name given in SetUp, so the two have to change
    // together.
    std::string CachePath() const { return m_scratch.At("home/u/.config/Posts/playerachievementcache.dat"); }
    void PutCache(const std::string& bytes) const { m_scratch.Put("home/u/.config/Posts/playerachievementcache.dat", bytes); }
    // A file that can't be read gives "<missing>", which keeps it apart from a file that exists
    // and is empty. The state machine test relies on that difference.
    std::string Cache() const
    {
        std::string s;
        return SlurpFile(CachePath(), s) ? s : "<missing>";
    }

    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(PlatformServices, CacheLoadsInOrderAndIsWrittenBackUnchanged)
{
    float half = 0.5f;
    uint32_t halfBits;
    // The value field is four raw bytes, so a float goes into a record as its bit pattern: 0.5f
    // becomes 0x3f000000, not a converted integer.
    memcpy(&halfBits, &half, 4);
    const std::string file = Record(1, "board", 1234) + Record(2, "", halfBits) + Record(3, "steps", halfBits);
    // Type, terminator and value make 4 + 1 + 4 bytes. This checks the helper itself, and the
    // full-queue test counts on the same 9.
    EXPECT_EQ(Record(2, "", 0).size(), 9u);
    PutCache(file);
    LoadAchievementCache();
    EXPECT_EQ(AchievementQueueCount(), 3);
    EXPECT_EQ(Cache(), file);
    // Loading again with posts queued adds nothing.
    LoadAchievementCache();
    EXPECT_EQ(AchievementQueueCount(), 3);
}

// Writes that closed the file with the name in dir while body ran.
template <typename Body>
int WritesOf(const std::string& dir, const char* name, Body body)
{
    // Non-blocking mode ends the read loop below: once the queued events are used up, read returns
    // -1 instead of waiting for another write.
    const int fd = inotify_init1(IN_NONBLOCK);
    // The watch is on the directory, so it must exist before this call, which the callers ensure
    // by putting the cache file first. Each event then names the file it concerns.
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE) < 0) {
        ADD_FAILURE() << "inotify: " << strerror(errno);
        if (fd >= 0) close(fd);
        // A negative count equals neither of the counts the callers expect, so a failed set-up
        // can't pass for "no writes".
        return -1;
    }
    // The body runs to its end first; the kernel queues the events meanwhile and they are counted
    // afterwards.
    body();
    int writes = 0;
    // The bytes are read in place as inotify_event structures, so the buffer needs their
    // alignment.
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; (n = read(fd, events, sizeof events)) > 0;) {
        // One read can return several events. An event is its fixed header plus len bytes of
        // padded name, so the step adds both; the header size alone would land inside a name.
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && strcmp(e->name, name) == 0) ++writes;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(fd);
    return writes;
}

TEST_F(PlatformServices, LoadingWritesTheCacheOnceAfterTheLastRecord)
{
    std::string file;
    // The types cycle through 1, 2 and 3, and the names differ, so a lost or swapped record would
    // show in the comparison of the file.
    for (int i = 0; i < 300; ++i) file += Record(1 + i % 3, "post" + std::to_string(i), static_cast<uint32_t>(i));
    PutCache(file);
    const std::string dir = m_scratch.At("home/u/.config/Posts");
    // A load that saved after adding each post would count 300 here instead of 1.
    EXPECT_EQ(WritesOf(dir, "playerachievementcache.dat", [] { LoadAchievementCache(); }), 1);
    EXPECT_EQ(AchievementQueueCount(), 300);
    EXPECT_EQ(Cache(), file);
    // A file of which no record loads is not written at all.
    ResetAchievementQueue();
    // The full record has 12 bytes. The first 8 are the type, "cut" and its terminator, so the
    // value is missing entirely.
    PutCache(Record(1, "cut", 1).substr(0, 8));
    EXPECT_EQ(WritesOf(dir, "playerachievementcache.dat", [] { LoadAchievementCache(); }), 0);
    EXPECT_EQ(Cache(), Record(1, "cut", 1).substr(0, 8));
}

TEST_F(PlatformServices, ARecordsNameAndTheFilesSizeAreBounded)
{
    // Names of up to 1024 bytes load; a longer one is dropped with a message
    // and the others are written back.
    const std::string at(1024, 'n'), past(1025, 'p');
    // The overlong record sits in the middle to show that reading resumes at the right byte after
    // it is dropped.
    PutCache(Record(1, at, 1) + Record(2, past, 2) + Record(3, "after", 3));
    LogCapture log;
    LoadAchievementCache();
    EXPECT_EQ(AchievementQueueCount(), 2);
    EXPECT_EQ(Cache(), Record(1, at, 1) + Record(3, "after", 3));
    EXPECT_NE(log.Text().find("an achievement post name of 1025 bytes is longer than 1024"), std::string::npos)
        << log.Text();

    // The largest file the queue can write: 2049 records of 1024-byte names,
    // 2116617 bytes, loads; one byte more is not read and stays as it was.
    std::string full;
    // The number runs from 1000 to 3048, so it has four digits throughout and the names are
    // exactly 1024 bytes. A record is then 1033 bytes, and 2049 of them make 2116617.
    for (int i = 0; i < 2049; ++i) full += Record(1, std::string(1020, 'x') + std::to_string(1000 + i), 7);
    ASSERT_EQ(full.size(), 2116617u);
    // Needed because a load with posts still queued adds nothing, and two are left from the first
    // half.
    ResetAchievementQueue();
    PutCache(full);
    LoadAchievementCache();
    EXPECT_EQ(AchievementQueueCount(), 2049);
    EXPECT_EQ(Cache(), full);
    ResetAchievementQueue();
    // If the size were not checked before the records, the extra byte would count as a cut tail
    // and 2049 posts would load.
    PutCache(full + "x");
    log.Clear();
    LoadAchievementCache();
    EXPECT_EQ(AchievementQueueCount(), 0);
    EXPECT_NE(log.Text().find("2116618 bytes, more than the 2116617 it may hold"), std::string::npos) << log.Text();
    // The refused file must survive: writing back the empty queue would wipe the posts in it.
    EXPECT_EQ(Cache(), full + "x");
}

TEST_F(PlatformServices, ARecordCutShortAtTheEndIsDropped)
{
    const std::string whole = Record(1, "a", 7);
    // The cuts fall in the name before its terminator, one byte short of the value's end, and
    // inside the type. The explicit lengths are needed because the literals contain NUL bytes,
    // which would otherwise end the strings early.
    for (const std::string& tail : {std::string("\x01\0\0\0bb", 6), Record(1, "bb", 9).substr(0, 10), std::string("\x01\0", 2)}) {
        ResetAchievementQueue();
        PutCache(whole + tail);
        LoadAchievementCache();
        EXPECT_EQ(AchievementQueueCount(), 1) << tail.size();
        EXPECT_EQ(Cache(), whole);
    }
}

// A post is still appended while the queue holds 2,048 or fewer: the queue
// ends at 2,049 entries (9 bytes each in the cache).
TEST_F(PlatformServices, QueueHoldsOneMoreThanItsLimit)
{
    const int32_t v = 1;
    for (int i = 0; i < 2048; ++i) AddAchievementPost(1, "", &v);
    EXPECT_EQ(AchievementQueueCount(), 2048);
    // The count is 2048 before this call, which still passes the limit. The next call finds 2049
    // and adds nothing.
    AddAchievementPost(1, "", &v);
    EXPECT_EQ(AchievementQueueCount(), 2049);
    AddAchievementPost(1, "", &v);
    EXPECT_EQ(AchievementQueueCount(), 2049);
    EXPECT_EQ(Cache().size(), 9u * 2049u);
}

TEST_F(PlatformServices, StateMachinePostsRetriesBehindOthersAndEmptiesTheFile)
{
    // Availability is off after SetUp, and this test needs the queue to send its posts.
    SetAchievementsAvailable(true);
    const int32_t score = 50;
    const float progress = 100;
    AddAchievementPost(1, "board", &score);
    AddAchievementPost(2, "medal", &progress);
    LogCapture log;
    AchievementQueueStep();
    EXPECT_EQ(AchievementQueueState(), kAchievementPosting);
    EXPECT_EQ(log.Text(), "Post High Score board\n");
    // Refused: the post goes behind the other and waits 600 steps.
    SetAchievementPostState(kAchievementFailed);
    AchievementQueueStep();
    // 0x42c80000 is the bit pattern of 100.0f. The refused post is still in the file, now behind
    // the other, so the retry order would survive a restart.
    EXPECT_EQ(Cache(), Record(2, "medal", 0x42c80000) + Record(1, "board", 50));
    // The loop makes 601 steps, from 0 to 600 inclusive: one more than the wait, so the state is
    // back to idle afterwards.
    for (int i = 0; i <= 600; ++i) AchievementQueueStep();
    EXPECT_EQ(AchievementQueueState(), kAchievementIdle);
    log.Clear();
    AchievementQueueStep();
    EXPECT_EQ(log.Text(), "Post Achievement medal\n");
    SetAchievementPostState(kAchievementPosted);
    // These two steps take the confirmed medal off and send the board again, so the second
    // confirmation below belongs to the board.
    AchievementQueueStep();
    AchievementQueueStep();
    SetAchievementPostState(kAchievementPosted);
    AchievementQueueStep();
    EXPECT_EQ(AchievementQueueCount(), 0);
    // Confirmed posts must not come back at the next start.
    EXPECT_EQ(Cache(), "");
    // Emptying the queue in memory and loading again stands for a restart; what comes back can
    // come only from the file.
    ResetAchievementQueue();
    LoadAchievementCache();
    EXPECT_EQ(AchievementQueueCount(), 0);
}

TEST_F(PlatformServices, AnUnknownPostTypeIsDroppedAtTheHead)
{
    SetAchievementsAvailable(true);
    const int32_t v = 0;
    // Type 9 is queued without complaint; it is the step that drops it, so that it can't block the
    // posts behind it.
    AddAchievementPost(9, "odd", &v);
    AchievementQueueStep();
    EXPECT_EQ(AchievementQueueCount(), 0);
    EXPECT_EQ(AchievementQueueState(), kAchievementWaiting);
}

TEST_F(PlatformServices, ArgumentErrorsOfTheBuiltins)
{
    // An empty error means that the call must succeed. The analytics rows show the pairing: after
    // the event name come key and number, so a number in the key's place fails, while a lone
    // string after a complete pair is ignored.
    const struct {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {F_AchievementPost, {Str("medal")}, "Illegal argument count"},
        {F_AchievementPost, {Real(1), Real(2)}, "Illegal argument type"},
        {F_AchievementPostScore, {Str("board"), Str("x")}, "Illegal argument type"},
        {F_CloudFileSave, {Str("a")}, "Illegal argument count"},
        {F_CloudFileSave, {Real(1), Real(2)}, "Illegal argument type"},
        {F_AdsMove, {Real(0), Real(0), Real(5)}, "Illegal advertising slot number"},
        {F_AdsDisable, {Real(-1)}, "Illegal advertising slot number"},
        {F_AnalyticsEventExt, {Str("e"), Real(1), Str("k")}, "malformed analytics parameter must be string, number pair"},
        {F_AchievementPost, {Str("medal"), Real(50)}, ""},
        {F_AnalyticsEventExt, {Str("e"), Str("k"), Real(1), Str("left over")}, ""},
        {F_AdsDisable, {}, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        // The table is const and the built-in takes a pointer to modifiable values, so the call
        // works on a copy.
        std::vector<RValue> args = c.args;
        try {
            RValue r;
            // The result starts as a valid value, so it can be freed even if the built-in sets
            // nothing.
            SetUndefined(&r);
            c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
            FreeValue(&r);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        for (RValue& a : args) FreeValue(&a);
        EXPECT_EQ(error, c.error);
    }
    // Slot 4 is accepted and answers 0, where slot 5 above is refused.
    RValue width = CallBuiltin(F_AdsDisplaySize, {Real(4)});
    EXPECT_EQ(width.val, 0);
}

TEST_F(PlatformServices, CloudSavesAnswerTheNextRequestIdWithoutTakingIt)
{
    LogCapture log;
    RValue missing = CallBuiltin(F_CloudFileSave, {Str("nowhere.txt"), Str("d")});
    EXPECT_EQ(missing.val, 0);
    EXPECT_NE(log.Text().find("ERROR!!! :: Failed to open file: nowhere.txt\n"), std::string::npos) << log.Text();
    // Read after the failed save, so the comparisons below rest on the number that is next at this
    // point.
    const int32_t next = PeekAsyncRequestId();
    RValue found = CallBuiltin(F_CloudFileSave, {Str("shipped.txt"), Str("d")});
    EXPECT_EQ(found.val, next);
    RValue text = CallBuiltin(F_CloudStringSave, {Str("state"), Str("d")});
    EXPECT_EQ(text.val, next);
    // Both saves answered this same number, and it is still the next one handed out, so neither of
    // them used it up.
    EXPECT_EQ(NextAsyncRequestId(), next);
}

TEST_F(PlatformServices, CloudAnswerMapsByStatus)
{
    const struct {
        int32_t status;
        const char* error;
        const char* result;
        const char* description;
    } cases[] = {
        {0, nullptr, "answer", "desc"},
        {-1, "answer", nullptr, nullptr},
        {1, nullptr, nullptr, "desc"},
    };
    for (const auto& c : cases) {
        auto* context = new HTTP_REQ_CONTEXT("cloud", 16, CloudFuncAsync, nullptr, nullptr, true);
        // The eleven bytes are the ten letters and a NUL, within the 16 given to the context. With
        // dataLength set to 4 the text splits into "desc" and "answer"; for status -1 the second
        // part is expected as the error.
        memcpy(context->data, "descanswer", 11);
        context->dataLength = 4;
        context->httpStatus = c.status;
        LogCapture log;
        int32_t map = -1;
        EXPECT_EQ(CloudFuncAsync(context, nullptr, &map), 67);
        const auto text = [map](const char* key) -> std::string {
            RValue k = Str(key);
            CDS_MapEntry* e = GetDsMap(map)->Find(&k);
            FreeValue(&k);
            if (!e) return "<none>";
            if (e->value.Kind() == VALUE_STRING) return e->value.pRefString->text;
            // A field without text is expected as the number 0. The three markers tell that apart
            // from an absent key and from a value of another kind.
            return e->value.Kind() == VALUE_REAL && e->value.val == 0 ? "<0>" : "<?>";
        };
        EXPECT_EQ(text("errorString"), c.error ? c.error : "<0>");
        EXPECT_EQ(text("resultString"), c.result ? c.result : "<0>");
        EXPECT_EQ(text("description"), c.description ? c.description : "<0>");
        DsMapDestroy(map);
        DropAsyncRequests();
    }
}

TEST_F(PlatformServices, LiveTilesLogTheirLines)
{
    LogCapture log;
    CallBuiltin(F_TileTitle, {Str("t")});
    CallBuiltin(F_TileTitle, {Real(3)});
    CallBuiltin(F_TileSmallBackgroundImage, {});
    // The whole log is compared, so the order counts: a good call, a wrong type, then no argument
    // at all. The two bad calls log their line and do not throw.
    EXPECT_EQ(log.Text(),
              "Windows Phone functionality not supported on this platform\n"
              "incorrect arguments to winphone_tile_title( title )\n"
              "incorrect arguments to winphone_tile_small_background_image( filename )\n");
    log.Clear();
    // Ten names are one more than the nine allowed. Unlike the title call, this one raises an
    // error besides logging its usage line.
    EXPECT_EQ(BuiltinErrorOf(F_TileCycleImages, {Str("1"), Str("2"), Str("3"), Str("4"), Str("5"), Str("6"), Str("7"), Str("8"), Str("9"), Str("10")}),
              "Illegal argument count");
    EXPECT_EQ(log.Text(), "incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to filename9 )\n");
}

} // namespace
