#include "BackgroundMusic.h"

#include <dlfcn.h>

#include <SDL.h>
#include <SDL_mixer.h>

namespace sound
{

namespace
{

constexpr Uint16 AUDIO_FORMAT = AUDIO_S16SYS;
// SDL_mixer's loop count: -1 repeats without end.
constexpr int LOOP_FOREVER = -1;
constexpr int PLAY_ONCE = 1;
// SDL's output that consumes audio in real time and sends it nowhere.
const char* const SILENT_AUDIO_DRIVER = "dummy";

// The Music that holds the audio output, if any.
const Music* holder = nullptr;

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
			SetHandler(nullptr); // back to ALSA's own reporting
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

	void* Library = nullptr;
	SetHandlerFunction SetHandler = nullptr;
};

bool startAudio(Output output)
{
	// Audio starts SDL's event loop, which by default turns SIGINT and SIGTERM
	// into quit events that nobody here reads: the program could no longer be
	// stopped with a signal. Both hints are only read while the subsystem starts.
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	// The override beats SDL_AUDIODRIVER from the environment.
	if (output == Output::Silent)
		SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, SILENT_AUDIO_DRIVER, SDL_HINT_OVERRIDE);

	const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;

	if (output == Output::Silent)
		SDL_ResetHint(SDL_HINT_AUDIODRIVER);
	SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
	return ok;
}

void stopAudio()
{
	Mix_CloseAudio();
	Mix_Quit();
	SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool openAudio(Output output)
{
	if (!startAudio(output))
		return false;
	// MP3 support is loaded here when SDL_mixer has it; without it an MP3
	// simply fails to load later, other formats still play.
	Mix_Init(MIX_INIT_MP3);
	CQuietAlsa quiet;
	if (Mix_OpenAudioDevice(AUDIO_FREQUENCY, AUDIO_FORMAT, AUDIO_CHANNELS, AUDIO_CHUNK_FRAMES, nullptr,
		    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE)
		!= 0)
	{
		stopAudio();
		return false;
	}
	return true;
}

} // namespace

const char* describe(Result result)
{
	switch (result)
	{
	case Result::Ok:
		return "ok";
	case Result::NoAudioDevice:
		return "no audio device";
	case Result::AudioInUse:
		return "the audio output is in use by other music";
	case Result::CannotReadFile:
		return "not a music file that can be read";
	case Result::NotOpen:
		return "no music open";
	}
	return "unknown result";
}

Music::~Music()
{
	close();
}

Result Music::open(const char* path, Output output)
{
	if (holder && holder != this)
		return Result::AudioInUse;
	const bool openedNow = !holder;
	if (openedNow)
	{
		if (!openAudio(output))
			return Result::NoAudioDevice;
		holder = this;
	}

	// Loaded before the current piece goes, so that a bad file leaves the
	// music as it was.
	Mix_Music* piece = path ? Mix_LoadMUS(path) : nullptr;
	if (!piece)
	{
		if (openedNow)
			close();
		return Result::CannotReadFile;
	}
	if (Piece)
	{
		Mix_HaltMusic();
		Mix_FreeMusic(Piece);
	}
	Piece = piece;
	return Result::Ok;
}

Result Music::playLooped()
{
	return play(LOOP_FOREVER);
}

Result Music::playOnce()
{
	return play(PLAY_ONCE);
}

Result Music::play(int loops)
{
	if (!Piece)
		return Result::NotOpen;
	return Mix_PlayMusic(Piece, loops) == 0 ? Result::Ok : Result::CannotReadFile;
}

void Music::stop()
{
	if (Piece)
		Mix_HaltMusic();
}

bool Music::isPlaying() const
{
	return Piece && Mix_PlayingMusic() && !Mix_PausedMusic();
}

void Music::close()
{
	if (holder != this)
		return;
	if (Piece)
	{
		Mix_HaltMusic();
		Mix_FreeMusic(Piece);
		Piece = nullptr;
	}
	stopAudio();
	holder = nullptr;
}

} // namespace sound
