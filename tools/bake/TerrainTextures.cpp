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

//! The colour of the ground at a world position, from what covers it.
Rgba groundColour(const Landscape& land, float x, float z)
{
	const GroundCover cover = land.coverAt(x, z);
	const float patch = fractalNoise(x / 900.0f, z / 900.0f, 3, 51);
	const float fine = fractalNoise(x / 60.0f, z / 60.0f, 3, 52);

	// Blue is kept low: the scene's ambient light is four times as blue as it
	// is red or green, and would turn every pale surface blue.
	Rgba meadow = mix(rgb255(84, 130, 40), rgb255(108, 142, 44), 0.5f + 0.5f * patch);
	meadow = scaled(meadow, 1.0f + 0.08f * fine);
	const Rgba dry = scaled(mix(rgb255(150, 138, 60), rgb255(130, 122, 52), 0.5f + 0.5f * patch),
		1.0f + 0.1f * fine);
	const float strata = 0.5f + 0.5f * std::sin(land.groundAt(x, z) / 23.0f + 3.0f * fine);
	const Rgba rock = scaled(mix(rgb255(128, 122, 84), rgb255(150, 142, 96), strata),
		1.0f + 0.15f * fine);
	const Rgba soil = scaled(mix(rgb255(122, 94, 52), rgb255(104, 84, 46), 0.5f + 0.5f * patch),
		1.0f + 0.12f * fine);

	Rgba colour = mix(meadow, dry, cover.dry);
	colour = mix(colour, soil, cover.bare);
	return mix(colour, rock, cover.rock);
}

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
//! grain of blades and grit, and a little green of its own, which keeps the
//! meadow green under the scene's dim blue light.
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
			const float g = 0.08f * blades + 0.05f * grit;
			raster.at(x, y) = Rgba(0.535f + g, 0.64f + 1.2f * g, 0.51f + 0.6f * g);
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
