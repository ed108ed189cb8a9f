// The sound layer against SDL's disk audio driver, which writes everything the
// mixer outputs into a raw file, so the test can see what a listener would hear.

#include <BackgroundMusic.h>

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
#include <functional>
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
	lame_set_bWriteVbrTag(lame, 1); // the tag tells the decoder the exact length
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

//! Bytes the disk driver writes per second of sound (16-bit samples).
constexpr double OUTPUT_BYTES_PER_SECOND = TONE_RATE * sound::AUDIO_CHANNELS * sizeof(int16_t);
//! How long a test waits for sound it asked for before it calls it a hang.
constexpr double OUTPUT_TIMEOUT_SECONDS = 90;

std::uintmax_t outputBytes(const fs::path& path)
{
	std::error_code error;
	const std::uintmax_t size = fs::file_size(path, error);
	return error ? 0 : size;
}

//! Waits until `done` is true; false after the time-out.
bool waitUntil(const std::function<bool()>& done)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(OUTPUT_TIMEOUT_SECONDS);
	while (!done())
	{
		if (std::chrono::steady_clock::now() >= end)
			return false;
		sleepSeconds(0.01);
	}
	return true;
}

//! Waits until the disk driver has written `seconds` of sound past `from`
//! bytes. The driver paces its output in real time, but on a busy machine
//! it runs late: the test waits for the sound, not for the time.
bool waitForOutput(const fs::path& path, double seconds, std::uintmax_t from = 0)
{
	return waitUntil([&]() { return outputBytes(path) >= from + seconds * OUTPUT_BYTES_PER_SECOND; });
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
		unsetenv("SDL_DISKAUDIODELAY"); // the default paces the output in real time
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
	sound::Music music;
	ASSERT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	EXPECT_FALSE(music.isPlaying()) << "open alone must stay silent";
	ASSERT_EQ(music.playLooped(), sound::Result::Ok);
	EXPECT_TRUE(music.isPlaying());
	ASSERT_TRUE(waitForOutput(OutputPath, 2.5));
	EXPECT_TRUE(music.isPlaying());
	music.close();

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

TEST_F(SoundTest, PlayOncePlaysOnceAndAnotherOpenStaysSilent)
{
	sound::Music music;
	ASSERT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	ASSERT_EQ(music.playOnce(), sound::Result::Ok);
	EXPECT_TRUE(music.isPlaying());
	EXPECT_TRUE(waitUntil([&]() { return !music.isPlaying(); }));
	EXPECT_TRUE(waitForOutput(OutputPath, 0.5, outputBytes(OutputPath)));

	// Replacing the finished piece without playing it must not make a sound.
	EXPECT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	EXPECT_FALSE(music.isPlaying());
	EXPECT_TRUE(waitForOutput(OutputPath, 0.5, outputBytes(OutputPath)));
	music.close();

	const Output out = readOutput(OutputPath);
	EXPECT_GT(out.seconds(), 1.5 * TONE_SECONDS);
	EXPECT_EQ(out.burstStarts().size(), 1u);
}

TEST_F(SoundTest, StopSilencesAndCloseFreesTheDevice)
{
	sound::Music music;
	ASSERT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	EXPECT_TRUE(audioSubsystemUp());
	music.playLooped();
	EXPECT_TRUE(waitForOutput(OutputPath, 0.3));
	music.stop();
	EXPECT_FALSE(music.isPlaying());
	EXPECT_TRUE(music.isOpen());
	EXPECT_EQ(music.playLooped(), sound::Result::Ok) << "a stopped piece plays again";
	EXPECT_TRUE(waitForOutput(OutputPath, 0.3, outputBytes(OutputPath)));
	music.close();
	EXPECT_FALSE(music.isOpen());
	EXPECT_FALSE(audioSubsystemUp());
	EXPECT_EQ(music.playLooped(), sound::Result::NotOpen);

	const auto size = fs::file_size(OutputPath);
	EXPECT_GT(size, 0u);
	sleepSeconds(0.3);
	EXPECT_EQ(fs::file_size(OutputPath), size) << "output went on after close";

	// The device is free again: the same object and a new one open it.
	EXPECT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	music.close();
	{
		sound::Music other;
		EXPECT_EQ(other.open(TonePath.c_str()), sound::Result::Ok);
		other.playLooped();
	}
	EXPECT_FALSE(audioSubsystemUp()) << "the destructor closes the device";
}

// A program with music must still stop on SIGINT or SIGTERM.
TEST_F(SoundTest, MusicLeavesTheProgramsSignalsAlone)
{
	const int signals[] = {SIGINT, SIGTERM};
	struct sigaction before[2], during[2];
	for (int i = 0; i < 2; ++i)
		sigaction(signals[i], nullptr, &before[i]);
	sound::Music music;
	ASSERT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	for (int i = 0; i < 2; ++i)
		sigaction(signals[i], nullptr, &during[i]);
	music.close();
	for (int i = 0; i < 2; ++i)
		EXPECT_EQ(during[i].sa_handler, before[i].sa_handler) << strsignal(signals[i]);
}

// SDL_mixer has one music stream per process: a second Music must say so
// instead of taking the first one's piece away.
TEST_F(SoundTest, OneMusicHoldsTheOutputAtATime)
{
	sound::Music first;
	ASSERT_EQ(first.open(TonePath.c_str()), sound::Result::Ok);
	first.playLooped();
	sound::Music second;
	EXPECT_EQ(second.open(TonePath.c_str()), sound::Result::AudioInUse);
	second.close(); // closes nothing it does not hold
	EXPECT_TRUE(first.isPlaying());
	EXPECT_TRUE(audioSubsystemUp());

	first.close();
	EXPECT_EQ(second.open(TonePath.c_str()), sound::Result::Ok);
	second.close();
	EXPECT_FALSE(audioSubsystemUp());
}

TEST_F(SoundTest, SilentOutputPlaysWhateverTheEnvironmentAsks)
{
	useDriver("no-such-driver");
	sound::Music music;
	ASSERT_EQ(music.open(TonePath.c_str(), sound::Output::Silent), sound::Result::Ok);
	music.playLooped();
	EXPECT_TRUE(music.isPlaying());
	music.close();
	EXPECT_FALSE(fs::exists(OutputPath));
	// The override was only for start-up: the environment rules again.
	EXPECT_STREQ(SDL_GetHint(SDL_HINT_AUDIODRIVER), "no-such-driver");
}

struct DeviceFailure
{
	const char* what;
	const char* driver;
	const char* envName; // one more setting for the driver, or null
	const char* envValue;
};

void PrintTo(const DeviceFailure& c, std::ostream* os)
{
	*os << c.what;
}

class SoundDeviceFailure : public SoundTest, public ::testing::WithParamInterface<DeviceFailure>
{
};

// The program prints its own line when it goes without music; the layer adds
// nothing to it, not even what the audio libraries would say.
TEST_P(SoundDeviceFailure, SaysNoAudioDeviceAndNothingElseAndLeavesAudioDown)
{
	const DeviceFailure& c = GetParam();
	useDriver(c.driver);
	if (c.envName)
		setenv(c.envName, c.envValue, 1);
	sound::Music music;
	::testing::internal::CaptureStderr();
	const sound::Result result = music.open(TonePath.c_str());
	const std::string said = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(result, sound::Result::NoAudioDevice);
	EXPECT_STREQ(sound::describe(result), "no audio device");
	EXPECT_EQ(said, "");
	EXPECT_FALSE(music.isOpen());
	EXPECT_FALSE(audioSubsystemUp());
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundDeviceFailure, ::testing::Values(DeviceFailure{"UnknownDriver", "no-such-driver", nullptr, nullptr}, DeviceFailure{"DiskCannotOpen", "disk", "SDL_DISKAUDIOFILE", "/nonexistent/lunadel/out.raw"},
							    // What a machine without a sound card looks like to ALSA.
							    DeviceFailure{"AlsaCannotOpen", "alsa", "AUDIODEV", "no-such-pcm"}),
	[](const ::testing::TestParamInfo<DeviceFailure>& info) { return std::string(info.param.what); });

TEST_F(SoundTest, BadFilesSayCannotReadAndKeepTheCurrentMusic)
{
	writeFile(Dir / "empty.mp3", {});
	const std::string text = "not music at all\n";
	writeFile(Dir / "text.mp3", std::vector<unsigned char>(text.begin(), text.end()));
	const std::vector<fs::path> bad = {Dir / "missing.mp3", Dir / "empty.mp3", Dir / "text.mp3", Dir};

	// Without music open, a bad file leaves the device closed.
	sound::Music music;
	EXPECT_EQ(music.open(nullptr), sound::Result::CannotReadFile);
	for (const fs::path& path : bad)
	{
		EXPECT_EQ(music.open(path.c_str()), sound::Result::CannotReadFile) << path;
		EXPECT_FALSE(audioSubsystemUp()) << path;
	}
	EXPECT_EQ(music.playLooped(), sound::Result::NotOpen);

	// With music playing, it plays on.
	ASSERT_EQ(music.open(TonePath.c_str()), sound::Result::Ok);
	music.playLooped();
	for (const fs::path& path : bad)
	{
		EXPECT_EQ(music.open(path.c_str()), sound::Result::CannotReadFile) << path;
		EXPECT_TRUE(music.isPlaying()) << path;
	}
	music.close();
}

} // namespace
