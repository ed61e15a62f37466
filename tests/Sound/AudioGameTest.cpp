// A toolkit-built game played by the real runner (headless): the sound
// built-ins as a script sees them, voice ids, names, asset lookup by name,
// the channel count and the messages of bad requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "OggFiles.h"
#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CallCase;

class AudioGame : public runtest::DisplayTest {};

// A game whose first instance's create event makes each call of cases and
// prints its answer after a marker; two sounds of 480 frames in the default group.
runtest::RunResult PlayCalls(const std::vector<CallCase>& cases)
{
    toolkit::PackageBuilder b;
    b.header.projectName = "AudioGame";
    std::string code;
    for (size_t i = 0; i < cases.size(); ++i) code += runtest::CallAndSay(cases[i], static_cast<int>(i));
    b.AddCode("init", code + "exit.i\n");
    // An instance's create event: the engine is up once the first room starts.
    const int obj = b.AddObject("obj_player");
    b.AddEvent(obj, EventType::Create, 0, "init");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), obj, 0, 0);
    std::vector<uint8_t> optn(144, 0);
    optn[8] = 1;  // audio on
    b.AddRawChunk("OPTN", optn);
    b.AddAudioGroup("audiogroup_default");
    b.AddAudio(toolkit::EncodeWav(std::vector<int16_t>(480, 1000), 1, 48000));
    b.AddSound({"snd_a", "a.wav", 101, 1.0f, 0, 0});
    b.AddSound({"snd_b", "b.wav", 101, 0.5f, 0, 0});
    const std::vector<uint8_t> package = b.Build();
    EXPECT_FALSE(package.empty()) << b.error();
    return runtest::RunPackageHeadless(package);
}

// Each answer follows its marker; a log line of the call may come between.
void ExpectAnswers(const std::vector<CallCase>& cases, const std::string& out)
{
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const size_t marker = out.find("<<" + std::to_string(i) + ">>\n", at);
        ASSERT_NE(marker, std::string::npos) << "case " << i << "\n" << out;
        const size_t next = out.find("<<" + std::to_string(i + 1) + ">>\n", marker);
        const std::string answer = out.substr(marker, next == std::string::npos ? std::string::npos : next - marker);
        EXPECT_NE(answer.find("\n" + cases[i].expected + "\n"), std::string::npos)
            << "case " << i << " (" << cases[i].function << "): " << answer;
        at = marker;
    }
}

TEST_F(AudioGame, ScriptsPlayAndQuerySoundsThroughTheBuiltins)
{
    const std::vector<CallCase> cases = {
        {"audio_system", {}, "1"},
        {"audio_play_sound", {"d:0", "d:1", "d:0"}, "400001"},
        {"audio_play_sound", {"d:1", "d:1", "d:1"}, "400002"},
        {"audio_get_name", {"d:400001"}, "snd_a"},
        {"audio_is_playing", {"d:400002"}, "1"},
        {"audio_exists", {"d:250000"}, "1"},
        {"audio_exists", {"d:2"}, "0"},
        {"asset_get_index", {"s:snd_b"}, "1"},
        {"asset_get_type", {"s:snd_b"}, "2"},
        {"audio_group_is_loaded", {"d:0"}, "1"},
        {"audio_group_load", {"d:0"}, "0"},
        {"audio_sound_length", {"d:0"}, "0.01"},
        {"audio_channel_num", {"d:5"}, "undefined"},
        {"audio_play_sound", {"d:0", "d:1", "d:0"}, "400003"},
        {"audio_create_stream", {"s:missing.ogg"}, "-1"},
        {"audio_emitter_create", {}, "0"},
        {"audio_play_sound_on", {"d:0", "d:0", "d:0", "d:1"}, "400004"},
        {"MCI_command", {"s:play"}, ""},
        {"audio_system_is_available", {}, "1"},
    };
    const runtest::RunResult r = PlayCalls(cases);
    ExpectAnswers(cases, r.out);
    for (const char* line : {"Audio setting channel count to 8\n", "audio_create_stream : could not file file 'missing.ogg'\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

// Arguments no game means: each call answers or is refused, and the game
// plays on to the end of the table.
TEST_F(AudioGame, OutlandishArgumentsAreHeldOrRefused)
{
    const std::vector<CallCase> cases = {
        {"audio_channel_num", {"d:2147483647"}, "undefined"},
        {"audio_channel_num", {"d:1e9"}, "undefined"},
        {"audio_play_sound", {"d:0", "d:1", "d:0"}, "400001"},
        {"audio_is_playing", {"d:400001"}, "1"},
        {"audio_system", {}, "1"},
    };
    const runtest::RunResult r = PlayCalls(cases);
    ExpectAnswers(cases, r.out);
    EXPECT_NE(r.out.find("audio_channel_num: 2147483647 channels asked for, 4096 at most\n"), std::string::npos) << r.out;
}

// A new channel count makes every voice anew: a play queue's voice goes with
// the others, and the next sound queued starts a voice of its own.
TEST_F(AudioGame, AQueueOutlivesAChangeOfTheChannelCount)
{
    const std::vector<CallCase> cases = {
        {"buffer_create", {"d:64", "d:0", "d:1"}, "0"},
        {"buffer_poke", {"d:0", "d:63", "d:1", "d:128"}, "undefined"},
        {"audio_create_play_queue", {"d:1", "d:22050", "d:0"}, "200000"},
        {"audio_queue_sound", {"d:200000", "d:0", "d:0", "d:64"}, "400001"},
        {"audio_channel_num", {"d:8"}, "undefined"},
        {"audio_queue_sound", {"d:200000", "d:0", "d:0", "d:64"}, "400002"},
        {"audio_is_playing", {"d:200000"}, "0"},
        {"audio_system", {}, "1"},
    };
    const runtest::RunResult r = PlayCalls(cases);
    ExpectAnswers(cases, r.out);
}

// A queue whose buffers were all freed leaves its voice to the next sound
// played: freeing the queue then leaves that sound playing, and the queue's
// next buffer takes a voice of its own.
TEST_F(AudioGame, AQueuesVoiceTakenByAnotherSoundIsNoLongerTheQueues)
{
    const std::vector<CallCase> cases = {
        {"buffer_create", {"d:64", "d:0", "d:1"}, "0"},
        {"buffer_poke", {"d:0", "d:63", "d:1", "d:128"}, "undefined"},
        {"audio_create_play_queue", {"d:1", "d:22050", "d:0"}, "200000"},
        {"audio_queue_sound", {"d:200000", "d:0", "d:0", "d:64"}, "400001"},
        {"audio_free_buffer_sound", {"d:100000"}, "1"},
        {"audio_play_sound", {"d:0", "d:1", "d:1"}, "400002"},
        {"audio_free_play_queue", {"d:200000"}, "1"},
        {"audio_is_playing", {"d:400002"}, "1"},
        // The same with a buffer queued after the voice was taken.
        {"audio_create_play_queue", {"d:1", "d:22050", "d:0"}, "200000"},
        {"audio_queue_sound", {"d:200000", "d:0", "d:0", "d:64"}, "400003"},
        {"audio_free_buffer_sound", {"d:100000"}, "1"},
        {"audio_play_sound", {"d:1", "d:1", "d:1"}, "400004"},
        {"audio_queue_sound", {"d:200000", "d:0", "d:0", "d:64"}, "400005"},
        {"audio_free_play_queue", {"d:200000"}, "1"},
        {"audio_is_playing", {"d:400004"}, "1"},
        {"audio_system", {}, "1"},
    };
    const runtest::RunResult r = PlayCalls(cases);
    ExpectAnswers(cases, r.out);
}

// A stream destroyed while a sync group holds it as a stem: the group goes
// on reading the sound (its thread mixing it, a replay opening it, the track
// position reading its rate), so the sound lives until the group is gone.
TEST_F(AudioGame, AStreamDestroyedInASyncGroupLivesUntilTheGroupGoes)
{
    using namespace runtest;
    Install install;
    install.WriteAsset("tone.ogg", soundtest::ToneOgg(2, 44100, 44100, 440.0f, 0.3f));
    toolkit::PackageBuilder b;
    std::vector<uint8_t> optn(144, 0);
    optn[8] = 1;  // audio on
    b.AddRawChunk("OPTN", optn);
    b.AddAudioGroup("audiogroup_default");
    b.AddCode("c_create", Set("n", Int(0)) + Set("s", Call("audio_create_stream", {Str("tone.ogg")})) +
                              Set("g", Call("audio_create_sync_group", {Int(1)})) +
                              Do(Call("audio_play_in_sync_group", {Var("g"), Var("s")})) +
                              Do(Call("audio_start_sync_group", {Var("g")})) +
                              Print(Call("audio_destroy_stream", {Var("s")})));
    // Some steps later, with the destroyed stream's tick long past: the
    // position, a replay, then the group destroyed and a new stream made.
    const std::string later = Say("position") + Print(Call("audio_sync_group_get_track_pos", {Var("g")})) +
                              Do(Call("audio_stop_sync_group", {Var("g")})) +
                              Do(Call("audio_start_sync_group", {Var("g")})) +
                              Say("playing") + Print(Call("audio_sync_group_is_playing", {Var("g")}));
    const std::string last = Do(Call("audio_destroy_sync_group", {Var("g")})) +
                             Print(Call("audio_create_stream", {Str("tone.ogg")})) + Say("finished");
    b.AddCode("c_step", "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n"
                        "push.v global.$n$\npush.i.e 10\nset.i.v eq\nbf not_later\n" +
                            later + "not_later:\npush.v global.$n$\npush.i.e 20\nset.i.v eq\nbf not_last\n" + last +
                            "not_last:\n");
    RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}, {EventType::Step, 0, "c_step"}};
    play.until = "finished\n";
    const RunResult r = PlayRoom(install, b, play);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR: AddressSanitizer"), std::string::npos) << r.out;
    ExpectInOrder(r.out, {"position\n", "playing\n1\n", "finished\n"});
}

// The builder with audio on and one looping tone in the default group.
toolkit::PackageBuilder GameWithTone()
{
    toolkit::PackageBuilder b;
    std::vector<uint8_t> optn(144, 0);
    optn[8] = 1;  // audio on
    b.AddRawChunk("OPTN", optn);
    b.AddAudioGroup("audiogroup_default");
    b.AddAudio(toolkit::EncodeWav(std::vector<int16_t>(480, 1000), 1, 48000));
    b.AddSound({"snd_a", "a.wav", 101, 1.0f, 0, 0});
    return b;
}

// A restart asked for in an event ends the game first: what the ended game
// played stops at once, and only what the new game plays is heard.
TEST_F(AudioGame, ARestartStopsTheVoicesOfTheEndedGame)
{
    using namespace runtest;
    Install install;
    toolkit::PackageBuilder b = GameWithTone();
    b.AddCode("c_gamestart", Set("v", Call("audio_play_sound", {Int(0), Int(1), Int(1)})) + SayVar("global.$v$"));
    b.AddCode("c_step", "push.v global.$v$\npush.i 400001\nset.i.v eq\nbf restarted\n" + Do(Call("game_restart", {})) +
                            "b done\nrestarted:\n" + Say("after restart") +
                            Print(Call("audio_is_playing", {Int(400001)})) + Print(Call("audio_is_playing", {Var("v")})) +
                            Say("finished") + "done:\n");
    RoomPlay play;
    play.events = {{EventType::Other, kOtherGameStart, "c_gamestart"}, {EventType::Step, kStepNormal, "c_step"}};
    play.until = "finished\n";
    const RunResult r = PlayRoom(install, b, play);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"400001\n", "400002\n", "after restart\n0\n1\n"});
}

// A streamed voice told to stop (its stream destroyed) and then to seek in
// the same step stops: the seek does not turn the stop into a replay that
// plays the destroyed stream on and keeps it from being freed.
TEST_F(AudioGame, AStreamDestroyedAndThenSeekedStopsAndIsFreed)
{
    using namespace runtest;
    Install install;
    install.WriteAsset("tone.ogg", soundtest::ToneOgg(1, 44100, 44100, 440.0f, 0.3f));
    toolkit::PackageBuilder b = GameWithTone();
    b.AddCode("c_create", Set("n", Int(0)) + Set("s", Call("audio_create_stream", {Str("tone.ogg")})) +
                              Set("v", Call("audio_play_sound", {Var("s"), Int(1), Int(1)})) + SayVar("global.$v$"));
    // Once it plays: destroyed, then seeked. Two seconds on (many worker
    // cycles and ticks) the stream's slot is free for the next stream.
    const std::string destroy = Print(Call("audio_destroy_stream", {Var("s")})) +
                                Do(Call("audio_sound_set_track_position", {Var("v"), Real("0.5")}));
    const std::string later = Say("next stream") + Print(Call("audio_create_stream", {Str("tone.ogg")})) +
                              Say("finished");
    b.AddCode("c_step", "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n"
                        "push.v global.$n$\npush.i.e 10\nset.i.v eq\nbf not_destroy\n" +
                            destroy + "not_destroy:\npush.v global.$n$\npush.i.e 70\nset.i.v eq\nbf not_later\n" +
                            later + "not_later:\n");
    RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}, {EventType::Step, kStepNormal, "c_step"}};
    play.until = "finished\n";
    const RunResult r = PlayRoom(install, b, play);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"400001\n", "1\n", "next stream\n", "\n300000\nfinished\n"});
}

} // namespace
