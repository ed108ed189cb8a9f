// The heightmap, the terrain's colour texture and its detail map.

#include <cmath>

#include "Bake.h"
#include "Landscape.h"
#include "Noise.h"

namespace bake
{

namespace
{

constexpr int COLOUR_SIZE = 1024;
constexpr int DETAIL_SIZE = 256;

Raster heightmapImage(const Landscape& land)
{
	Raster raster(HEIGHTMAP_SIZE, HEIGHTMAP_SIZE);
	for (int row = 0; row < HEIGHTMAP_SIZE; ++row)
	{
		for (int column = 0; column < HEIGHTMAP_SIZE; ++column)
		{
			const float g = float(land.grey(column, row)) / 255.0f;
			raster.at(column, row) = Rgba(g, g, g);
		}
	}
	return raster;
}

} // namespace

//! The colour of the ground at a world position, from what covers it.
Rgba groundColour(const Landscape& land, float x, float z)
{
	const GroundCover cover = land.coverAt(x, z);
	const float patch = fractalNoise(x / 900.0f, z / 900.0f, 3, 51);
	const float fine = fractalNoise(x / 60.0f, z / 60.0f, 3, 52);

	// Graded for a moonlit night: the scene's ambient light is four times as
	// blue as it is red or green and the walker's lantern is white, so the
	// ground is a cool, grey green that reads as meadow under both, and the
	// grass atlas is made to sit on it (GrassMaps.cpp).
	Rgba meadow = mix(rgb255(92, 124, 76), rgb255(108, 136, 84), 0.5f + 0.5f * patch);
	meadow = scaled(meadow, 1.0f + 0.08f * fine);
	const Rgba dry = scaled(mix(rgb255(130, 128, 90), rgb255(118, 118, 84), 0.5f + 0.5f * patch),
		1.0f + 0.1f * fine);
	const float strata = 0.5f + 0.5f * std::sin(land.groundAt(x, z) / 23.0f + 3.0f * fine);
	const Rgba rock = scaled(mix(rgb255(124, 124, 116), rgb255(146, 144, 134), strata),
		1.0f + 0.15f * fine);
	const Rgba soil = scaled(mix(rgb255(118, 104, 80), rgb255(102, 92, 74), 0.5f + 0.5f * patch),
		1.0f + 0.12f * fine);

	Rgba colour = mix(meadow, dry, cover.dry);
	colour = mix(colour, soil, cover.bare);
	return mix(colour, rock, cover.rock);
}

namespace
{

Raster colourTexture(const Landscape& land)
{
	// Texture u follows the heightmap's columns and v its rows, so texel
	// (tx, ty) lies over heightmap pixel (tx, ty) * (size - 1) / COLOUR_SIZE.
	Raster raster(COLOUR_SIZE, COLOUR_SIZE);
	for (int ty = 0; ty < COLOUR_SIZE; ++ty)
	{
		for (int tx = 0; tx < COLOUR_SIZE; ++tx)
		{
			const float u = (float(tx) + 0.5f) / float(COLOUR_SIZE);
			const float v = (float(ty) + 0.5f) / float(COLOUR_SIZE);
			raster.at(tx, ty) = groundColour(land, (1.0f - u) * TERRAIN_EXTENT, v * TERRAIN_EXTENT);
		}
	}
	return raster;
}

//! Added signed after the lighting (grey 0.5 changes nothing): the fine
//! grain of blades and grit that keeps the ground crisp at the walker's feet,
//! and a faint, even lift of moonlight that the lantern does not reach.
Raster detailMap()
{
	Raster raster(DETAIL_SIZE, DETAIL_SIZE);
	const int period = 16;
	for (int y = 0; y < DETAIL_SIZE; ++y)
	{
		for (int x = 0; x < DETAIL_SIZE; ++x)
		{
			const float fx = float(x) * period / DETAIL_SIZE, fy = float(y) * period / DETAIL_SIZE;
			const float blades = fractalNoise(fx * 2.0f, fy * 0.5f, 3, 61, period * 2, period / 2);
			const float grit = fractalNoise(fx * 2.0f, fy * 2.0f, 3, 62, period * 2, period * 2);
			// Crisp flecks, half lighter and half darker, so that the ground
			// at the walker's feet has an edge to it rather than a smear.
			const CellDistances fleck = cellNoise(fx * 6.0f, fy * 6.0f, 63, period * 6, period * 6);
			const float sign = (fleck.nearestId & 1u) ? 1.0f : -1.0f;
			const float spot = 1.0f - smoothstep(0.12f, 0.22f, fleck.nearest);
			const float g = 0.06f * blades + 0.04f * grit + 0.07f * sign * spot;
			raster.at(x, y) = Rgba(MOONLIGHT_LIFT[0] + g, MOONLIGHT_LIFT[1] + g, MOONLIGHT_LIFT[2] + g);
		}
	}
	return raster;
}

} // namespace

void bakeTerrain(BakeTarget& target, const Landscape& land)
{
	target.image(heightmapImage(land), "textures/03heightmap3.bmp", ImageKind::Bmp);
	target.image(colourTexture(land), "textures/terrain-texture.jpg", ImageKind::Jpeg, 90);
	target.image(detailMap(), "textures/grassDetailMap.jpg", ImageKind::Jpeg, 90);
}

} // namespace bake
