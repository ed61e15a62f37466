// The storefront services against the stand-in library, in process: user,
// overlay and screenshots; statistics; leaderboards with their queue and JSON
// text; cloud files; workshop items and queries. Each asynchronous answer is
// checked as the event map the game's instance received.
#include <gtest/gtest.h>

#include <string>

#include "Buffer/Buffer_Manager.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "IO/Linux/SandboxAllowList.h"
#include "IO/LoadSaveFOpen.h"
#include "Steam/SteamTestSupport.h"
#include "Steam/Steam_Layer.h"
#include "Support/Support_DsList.h"
#include "support/GameText.h"

namespace {

using namespace valuetest;
using steamtest::EventMap;

std::string Num(double d)
{
    char text[64];
    snprintf(text, sizeof text, "%.17g", d);
    return text;
}

class SteamServices : public steamtest::SteamFixture {
protected:
    void SetUp() override
    {
        SteamFixture::SetUp();
        WithFake();
    }
    void Begin(std::initializer_list<const char*> commands = {})
    {
        // Commands go in before Start because start-up itself asks for things: it requests the
        // statistics and lists the subscribed items.
        for (const char* c : commands) ASSERT_TRUE(Command(c)) << c;
        Start(480);
        ASSERT_EQ(Number("steam_initialised", {}), 1);
    }
    // The events of type, in delivery order.
    std::vector<EventMap> Of(const std::string& type)
    {
        std::vector<EventMap> out;
        // The key is tested first because at() throws on a map without an event_type. Such maps
        // are passed over.
        for (const EventMap& e : Events())
            if (e.count("event_type") && e.at("event_type") == type) out.push_back(e);
        return out;
    }
};

// ---------------------------------------------------------------- user, overlay, screenshots

TEST_F(SteamServices, OverlayDialogsOutsideTheTableCallNothing)
{
    Begin();
    // 5 is the last dialog index that works, so 6 and -1 test both sides of the range.
    EXPECT_EQ(Number("steam_activate_overlay", {Real(5)}), 1);
    EXPECT_EQ(Number("steam_activate_overlay", {Real(6)}), 0);
    EXPECT_EQ(Number("steam_activate_overlay", {Real(-1)}), 0);
    EXPECT_EQ(Number("steam_activate_overlay_store", {Real(480)}), 1);
    const std::string journal = Journal();
    EXPECT_NE(journal.find("ActivateGameOverlay(Achievements)\n"), std::string::npos);
    // A second search from behind the first hit finds nothing, so the two refused indexes never
    // reached the library. The bracket in the search text keeps ActivateGameOverlayToStore from
    // matching.
    EXPECT_EQ(journal.find("ActivateGameOverlay(", journal.find("Achievements") + 1), std::string::npos) << journal;
    EXPECT_NE(journal.find("ActivateGameOverlayToStore(480, 0)"), std::string::npos);
    EXPECT_EQ(Number("steam_is_overlay_activated", {}), 0);
    // The state changes when the posted callback is pumped, so the answer is still 0 before the
    // step.
    ASSERT_TRUE(Command("post overlay 1"));
    Step();
    EXPECT_EQ(Number("steam_is_overlay_activated", {}), 1);
    EXPECT_NE(m_log->Text().find("Steam overlay now active\n"), std::string::npos);
}

TEST_F(SteamServices, AScreenshotRequestIsReportedOnce)
{
    Begin();
    // Two requests before one read collapse into a single flag. The first read returns 1 and
    // clears it, and the second returns 0.
    ASSERT_TRUE(Command("post screenshot"));
    ASSERT_TRUE(Command("post screenshot"));
    Step();
    EXPECT_EQ(Number("steam_is_screenshot_requested", {}), 1);
    EXPECT_EQ(Number("steam_is_screenshot_requested", {}), 0);
    // The save area's file comes before the bundle's; the handle is unsigned.
    m_scratch.Put("home/u/.config/Game/shot.png", "s");
    m_scratch.Put("assets/shot.png", "b");
    // 2147483649 is 0x80000001. Read as a signed 32-bit number it would come back as -2147483647.
    EXPECT_EQ(Number("steam_send_screenshot", {Str("shot.png"), Real(64), Real(32)}), 2147483649.0);
    EXPECT_NE(Journal().find("AddScreenshotToLibrary(" + SavePrefix() + "shot.png, null, 64, 32)"), std::string::npos) << Journal();
    EXPECT_EQ(Number("steam_send_screenshot", {Str("none.png"), Real(1), Real(1)}), -1);
    EXPECT_NE(m_log->Text().find("steam_send_screenshot: failed to find file none.png\n"), std::string::npos);
}

TEST_F(SteamServices, UserIdsAndNames)
{
    // The name of user 42 is at hand, while that of user 43 is still pending, which gives the two
    // paths of the name lookup.
    Begin({"steam_id 76561198000000000", "persona Me", "friend 42 Known Name", "friend_pending 43"});
    EXPECT_EQ(Text("steam_get_persona_name", {}), "Me");
    RValue id = Call("steam_get_user_steam_id", {});
    ASSERT_EQ(id.Kind(), VALUE_INT64);
    EXPECT_EQ(id.v64, 76561198000000000);
    // The account id is the low 32 bits of the 64-bit id, here 39734272.
    EXPECT_EQ(Number("steam_get_user_account_id", {}), static_cast<uint32_t>(76561198000000000ull));
    EXPECT_EQ(Number("steam_get_app_id", {}), 480);
    EXPECT_EQ(Text("steam_current_game_language", {}), "english");

    // A name at hand: an event now whose id is the one returned and the next
    // the counter gives.
    const double known = Number("steam_get_user_persona_name", {Real(42)});
    // A name at hand does not advance the counter: if it stands at n, the first call returns n,
    // the peek still shows n, and the pending lookup then takes n.
    EXPECT_EQ(PeekAsyncRequestId(), known);
    const double pending = Number("steam_get_user_persona_name", {Real(43)});
    EXPECT_EQ(pending, known);  // took the counter's value
    Step();
    const auto names = Of("user_persona_name");
    // Only user 42 produces an event in this step, because the name of user 43 has not arrived.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].at("id"), Num(known));
    EXPECT_EQ(names[0].at("persona_name"), "Known Name");
    EXPECT_EQ(names[0].at("steamid"), "i64:42");
}

TEST_F(SteamServices, AccountIdWithTheTopBitOfTheLowWordIsUnsigned)
{
    Begin({"steam_id 76561202255233023"});  // 0x01100001FFFFFFFF
    // The low word is all ones. Taken as signed it would be -1.
    EXPECT_EQ(Number("steam_get_user_account_id", {}), 4294967295.0);
}

// ---------------------------------------------------------------- statistics

TEST_F(SteamServices, StatisticsWaitForTheirArrivalAndChangesStoreOncePerStep)
{
    Begin({"achievement 0 WIN", "stat_int kills 3", "stat_float 0.1 ratio"});
    // Start-up has already asked for the statistics, but the answer waits for the pump. Until then
    // a change is refused and does not reach the library.
    EXPECT_EQ(Number("steam_stats_ready", {}), 0);
    EXPECT_EQ(Number("steam_set_achievement", {Str("WIN")}), 0);
    EXPECT_EQ(Journal().find("SetAchievement"), std::string::npos);
    Step();
    EXPECT_EQ(Number("steam_stats_ready", {}), 1);
    EXPECT_NE(m_log->Text().find("Received stats and achievements from Steam\n"), std::string::npos);
    // The value is stored as a float. 0.1f widened to double differs from 0.1, so the expected
    // value takes the same route.
    EXPECT_EQ(Number("steam_get_stat_float", {Str("ratio")}), static_cast<double>(0.1f));
    EXPECT_EQ(Number("steam_get_stat_int", {Str("kills")}), 3);
    EXPECT_EQ(Number("steam_get_stat_int", {Str("unknown")}), 0);
    // The log is cleared so that the StoreStats lines counted below come from the changes that
    // follow.
    m_log->Clear();
    EXPECT_EQ(Number("steam_set_achievement", {Str("WIN")}), 1);
    EXPECT_EQ(Number("steam_set_stat_int", {Str("kills"), Real(9)}), 1);
    EXPECT_EQ(Number("steam_set_stat_float", {Str("ratio"), Real(0.5)}), 1);
    EXPECT_EQ(Number("steam_set_stat_int", {Str("nothing"), Real(1)}), 0);
    EXPECT_EQ(Number("steam_get_achievement", {Str("WIN")}), 1);
    // Three accepted changes are waiting, and the first step stores them together. The second step
    // has nothing left to store.
    Step();
    Step();
    const std::string log = m_log->Text();
    // Equal first and last positions mean that the line does not occur twice.
    EXPECT_EQ(log.find("StoreStats called\n"), log.rfind("StoreStats called\n")) << log;
    EXPECT_NE(log.find("StoreStats - success\n"), std::string::npos) << log;
}

TEST_F(SteamServices, StatisticsOfAnotherGameAreIgnored)
{
    // The arriving answer carries game id 999 while the layer runs as 480, so it must not mark the
    // statistics as ready.
    Begin({"stats_game_id 999"});
    Step();
    EXPECT_EQ(Number("steam_stats_ready", {}), 0);
    // This answer is for game 480 but has result 2, a failure: it is logged, and the statistics
    // stay not ready.
    ASSERT_TRUE(Command("post stats_received 2 480"));
    Step();
    EXPECT_EQ(Number("steam_stats_ready", {}), 0);
    EXPECT_NE(m_log->Text().find("RequestStats - failed: 2\n"), std::string::npos);
}

TEST_F(SteamServices, AFailedStoreIsRetriedEveryStep)
{
    Begin({"store_ok 0", "achievement 0 A"});
    Step();
    EXPECT_EQ(Number("steam_reset_all_stats_achievements", {}), 1);
    m_log->Clear();
    // A failed store leaves the change pending, so each of the two steps tries again and the line
    // is found at two different positions.
    Step();
    Step();
    const std::string log = m_log->Text();
    EXPECT_NE(log.find("StoreStats called\n"), log.rfind("StoreStats called\n"));
}

// ---------------------------------------------------------------- leaderboards

TEST_F(SteamServices, UploadsBeforeTheBoardIsFoundWaitAndGoNewestFirst)
{
    Begin({"board scores"});
    // Post ids count on through the run.
    const double first = Number("steam_upload_score", {Str("scores"), Real(10)});
    EXPECT_GE(first, 1);
    EXPECT_EQ(Number("steam_upload_score_ext", {Str("scores"), Real(20), Real(1)}), first + 1);
    const std::string before = Journal();
    // The second upload joins the search already under way for that board instead of starting
    // another.
    EXPECT_EQ(before.find("FindLeaderboard(scores)"), before.rfind("FindLeaderboard(scores)"));
    // Two rounds of answers are needed: the board first, then the results of the uploads it
    // releases.
    Step();
    Step();
    runtest::ExpectInOrder(m_log->Text(), {"found leaderboard: scores\n", "Sending queued LB post: scores, 20 \n",
                                           "Sending queued LB post: scores, 10 \n"});
    runtest::ExpectInOrder(Journal(), {"UploadLeaderboardScore(scores, 1, 20, [])\n", "UploadLeaderboardScore(scores, 1, 10, [])\n"});
    const auto uploads = Of("leaderboard_upload");
    ASSERT_EQ(uploads.size(), 2u);
    // The later post, score 20, was sent first, so its event comes first. The post id ties each
    // event to its call whatever the order.
    EXPECT_EQ(uploads[0].at("post_id"), Num(first + 1));
    EXPECT_EQ(uploads[1].at("post_id"), Num(first));
    EXPECT_EQ(uploads[0].at("lb_name"), "scores");
    EXPECT_EQ(uploads[0].at("success"), "1");
    // Found now: the next upload goes at once with the method asked for.
    EXPECT_EQ(Number("steam_upload_score_ext", {Str("scores"), Real(5), Real(1)}), first + 2);
    EXPECT_NE(Journal().find("UploadLeaderboardScore(scores, 2, 5, [])"), std::string::npos);
}

TEST_F(SteamServices, UploadDetailsComeFromTheBufferUpToItsPosition)
{
    Begin({"board b"});
    const double buffer = CreateBuffer(512, 1, 1);
    Buffers::IBuffer* b = GetBuffer(static_cast<int32_t>(buffer));
    // Non-zero bytes make it visible in the journal which part of the buffer was sent.
    for (int i = 0; i < 300; ++i) b->m_pData[i] = static_cast<uint8_t>(i + 1);
    // The buffer's position, not its size of 512, decides how many bytes are uploaded.
    b->m_Position = 5;
    EXPECT_EQ(Number("steam_create_leaderboard", {Str("b"), Real(1), Real(0)}), 1);
    Step();  // the board is found
    // Five bytes need two 32-bit values, and the unused bytes of the second one count as zero.
    EXPECT_GE(Number("steam_upload_score_buffer", {Str("b"), Real(1), Real(buffer)}), 1);
    // Bytes 1..5: 0x04030201 and 0x00000005.
    EXPECT_NE(Journal().find("UploadLeaderboardScore(b, 1, 1, [67305985,5])"), std::string::npos) << Journal();
    b->m_Position = 300;
    Number("steam_upload_score_buffer_ext", {Str("b"), Real(2), Real(buffer), Real(0)});
    EXPECT_NE(m_log->Text().find("steam_upload_score_buffer: requested upload of 300 bytes was truncated to max of 256 bytes\n"),
              std::string::npos);
    const std::string journal = Journal();
    const size_t at = journal.find("UploadLeaderboardScore(b, 1, 2, [");
    ASSERT_NE(at, std::string::npos);
    const size_t open = journal.find('[', at);
    const std::string values = journal.substr(open, journal.find(']', open) - open);
    // 256 bytes are 64 values of four bytes each, which are parted by 63 commas.
    EXPECT_EQ(std::count(values.begin(), values.end(), ','), 63);
    // A position moved past the end reads only the block.
    b->m_Position = 100000;
    Number("steam_upload_score_buffer", {Str("b"), Real(3), Real(buffer)});
    // The length is first cut to the block's 512 bytes and then, as above, to the maximum of 256.
    EXPECT_NE(m_log->Text().find("requested upload of 512 bytes"), std::string::npos);
    m_log->Clear();
    // Index -1 means no details and logs nothing, while 77 names a missing buffer and is reported.
    // The log was cleared first, so the exact comparison shows both.
    Number("steam_upload_score_buffer", {Str("b"), Real(4), Real(-1)});
    Number("steam_upload_score_buffer", {Str("b"), Real(5), Real(77)});
    EXPECT_EQ(m_log->Text(), "buffer index 77 does not exist - no data will be uploaded\n");
}

TEST_F(SteamServices, DownloadsDeliverEscapedJsonOfAtMostAHundredEntries)
{
    Begin({"board_entries 150 many", "board empty", "friend 7 a\"b\\c\\nd",
           "board_entry 7 55 1 1,-1 named", "board_entry 8 44 2 - named"});
    const double many = Number("steam_download_scores_around_user", {Str("many"), Real(-5), Real(5)});
    const double empty = Number("steam_download_scores", {Str("empty"), Real(1), Real(10)});
    const double named = Number("steam_download_friends_scores", {Str("named")});
    const double missing = Number("steam_download_scores", {Str("nowhere"), Real(1), Real(10)});
    Step();
    Step();
    const auto downloads = Of("leaderboard_download");
    ASSERT_EQ(downloads.size(), 4u) << m_log->Text();
    // The events are looked up by id, so the test does not depend on the order in which the four
    // boards answer.
    std::map<std::string, EventMap> byId;
    for (const EventMap& e : downloads) byId[e.at("id")] = e;
    // The board offers 150 entries, and the list stops at 100.
    EXPECT_EQ(byId[Num(many)].at("num_entries"), "100");
    EXPECT_EQ(byId[Num(many)].at("lb_name"), "many");
    // A board without entries still gives a complete JSON object with an empty array.
    EXPECT_EQ(byId[Num(empty)].at("entries"), "{\n\"entries\": [\n]}");
    EXPECT_EQ(byId[Num(empty)].at("num_entries"), "0");
    // The details 1 and -1 are the bytes 01 00 00 00 FF FF FF FF, which are AQAAAP////8= in
    // base64. The entry without details has no data field at all.
    EXPECT_EQ(byId[Num(named)].at("entries"),
              "{\n\"entries\": [\n"
              "{ \"name\":\"a\\\"b\\\\c\\u000ad\" , \"score\":55 , \"rank\":1, \"data\":\"AQAAAP////8=\" },\n"
              "{ \"name\":\"user8\" , \"score\":44 , \"rank\":2 }\n]}");
    // A board that does not exist still gives an event, with status -1 and no entries, so the game
    // is not left waiting.
    EXPECT_EQ(byId[Num(missing)].at("status"), "-1");
    EXPECT_EQ(byId[Num(missing)].at("num_entries"), "0");
    EXPECT_NE(m_log->Text().find("Failed to find leaderboard \"nowhere\"\n"), std::string::npos);
}

// The game's end frees the contexts of downloads still waiting for their
// board; the answers that come later find nothing to fill.
TEST_F(SteamServices, ADownloadWaitingForItsBoardOutlivesItsContext)
{
    Begin({"board late"});
    // One board will be found and the other will not, so a successful and a failed search both
    // come back after their contexts are gone.
    EXPECT_GE(Number("steam_download_scores", {Str("late"), Real(1), Real(5)}), 0);
    EXPECT_GE(Number("steam_download_scores", {Str("gone"), Real(1), Real(5)}), 0);
    DropAsyncRequests();
    Step();
    Step();
    EXPECT_NE(m_log->Text().find("ERROR: failed to identify context for leaderboard download result\n"), std::string::npos)
        << m_log->Text();
    EXPECT_TRUE(Of("leaderboard_download").empty());
}

TEST_F(SteamServices, ARemovedBoardLeavesTheOthersFindable)
{
    Begin({"board one", "board three"});
    Number("steam_upload_score", {Str("one"), Real(1)});
    Number("steam_upload_score", {Str("two"), Real(1)});
    Number("steam_upload_score", {Str("three"), Real(1)});
    Step();
    Step();
    EXPECT_EQ(Of("leaderboard_upload").size(), 2u);
    // The journal keeps growing, so its length is noted here and only what the next two uploads
    // add is examined.
    const std::string before = Journal();
    Number("steam_upload_score", {Str("three"), Real(2)});
    Number("steam_upload_score", {Str("one"), Real(2)});
    const std::string after = Journal().substr(before.size());
    // No new search means that both remaining boards are still known, whichever side of the
    // removed one they were on.
    EXPECT_EQ(after.find("FindLeaderboard"), std::string::npos) << after;
    EXPECT_NE(after.find("UploadLeaderboardScore(three, 1, 2"), std::string::npos) << after;
}

TEST_F(SteamServices, BoardNamesAreBoundedAndFindsRetryAfterIoErrors)
{
    // The first two searches fail with an IO error and the third succeeds.
    Begin({"find_io_failures 2"});
    const std::string longName(300, 'n');
    EXPECT_EQ(Number("steam_create_leaderboard", {Str(longName.c_str()), Real(1), Real(1)}), 1);
    // This name is cut to the same 127 characters, so the upload waits for the board the line
    // above asked for.
    Number("steam_upload_score", {Str(longName.c_str()), Real(3)});
    // Two failed searches, the successful one and the upload's own answer come one after another,
    // which the four steps leave room for.
    for (int i = 0; i < 4; ++i) Step();
    const std::string cut(127, 'n');
    EXPECT_NE(Journal().find("FindOrCreateLeaderboard(" + cut + ", 1, 1)"), std::string::npos);
    // One more n after the cut name would show that a longer name had got through.
    EXPECT_EQ(Journal().find(cut + "n"), std::string::npos);
    runtest::ExpectInOrder(m_log->Text(), {"IO Error finding leaderboard \"" + cut + "\" - retrying\n",
                                           "IO Error finding leaderboard", "found leaderboard: " + cut + "\n"});
    EXPECT_EQ(Of("leaderboard_upload").size(), 1u);
    ASSERT_TRUE(Command("logged_on 0"));
    // Logged off, an upload and a download answer -1, but creating a board answers 0.
    EXPECT_EQ(Number("steam_upload_score", {Str("x"), Real(3)}), -1);
    EXPECT_EQ(Number("steam_download_scores", {Str("x"), Real(1), Real(2)}), -1);
    EXPECT_EQ(Number("steam_create_leaderboard", {Str("x"), Real(1), Real(1)}), 0);
}

TEST_F(SteamServices, ACallWithoutAHandleReturnsItsIdButNeverAnEvent)
{
    // The library hands back a zero call handle, so there is no pending call to which an answer
    // could be tied.
    Begin({"handle_zero 1"});
    EXPECT_GE(Number("steam_ugc_subscribe_item", {Real(11)}), 0);
    Step();
    Step();
    EXPECT_TRUE(Of("ugc_subscribe_item").empty());
}

// ---------------------------------------------------------------- cloud files

TEST_F(SteamServices, CloudFilesWriteSyncAndReadUpToAZeroByte)
{
    Begin({"cloud_file zero=ab\\0cd", "cloud_file empty="});
    EXPECT_EQ(Number("steam_file_write", {Str("save.txt"), Str("hello"), Real(5)}), 1);
    // The old file is forgotten before the new one is written, and the sync platforms are set
    // after the write.
    runtest::ExpectInOrder(Journal(), {"FileForget(save.txt)\n", "FileWrite(save.txt, 5)\n", "SetSyncPlatforms(save.txt, -1)\n"});
    EXPECT_EQ(Text("steam_file_read", {Str("save.txt")}), "hello");
    EXPECT_EQ(Text("steam_file_read", {Str("zero")}), "ab");
    EXPECT_EQ(Number("steam_file_size", {Str("zero")}), 5);
    m_log->Clear();
    EXPECT_EQ(Text("steam_file_read", {Str("empty")}), "");
    // An empty file and a missing one both read as "". Only the log tells them apart, so it must
    // stay empty here.
    EXPECT_EQ(m_log->Text(), "");
    EXPECT_EQ(Text("steam_file_read", {Str("missing")}), "");
    EXPECT_EQ(m_log->Text(), "File read failed: file does not exist\n");
    // A size beyond the text writes the text alone.
    EXPECT_EQ(Number("steam_file_write", {Str("short"), Str("abc"), Real(4096)}), 1);
    EXPECT_NE(Journal().find("FileWrite(short, 3)"), std::string::npos);
    ASSERT_TRUE(Command("cloud_write_ok 0"));
    // Earlier writes have already logged SetSyncPlatforms, so the search starts from this
    // position. A failed write must not go on to set the platforms.
    const size_t before = Journal().size();
    EXPECT_EQ(Number("steam_file_write", {Str("nope"), Str("x"), Real(1)}), 0);
    EXPECT_EQ(Journal().find("SetSyncPlatforms", before), std::string::npos);
    EXPECT_EQ(Number("steam_get_quota_total", {}), 1000000);
    EXPECT_EQ(Number("steam_get_quota_free", {}), 600000);
    EXPECT_EQ(Number("steam_file_exists", {Str("zero")}), 1);
    EXPECT_EQ(Number("steam_file_delete", {Str("zero")}), 1);
    EXPECT_EQ(Number("steam_file_persisted", {Str("zero")}), 0);
}

TEST_F(SteamServices, LocalFilesAndSharing)
{
    Begin();
    // The same name exists in both places with different text, so reading the cloud file back
    // shows which one was taken.
    m_scratch.Put("home/u/.config/Game/both.dat", "from save");
    m_scratch.Put("assets/both.dat", "from bundle");
    EXPECT_EQ(Number("steam_file_write_file", {Str("cloud.dat"), Str("both.dat")}), 1);
    EXPECT_EQ(Text("steam_file_read", {Str("cloud.dat")}), "from save");
    // A path that leads out of the game's folders is answered like a file that does not exist.
    EXPECT_EQ(Number("steam_file_write_file", {Str("c"), Str("../../escape.dat")}), 0);
    EXPECT_NE(m_log->Text().find("Failed to find local file ../../escape.dat\n"), std::string::npos);
    EXPECT_EQ(Number("steam_file_share", {Str("unwritten")}), 0);
    EXPECT_NE(m_log->Text().find("File share failed: \"unwritten\" does not exist, must write first\n"), std::string::npos);
    // The check for the file comes before the library call, so nothing was sent for the unwritten
    // name.
    EXPECT_EQ(Journal().find("FileShare"), std::string::npos);
    EXPECT_EQ(Number("steam_file_share", {Str("cloud.dat")}), 1);
    Step();
    runtest::ExpectInOrder(m_log->Text(), {"Uploading cloud.dat to cloud...\n", "File share success\n"});
}

// ---------------------------------------------------------------- workshop

TEST_F(SteamServices, SubscribedItemsAreGrantedAsWholeFolders)
{
    m_scratch.Put("workshop/content/1/map.dat", "m");
    const std::string root = m_scratch.At("workshop");
    // The fields are id, state, size and path. In the state, 4 means installed and 2 legacy, so
    // item 2 with 6 is both, as its update info shows further down.
    const std::string itemA = "item 1 4 10 " + root + "/content/1";
    const std::string itemB = "item 2 6 10 " + root + "/content/1/legacy.bin";  // legacy: its folder
    // Granting the root folder would open the whole file system, so this item must be refused.
    const std::string itemC = "item 3 4 10 /";
    // The items are described before Begin because start-up lists the subscriptions and grants
    // their folders.
    for (const std::string& c : {itemA, itemB, itemC}) ASSERT_TRUE(Command(c));
    Begin({"subscribed 1", "subscribed 2", "subscribed 3"});
    const std::string log = m_log->Text();
    EXPECT_NE(log.find("Found 3 subscribed items\n"), std::string::npos);
    EXPECT_NE(log.find("Adding Workshop Item to whitelist: " + root + "/content/1\n"), std::string::npos) << log;
    // Items 1 and 2 lead to the same folder, which is added once.
    EXPECT_EQ(log.find("Adding Workshop Item"), log.rfind("Adding Workshop Item")) << log;
    EXPECT_NE(log.find("Error: workshop folder not granted: /\n"), std::string::npos);
    EXPECT_TRUE(SandboxAllowList_Match((root + "/content/1/map.dat").c_str()));
    // Whole components: a sibling whose name starts the same is not covered.
    EXPECT_FALSE(SandboxAllowList_Match((root + "/content/10/map.dat").c_str()));
    EXPECT_FALSE(SandboxAllowList_Match("/etc/passwd"));

    const int32_t list = DsListCreate();
    // The 99 is a marker. With the invalid list index -1 it stays, and a valid call clears the
    // list before filling it, which gives 3 entries and not 4.
    DsListAddInt(list, 99);
    EXPECT_EQ(Number("steam_ugc_get_subscribed_items", {Real(-1)}), 0);
    EXPECT_EQ(DsListSize(list), 1);
    EXPECT_EQ(Number("steam_ugc_get_subscribed_items", {Real(list)}), 3);
    EXPECT_EQ(DsListSize(list), 3);
    EXPECT_EQ(Number("steam_ugc_num_subscribed_items", {}), 3);

    const int32_t map = DsMapCreate();
    EXPECT_EQ(Number("steam_ugc_get_item_install_info", {Real(1), Real(map)}), 1);
    EventMap info = steamtest::ReadMap(map);
    EXPECT_EQ(info["folder"], root + "/content/1");
    EXPECT_EQ(info["legacy_item"], "0");
    // The map still holds the info of item 1. A failed lookup has to empty it, or the game would
    // read the wrong item's data.
    EXPECT_EQ(Number("steam_ugc_get_item_install_info", {Real(55), Real(map)}), 0);
    EXPECT_TRUE(steamtest::ReadMap(map).empty());
    EXPECT_EQ(Number("steam_ugc_get_item_update_info", {Real(2), Real(map)}), 1);
    info = steamtest::ReadMap(map);
    EXPECT_EQ(info["is_legacy"], "1");
    EXPECT_EQ(info["is_installed"], "1");
    EXPECT_EQ(info["bytes_total"], "10");
    // Status 6 has no name in the status table and gives "unknown". The other numbers are the
    // bytes processed and the total.
    ASSERT_TRUE(Command("update_progress 6 3 9"));
    // The call succeeds without a valid map as well and just has nothing to fill.
    EXPECT_EQ(Number("steam_ugc_get_item_update_progress", {Real(1), Real(-1)}), 1);
    EXPECT_EQ(Number("steam_ugc_get_item_update_progress", {Real(1), Real(map)}), 1);
    info = steamtest::ReadMap(map);
    EXPECT_EQ(info["status_string"], "unknown");
    EXPECT_EQ(info["bytes_processed"], "3");
    DsMapDestroy(map);
    DsListDestroy(list);
}

TEST_F(SteamServices, ItemCallbacksOfThisGameBecomeEvents)
{
    m_scratch.Put("ws/5/a.txt", "a");
    ASSERT_TRUE(Command("item 5 4 1 " + m_scratch.At("ws/5")));
    // The callbacks are posted before the start and delivered by the step. The middle one carries
    // game id 481 and must be dropped.
    Begin({"post item_subscribed 480 5", "post item_unsubscribed 481 6", "post item_installed 480 5"});
    Step();
    EXPECT_EQ(Of("ugc_item_subscribed").size(), 1u);
    EXPECT_TRUE(Of("ugc_item_unsubscribed").empty());
    ASSERT_EQ(Of("ugc_item_installed").size(), 1u);
    EXPECT_EQ(Of("ugc_item_installed")[0].at("published_file_id"), "i64:5");
    // Item 5 was not subscribed at start-up, so this grant can come only from the installed
    // callback.
    EXPECT_TRUE(SandboxAllowList_Match(m_scratch.At("ws/5/a.txt").c_str()));
}

TEST_F(SteamServices, DownloadsLandInTheSaveAreaOnly)
{
    Begin();
    const double id = Number("steam_ugc_download", {Real(77), Str("Level.dat")});
    EXPECT_GE(id, 0);
    // Each refused request uses a handle of its own, so the journal can be searched for 78 and 79
    // separately from the accepted 77.
    for (const char* bad : {"../../outside.dat", "/tmp/outside.dat"}) {
        EXPECT_EQ(Number("steam_ugc_download", {Real(78), Str(bad)}), -1) << bad;
        EXPECT_NE(m_log->Text().find(std::string("Error: steam_ugc_download destination refused: ") + bad), std::string::npos);
    }
    // A granted folder outside the save area is for reading, not for downloads.
    m_scratch.Put("granted/x", "");
    // Being on the allow list is not enough: a download target must lie in the save area.
    SandboxAllowList_Add(m_scratch.At("granted").c_str(), true);
    EXPECT_EQ(Number("steam_ugc_download", {Real(79), Str(m_scratch.At("granted/y.dat").c_str())}), -1);
    EXPECT_EQ(Journal().find("UGCDownloadToLocation(78"), std::string::npos);
    EXPECT_EQ(Journal().find("UGCDownloadToLocation(79"), std::string::npos);
    Step();
    const auto downloads = Of("ugc_download");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].at("id"), Num(id));
    EXPECT_EQ(downloads[0].at("dest_filename"), "Level.dat");
    EXPECT_EQ(downloads[0].at("original_filename"), "original77.dat");
    EXPECT_EQ(downloads[0].at("ugc_handle"), "i64:77");
    std::string landed;
    // The file lands under a lower-case name, while the event gives the destination as the script
    // wrote it.
    EXPECT_TRUE(SlurpFile(SavePrefix() + "level.dat", landed)) << Journal();
    EXPECT_EQ(landed, "workshop content");
}

TEST_F(SteamServices, ItemUpdatesQueriesAndDetails)
{
    // The content folder lies in the save area and the preview in the bundle, so the two setters
    // cover both places.
    m_scratch.Put("home/u/.config/Game/content/a.txt", "a");
    m_scratch.Put("assets/preview.png", "p");
    Begin({"item 12 4 1 /x", "query_results 2"});
    const double created = Number("steam_ugc_create_item", {Real(480), Real(0)});
    RValue update = Call("steam_ugc_start_item_update", {Real(480), Real(12)});
    ASSERT_EQ(update.Kind(), VALUE_INT64);
    EXPECT_EQ(Number("steam_ugc_set_item_title", {update, Str("My map")}), 1);
    EXPECT_EQ(Number("steam_ugc_set_item_content", {update, Str("content")}), 1);
    EXPECT_NE(Journal().find("SetItemContent(" + SavePrefix() + "content)"), std::string::npos) << Journal();
    EXPECT_EQ(Number("steam_ugc_set_item_content", {update, Str("../..")}), 0);
    EXPECT_NE(m_log->Text().find("ERROR:failed to find content directory ../..\n"), std::string::npos);
    EXPECT_EQ(Number("steam_ugc_set_item_preview", {update, Str("preview.png")}), 1);
    EXPECT_EQ(Number("steam_ugc_set_item_preview", {update, Str("none.png")}), 0);
    EXPECT_EQ(Number("steam_ugc_set_item_tags", {update, Real(3)}), 0);
    const double submitted = Number("steam_ugc_submit_item_update", {update, Str("first")});
    const double details = Number("steam_ugc_request_item_details", {Real(12), Real(60)});
    const double unknown = Number("steam_ugc_request_item_details", {Real(404), Real(60)});
    RValue query = Call("steam_ugc_create_query_user", {Real(0), Real(0), Real(0), Real(1)});
    EXPECT_EQ(Number("steam_ugc_query_add_required_tag", {query, Str("maps")}), 1);
    const double queried = Number("steam_ugc_send_query", {query});
    // The setting changes between the two queries, both of which are answered in the same step.
    // The first must still report 2 results and the second 0.
    ASSERT_TRUE(Command("query_results 0"));
    RValue none = Call("steam_ugc_create_query_all", {Real(0), Real(0), Real(1)});
    const double queriedNone = Number("steam_ugc_send_query", {none});
    Step();
    EXPECT_NE(Journal().find("CreateQueryUserUGCRequest(22202, 0, 0, 0, 0, 480, 1)"), std::string::npos) << Journal();
    EXPECT_EQ(Of("ugc_create_item").at(0).at("id"), Num(created));
    EXPECT_EQ(Of("ugc_create_item").at(0).at("legal_agreement_required"), "1");
    EXPECT_EQ(Of("ugc_update_item").at(0).at("id"), Num(submitted));
    std::map<std::string, EventMap> itemDetails;
    for (const EventMap& e : Of("ugc_item_details")) itemDetails[e.at("id")] = e;
    EXPECT_EQ(itemDetails[Num(details)].at("title"), "Item 12");
    // 3000000000 does not fit a signed 32-bit number, so the votes must be carried as unsigned.
    EXPECT_EQ(itemDetails[Num(details)].at("votes_up"), "3000000000");
    EXPECT_EQ(itemDetails[Num(unknown)].at("result"), "9");
    // A failed lookup gives the result code but no item fields.
    EXPECT_EQ(itemDetails[Num(unknown)].count("title"), 0u);
    std::map<std::string, EventMap> queries;
    for (const EventMap& e : Of("ugc_query")) queries[e.at("id")] = e;
    EXPECT_EQ(queries[Num(queried)].at("num_results"), "2");
    ASSERT_EQ(queries[Num(queried)].count("results_list"), 1u);
    EXPECT_EQ(queries[Num(queriedNone)].at("num_results"), "0");
    // The list is left out when there are no results, so a script has to look at num_results
    // before it reads it.
    EXPECT_EQ(queries[Num(queriedNone)].count("results_list"), 0u);
    EXPECT_NE(Journal().find("ReleaseQueryUGCRequest"), std::string::npos);
    FreeValue(&update);
    FreeValue(&query);
    FreeValue(&none);
}

} // namespace
