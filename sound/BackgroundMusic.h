#pragma once

// Background music over SDL2_mixer: one piece, played from a file once or in
// a loop, stopped when it is closed or destroyed.

// SDL_mixer's piece of music (Mix_Music), kept out of this header.
struct _Mix_Music;

namespace sound
{

//! The format the audio output is opened with: signed 16-bit samples in the
//! machine's byte order, interleaved stereo.
constexpr int AUDIO_FREQUENCY = 44100;
constexpr int AUDIO_CHANNELS = 2;
//! Sample frames mixed per device callback: about 46 ms at 44.1 kHz, small
//! enough for a prompt start, large enough not to stutter on a busy machine.
constexpr int AUDIO_CHUNK_FRAMES = 2048;

//! Where the music goes.
enum class Output
{
	Default, //!< the output SDL picks (SDL_AUDIODRIVER and AUDIODEV are honoured)
	Silent	 //!< SDL's dummy output: the music runs in real time and nothing is heard
};

//! What an operation of Music came to.
enum class Result
{
	Ok,
	NoAudioDevice,	//!< no audio output could be opened
	AudioInUse,	//!< another Music holds the process's one music stream
	CannotReadFile, //!< missing, unreadable or not music in a format SDL_mixer knows
	NotOpen		//!< play before a successful open
};

//! A short English phrase for a result, for messages ("no audio device").
const char* describe(Result result);

//! One piece of music and the audio output it plays on. The output is opened
//! by the first successful open() and closed again by close() or the
//! destructor. SDL_mixer has one music stream per process, so only one Music
//! holds the output at a time. Nothing here prints anything.
class Music
{
public:
	Music() = default;
	~Music();
	Music(const Music&) = delete;
	Music& operator=(const Music&) = delete;

	//! Opens the audio output (unless this Music holds it already) and loads
	//! the file (MP3, Ogg, WAV, ...), silent until play. A file that fails to
	//! load keeps the piece loaded before, playing or not; the first failure
	//! leaves the audio output closed.
	Result open(const char* path, Output output = Output::Default);

	//! Plays the loaded piece from its start, over and over until stop().
	Result playLooped();
	//! Plays the loaded piece once from its start.
	Result playOnce();
	//! Stops playing; the piece stays loaded.
	void stop();

	//! Stops, frees the piece and closes the audio output.
	void close();

	bool isOpen() const { return Piece != nullptr; }
	//! True while the piece is playing (not finished, not stopped).
	bool isPlaying() const;

private:
	Result play(int loops);

	_Mix_Music* Piece = nullptr;
};

} // namespace sound
