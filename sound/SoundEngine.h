#pragma once

// A small sound layer over SDL2_mixer: one engine, background music played
// from a file in a loop, stopped when the engine is released.

namespace sound
{

//! Which audio output to open. Auto lets SDL pick (and honours SDL_AUDIODRIVER).
enum E_SOUND_DRIVER
{
	ESD_AUTO_DETECT = 0,
	ESD_NULL = 1	//!< no output at all: every call succeeds and plays nothing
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

	//! Plays a file. Only looped background music is supported: one piece plays
	//! at a time, a second call replaces the first. Returns a handle only when
	//! track is true (never needed by the program); null otherwise and on error.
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

//! Opens the audio device. Returns null when no audio device can be opened or
//! when sdkVersion differs from LUNADEL_SOUND_VERSION; the caller then runs
//! without sound. deviceName may be null for the default device.
ISoundEngine* createIrrKlangDevice(E_SOUND_DRIVER driver = ESD_AUTO_DETECT,
	int options = EEO_DEFAULT_OPTIONS, const char* deviceName = 0,
	const char* sdkVersion = LUNADEL_SOUND_VERSION);

} // namespace sound
