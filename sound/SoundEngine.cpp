#include "SoundEngine.h"

#include <cstring>

#include <dlfcn.h>

#include <SDL.h>
#include <SDL_mixer.h>

namespace sound
{

namespace
{

constexpr Uint16 AUDIO_FORMAT = AUDIO_S16SYS;
// Music loops through SDL_mixer's own loop count: -1 repeats without end.
constexpr int LOOP_FOREVER = -1;
constexpr int PLAY_ONCE = 1;
// SDL's output that consumes audio in real time and sends it nowhere.
const char* const NULL_AUDIO_DRIVER = "dummy";

class CSoundEngine;
CSoundEngine* liveEngine = 0;

class CSoundEngine : public ISoundEngine
{
public:
	CSoundEngine() { liveEngine = this; }

	ISound* play2D(const char* soundFileName, bool playLooped, bool startPaused,
		bool track, E_STREAM_MODE streamMode, bool enableSoundEffects) override
	{
		(void)track;
		(void)streamMode;
		(void)enableSoundEffects;
		if (!soundFileName)
			return 0;

		// Load before stopping the current piece, so that a bad file leaves
		// the music as it was.
		Mix_Music* music = Mix_LoadMUS(soundFileName);
		if (!music)
			return 0;

		stopMusic();
		Music = music;
		if (!startPaused)
			Mix_PlayMusic(Music, playLooped ? LOOP_FOREVER : PLAY_ONCE);
		return 0;
	}

	bool isPlaying() const override
	{
		return Music && Mix_PlayingMusic() && !Mix_PausedMusic();
	}

	static void closeAudio()
	{
		Mix_CloseAudio();
		Mix_Quit();
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}

protected:
	~CSoundEngine() override
	{
		stopMusic();
		closeAudio();
		liveEngine = 0;
	}

private:
	void stopMusic()
	{
		if (!Music)
			return;
		Mix_HaltMusic();
		Mix_FreeMusic(Music);
		Music = 0;
	}

	Mix_Music* Music = 0;
};

// ALSA reports a machine without a sound card in several lines on stderr
// while SDL probes the device; the program says so in one line of its own.
// SDL loads ALSA itself and only when it chose it, so this only reaches a
// library that is already loaded.
class CQuietAlsa
{
public:
	CQuietAlsa()
	{
		Library = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
		if (Library)
			SetHandler = reinterpret_cast<SetHandlerFunction>(dlsym(Library, "snd_lib_error_set_handler"));
		if (SetHandler)
			SetHandler(&ignore);
	}

	~CQuietAlsa()
	{
		if (SetHandler)
			SetHandler(0);	// back to ALSA's own reporting
		if (Library)
			dlclose(Library);
	}

	CQuietAlsa(const CQuietAlsa&) = delete;
	CQuietAlsa& operator=(const CQuietAlsa&) = delete;

private:
	// The shape of ALSA's snd_lib_error_handler_t.
	typedef void (*ErrorHandler)(const char* file, int line, const char* function, int err, const char* fmt, ...);
	typedef int (*SetHandlerFunction)(ErrorHandler);

	static void ignore(const char*, int, const char*, int, const char*, ...) {}

	void* Library = 0;
	SetHandlerFunction SetHandler = 0;
};

bool openAudio(const char* deviceName)
{
	CQuietAlsa quiet;
	return Mix_OpenAudioDevice(AUDIO_FREQUENCY, AUDIO_FORMAT, AUDIO_CHANNELS,
		AUDIO_CHUNK_FRAMES, deviceName,
		SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE) == 0;
}

bool initAudio(E_SOUND_DRIVER driver)
{
	// Audio starts SDL's event loop, which by default turns SIGINT and SIGTERM
	// into quit events that nobody here reads: the program could no longer be
	// stopped with a signal. Both hints are only read while the subsystem starts.
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	// The override beats SDL_AUDIODRIVER from the environment.
	if (driver == ESD_NULL)
		SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, NULL_AUDIO_DRIVER, SDL_HINT_OVERRIDE);

	const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;

	if (driver == ESD_NULL)
		SDL_ResetHint(SDL_HINT_AUDIODRIVER);
	SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
	return ok;
}

} // namespace

bool ISoundEngine::drop()
{
	if (--RefCount > 0)
		return false;
	delete this;
	return true;
}

ISoundEngine* createIrrKlangDevice(E_SOUND_DRIVER driver, int options,
	const char* deviceName, const char* sdkVersion)
{
	(void)options;
	if (!sdkVersion || std::strcmp(sdkVersion, LUNADEL_SOUND_VERSION) != 0)
		return 0;

	if (liveEngine)
	{
		liveEngine->grab();
		return liveEngine;
	}

	if (!initAudio(driver))
		return 0;

	// MP3 support is loaded here when SDL_mixer has it; without it an MP3
	// simply fails to load later, other formats still play.
	Mix_Init(MIX_INIT_MP3);
	if (!openAudio(deviceName))
	{
		CSoundEngine::closeAudio();
		return 0;
	}
	return new CSoundEngine();
}

} // namespace sound
