#pragma once

// A small sound layer over SDL2_mixer: one engine, background music played
// from a file in a loop, stopped when the engine is released.

namespace sound
{

//! The format the audio device is opened with: signed 16-bit samples in the
//! machine's byte order, interleaved stereo.
constexpr int AUDIO_FREQUENCY = 44100;
constexpr int AUDIO_CHANNELS = 2;
//! Sample frames mixed per device callback: about 46 ms at 44.1 kHz, small
//! enough for a prompt start, large enough not to stutter on a busy machine.
constexpr int AUDIO_CHUNK_FRAMES = 2048;

//! Which audio output to open. Auto lets SDL pick (and honours SDL_AUDIODRIVER).
enum E_SOUND_DRIVER
{
	ESD_AUTO_DETECT = 0,
	ESD_NULL = 1	//!< SDL's dummy output: music runs in real time and nothing is heard
};

//! How a file is read. Music is always streamed by SDL_mixer; the value is kept
//! so that callers can state their intent.
enum E_STREAM_MODE
{
	ESM_AUTO_DETECT = 0,
	ESM_STREAMING = 1,
	ESM_NO_STREAMING = 2
};

//! Option bits of the engine; the default set is what an interactive program wants.
enum E_ENGINE_OPTION
{
	EEO_MULTI_THREADED = 0x01,
	EEO_MUTE_IF_NOT_FOCUSED = 0x02,
	EEO_LOAD_PLUGINS = 0x04,
	EEO_USE_3D_BUFFERS = 0x08,
	EEO_PRINT_DEBUG_INFO_TO_DEBUGGER = 0x10,
	EEO_PRINT_DEBUG_INFO_TO_STDOUT = 0x20,
	EEO_LINEAR_ROLLOFF = 0x40,
	EEO_DEFAULT_OPTIONS = EEO_MULTI_THREADED | EEO_LOAD_PLUGINS | EEO_USE_3D_BUFFERS
		| EEO_PRINT_DEBUG_INFO_TO_DEBUGGER | EEO_PRINT_DEBUG_INFO_TO_STDOUT	// 61
};

//! Version text that createIrrKlangDevice checks against.
#define LUNADEL_SOUND_VERSION "1.0.4"

class ISound;

//! The sound engine. Reference counted: the creator calls drop() when done,
//! which stops the music and closes the audio device.
class ISoundEngine
{
public:
	void grab() { ++RefCount; }
	bool drop();

	//! Plays a music file (MP3, Ogg, WAV, ...): one piece plays at a time, a
	//! second call replaces the first once the new file has loaded; a file that
	//! fails to load leaves the current music playing. Sound handles are not
	//! supported, so the result is always null, as it is for an untracked
	//! sound; ask isPlaying() whether the music started. With startPaused the
	//! file is loaded but stays silent: this layer has no call to resume it.
	//! streamMode and enableSoundEffects are accepted and ignored.
	virtual ISound* play2D(const char* soundFileName, bool playLooped = false,
		bool startPaused = false, bool track = false,
		E_STREAM_MODE streamMode = ESM_AUTO_DETECT, bool enableSoundEffects = false) = 0;

	//! True while music is playing (not paused, not finished).
	virtual bool isPlaying() const = 0;

protected:
	virtual ~ISoundEngine() = default;

private:
	int RefCount = 1;
};

//! Opens the audio device. Returns null, printing nothing, when no audio
//! device can be opened or when sdkVersion is null or differs from
//! LUNADEL_SOUND_VERSION; the caller then runs without sound. deviceName may
//! be null for the default device, else an SDL output device name. The option
//! bits are accepted and ignored: nothing is printed, and mixing always runs
//! on SDL's audio thread. SDL_mixer's music is process-wide, so there is only
//! one engine: while it lives, further calls return it with one more reference
//! (whatever driver they ask for), and each caller drops its own.
ISoundEngine* createIrrKlangDevice(E_SOUND_DRIVER driver = ESD_AUTO_DETECT,
	int options = EEO_DEFAULT_OPTIONS, const char* deviceName = 0,
	const char* sdkVersion = LUNADEL_SOUND_VERSION);

} // namespace sound
