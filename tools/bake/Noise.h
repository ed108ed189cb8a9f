#pragma once

#include <cstdint>

namespace bake
{

//! Gradient noise in about [-1, 1]. A period above 0 makes the noise repeat
//! every that many lattice cells along the axis, for textures that tile.
float gradientNoise(float x, float y, uint32_t seed, int periodX = 0, int periodY = 0);
float gradientNoise3(float x, float y, float z, uint32_t seed);

//! Sum of octaves of gradient noise, each twice the frequency and half the
//! amplitude of the one before; normalised to about [-1, 1]. Periods double
//! with the frequency, so a periodic sum stays periodic.
float fractalNoise(float x, float y, int octaves, uint32_t seed, int periodX = 0,
	int periodY = 0, float gain = 0.5f);
float fractalNoise3(float x, float y, float z, int octaves, uint32_t seed, float gain = 0.5f);

//! Distances to the nearest and second nearest of one jittered feature point
//! per lattice cell (cellular noise), in cell units; periodic like above.
struct CellDistances
{
	float nearest;
	float second;
	uint32_t nearestId;
};
CellDistances cellNoise(float x, float y, uint32_t seed, int periodX = 0, int periodY = 0);

float smoothstep(float edge0, float edge1, float x);
float lerp(float a, float b, float t);
float clamp01(float x);

} // namespace bake
