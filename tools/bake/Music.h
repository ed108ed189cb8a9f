#pragma once

#include <cstdint>
#include <vector>

namespace bake
{

constexpr int MUSIC_RATE = 44100;
constexpr int MUSIC_BEAT_FRAMES = 33075; // 80 beats a minute
constexpr int MUSIC_BAR_FRAMES = 4 * MUSIC_BEAT_FRAMES;
constexpr int MUSIC_BARS = 12;
constexpr int MUSIC_FRAMES = MUSIC_BARS * MUSIC_BAR_FRAMES; // 36 s

//! The piece as interleaved stereo 16-bit samples, MUSIC_FRAMES frames. It
//! is made to loop: notes that ring past the end sound again at the start,
//! and the last bar's chord holds to the end, so that the level carries on
//! across the loop point and its last sample runs on into the first.
std::vector<int16_t> composeMusic();

//! MP3 at 128 kbit/s with an Info tag that tells gapless decoders the
//! encoder's delay and padding.
std::vector<unsigned char> encodeMp3(const std::vector<int16_t>& samples);

} // namespace bake
