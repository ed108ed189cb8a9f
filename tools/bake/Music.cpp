// Background music: a calm piece in D major for pad, bass, plucked
// arpeggio and flute, rendered by our own small synthesiser onto a circular
// track (whatever rings past the end sounds at the start), then encoded.

#include "Music.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Bake.h"
#include "Random.h"

namespace bake
{

namespace
{

constexpr double TWO_PI = 6.283185307179586;
constexpr int EIGHTH = MUSIC_BEAT_FRAMES / 2;
constexpr int RELEASE_PAD = MUSIC_RATE * 6 / 10;

double frequency(int midi)
{
	return 440.0 * std::pow(2.0, double(midi - 69) / 12.0);
}

//! Two channels of MUSIC_FRAMES samples; writes wrap round the end.
class Track
{
public:
	Track()
		: Left(MUSIC_FRAMES, 0.0f), Right(MUSIC_FRAMES, 0.0f) {}

	void add(long frame, float sample, float pan)
	{
		const size_t i = size_t(((frame % MUSIC_FRAMES) + MUSIC_FRAMES) % MUSIC_FRAMES);
		Left[i] += sample * std::sqrt(0.5f * (1.0f - pan));
		Right[i] += sample * std::sqrt(0.5f * (1.0f + pan));
	}

	std::vector<float> Left, Right;
};

//! Soft attack, hold, soft release; 0 outside.
float envelope(double t, double attack, double hold, double release)
{
	if (t < 0.0)
		return 0.0f;
	if (t < attack)
		return float(0.5 - 0.5 * std::cos(3.141592653589793 * t / attack));
	if (t < hold)
		return 1.0f;
	if (t < hold + release)
		return float(0.5 + 0.5 * std::cos(3.141592653589793 * (t - hold) / release));
	return 0.0f;
}

//! Harmonic h of the pad at 1 / h^1.5: a saw, softened.
const double HARMONIC_LEVEL[9] = {0.0, 1.0, 0.35355, 0.19245, 0.125, 0.08944, 0.06804, 0.05399, 0.04419};

//! Warm pad: a band-limited saw, two slightly detuned copies spread apart.
void padNote(Track& track, long start, long length, int midi, float level)
{
	const double f = frequency(midi);
	const long total = length + RELEASE_PAD;
	for (int copy = 0; copy < 2; ++copy)
	{
		const double detuned = f * (copy == 0 ? 0.9985 : 1.0015);
		const float pan = copy == 0 ? -0.6f : 0.6f;
		for (long i = 0; i < total; ++i)
		{
			const double t = double(i) / MUSIC_RATE;
			const float e = envelope(t, 0.9, double(length) / MUSIC_RATE, double(RELEASE_PAD) / MUSIC_RATE);
			// Harmonics by the sine recurrence sin(h x) = 2 cos x sin((h - 1) x) - sin((h - 2) x).
			const double x = TWO_PI * detuned * t + 1.3 * copy;
			const double c = 2.0 * std::cos(x);
			double previous = 0.0, current = std::sin(x), s = 0.0;
			for (int h = 1; h <= 8; ++h)
			{
				s += current * HARMONIC_LEVEL[h];
				const double next = c * current - previous;
				previous = current;
				current = next;
			}
			track.add(start + i, float(s) * e * level, pan);
		}
	}
}

void bassNote(Track& track, long start, long length, int midi, float level)
{
	const double f = frequency(midi);
	const double release = 0.3;
	const long total = length + long(release * MUSIC_RATE);
	for (long i = 0; i < total; ++i)
	{
		const double t = double(i) / MUSIC_RATE;
		const float decay = float(0.6 + 0.4 * std::exp(-t / 0.35));
		const float e = envelope(t, 0.02, double(length) / MUSIC_RATE, release) * decay;
		const double s = std::sin(TWO_PI * f * t) + 0.3 * std::sin(2.0 * TWO_PI * f * t)
			+ 0.1 * std::sin(3.0 * TWO_PI * f * t);
		track.add(start + i, float(s) * e * level, 0.0f);
	}
}

//! A plucked, bell-like note: two-operator FM whose brightness dies away quickly.
void pluckNote(Track& track, long start, int midi, float level, float pan)
{
	const double f = frequency(midi);
	const double length = 1.6;
	const long total = long(length * MUSIC_RATE);
	for (long i = 0; i < total; ++i)
	{
		const double t = double(i) / MUSIC_RATE;
		const double index = 2.0 * std::exp(-t / 0.12) + 0.25;
		const double s = std::sin(TWO_PI * f * t + index * std::sin(2.0 * TWO_PI * f * t));
		const float e = envelope(t, 0.004, length - 0.15, 0.15) * float(std::exp(-t / 0.5));
		track.add(start + i, float(s) * e * level, pan);
	}
}

//! A breathy flute with vibrato that sets in after the attack.
void fluteNote(Track& track, Random& random, long start, long length, int midi, float level)
{
	const double f = frequency(midi);
	const double release = 0.2;
	const long total = length + long(release * MUSIC_RATE);
	double phase = 0.0, breath = 0.0;
	for (long i = 0; i < total; ++i)
	{
		const double t = double(i) / MUSIC_RATE;
		const double vibrato = 1.0 + 0.004 * std::min(1.0, std::max(0.0, (t - 0.25) / 0.4)) * std::sin(TWO_PI * 5.0 * t);
		phase += TWO_PI * f * vibrato / MUSIC_RATE;
		breath += 0.08 * (random.range(-1.0, 1.0) - breath);
		const float e = envelope(t, 0.09, double(length) / MUSIC_RATE, release);
		const double s = std::sin(phase) + 0.18 * std::sin(2.0 * phase) + 0.06 * std::sin(3.0 * phase)
			+ 0.5 * breath;
		track.add(start + i, float(s) * e * level, 0.25f);
	}
}

struct Chord
{
	int bass;
	int pad[4];
};

const Chord D = {38, {57, 62, 66, 69}};
const Chord BM = {35, {54, 59, 62, 66}};
const Chord G = {43, {55, 59, 62, 67}};
const Chord A = {45, {57, 61, 64, 69}};
const Chord FSM = {42, {54, 57, 61, 66}};
const Chord EM7 = {40, {55, 59, 62, 64}};
const Chord ASUS = {45, {57, 62, 64, 69}};
const Chord PROGRESSION[MUSIC_BARS] = {D, BM, G, A, D, FSM, G, EM7, BM, G, EM7, ASUS};

long barStart(int bar)
{
	return long(bar) * MUSIC_BAR_FRAMES;
}

void layChords(Track& track)
{
	for (int bar = 0; bar < MUSIC_BARS; ++bar)
	{
		const Chord& chord = PROGRESSION[bar];
		const bool last = bar == MUSIC_BARS - 1;
		if (last)
		{
			// Sus4 resolving to the major chord, which holds to the end and
			// rings on into the first bar: the loop goes round without a breath.
			for (int n = 0; n < 4; ++n)
			{
				padNote(track, barStart(bar), 2 * MUSIC_BEAT_FRAMES, ASUS.pad[n], 0.05f);
				padNote(track, barStart(bar) + 2 * MUSIC_BEAT_FRAMES, 2 * MUSIC_BEAT_FRAMES, A.pad[n], 0.05f);
			}
			bassNote(track, barStart(bar), 2 * MUSIC_BEAT_FRAMES, chord.bass, 0.2f);
			bassNote(track, barStart(bar) + 2 * MUSIC_BEAT_FRAMES, 2 * MUSIC_BEAT_FRAMES, A.bass, 0.16f);
			continue;
		}
		for (int n = 0; n < 4; ++n)
			padNote(track, barStart(bar), MUSIC_BAR_FRAMES - MUSIC_BEAT_FRAMES / 4, chord.pad[n], 0.05f);
		bassNote(track, barStart(bar), 3 * MUSIC_BEAT_FRAMES - EIGHTH / 2, chord.bass, 0.2f);
		bassNote(track, barStart(bar) + 3 * MUSIC_BEAT_FRAMES, MUSIC_BEAT_FRAMES - EIGHTH / 2,
			chord.bass + 7, 0.16f);
	}
}

void layArpeggio(Track& track)
{
	static const int order[8] = {0, 1, 2, 3, 2, 1, 2, 3};
	static const float accent[8] = {1.0f, 0.55f, 0.8f, 0.55f, 0.9f, 0.55f, 0.8f, 0.6f};
	for (int bar = 0; bar < MUSIC_BARS; ++bar)
	{
		const Chord& chord = PROGRESSION[bar];
		const bool intro = bar < 2, last = bar == MUSIC_BARS - 1;
		for (int step = 0; step < 8; ++step)
		{
			// The last bar thins out to the intro's pace, which the loop
			// then takes up again.
			if ((intro || (last && step >= 4)) && step % 2 == 1)
				continue;
			const bool soft = intro || (last && step >= 4);
			const float level = 0.075f * accent[step] * (soft ? 0.7f : 1.0f);
			const float pan = step % 2 == 0 ? -0.35f : 0.35f;
			pluckNote(track, barStart(bar) + long(step) * EIGHTH, chord.pad[order[step]] + 12, level, pan);
		}
	}
}

bool inChord(int midi, const Chord& chord)
{
	for (int note : chord.pad)
		if ((midi - note) % 12 == 0)
			return true;
	return false;
}

//! A tune over bars 5 to 11, made from the pentatonic scale: chord tones on
//! the downbeats, steps in between, a long note to close; one last note in
//! bar 12 leads back to the start.
void layMelody(Track& track)
{
	static const int scale[] = {69, 71, 74, 76, 78, 81, 83, 86};
	static const int rhythms[][5] = {{4, 2, 2, 0}, {2, 2, 4, 0}, {3, 1, 4, 0}, {6, 2, 0},
		{2, 2, 2, 2, 0}, {4, 4, 0}};
	const int scaleSize = int(sizeof(scale) / sizeof(scale[0]));
	Random random(4242);
	int degree = 2;
	for (int bar = 4; bar < MUSIC_BARS - 1; ++bar)
	{
		const Chord& chord = PROGRESSION[bar];
		const bool closing = bar == MUSIC_BARS - 2 || bar == 7;
		const int* rhythm = closing ? rhythms[3] : rhythms[random.below(6)];
		long at = barStart(bar);
		for (int k = 0; rhythm[k] != 0; ++k)
		{
			if (k == 0)
			{
				// Move to the nearest chord tone on the downbeat.
				for (int reach = 0; reach < scaleSize; ++reach)
				{
					if (degree + reach < scaleSize && inChord(scale[degree + reach], chord))
					{
						degree += reach;
						break;
					}
					if (degree - reach >= 0 && inChord(scale[degree - reach], chord))
					{
						degree -= reach;
						break;
					}
				}
			}
			else
			{
				const int step = random.below(5) - 2;
				degree = std::min(scaleSize - 2, std::max(0, degree + (step == 0 ? 1 : step)));
			}
			const long length = long(rhythm[k]) * EIGHTH;
			fluteNote(track, random, at, length - EIGHTH / 4, scale[degree], 0.11f);
			at += length;
		}
	}
	fluteNote(track, random, barStart(MUSIC_BARS - 1), 2 * MUSIC_BEAT_FRAMES, 69, 0.09f);
}

//! A small stereo reverb (parallel damped combs, then all-passes), run twice
//! round the loop so that its tail at the end carries into the start.
void addReverb(Track& track, float wet)
{
	const int combs[4] = {1116, 1188, 1277, 1356};
	const int allpasses[2] = {556, 441};
	for (int channel = 0; channel < 2; ++channel)
	{
		std::vector<float>& samples = channel == 0 ? track.Left : track.Right;
		const std::vector<float> dry = samples;
		const int spread = channel * 23;
		std::vector<std::vector<float>> combLines, allLines;
		for (int d : combs)
			combLines.emplace_back(size_t(d + spread), 0.0f);
		for (int d : allpasses)
			allLines.emplace_back(size_t(d + spread), 0.0f);
		std::vector<size_t> combAt(4, 0), allAt(2, 0);
		std::vector<float> damped(4, 0.0f);
		for (int pass = 0; pass < 2; ++pass)
		{
			for (size_t i = 0; i < dry.size(); ++i)
			{
				const float in = dry[i] * 0.3f;
				float out = 0.0f;
				for (int c = 0; c < 4; ++c)
				{
					std::vector<float>& line = combLines[size_t(c)];
					const float delayed = line[combAt[size_t(c)]];
					damped[size_t(c)] = delayed * 0.7f + damped[size_t(c)] * 0.3f;
					line[combAt[size_t(c)]] = in + damped[size_t(c)] * 0.82f;
					combAt[size_t(c)] = (combAt[size_t(c)] + 1) % line.size();
					out += delayed;
				}
				for (int a = 0; a < 2; ++a)
				{
					std::vector<float>& line = allLines[size_t(a)];
					const float delayed = line[allAt[size_t(a)]];
					line[allAt[size_t(a)]] = out + delayed * 0.5f;
					out = delayed - out;
					allAt[size_t(a)] = (allAt[size_t(a)] + 1) % line.size();
				}
				if (pass == 1)
					samples[i] = dry[i] + wet * out;
			}
		}
	}
}

} // namespace

std::vector<int16_t> composeMusic()
{
	Track track;
	layChords(track);
	layArpeggio(track);
	layMelody(track);
	addReverb(track, 0.35f);

	float peak = 1e-6f;
	for (size_t i = 0; i < track.Left.size(); ++i)
		peak = std::max(peak, std::max(std::fabs(track.Left[i]), std::fabs(track.Right[i])));
	const float gain = 0.65f * 32767.0f / peak;

	// The track is circular and the decoder gapless (the Info tag gives it
	// the encoder's delay and padding), so the last sample runs straight on
	// into the first: no fade at the loop point.
	std::vector<int16_t> samples(size_t(MUSIC_FRAMES) * 2);
	for (long i = 0; i < MUSIC_FRAMES; ++i)
	{
		samples[size_t(2 * i)] = int16_t(std::lround(track.Left[size_t(i)] * gain));
		samples[size_t(2 * i + 1)] = int16_t(std::lround(track.Right[size_t(i)] * gain));
	}
	return samples;
}

std::vector<unsigned char> encodeMp3(const std::vector<int16_t>& samples)
{
	lame_global_flags* lame = lame_init();
	if (!lame)
		return {};
	lame_set_in_samplerate(lame, MUSIC_RATE);
	lame_set_out_samplerate(lame, MUSIC_RATE);
	lame_set_num_channels(lame, 2);
	lame_set_mode(lame, JOINT_STEREO);
	lame_set_VBR(lame, vbr_off);
	lame_set_brate(lame, 128);
	lame_set_quality(lame, 2);
	lame_set_bWriteVbrTag(lame, 1);
	lame_set_write_id3tag_automatic(lame, 0);
	if (lame_init_params(lame) < 0)
	{
		lame_close(lame);
		return {};
	}

	const int frames = int(samples.size() / 2);
	std::vector<unsigned char> out(size_t(frames) * 5 / 4 + 16384);
	std::vector<short> pcm(samples.begin(), samples.end());
	int written = lame_encode_buffer_interleaved(lame, pcm.data(), frames, out.data(), int(out.size()));
	if (written >= 0)
	{
		const int flushed = lame_encode_flush(lame, out.data() + written, int(out.size()) - written);
		written = flushed >= 0 ? written + flushed : -1;
	}
	if (written < 0)
	{
		lame_close(lame);
		return {};
	}
	out.resize(size_t(written));

	// The first frame was kept free for the Info tag, now that delay and padding are known.
	std::vector<unsigned char> tag(4096);
	const size_t tagSize = lame_get_lametag_frame(lame, tag.data(), tag.size());
	if (tagSize > 0 && tagSize <= out.size())
		std::copy(tag.begin(), tag.begin() + long(tagSize), out.begin());
	lame_close(lame);
	return out;
}

void bakeMusic(BakeTarget& target, const std::vector<unsigned char>& mp3)
{
	if (mp3.empty())
		std::fprintf(stderr, "lunadel-bake: the MP3 encoder failed\n");
	target.file("deltaring.mp3", mp3);
}

} // namespace bake
