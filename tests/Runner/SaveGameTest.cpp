// Saved games: the stream's start, save then load then save giving the same
// bytes, the load queue and its warnings, files in the save area, and loads
// that fail part way putting the game back as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Marks.h"
#include "IO/IO_Input.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_SaveGameHooks.h"
#include "Run/Run_SaveStream.h"
#include "Runner/Runner_SaveGame.h"
#include "support/ScratchArea.h"

namespace {

// Stands in for the room service: a header and one room record of a few values.
struct FakeGame {
    // Saving copies this out and loading writes over it, so a test can change a field, load, and
    // tell from the field whether the load took hold.
    SaveGameHeader header;
    int32_t roomValue = 0;
    int32_t roomLoads = 0;
};
// The hooks below capture nothing and reach the game through this global, which outlives a single
// test; SetUp therefore resets it each time.
FakeGame g_game;

SaveGameServices FakeServices()
{
    SaveGameServices s;
    s.collectHeader = [](SaveGameHeader* h) { *h = g_game.header; };
    s.applyHeader = [](const SaveGameHeader& h) { g_game.header = h; };
    s.writeRooms = [](SaveStream* st) {
        // One record of five values: the count 1, two numbers, a flag and roomValue. readRooms has
        // to take them in the same order and widths, or later reads would be shifted.
        st->PutS32(1);  // rooms
        st->PutS32(100001);
        st->PutS32(10000000);
        st->PutBool(true);
        st->PutS32(g_game.roomValue);
    };
    s.readRooms = [](SaveStream* st, int32_t) {
        const int32_t count = st->GetS32();
        st->GetS32();
        st->GetS32();
        // A wrong count or a false flag ends the load here, before g_game has been touched.
        if (count != 1 || !st->GetBool()) return false;
        const int32_t value = st->GetS32();
        // Asked after the last read and before the first write to g_game, so a stream that ran out
        // cannot leave a bogus roomValue.
        if (st->Failed()) return false;
        g_game.roomValue = value;
        ++g_game.roomLoads;
        return true;
    };
    return s;
}

class SaveGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch.Put("home/u/.keep", "");
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        // The project name becomes a directory of the save area: QueueRulesAndWarnings finds its
        // file under .config/Saves in the scratch home.
        Run_SetProjectName("Saves");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
        // The first argument is the global count that a save carries;
        // LoadsThatFailPartWayPutTheGameBack raises it to 2 to make a save that no longer fits.
        InitVariableNameTables(0, 0);
        Variable_InitGlobalMarks();
        g_GameHeader.gameId = 4321;
        g_game = FakeGame{};
        g_game.header.room = 0;
        g_game.header.score = 120;
        g_game.header.lives = 3;
        // 75.5 has an exact binary form, so the tests can compare it with EXPECT_EQ after a round
        // trip.
        g_game.header.health = 75.5;
        g_game.header.captionScore = "Points: ";
        g_game.roomValue = 9;
        SetSaveGameServices(FakeServices());
        // The queue takes one load at a time: one left over from another test would make the next
        // request be refused.
        ClearQueuedLoad();
    }
    void TearDown() override
    {
        ClearQueuedLoad();
        SetSaveGameServices(SaveGameServices{});
        Variable_FreeGlobalMarks();
        g_GameHeader.gameId = 0;
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
    }
    // Saves to memory without a file. Comparing two results compares all the state that a save
    // covers, which is how the tests show that nothing changed.
    static std::vector<uint8_t> Save()
    {
        SaveStream s;
        SaveGameToStream(&s);
        return s.Bytes();
    }

    // Declared before the two guards and so destroyed after them: the directory outlasts the
    // guards built on its path.
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(SaveGame, StreamStartsWithFormatAndGameId)
{
    SaveStream s(Save());
    EXPECT_EQ(s.GetS32(), 852);
    EXPECT_EQ(s.GetS32(), 4321);
    EXPECT_EQ(s.GetS32(), 0);    // room
    EXPECT_EQ(s.GetS32(), -1);   // room request
    EXPECT_EQ(s.GetS32(), 0);    // transition kind
    EXPECT_EQ(s.GetS32(), 120);  // score
    // Two values lie between the score and the caption. They are read only to move on, since
    // GetString must start exactly at the caption.
    s.GetS32();
    s.GetS32();
    EXPECT_EQ(s.GetString(), "Points: ");
    EXPECT_EQ(s.GetS32(), 3);
}

TEST_F(SaveGame, SaveLoadSaveGivesTheSameBytes)
{
    const std::vector<uint8_t> first = Save();
    const FakeGame saved = g_game;
    // Changed after the save, so that the old values can only come back through the load.
    g_game.header.score = 0;
    g_game.header.captionScore = "changed";
    g_game.roomValue = -1;
    ASSERT_TRUE(QueueLoadFromBytes(first));
    EXPECT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(LastLoadFormat(), 852);
    EXPECT_EQ(g_game.header.score, saved.header.score);
    EXPECT_EQ(g_game.header.captionScore, "Points: ");
    EXPECT_EQ(g_game.header.health, 75.5);
    EXPECT_EQ(g_game.roomValue, 9);
    // Also covers the parts of the stream that have no check of their own above.
    EXPECT_EQ(Save(), first);
    EXPECT_FALSE(ProcessQueuedLoad());  // the queue was consumed
}

TEST_F(SaveGame, QueueRulesAndWarnings)
{
    LogCapture log;
    EXPECT_FALSE(QueueLoadFromFile(nullptr));
    EXPECT_NE(log.Text().find("WARNING: Game load failed, null filename passed\n"), std::string::npos);
    // A missing file is already refused when queueing, not when the load is processed.
    EXPECT_FALSE(QueueLoadFromFile("nothere.sav"));
    EXPECT_NE(log.Text().find("WARNING: Game load failed, "), std::string::npos);
    // Only the end of the line is compared, because the text before it is not fixed here.
    EXPECT_NE(log.Text().find("nothere.sav not found\n"), std::string::npos);

    ASSERT_TRUE(SaveGameToFile("Slot1.sav"));
    std::string onDisk;
    // Saved as Slot1.sav but found as slot1.sav: the save area lowers the case of the name.
    ASSERT_TRUE(SlurpFile(m_scratch.At("home/u/.config/Saves/slot1.sav"), onDisk));
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), Save());

    g_game.header.score = 1;
    ASSERT_TRUE(QueueLoadFromFile("slot1.sav"));
    // Cleared so that the search below sees only what the second request prints.
    log.Clear();
    g_game.header.score = 2;
    EXPECT_FALSE(QueueLoadFromFile("slot1.sav"));
    EXPECT_NE(log.Text().find("WARNING: Load game being ignored due to load game already queued\n"), std::string::npos);
    EXPECT_TRUE(ProcessQueuedLoad());
    // 120 is the score in the file, neither the 1 nor the 2 set since: the refused request left
    // the first one in place.
    EXPECT_EQ(g_game.header.score, 120);
}

TEST_F(SaveGame, WrongFormatChangesNothing)
{
    std::vector<uint8_t> bytes = Save();
    // 852 is 0x354 and is stored low byte first, so changing 0x54 to 0x53 gives 0x353, which is
    // 851.
    bytes[0] = 0x53;  // 851
    g_game.header.score = 5;
    // Queueing accepts the bytes; the format is judged only when the load is processed, and it is
    // recorded even when refused.
    ASSERT_TRUE(QueueLoadFromBytes(bytes));
    EXPECT_FALSE(ProcessQueuedLoad());
    EXPECT_EQ(LastLoadFormat(), 851);
    EXPECT_EQ(g_game.header.score, 5);
}

TEST_F(SaveGame, LoadsThatFailPartWayPutTheGameBack)
{
    const std::vector<uint8_t> full = Save();
    g_game.header.score = 7;
    g_game.header.captionScore = "now";
    g_game.roomValue = 3;
    // The state that has to be found again after each failed load.
    const std::vector<uint8_t> now = Save();
    // Cuts spread over the stream: nothing of it may stay applied.
    for (size_t cut = 1; cut < full.size(); cut += full.size() / 40 + 1) {
        SCOPED_TRACE(cut);
        // A save of 1000 bytes would give a step of 1000 / 40 + 1 = 26 and cuts at 1, 27, 53 and
        // so on up to 989, never the whole stream.
        ASSERT_TRUE(QueueLoadFromBytes(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut))));
        // A failed load still leaves the queue, otherwise the next round could not queue its own.
        EXPECT_FALSE(ProcessQueuedLoad());
        EXPECT_EQ(Save(), now);
    }
    // A foreign global count is the run-time error, after the game was put back.
    InitVariableNameTables(2, 0);
    const std::vector<uint8_t> twoGlobals = Save();
    // Back to no globals, so the load meets a count of 2 where the game has 0.
    InitVariableNameTables(0, 0);
    ASSERT_TRUE(QueueLoadFromBytes(twoGlobals));
    try {
        ProcessQueuedLoad();
        // Reached only if nothing was thrown; a plain false return would not be enough here.
        ADD_FAILURE() << "the load went on";
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message, "Save game format has changed");
    }
    EXPECT_EQ(Save(), now);
}

TEST_F(SaveGame, WithoutRoomServiceOnlyAnEmptyTableLoads)
{
    SaveGameServices none;
    SetSaveGameServices(none);
    const std::vector<uint8_t> empty = Save();
    ASSERT_TRUE(QueueLoadFromBytes(empty));
    EXPECT_TRUE(ProcessQueuedLoad());
    SetSaveGameServices(FakeServices());
    // Saved while the fake hooks are still set, so the stream holds one room; the hooks go before
    // the load, leaving nobody to read it.
    ASSERT_TRUE(QueueLoadFromBytes(Save()));
    SetSaveGameServices(none);
    EXPECT_FALSE(ProcessQueuedLoad());
}

TEST_F(SaveGame, VirtualKeysComeBackAndAnOversizedTableIsRefused)
{
    IO_Init();
    // Points into the live table. The checks after the load read through the same pointer, so the
    // records must be restored in place.
    VirtualButton* b = VirtualButtons_Records();
    b[3] = {kVirtualButtonActive | kVirtualButtonVisible, 3, 1, 2, 11, 22, 10, 20, 7, 8, 32, 0};
    const std::vector<uint8_t> bytes = Save();
    // The block is last: 852, the count, then 44 bytes per record.
    const size_t block = bytes.size() - 8 - 128 * 44;
    // The tail is 8 + 128 * 44 = 5640 bytes long.
    SaveStream tail(std::vector<uint8_t>(bytes.begin() + static_cast<long>(block), bytes.end()));
    EXPECT_EQ(tail.GetS32(), 852);
    EXPECT_EQ(tail.GetS32(), 128);
    // Record 3 starts at 8 + 132 = 140, behind the format and the count.
    tail.Seek(8 + 3 * 44);
    // The first two members share one word, 3 in each half: 0x00030003.
    EXPECT_EQ(tail.GetU32(), 3u | 3u << 16);
    EXPECT_EQ(tail.GetS32(), 1);

    b[3].flags = 0;
    ASSERT_TRUE(QueueLoadFromBytes(bytes));
    EXPECT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(b[3].flags, kVirtualButtonActive | kVirtualButtonVisible);
    EXPECT_EQ(b[3].bottom, 22);
    EXPECT_EQ(b[3].key, 32);

    // A count beyond the table, or records cut short, change nothing.
    std::vector<uint8_t> oversized = bytes;
    // The low byte of the count: 128 becomes 129, one record more than the table holds.
    oversized[block + 4] = 129;
    // The count still says 128, but the last record is three bytes short.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
    for (const std::vector<uint8_t>& bad : {oversized, cut}) {
        b[3].flags = 0;
        ASSERT_TRUE(QueueLoadFromBytes(bad));
        EXPECT_FALSE(ProcessQueuedLoad());
        // The saved record has its flags set, so 0 shows that none of the refused table stayed
        // applied.
        EXPECT_EQ(b[3].flags, 0);
        EXPECT_EQ(VirtualButtons_Count(), 128);
    }
    IO_End();
}

} // namespace
