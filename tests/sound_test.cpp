// The sound layer against SDL's disk audio driver, which writes everything the
// mixer outputs into a raw file, so the test can see what a listener would hear.

#include <SoundEngine.h>

#include <SDL.h>
#include <lame/lame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The test piece: one second that starts with a short 440 Hz burst and is
// silent after it, so every restart of the loop shows as a new burst.
constexpr int TONE_RATE = sound::AUDIO_FREQUENCY;
constexpr double TONE_SECONDS = 1.0;
constexpr double BURST_SECONDS = 0.3;
constexpr double TONE_HZ = 440.0;
constexpr double TONE_AMPLITUDE = 16000.0;

// Output analysis works on 10 ms windows of the left channel.
constexpr int WINDOW_FRAMES = TONE_RATE / 100;
constexpr double LOUD_RMS = 2000.0;

std::vector<unsigned char> encodeToneMp3()
{
	const int frames = static_cast<int>(TONE_RATE * TONE_SECONDS);
	const int burstFrames = static_cast<int>(TONE_RATE * BURST_SECONDS);
	std::vector<short> pcm(frames, 0);
	for (int i = 0; i < burstFrames; ++i)
		pcm[i] = static_cast<short>(TONE_AMPLITUDE * std::sin(2.0 * M_PI * TONE_HZ * i / TONE_RATE));

	lame_global_flags* lame = lame_init();
	lame_set_in_samplerate(lame, TONE_RATE);
	lame_set_out_samplerate(lame, TONE_RATE);
	lame_set_num_channels(lame, 1);
	lame_set_mode(lame, MONO);
	lame_set_brate(lame, 128);
	lame_set_bWriteVbrTag(lame, 1);	// the tag tells the decoder the exact length
	EXPECT_EQ(lame_init_params(lame), 0);

	std::vector<unsigned char> mp3(frames * 5 / 4 + 7200 + 16384);
	int size = lame_encode_buffer(lame, pcm.data(), pcm.data(), frames, mp3.data(), static_cast<int>(mp3.size()));
	EXPECT_GE(size, 0);
	const int flushed = lame_encode_flush(lame, mp3.data() + size, static_cast<int>(mp3.size()) - size);
	EXPECT_GE(flushed, 0);
	mp3.resize(size + flushed);

	// LAME leaves an empty first frame for the tag, filled in once the length is known.
	unsigned char tag[2880];
	const size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof(tag));
	EXPECT_GT(tagSize, 0u);
	EXPECT_LE(tagSize, sizeof(tag));
	std::copy(tag, tag + std::min(tagSize, sizeof(tag)), mp3.begin());
	lame_close(lame);
	return mp3;
}

void writeFile(const fs::path& path, const std::vector<unsigned char>& bytes)
{
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void sleepSeconds(double seconds)
{
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

sound::ISoundEngine* createEngine(sound::E_SOUND_DRIVER driver = sound::ESD_AUTO_DETECT,
	const char* version = LUNADEL_SOUND_VERSION)
{
	return sound::createIrrKlangDevice(driver, sound::EEO_DEFAULT_OPTIONS, 0, version);
}

bool audioSubsystemUp()
{
	return SDL_WasInit(SDL_INIT_AUDIO) != 0;
}

//! What came out of the disk driver: left channel, one RMS value per window.
struct Output
{
	std::vector<int16_t> left;
	std::vector<double> windowRms;

	double seconds() const { return static_cast<double>(left.size()) / TONE_RATE; }

	int peak() const
	{
		int p = 0;
		for (int16_t s : left)
			p = std::max(p, std::abs(static_cast<int>(s)));
		return p;
	}

	//! Start times (seconds) of loud stretches that follow a quiet one.
	std::vector<double> burstStarts() const
	{
		std::vector<double> starts;
		bool loud = false;
		for (size_t w = 0; w < windowRms.size(); ++w)
		{
			const bool nowLoud = windowRms[w] > LOUD_RMS;
			if (nowLoud && !loud)
				starts.push_back(static_cast<double>(w * WINDOW_FRAMES) / TONE_RATE);
			loud = nowLoud;
		}
		return starts;
	}

	//! Frequency of the burst that starts at a given time, by counting rising
	//! zero crossings well inside it.
	double burstFrequency(double start) const
	{
		const double margin = static_cast<double>(WINDOW_FRAMES) / TONE_RATE;
		const size_t begin = static_cast<size_t>((start + margin) * TONE_RATE);
		const size_t end = std::min(left.size(), static_cast<size_t>((start + BURST_SECONDS - margin) * TONE_RATE));
		int crossings = 0;
		for (size_t i = begin + 1; i < end; ++i)
			if (left[i - 1] < 0 && left[i] >= 0)
				++crossings;
		return end > begin ? crossings * static_cast<double>(TONE_RATE) / (end - begin) : 0.0;
	}
};

Output readOutput(const fs::path& path)
{
	Output out;
	std::ifstream in(path, std::ios::binary);
	std::vector<int16_t> samples(fs::file_size(path) / sizeof(int16_t));
	in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
	for (size_t i = 0; i + 1 < samples.size(); i += sound::AUDIO_CHANNELS)
		out.left.push_back(samples[i]);
	for (size_t w = 0; w + WINDOW_FRAMES <= out.left.size(); w += WINDOW_FRAMES)
	{
		double sum = 0;
		for (int i = 0; i < WINDOW_FRAMES; ++i)
			sum += static_cast<double>(out.left[w + i]) * out.left[w + i];
		out.windowRms.push_back(std::sqrt(sum / WINDOW_FRAMES));
	}
	return out;
}

class SoundTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		std::string pattern = (fs::path(::testing::TempDir()) / "lunadel-sound-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		Dir = pattern;
		TonePath = Dir / "tone.mp3";
		writeFile(TonePath, encodeToneMp3());
	}

	static void TearDownTestSuite() { fs::remove_all(Dir); }

	void SetUp() override
	{
		std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		std::replace(name.begin(), name.end(), '/', '_');
		OutputPath = Dir / (name + ".raw");
		useDriver("disk");
		setenv("SDL_DISKAUDIOFILE", OutputPath.c_str(), 1);
		unsetenv("SDL_DISKAUDIODELAY");	// the default paces the output in real time
		unsetenv("AUDIODEV");
	}

	static void useDriver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

	static fs::path Dir;
	static fs::path TonePath;
	fs::path OutputPath;
};

fs::path SoundTest::Dir;
fs::path SoundTest::TonePath;

TEST_F(SoundTest, LoopedMusicReachesTheOutputAndKeepsPlayingPastTheEnd)
{
	sound::ISoundEngine* engine = createEngine();
	ASSERT_NE(engine, nullptr);
	// Untracked, as the program plays its music: no handle comes back.
	EXPECT_EQ(engine->play2D(TonePath.c_str(), true, false, false, sound::ESM_AUTO_DETECT, false), nullptr);
	EXPECT_TRUE(engine->isPlaying());
	sleepSeconds(2.5);
	EXPECT_TRUE(engine->isPlaying());
	EXPECT_TRUE(engine->drop());

	const Output out = readOutput(OutputPath);
	EXPECT_GT(out.seconds(), 1.5 * TONE_SECONDS);
	EXPECT_GT(out.peak(), TONE_AMPLITUDE / 2);

	// Each pass of the loop starts with the burst, one file length after the last.
	const std::vector<double> starts = out.burstStarts();
	ASSERT_GE(starts.size(), 2u);
	for (size_t i = 1; i < starts.size(); ++i)
		EXPECT_NEAR(starts[i] - starts[i - 1], TONE_SECONDS, 0.03) << "burst " << i;
	EXPECT_NEAR(out.burstFrequency(starts[0]), TONE_HZ, TONE_HZ * 0.05);
	EXPECT_NEAR(out.burstFrequency(starts[1]), TONE_HZ, TONE_HZ * 0.05);
}

TEST_F(SoundTest, UnloopedMusicPlaysOnceAndStartPausedStaysSilent)
{
	sound::ISoundEngine* engine = createEngine();
	ASSERT_NE(engine, nullptr);
	engine->play2D(TonePath.c_str(), false);
	EXPECT_TRUE(engine->isPlaying());
	for (int i = 0; i < 500 && engine->isPlaying(); ++i)
		sleepSeconds(0.01);
	EXPECT_FALSE(engine->isPlaying());
	sleepSeconds(0.5);

	// Replacing the finished piece with a paused one must not make a sound.
	engine->play2D(TonePath.c_str(), true, true);
	EXPECT_FALSE(engine->isPlaying());
	sleepSeconds(0.5);
	engine->drop();

	const Output out = readOutput(OutputPath);
	EXPECT_GT(out.seconds(), 1.5 * TONE_SECONDS);
	EXPECT_EQ(out.burstStarts().size(), 1u);
}

TEST_F(SoundTest, DropStopsTheMusicAndFreesTheDevice)
{
	sound::ISoundEngine* engine = createEngine();
	ASSERT_NE(engine, nullptr);
	EXPECT_TRUE(audioSubsystemUp());
	engine->play2D(TonePath.c_str(), true);
	sleepSeconds(0.3);
	engine->drop();
	EXPECT_FALSE(audioSubsystemUp());

	const auto size = fs::file_size(OutputPath);
	EXPECT_GT(size, 0u);
	sleepSeconds(0.3);
	EXPECT_EQ(fs::file_size(OutputPath), size) << "output went on after drop";

	// The device is free again: a new engine opens it.
	engine = createEngine();
	ASSERT_NE(engine, nullptr);
	engine->drop();
	EXPECT_FALSE(audioSubsystemUp());
}

// A program with music must still stop on SIGINT or SIGTERM.
TEST_F(SoundTest, EngineLeavesTheProgramsSignalsAlone)
{
	const int signals[] = {SIGINT, SIGTERM};
	struct sigaction before[2], during[2];
	for (int i = 0; i < 2; ++i)
		sigaction(signals[i], 0, &before[i]);
	sound::ISoundEngine* engine = createEngine();
	ASSERT_NE(engine, nullptr);
	for (int i = 0; i < 2; ++i)
		sigaction(signals[i], 0, &during[i]);
	engine->drop();
	for (int i = 0; i < 2; ++i)
		EXPECT_EQ(during[i].sa_handler, before[i].sa_handler) << strsignal(signals[i]);
}

TEST_F(SoundTest, EngineIsSharedUntilTheLastDrop)
{
	sound::ISoundEngine* first = createEngine();
	ASSERT_NE(first, nullptr);
	first->play2D(TonePath.c_str(), true);
	sound::ISoundEngine* second = createEngine(sound::ESD_NULL);
	EXPECT_EQ(second, first);

	EXPECT_FALSE(first->drop());
	EXPECT_TRUE(second->isPlaying());
	EXPECT_TRUE(audioSubsystemUp());
	EXPECT_TRUE(second->drop());
	EXPECT_FALSE(audioSubsystemUp());
}

TEST_F(SoundTest, NullDriverPlaysWhateverTheEnvironmentAsks)
{
	useDriver("no-such-driver");
	sound::ISoundEngine* engine = createEngine(sound::ESD_NULL);
	ASSERT_NE(engine, nullptr);
	engine->play2D(TonePath.c_str(), true);
	EXPECT_TRUE(engine->isPlaying());
	engine->drop();
	EXPECT_FALSE(fs::exists(OutputPath));
	// The override was only for start-up: the environment rules again.
	EXPECT_STREQ(SDL_GetHint(SDL_HINT_AUDIODRIVER), "no-such-driver");
}

struct CreateFailure
{
	const char* what;
	const char* driver;
	const char* version;
	const char* envName;	// one more setting for the driver, or null
	const char* envValue;
};

void PrintTo(const CreateFailure& c, std::ostream* os)
{
	*os << c.what;
}

class SoundCreateFailure : public SoundTest, public ::testing::WithParamInterface<CreateFailure>
{
};

// The program prints its own line when it goes without music; the layer adds
// nothing to it, not even what the audio libraries would say.
TEST_P(SoundCreateFailure, GivesNoEngineSaysNothingAndLeavesAudioDown)
{
	const CreateFailure& c = GetParam();
	useDriver(c.driver);
	if (c.envName)
		setenv(c.envName, c.envValue, 1);
	::testing::internal::CaptureStderr();
	sound::ISoundEngine* engine = createEngine(sound::ESD_AUTO_DETECT, c.version);
	const std::string said = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(engine, nullptr);
	EXPECT_EQ(said, "");
	EXPECT_FALSE(audioSubsystemUp());
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundCreateFailure, ::testing::Values(
	CreateFailure{"UnknownDriver", "no-such-driver", LUNADEL_SOUND_VERSION, 0, 0},
	CreateFailure{"DiskCannotOpen", "disk", LUNADEL_SOUND_VERSION, "SDL_DISKAUDIOFILE", "/nonexistent/lunadel/out.raw"},
	// What a machine without a sound card looks like to ALSA.
	CreateFailure{"AlsaCannotOpen", "alsa", LUNADEL_SOUND_VERSION, "AUDIODEV", "no-such-pcm"},
	CreateFailure{"OtherVersion", "disk", "1.0.3", 0, 0},
	CreateFailure{"VersionPrefix", "disk", "1.0", 0, 0},
	CreateFailure{"NoVersion", "disk", nullptr, 0, 0}),
	[](const ::testing::TestParamInfo<CreateFailure>& info) { return std::string(info.param.what); });

TEST_F(SoundTest, BadFilesGiveNullAndKeepTheCurrentMusic)
{
	writeFile(Dir / "empty.mp3", {});
	const std::string text = "not music at all\n";
	writeFile(Dir / "text.mp3", std::vector<unsigned char>(text.begin(), text.end()));

	sound::ISoundEngine* engine = createEngine();
	ASSERT_NE(engine, nullptr);
	EXPECT_EQ(engine->play2D(0, true), nullptr);
	EXPECT_FALSE(engine->isPlaying());

	engine->play2D(TonePath.c_str(), true);
	for (const fs::path& bad : {Dir / "missing.mp3", Dir / "empty.mp3", Dir / "text.mp3", Dir})
	{
		EXPECT_EQ(engine->play2D(bad.c_str(), true), nullptr) << bad;
		EXPECT_TRUE(engine->isPlaying()) << bad;
	}
	engine->drop();
}

} // namespace
