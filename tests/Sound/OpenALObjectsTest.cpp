// The OpenAL objects: buffers, sources, queues, the source state machine and
// the one last-error word, through the al calls the engine uses.
#include <cfloat>
#include <cmath>
#include <thread>

#include "Platform/MemoryManager.h"

#include "SoundFixture.h"

namespace {
using soundtest::ALTest;

// Drives the al entry points on the fixture's fresh context and checks what they leave behind: the
// error word, the values read back, and a source's state and queue counts. In all but the last
// test playback moves only when a test calls Mix(), which renders a block and then advances the
// sources, so offsets and processed counts can be checked exactly. The last test lets a second
// null device mix on its own thread instead. alGetError() reads and clears one shared word, so a
// check judges the last failure since the previous read, and moving a check or a call can change
// its meaning.
class ALObjects : public ALTest {};

TEST_F(ALObjects, BufferDataChecksSizeFormatAndWholeFrames)
{
    ALuint b = 0;
    alGenBuffers(1, &b);
    int16_t data[8] = {};
    struct Case {
        ALenum format;
        ALsizei size;
        ALenum error;
    };
    // The accepted row has to stay last: the refused rows expect a size of 0, which holds only
    // while nothing has been stored in the buffer. A 16-bit stereo frame takes 4 bytes, so 6 bytes
    // is a frame and a half, while 8 bytes is two frames.
    const Case cases[] = {
        {AL_FORMAT_STEREO16, 6, AL_INVALID_VALUE},  // not whole frames
        {AL_FORMAT_STEREO16, 0, AL_INVALID_VALUE},
        {AL_FORMAT_STEREO16, -4, AL_INVALID_VALUE},
        {0x1234, 8, AL_INVALID_ENUM},
        {AL_FORMAT_STEREO16, 8, AL_NO_ERROR},
    };
    for (const Case& c : cases) {
        alBufferData(b, c.format, data, c.size, 44100);
        EXPECT_EQ(alGetError(), c.error) << c.size;
        ALint size = -1;
        alGetBufferi(b, AL_SIZE, &size);
        // A refused call leaves the buffer as it was.
        EXPECT_EQ(size, c.error == AL_NO_ERROR ? 8 : 0);
    }
    const ALbuffer* record = AL_FindBuffer(context, b);
    ASSERT_NE(record, nullptr);
    // loopEnd counts frames, not bytes: 8 bytes / 4 bytes per frame = 2, the end of the data.
    EXPECT_EQ(record->loopEnd, 2);
    EXPECT_EQ(record->data, reinterpret_cast<const uint8_t*>(data)) << "the data is not copied";

    const std::pair<ALenum, ALint> reads[] = {{AL_FREQUENCY, 44100}, {AL_BITS, 16}, {AL_CHANNELS, 2}, {AL_SIZE, 8}};
    for (auto [param, want] : reads) {
        ALint v = -1;
        alGetBufferi(b, param, &v);
        EXPECT_EQ(v, want) << param;
    }
    ALint v = 0;
    alGetBufferi(b, 0x9999, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alGetBufferi(b + 100, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetBufferi(0, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetBufferi(b, AL_SIZE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_FALSE(alIsBuffer(0));
    EXPECT_TRUE(alIsBuffer(b));

    // Each shape is channels, then bytes per sample, so a frame is their product: 2 * 4 = 8 bytes
    // for stereo float. The last row is a format neither helper knows, and both answer 0 for it.
    const std::pair<ALenum, std::pair<int, int>> formats[] = {
        {AL_FORMAT_MONO8, {1, 1}}, {AL_FORMAT_MONO16, {1, 2}}, {AL_FORMAT_STEREO8, {2, 1}},
        {AL_FORMAT_STEREO16, {2, 2}}, {AL_FORMAT_MONO_FLOAT32, {1, 4}}, {AL_FORMAT_STEREO_FLOAT32, {2, 4}},
        {AL_FORMAT_MONO_DOUBLE_EXT, {1, 8}}, {AL_FORMAT_STEREO_DOUBLE_EXT, {2, 8}}, {0x1104, {0, 0}}};
    for (auto [format, shape] : formats) {
        EXPECT_EQ(ChannelsFromFormat(format), shape.first) << format;
        EXPECT_EQ(BytesFromFormat(format), shape.second) << format;
    }
}

TEST_F(ALObjects, TheErrorWordHoldsTheLastFailureUntilRead)
{
    const ALuint s = Source();
    alSourcef(s, AL_PITCH, -1.0f);       // AL_INVALID_VALUE
    alSourcef(s, 0x7777, 1.0f);          // AL_INVALID_ENUM
    alSourcef(s, AL_GAIN, 0.5f);         // a success leaves it alone
    // The later failure has replaced the pitch error, and this read also clears the word, which is
    // why the next one finds no error.
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ALObjects, SourcePropertiesAreCheckedAndReadBack)
{
    const ALuint s = Source();
    struct Case {
        ALenum param;
        float value;
        ALenum error;
        float readBack;  // through alGetSourcef; NAN: not read
    };
    // The rows run in order on one source, so a refused row reads back whatever was there before
    // it. Pitch 0.0005 is accepted but raised to 0.001, and the two refused pitches after it still
    // read 0.001. A refused cone angle of 361 leaves the initial 360.
    const Case cases[] = {
        {AL_PITCH, 0.0005f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 0.001f},
        {AL_PITCH, NAN, AL_INVALID_VALUE, 0.001f},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_CONE_OUTER_ANGLE, 90.0f, AL_NO_ERROR, 90.0f},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
        {AL_MAX_GAIN, 0.5f, AL_NO_ERROR, 0.5f},
        {AL_CONE_OUTER_GAIN, -0.1f, AL_INVALID_VALUE, 0.0f},
        {AL_REFERENCE_DISTANCE, 2.0f, AL_NO_ERROR, 2.0f},
        {AL_ROLLOFF_FACTOR, -2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_MAX_DISTANCE, 100.0f, AL_NO_ERROR, 100.0f},
        {AL_DOPPLER_FACTOR, 2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_SAMPLE_OFFSET, -1.0f, AL_INVALID_VALUE, NAN},
        {AL_SOURCE_STATE, 1.0f, AL_INVALID_ENUM, NAN},
    };
    for (const Case& c : cases) {
        alSourcef(s, c.param, c.value);
        EXPECT_EQ(alGetError(), c.error) << std::hex << c.param << " " << c.value;
        // NAN compares unequal to everything, itself included, so the marker has to be tested with
        // isnan.
        if (std::isnan(c.readBack)) continue;
        float v = -99.0f;
        alGetSourcef(s, c.param, &v);
        EXPECT_EQ(v, c.readBack) << std::hex << c.param;
    }
    // Integer reads truncate; the largest float distance saturates.
    alSourcef(s, AL_REFERENCE_DISTANCE, 2.75f);
    EXPECT_EQ(Geti(s, AL_REFERENCE_DISTANCE), 2);
    alSourcef(s, AL_MAX_DISTANCE, FLT_MAX);
    // FLT_MAX is far beyond the int range, and a plain cast of such a value is undefined in C++,
    // so the getter has to limit it first.
    EXPECT_EQ(Geti(s, AL_MAX_DISTANCE), INT32_MAX);
    EXPECT_EQ(Geti(s, AL_SOURCE_TYPE), AL_UNDETERMINED);
    EXPECT_EQ(Geti(s, AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);

    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcei(s, AL_LOOPING, 1);
    EXPECT_EQ(Geti(s, AL_LOOPING), 1);
    // The gain reads back as of the last mix.
    alSourcef(s, AL_GAIN, 0.25f);
    float gain = 0;
    alGetSourcef(s, AL_GAIN, &gain);
    // No Mix() has run in this test, so the 0.25 just set does not show yet and the read still
    // gives the initial 1.0.
    EXPECT_EQ(gain, 1.0f);
    // Unknown names: setters ignore them, getters report them.
    alSourcef(s + 50, AL_GAIN, 0.5f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alGetSourcef(s + 50, AL_GAIN, &gain);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetSourcei(s, AL_LOOPING, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

TEST_F(ALObjects, TheStateMachineAndAttachingABuffer)
{
    const ALuint s = Source();
    // 48000 frames last for 60 blocks of 800, so the source cannot play out and stop by itself
    // during this test.
    const ALuint b = Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(48000, 100));
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_INITIAL);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    EXPECT_EQ(Geti(s, AL_BUFFER), 1) << "a flag, not the buffer's name";
    alSourcePlay(s);
    Mix();
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 800);
    alSourcePause(s);
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_PAUSED);
    Mix();  // paused sources stay where they are
    // The attached buffer cannot be changed while the source is paused, nor while it plays, as the
    // later attempt shows. The same call succeeds once the source is stopped.
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcePlay(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 800) << "play resumes a paused source";
    alSourcePlay(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0) << "play restarts a playing one";
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourceStop(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0) << "offsets read 0 unless playing or paused";
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);

    // Names that match nothing are reported, never touched.
    alSourcePlay(9999);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alSourceStop(9999);
    alSourcePause(9999);
    alSourceQueueBuffers(9999, 1, &b);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

TEST_F(ALObjects, DeletedSourcesAreReusedWithTheirSettings)
{
    ALuint names[5];
    alGenSources(5, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[4], 5u);
    alSourcef(3, AL_GAIN, 0.3f);
    alSourcef(5, AL_PITCH, 2.0f);
    // The order of deletion matters below: names are handed out again last deleted first, so 5
    // comes back before 3. The record keeps its settings, and the new owner of 5 finds the pitch
    // of 2.0 set before the deletion. Code that needs defaults must set them itself.
    const ALuint three = 3, five = 5;
    alDeleteSources(1, &three);
    alDeleteSources(1, &five);
    float v = 0;
    alGetSourcef(3, AL_PITCH, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    ALuint again[2];
    alGenSources(2, again);
    EXPECT_EQ(again[0], 5u);
    EXPECT_EQ(again[1], 3u);
    alGetSourcef(5, AL_PITCH, &v);
    EXPECT_EQ(v, 2.0f);
    ALuint fresh = Source();
    // Both freed names are in use again, so a new one follows the highest given out so far.
    EXPECT_EQ(fresh, 6u);
}

TEST_F(ALObjects, QueuesCountProcessedBuffersAndUnqueueOnlyThose)
{
    const ALuint s = Source();
    ALuint b[3];
    for (ALuint& x : b) x = Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(100, 1000));
    alSourceQueueBuffers(s, 3, b);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 3);
    EXPECT_EQ(Geti(s, AL_BUFFER), 1);
    ALuint out[3] = {};
    // Asking for one buffer while none is processed is refused, and the queue keeps all three.
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "nothing is processed yet";
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 3);

    alSourcePlay(s);
    Mix();  // 800 frames: all three 100-frame buffers play out
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 3);
    // The played-out buffers still sit in the queue here, yet none is current, so the flag reads 0
    // until something is queued or attached again.
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
    alSourceUnqueueBuffers(s, 3, out);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(out[0], b[0]);
    EXPECT_EQ(out[2], b[2]);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 0);

    // Stop marks everything processed.
    alSourceQueueBuffers(s, 2, b);
    // The source is already stopped from playing out and has not been started again, but the call
    // still marks both newly queued buffers as processed.
    alSourceStop(s);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 2);
}

// A buffer deleted while it is queued and playing leaves no source pointing
// at freed memory (the sanitizer build reports the read otherwise).
TEST_F(ALObjects, DeletingAQueuedBufferThatPlaysDetachesIt)
{
    const ALuint s = Source();
    ALuint b[3];
    for (ALuint& x : b) x = Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(1000, 1000));
    alSourceQueueBuffers(s, 3, b);
    alSourcePlay(s);
    Mix();
    // 800 of this buffer's 1000 frames have been played, so it is deleted in mid-play. The source
    // must go on with the two that remain instead of stopping.
    alDeleteBuffers(1, &b[0]);  // the current one
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_PLAYING);
    Mix();
    alDeleteBuffers(1, &b[2]);  // a later one
    alDeleteBuffers(1, &b[1]);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 0);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
    // Deleting the last queued buffer leaves nothing to play, which stops the source without a
    // call to alSourceStop.
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    // No result is checked here: the mix is run so that the mixer visits the source after its
    // buffers are gone.
    Mix();
    // Attached outside a queue, then deleted.
    const ALuint single = Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(1000, 1000));
    alSourcei(s, AL_BUFFER, static_cast<ALint>(single));
    alSourcePlay(s);
    alDeleteBuffers(1, &single);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
    Mix();
}

// The same while the device's thread mixes: every deletion waits for the
// block in progress and leaves nothing for the next one to read.
TEST_F(ALObjects, BuffersDeletedWhileTheDeviceThreadMixesAreNeverReadAgain)
{
    ALCdevice_null threaded;
    // The fixture fills the panning table of its own device only, so this one needs its table
    // before its thread starts mixing.
    aluInitPanning(&threaded);
    // Runs on the device's thread and takes the same two steps as the fixture's Mix(): the block
    // is rendered from the current positions, and only then do the sources advance.
    auto render = [](void* user, int16_t* block, int32_t frames) {
        auto* d = static_cast<ALCdevice_struct*>(user);
        aluMixData(d, block, frames, true);
        aluAdvanceSources(d, frames);
    };
    ASSERT_TRUE(threaded.StartPlayback(render, &threaded));
    const ALuint s = Source();
    alSourcei(s, AL_LOOPING, 0);
    std::vector<int16_t> samples(4800, 3000);
    // Runs for at least 200 rounds and until 20 blocks have been mixed, so a slow thread still
    // gets to overlap with the deletions. The break at the end of the body ends the loop if the
    // device makes no progress, and the final count check then fails instead of the test hanging.
    for (int round = 0; round < 200 || threaded.BlocksMixed() < 20; ++round) {
        ALuint b[2];
        alGenBuffers(2, b);
        // Fresh heap blocks each round, freed with their buffers.
        for (ALuint name : b) {
            auto* data = static_cast<int16_t*>(BR_ALLOC(samples.size() * 2));
            memcpy(data, samples.data(), samples.size() * 2);
            alBufferData(name, AL_FORMAT_MONO16, data, static_cast<ALsizei>(samples.size() * 2), 48000);
            // Hands the heap block over to the buffer, so the test must not free it: deleting the
            // name does.
            alBufferOwnsData(name);
        }
        alSourceQueueBuffers(s, 2, b);
        alSourcePlay(s);
        std::this_thread::yield();
        // Even rounds delete the front buffer first and odd rounds the second, so both orders meet
        // the mixing thread. The XOR below picks the one that is left.
        alDeleteBuffers(1, &b[round & 1]);
        std::this_thread::yield();
        alDeleteBuffers(1, &b[(round & 1) ^ 1]);
        ASSERT_EQ(Geti(s, AL_BUFFERS_QUEUED), 0);
        if (round > 100000) break;
    }
    // The callback holds the address of this local device, so the thread has to end before the
    // function returns.
    threaded.StopPlayback();
    EXPECT_GE(threaded.BlocksMixed(), 20);
}

} // namespace
