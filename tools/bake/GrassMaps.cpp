// What the grass patches read: the colour map (blade colours), the grass
// map (alpha = density, blue = blade height) and the blade atlas.

#include <algorithm>
#include <cmath>
#include <functional>

#include "Bake.h"
#include "Landscape.h"
#include "Noise.h"
#include "Random.h"

namespace bake
{

namespace
{

constexpr int MAP_SIZE = HEIGHTMAP_SIZE;
// A blade stands up to half its width (at most 35) off its spot, so grass
// keeps this far from walls and trunks.
constexpr float BUILDING_CLEARANCE = 45.0f;
constexpr float TRUNK_CLEARANCE = 60.0f;
constexpr float TREE_THINNING = 220.0f;
constexpr float PATH_CLEARANCE = 55.0f;
//! Below the eye (55 units above the ground) with room to spare.
constexpr float MAX_CARD_HEIGHT = 46.0f;

//! The meadow's colour in the terrain texture, on average.
const Rgba MEADOW = rgb255(100, 130, 80);

} // namespace

//! A blade's mean colour in the atlas: lit by the ambient light alone it is as
//! bright as the meadow with the detail map's lift added, so that grass and
//! ground away from the lantern are of one tone.
Rgba bladeColour()
{
	// A little brighter still: the grass is drawn without fog, which lifts
	// the ground towards the fog's pale colour with distance.
	const float far = 1.1f;
	return Rgba(std::min(1.0f, far * (MEADOW.r + (MOONLIGHT_LIFT[0] - 0.5f) / AMBIENT[0])),
		std::min(1.0f, far * (MEADOW.g + (MOONLIGHT_LIFT[1] - 0.5f) / AMBIENT[1])),
		std::min(1.0f, far * (MEADOW.b + (MOONLIGHT_LIFT[2] - 0.5f) / AMBIENT[2])));
}

namespace
{

float rectangleGap(float ax0, float az0, float ax1, float az1, float bx0, float bz0, float bx1,
	float bz1)
{
	const float dx = std::max(0.0f, std::max(ax0 - bx1, bx0 - ax1));
	const float dz = std::max(0.0f, std::max(az0 - bz1, bz0 - az1));
	return std::sqrt(dx * dx + dz * dz);
}

//! The grass of map cell (gx, gz), which the patches read for world X in
//! [100 gx, 100 gx + 100) and Z in [100 gz, 100 gz + 100).
struct GrassCell
{
	float density; //!< 0..1
	float height;  //!< blade height, world units
	Rgba colour;
};

GrassCell grassCell(const Landscape& land, int gx, int gz)
{
	const float x0 = float(gx) * TERRAIN_SCALE_XZ, z0 = float(gz) * TERRAIN_SCALE_XZ;
	const float x1 = x0 + TERRAIN_SCALE_XZ, z1 = z0 + TERRAIN_SCALE_XZ;
	const float cx = x0 + 50.0f, cz = z0 + 50.0f;
	const GroundCover cover = land.coverAt(cx, cz);

	const float bx = TERRAIN_CENTRE_XZ + BUILDING_OFFSET.x;
	const float bz = TERRAIN_CENTRE_XZ + BUILDING_OFFSET.z;
	const float hx = BUILDING_HALF_X * BUILDING_SCALE, hz = BUILDING_HALF_Z * BUILDING_SCALE;
	const float toBuilding = rectangleGap(x0, z0, x1, z1, bx - hx, bz - hz, bx + hx, bz + hz);
	float toTrunk = 1e9f;
	for (const Offset2& tree : TREE_OFFSETS)
	{
		const float tx = TERRAIN_CENTRE_XZ + tree.x, tz = TERRAIN_CENTRE_XZ + tree.z;
		toTrunk = std::min(toTrunk, rectangleGap(x0, z0, x1, z1, tx, tz, tx, tz));
	}
	const float toPath = land.pathDistance(cx, cz);

	GrassCell cell;
	const float clumps = fractalNoise(cx / 500.0f, cz / 500.0f, 3, 91);
	float density = (1.0f - 0.5f * cover.dry) * std::pow(1.0f - cover.rock, 3.0f)
		* (1.0f - cover.bare) * (0.8f + 0.2f * clumps);
	density *= smoothstep(PATH_CLEARANCE, 2.0f * PATH_CLEARANCE, toPath);
	density *= smoothstep(TRUNK_CLEARANCE, TREE_THINNING, toTrunk);
	if (toBuilding < BUILDING_CLEARANCE || toTrunk < TRUNK_CLEARANCE || toPath < PATH_CLEARANCE
		|| cover.rock > 0.5f)
		density = 0.0f;
	cell.density = density;

	// The cards' heights, 24 to 46 units: the atlas's blades reach 0.63 to
	// 0.93 of their card, so knee to thigh high (15 to 43 units; the eye is
	// at 55), with taller tufts; shorter on dry ground and where people walk.
	const float tufts = smoothstep(0.12f, 0.42f, fractalNoise(cx / 260.0f, cz / 260.0f, 3, 92));
	float height = 33.0f + 4.0f * fractalNoise(cx / 420.0f, cz / 420.0f, 3, 93) + 10.0f * tufts;
	height = lerp(height, 27.0f, 0.7f * cover.dry);
	height = lerp(height, 25.0f, 1.0f - smoothstep(PATH_CLEARANCE, 250.0f, toPath));
	// A short lawn on the terrace, so that the building's steps show.
	height = lerp(height, 24.0f, 1.0f - smoothstep(150.0f, 450.0f, toBuilding));
	cell.height = std::min(MAX_CARD_HEIGHT, height);

	// The atlas gives the blades their colour under the ambient light; the
	// colour map, which only the lantern's light takes up, turns that into
	// the colour of the ground the blades stand on.
	const Rgba ground = groundColour(land, cx, cz);
	const Rgba blade = bladeColour();
	// A blade's lower corners take only 0.8 of it and it stands in the
	// lantern's light no better than the ground: a little more makes up.
	const float variation = 1.25f * (0.94f + 0.06f * clumps);
	cell.colour = Rgba(std::min(1.0f, variation * ground.r / blade.r),
		std::min(1.0f, variation * ground.g / blade.g), std::min(1.0f, variation * ground.b / blade.b));
	return cell;
}

void grassMaps(const Landscape& land, Raster& colourMap, Raster& grassMap)
{
	for (int gz = 0; gz < MAP_SIZE; ++gz)
	{
		for (int gx = 0; gx < MAP_SIZE; ++gx)
		{
			const GrassCell cell = grassCell(land, gx, gz);
			colourMap.at(gx, gz) = cell.colour;
			// The grass node reads blade height as 100 * blue / 200.
			const float blue = std::min(255.0f, std::round(2.0f * cell.height)) / 255.0f;
			const float alpha = std::round(cell.density * 255.0f) < 8.0f ? 0.0f : cell.density;
			grassMap.at(gx, gz) = Rgba(0.0f, 0.0f, blue, alpha);
		}
	}
}

// ---- The blade atlas: 4 x 2 cells, row 0 common blades, row 1 flowers. ----

// A card is 20 to 69 units wide and 24 to 46 tall: 256 texels keep a blade
// crisp at the walker's feet, where a card fills a good part of the view.
constexpr int CELL = 256;
constexpr int SUPER = 4; // samples per texel along each axis
constexpr int COLUMNS = 4, ROWS = 2;
//! Drawing units: the cells were laid out on 128 texels.
constexpr float U = CELL / 128.0f;

//! One atlas cell drawn at SUPER times the resolution, back to front.
class CellCanvas
{
public:
	CellCanvas()
		: Pixels(size_t(CELL * SUPER) * CELL * SUPER, Rgba(0, 0, 0, 0)) {}

	//! A disc in cell texel units (0..CELL, y down).
	void disc(float x, float y, float radius, const Rgba& colour)
	{
		const float s = float(SUPER);
		const int x0 = std::max(0, int((x - radius) * s)), x1 = std::min(CELL * SUPER - 1, int((x + radius) * s));
		const int y0 = std::max(0, int((y - radius) * s)), y1 = std::min(CELL * SUPER - 1, int((y + radius) * s));
		for (int py = y0; py <= y1; ++py)
		{
			for (int px = x0; px <= x1; ++px)
			{
				const float dx = (float(px) + 0.5f) / s - x, dy = (float(py) + 0.5f) / s - y;
				if (dx * dx + dy * dy <= radius * radius)
					Pixels[size_t(py) * CELL * SUPER + size_t(px)] = colour;
			}
		}
	}

	//! A tapering stroke along a quadratic curve from a (root) over b to c (tip).
	void stroke(float ax, float ay, float bx, float by, float cx, float cy, float rootWidth,
		float tipWidth, const Rgba& root, const Rgba& tip)
	{
		const int steps = 800;
		for (int i = 0; i <= steps; ++i)
		{
			const float t = float(i) / steps, u = 1.0f - t;
			const float x = u * u * ax + 2 * u * t * bx + t * t * cx;
			const float y = u * u * ay + 2 * u * t * by + t * t * cy;
			disc(x, y, 0.5f * lerp(rootWidth, tipWidth, t), mix(root, tip, t));
		}
	}

	void drawInto(Raster& atlas, int column, int row) const
	{
		for (int y = 0; y < CELL; ++y)
		{
			for (int x = 0; x < CELL; ++x)
			{
				float r = 0, g = 0, b = 0, a = 0;
				for (int sy = 0; sy < SUPER; ++sy)
				{
					for (int sx = 0; sx < SUPER; ++sx)
					{
						const Rgba& p = Pixels[size_t(y * SUPER + sy) * CELL * SUPER + size_t(x * SUPER + sx)];
						r += p.r * p.a;
						g += p.g * p.a;
						b += p.b * p.a;
						a += p.a;
					}
				}
				Rgba& out = atlas.at(column * CELL + x, row * CELL + y);
				out = a > 0 ? Rgba(r / a, g / a, b / a, a / (SUPER * SUPER)) : Rgba(0, 0, 0, 0);
			}
		}
	}

private:
	std::vector<Rgba> Pixels;
};

// Cells keep a transparent rim so that filtering does not pull in the neighbours.
constexpr float RIM = 5.0f * U;
constexpr float GROUND = CELL - 1.0f;
constexpr float TOP = GROUND - RIM; //!< the most a blade may rise

Rgba clampedScale(const Rgba& c, float f)
{
	return Rgba(std::min(1.0f, c.r * f), std::min(1.0f, c.g * f), std::min(1.0f, c.b * f), c.a);
}

//! Blades rising to between low and high of the card's height.
void bladeTuft(CellCanvas& canvas, Random& random, int count, float minWidth, float maxWidth,
	float low, float high, float dryness)
{
	const Rgba blade = bladeColour();
	const Rgba straw = Rgba(std::min(1.0f, blade.r * 1.12f), blade.g * 0.96f, blade.b * 0.9f);
	for (int i = 0; i < count; ++i)
	{
		const float rootX = float(random.range(28.0, 100.0)) * U;
		const float height = float(random.range(low, high)) * TOP;
		const float lean = float(random.range(-0.45, 0.45)) * height;
		const float tipX = std::min(CELL - RIM - 2.0f, std::max(RIM + 2.0f, rootX + lean));
		const float bend = float(random.range(0.25, 0.6));
		const float width = float(random.range(minWidth, maxWidth)) * U;
		const float shade = float(random.range(0.88, 1.08));
		const Rgba colour = mix(blade, straw, dryness * float(random.uniform()));
		// Darker roots under paler tips keep blades apart from the ground and
		// from each other, so that the wind shows; on average a blade has the
		// colour that matches the ground.
		const Rgba root = clampedScale(colour, 0.95f * shade);
		const Rgba tip = clampedScale(colour, 1.3f * shade);
		canvas.stroke(rootX, GROUND, rootX + (tipX - rootX) * bend, GROUND - 0.6f * height, tipX,
			GROUND - height, width, 0.6f * U, root, tip);
	}
}

void seedStalks(CellCanvas& canvas, Random& random, int count)
{
	const Rgba blade = bladeColour();
	for (int i = 0; i < count; ++i)
	{
		const float rootX = float(random.range(40.0, 90.0)) * U;
		const float tipX = rootX + float(random.range(-14.0, 14.0)) * U;
		const float tipY = RIM + float(random.range(2.0, 10.0)) * U;
		canvas.stroke(rootX, GROUND, rootX, 0.55f * CELL, tipX, tipY + 12.0f * U, 2.0f * U, 1.2f * U,
			clampedScale(blade, 0.8f), clampedScale(blade, 1.1f));
		for (int k = 0; k < 7; ++k)
		{
			const float t = float(k) / 6.0f;
			const float y = tipY + 14.0f * U * t;
			const float side = (k % 2 ? 1.0f : -1.0f) * 1.8f * U;
			canvas.disc(tipX + side, y, 2.0f * U, rgb255(214, 216, 150));
		}
	}
}

//! Flowers whose heads stand at the top of the card, a little above the
//! grass around them. Small heads, so that none fills the view up close: a
//! head is at most 2 * 1.28 * 3.2 * U = 16 texels across, 4.4 units on the
//! widest card (69 units over 256 texels), and the eye stays 9 units above
//! the tallest card: seen from right above, 28 of the view's 88 degrees
//! across and 17 of its 72 down (the head is squashed), 7 % of the view.
void flowerHeads(CellCanvas& canvas, Random& random, int count, const Rgba& petal,
	const Rgba& middle, int petals, float petalLength)
{
	const Rgba blade = bladeColour();
	petalLength *= U;
	for (int i = 0; i < count; ++i)
	{
		const float rootX = float(random.range(36.0, 92.0)) * U;
		const float headX = rootX + float(random.range(-12.0, 12.0)) * U;
		const float headY = RIM + petalLength + float(random.range(1.0, 14.0)) * U;
		canvas.stroke(rootX, GROUND, rootX, headY + 0.3f * CELL, headX, headY, 2.0f * U, 1.6f * U,
			clampedScale(blade, 0.8f), clampedScale(blade, 1.0f));
		const float turn = float(random.range(0.0, 6.28));
		for (int p = 0; p < petals; ++p)
		{
			const float a = turn + 6.2831853f * float(p) / float(petals);
			// Seen a little from the side: petals squashed vertically.
			for (int k = 1; k <= 6; ++k)
			{
				const float r = petalLength * float(k) / 6.0f;
				canvas.disc(headX + r * std::cos(a), headY + 0.6f * r * std::sin(a),
					petalLength * 0.28f, scaled(petal, 0.9f + 0.02f * float(k)));
			}
		}
		canvas.disc(headX, headY, petalLength * 0.32f, middle);
	}
}

Raster grassAtlas()
{
	Raster atlas(COLUMNS * CELL, ROWS * CELL, Rgba(0, 0, 0, 0));
	const std::function<void(CellCanvas&, Random&)> cells[ROWS][COLUMNS] = {
		{[](CellCanvas& c, Random& r) { bladeTuft(c, r, 18, 2.2f, 3.6f, 0.66f, 0.97f, 0.15f); },
			[](CellCanvas& c, Random& r) { bladeTuft(c, r, 10, 3.5f, 5.5f, 0.68f, 0.97f, 0.1f); },
			[](CellCanvas& c, Random& r) {
				bladeTuft(c, r, 12, 2.2f, 3.4f, 0.66f, 0.9f, 0.2f);
				seedStalks(c, r, 3);
			},
			[](CellCanvas& c, Random& r) { bladeTuft(c, r, 16, 2.4f, 4.2f, 0.66f, 0.85f, 0.6f); }},
		{[](CellCanvas& c, Random& r) {
			 bladeTuft(c, r, 8, 2.4f, 3.6f, 0.66f, 0.8f, 0.1f);
			 flowerHeads(c, r, 2, rgb255(226, 60, 52), rgb255(40, 30, 30), 5, 3.2f);
		 },
			[](CellCanvas& c, Random& r) {
				bladeTuft(c, r, 8, 2.4f, 3.6f, 0.66f, 0.8f, 0.1f);
				flowerHeads(c, r, 3, rgb255(246, 246, 240), rgb255(240, 200, 50), 12, 3.0f);
			},
			[](CellCanvas& c, Random& r) {
				bladeTuft(c, r, 8, 2.4f, 3.6f, 0.66f, 0.8f, 0.1f);
				flowerHeads(c, r, 3, rgb255(160, 110, 226), rgb255(214, 196, 240), 6, 2.8f);
			},
			[](CellCanvas& c, Random& r) {
				bladeTuft(c, r, 8, 2.4f, 3.6f, 0.66f, 0.8f, 0.1f);
				flowerHeads(c, r, 4, rgb255(250, 214, 60), rgb255(226, 160, 30), 5, 2.6f);
			}}};
	for (int row = 0; row < ROWS; ++row)
	{
		for (int column = 0; column < COLUMNS; ++column)
		{
			CellCanvas canvas;
			Random random(1000u + uint64_t(row * COLUMNS + column));
			cells[row][column](canvas, random);
			canvas.drawInto(atlas, column, row);
		}
	}
	atlas.bleedIntoTransparent();
	return atlas;
}

} // namespace

void bakeGrass(BakeTarget& target, const Landscape& land)
{
	Raster colourMap(MAP_SIZE, MAP_SIZE);
	Raster grassMap(MAP_SIZE, MAP_SIZE, Rgba(0, 0, 0, 0));
	grassMaps(land, colourMap, grassMap);
	target.image(colourMap, "textures/terrain-grasscol.bmp", ImageKind::Bmp);
	target.image(grassMap, "textures/terrain-grassmap2.png", ImageKind::PngRgba);
	target.image(grassAtlas(), "textures/grass.png", ImageKind::PngRgba);
}

} // namespace bake
