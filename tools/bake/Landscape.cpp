#include "Landscape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "Noise.h"
#include "Random.h"

namespace bake
{

namespace
{

constexpr int N = HEIGHTMAP_SIZE;

// Valley floor: an ellipse about the trees and the building, in offsets
// from the terrain centre; hills rise over HILL_RISE units outside it.
constexpr float VALLEY_RADIUS_X = 4500.0f;
constexpr float VALLEY_RADIUS_Z = 2000.0f;
constexpr float VALLEY_CENTRE_Z = 150.0f;
constexpr float HILL_RISE = 2200.0f;

// A rise east of the building, where the walk starts.
constexpr Offset2 KNOLL_CENTRE = {1300.0f, 2300.0f};
constexpr float KNOLL_RADIUS = 850.0f;
constexpr float KNOLL_GREYS = 50.0f;

// The stream's way out of the valley, falling to the east edge.
constexpr float OUTLET_START_X = 4500.0f;

// Level ground around the building and the trees, and how far it blends out.
constexpr float TERRACE_MARGIN = 120.0f;
constexpr float TERRACE_BLEND = 450.0f;
constexpr float TREE_LEVEL_RADIUS = 140.0f;
constexpr float TREE_BLEND_RADIUS = 500.0f;

// The walking area's edge is felt before it is reached: the ground banks up
// over the last EDGE_BANK units to a crest on the edge, with a line of
// cairns standing just outside it. They are heaped as stones would be, not
// set out by rule: each is one or two heightmap pixels high, some with a
// lower shoulder of fallen stones on their outer side, of heights between
// EDGE_STONE_MIN_GREYS and EDGE_STONE_MAX_GREYS, at one to three pixels from
// the last (about EDGE_STONE_SPACING on average, as before).
constexpr float EDGE_BANK = 700.0f;
constexpr float EDGE_BANK_GREYS = 16.0f;
constexpr float EDGE_FALL = 900.0f;
constexpr float EDGE_STONE_OUTSIDE = 100.0f;
constexpr float EDGE_STONE_SPACING = 200.0f;
constexpr float EDGE_STONE_MIN_GREYS = 8.0f;
constexpr float EDGE_STONE_MAX_GREYS = 21.0f;

// The walking area in offsets from the terrain centre.
constexpr float WALK_U0 = BUILDING_OFFSET.x + WALK_MIN_X, WALK_U1 = BUILDING_OFFSET.x + WALK_MAX_X;
constexpr float WALK_W0 = BUILDING_OFFSET.z + WALK_MIN_Z, WALK_W1 = BUILDING_OFFSET.z + WALK_MAX_Z;

//! Distance inside the walking area's nearest edge (negative outside).
float insideWalk(float u, float w)
{
	const float inU = std::min(u - WALK_U0, WALK_U1 - u), inW = std::min(w - WALK_W0, WALK_W1 - w);
	if (inU >= 0.0f && inW >= 0.0f)
		return std::min(inU, inW);
	const float outU = std::max(0.0f, -inU), outW = std::max(0.0f, -inW);
	return -std::sqrt(outU * outU + outW * outW);
}

//! A heightmap pixel in offsets from the terrain centre, in hundreds of units.
struct PixelKey
{
	int u, w;
	bool operator<(const PixelKey& o) const { return u != o.u ? u < o.u : w < o.w; }
};

PixelKey pixelKey(float u, float w)
{
	return {int(std::lround(u / TERRAIN_SCALE_XZ)), int(std::lround(w / TERRAIN_SCALE_XZ))};
}

//! The cairns' pixels and how many greys each stands above the ground.
const std::map<PixelKey, float>& edgeStones()
{
	static const std::map<PixelKey, float> stones = [] {
		std::map<PixelKey, float> out;
		auto raise = [&](const PixelKey& at, float greys) {
			float& h = out[at];
			h = std::max(h, greys);
		};
		const float u0 = WALK_U0 - EDGE_STONE_OUTSIDE, u1 = WALK_U1 + EDGE_STONE_OUTSIDE;
		const float w0 = WALK_W0 - EDGE_STONE_OUTSIDE, w1 = WALK_W1 + EDGE_STONE_OUTSIDE;
		// Each line: where it runs, along which axis, and which way is out.
		const struct
		{
			float fixed, lo, hi;
			bool alongW;
			int out;
		} lines[] = {{u0, w0, w1, true, -1}, {u1, w0, w1, true, 1}, {w0, u0, u1, false, -1},
			{w1, u0, u1, false, 1}};
		const int gapPixels = int(std::lround(EDGE_STONE_SPACING / TERRAIN_SCALE_XZ));
		for (int line = 0; line < 4; ++line)
		{
			const auto& l = lines[line];
			Random random(7100u + uint64_t(line));
			auto key = [&](int along, int outward) {
				const PixelKey fixed = pixelKey(l.fixed, l.fixed);
				return l.alongW ? PixelKey{fixed.u + outward * l.out, along}
						: PixelKey{along, fixed.w + outward * l.out};
			};
			const int last = pixelKey(l.hi, l.hi).u;
			for (int at = pixelKey(l.lo, l.lo).u + random.below(2); at <= last;)
			{
				const float greys = float(random.range(EDGE_STONE_MIN_GREYS, EDGE_STONE_MAX_GREYS));
				raise(key(at, 0), greys);
				const int shape = random.below(10);
				int length = 1;
				if (shape >= 4 && shape < 7 && at + 1 <= last)
				{
					// A long heap, one end lower than the other.
					raise(key(at + 1, 0), greys * float(random.range(0.45, 0.85)));
					length = 2;
				}
				else if (shape >= 7)
					raise(key(at, 1), greys * float(random.range(0.25, 0.5)));
				at += length + random.below(2 * gapPixels - 1);
			}
		}
		return out;
	}();
	return stones;
}

//! How many greys the cairns raise the pixel at (u, w); 0 off them.
float stoneGreys(float u, float w)
{
	const std::map<PixelKey, float>& stones = edgeStones();
	const PixelKey at = pixelKey(u, w);
	if (std::fabs(u - float(at.u) * TERRAIN_SCALE_XZ) > 1.0f
		|| std::fabs(w - float(at.w) * TERRAIN_SCALE_XZ) > 1.0f)
		return 0.0f;
	const auto found = stones.find(at);
	return found == stones.end() ? 0.0f : found->second;
}

//! Distance from (u, w) to the nearest cairn pixel, in offsets; beyond two
//! pixels only "far" counts.
float stoneDistance(float u, float w)
{
	const std::map<PixelKey, float>& stones = edgeStones();
	const PixelKey at = pixelKey(u, w);
	float best = 1e9f;
	for (int du = -2; du <= 2; ++du)
		for (int dw = -2; dw <= 2; ++dw)
		{
			const PixelKey near = {at.u + du, at.w + dw};
			if (stones.count(near))
				best = std::min(best, std::hypot(u - float(near.u) * TERRAIN_SCALE_XZ, w - float(near.w) * TERRAIN_SCALE_XZ));
		}
	return best;
}

const Offset2 PATH_POINTS[] = {{430, 1500}, {1000, 1520}, {1700, 1560}, {2600, 1400},
	{3400, 1000}, {4300, 500}, {5300, 150}, {6400, 0}};

float columnToX(int column)
{
	return float(N - 1 - column) * TERRAIN_SCALE_XZ;
}

float rowToZ(int row)
{
	return float(row) * TERRAIN_SCALE_XZ;
}

float rectangleDistance(float u, float w, float cx, float cz, float hx, float hz)
{
	const float dx = std::max(0.0f, std::fabs(u - cx) - hx);
	const float dz = std::max(0.0f, std::fabs(w - cz) - hz);
	return std::sqrt(dx * dx + dz * dz);
}

float segmentDistance(float px, float pz, float ax, float az, float bx, float bz)
{
	const float vx = bx - ax, vz = bz - az;
	const float len2 = vx * vx + vz * vz;
	float t = len2 > 0.0f ? ((px - ax) * vx + (pz - az) * vz) / len2 : 0.0f;
	t = std::min(1.0f, std::max(0.0f, t));
	const float dx = px - (ax + t * vx), dz = pz - (az + t * vz);
	return std::sqrt(dx * dx + dz * dz);
}

//! The footpath as a smooth curve through PATH_POINTS (Catmull-Rom), in offsets.
const std::vector<Offset2>& pathCurve()
{
	static const std::vector<Offset2> curve = [] {
		std::vector<Offset2> points;
		const int count = int(sizeof(PATH_POINTS) / sizeof(PATH_POINTS[0]));
		for (int i = 0; i + 1 < count; ++i)
		{
			const Offset2& p0 = PATH_POINTS[std::max(0, i - 1)];
			const Offset2& p1 = PATH_POINTS[i];
			const Offset2& p2 = PATH_POINTS[i + 1];
			const Offset2& p3 = PATH_POINTS[std::min(count - 1, i + 2)];
			for (int s = 0; s < 16; ++s)
			{
				const float t = float(s) / 16.0f, t2 = t * t, t3 = t2 * t;
				auto spline = [&](float a, float b, float c, float d) {
					return 0.5f * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (3 * b - a - 3 * c + d) * t3);
				};
				points.push_back({spline(p0.x, p1.x, p2.x, p3.x), spline(p0.z, p1.z, p2.z, p3.z)});
			}
		}
		points.push_back(PATH_POINTS[count - 1]);
		return points;
	}();
	return curve;
}

// Inside the walking area no slope is too steep to walk up: neighbouring
// heightmap pixels differ by at most this many greys (7.5 greys over 100
// units is 18 degrees along an axis, at most 25 degrees across both with
// the greys rounded), out to half a pixel beyond the edge.
constexpr float WALKABLE_STEP_GREYS = 7.5f;
constexpr float WALKABLE_MARGIN = 50.0f;

//! Eases the steep hillsides inside the walking area, pulling each pair of
//! neighbouring pixels that differ by too much towards each other until none
//! does. Deterministic: the pixels are visited in a fixed order.
void limitWalkableSlopes(std::vector<float>& field)
{
	std::vector<uint8_t> inside(field.size());
	for (int row = 0; row < N; ++row)
		for (int column = 0; column < N; ++column)
			inside[size_t(row) * N + size_t(column)] =
				insideWalk(columnToX(column) - TERRAIN_CENTRE_XZ, rowToZ(row) - TERRAIN_CENTRE_XZ)
				>= -WALKABLE_MARGIN;
	for (int sweep = 0; sweep < 2000; ++sweep)
	{
		bool changed = false;
		for (int row = 0; row < N; ++row)
		{
			for (int column = 0; column < N; ++column)
			{
				const size_t a = size_t(row) * N + size_t(column);
				if (!inside[a])
					continue;
				const size_t neighbours[2] = {column + 1 < N ? a + 1 : a, row + 1 < N ? a + N : a};
				for (const size_t b : neighbours)
				{
					if (b == a || !inside[b])
						continue;
					const float d = field[a] - field[b];
					if (std::fabs(d) <= WALKABLE_STEP_GREYS + 1e-3f)
						continue;
					const float ease = 0.5f * (std::fabs(d) - WALKABLE_STEP_GREYS) * (d > 0 ? 1.0f : -1.0f);
					field[a] -= ease;
					field[b] += ease;
					changed = true;
				}
			}
		}
		if (!changed)
			break;
	}
}

} // namespace

float Landscape::designHeight(float u, float w, float hillScale) const
{
	// Hills: distance outside a noise-warped ellipse, then broad and ridged noise.
	const float wu = u + 700.0f * fractalNoise(u / 5000.0f, w / 5000.0f, 3, 11);
	const float ww = w + 450.0f * fractalNoise(u / 5000.0f, w / 5000.0f, 3, 12);
	const float eu = wu / VALLEY_RADIUS_X, ew = (ww - VALLEY_CENTRE_Z) / VALLEY_RADIUS_Z;
	const float e = std::sqrt(eu * eu + ew * ew);
	const float radius = std::sqrt(wu * wu + (ww - VALLEY_CENTRE_Z) * (ww - VALLEY_CENTRE_Z));
	const float outside = e > 1e-4f ? radius * (1.0f - 1.0f / e) : -1e4f;
	const float rise = smoothstep(-150.0f, HILL_RISE, outside)
		* (0.75f + 0.25f * clamp01(outside / 4500.0f));

	// Peaks and saddles from broad noise with some contrast, rocky crests from ridged noise.
	const float broad = smoothstep(-0.55f, 0.6f, fractalNoise(u / 2600.0f, w / 2600.0f, 3, 21));
	const float ridged = 1.0f - std::fabs(fractalNoise(u / 1500.0f, w / 1500.0f, 5, 22));
	float hills = rise * (40.0f + 110.0f * broad + 50.0f * ridged * ridged * ridged);

	// Valley floor: gentle swells, and the rise where the walk begins.
	float ground = float(FLOOR_GREY) + 3.5f * fractalNoise(u / 1700.0f, w / 1700.0f, 3, 31);
	const float ku = (u - KNOLL_CENTRE.x) / KNOLL_RADIUS, kw = (w - KNOLL_CENTRE.z) / KNOLL_RADIUS;
	ground += KNOLL_GREYS * std::exp(-(ku * ku + kw * kw));

	float height = ground + hillScale * hills;

	// The bank up to the walking area's edge, falling away again outside,
	// and the cairns beyond its crest.
	const float inside = insideWalk(u, w);
	height += EDGE_BANK_GREYS
		* (inside >= 0.0f ? smoothstep(EDGE_BANK, 0.0f, inside) : smoothstep(-EDGE_FALL, 0.0f, inside));
	height += stoneGreys(u, w);

	// The stream bed leaves the valley eastwards and falls below the floor, down
	// to the lowest grey at the east edge, which fixes the bottom of the box.
	const float bedZ = 250.0f * std::sin(u / 900.0f);
	const float bedWidth = 350.0f + 0.3f * std::max(0.0f, u - OUTLET_START_X);
	const float across = (w - bedZ) / bedWidth;
	const float along = smoothstep(OUTLET_START_X - 400.0f, OUTLET_START_X + 600.0f, u);
	const float bedHeight = lerp(float(FLOOR_GREY) - 2.0f, float(MIN_GREY) - 8.0f,
		smoothstep(OUTLET_START_X, TERRAIN_CENTRE_XZ, u));
	height = lerp(height, bedHeight, along * std::exp(-across * across));

	// Level terrace under the building, level ground at every tree.
	const float terrace = rectangleDistance(u, w, BUILDING_OFFSET.x, BUILDING_OFFSET.z,
		BUILDING_HALF_X * BUILDING_SCALE + TERRACE_MARGIN,
		BUILDING_HALF_Z * BUILDING_SCALE + TERRACE_MARGIN);
	height = lerp(height, float(TERRACE_GREY), 1.0f - smoothstep(0.0f, TERRACE_BLEND, terrace));
	for (const Offset2& tree : TREE_OFFSETS)
	{
		const float d = std::hypot(u - tree.x, w - tree.z);
		height = lerp(height, float(FLOOR_GREY),
			1.0f - smoothstep(TREE_LEVEL_RADIUS, TREE_BLEND_RADIUS, d));
	}
	return height;
}

Landscape::Landscape()
	: Greys(size_t(N) * N)
{
	// Scale the hills until the highest point lands exactly on MAX_GREY, so
	// that the terrain's box, and with it its centre, is what the layout needs.
	std::vector<float> field(size_t(N) * N);
	float hillScale = 1.0f;
	for (int pass = 0; pass < 8; ++pass)
	{
		for (int row = 0; row < N; ++row)
			for (int column = 0; column < N; ++column)
				field[size_t(row) * N + size_t(column)] = designHeight(
					columnToX(column) - TERRAIN_CENTRE_XZ, rowToZ(row) - TERRAIN_CENTRE_XZ, hillScale);
		limitWalkableSlopes(field);
		const float highest = *std::max_element(field.begin(), field.end());
		hillScale *= (float(MAX_GREY) - float(FLOOR_GREY)) / (highest - float(FLOOR_GREY));
	}
	for (size_t i = 0; i < field.size(); ++i)
		Greys[i] = std::min(MAX_GREY, std::max(MIN_GREY, int(std::lround(field[i]))));
}

int Landscape::grey(int column, int row) const
{
	return Greys[size_t(row) * N + size_t(column)];
}

float Landscape::centreY() const
{
	const auto range = std::minmax_element(Greys.begin(), Greys.end());
	return 0.5f * float(*range.first + *range.second) * TERRAIN_SCALE_Y;
}

float Landscape::vertexHeight(int ix, int iz) const
{
	ix = std::min(N - 1, std::max(0, ix));
	iz = std::min(N - 1, std::max(0, iz));
	return float(grey(N - 1 - ix, iz)) * TERRAIN_SCALE_Y;
}

float Landscape::groundAt(float x, float z) const
{
	const float px = x / TERRAIN_SCALE_XZ, pz = z / TERRAIN_SCALE_XZ;
	const int ix = int(std::floor(px)), iz = int(std::floor(pz));
	const float dx = px - float(ix), dz = pz - float(iz);
	const float a = vertexHeight(ix, iz), b = vertexHeight(ix + 1, iz);
	const float c = vertexHeight(ix, iz + 1), d = vertexHeight(ix + 1, iz + 1);
	if (dx > dz)
		return a + (d - b) * dz + (b - a) * dx;
	return a + (d - c) * dx + (c - a) * dz;
}

float Landscape::slopeAt(float x, float z) const
{
	// Over the same triangles the walker and the grass stand on.
	const float step = 50.0f;
	const float gx = groundAt(x + step, z) - groundAt(x - step, z);
	const float gz = groundAt(x, z + step) - groundAt(x, z - step);
	return std::sqrt(gx * gx + gz * gz) / (2.0f * step);
}

float Landscape::buildingDistance(float x, float z) const
{
	return rectangleDistance(x - TERRAIN_CENTRE_XZ, z - TERRAIN_CENTRE_XZ, BUILDING_OFFSET.x,
		BUILDING_OFFSET.z, BUILDING_HALF_X * BUILDING_SCALE, BUILDING_HALF_Z * BUILDING_SCALE);
}

float Landscape::treeDistance(float x, float z) const
{
	float nearest = 1e9f;
	for (const Offset2& tree : TREE_OFFSETS)
		nearest = std::min(nearest,
			std::hypot(x - TERRAIN_CENTRE_XZ - tree.x, z - TERRAIN_CENTRE_XZ - tree.z));
	return nearest;
}

float Landscape::pathDistance(float x, float z) const
{
	const float u = x - TERRAIN_CENTRE_XZ, w = z - TERRAIN_CENTRE_XZ;
	const std::vector<Offset2>& curve = pathCurve();
	float nearest = 1e9f;
	for (size_t i = 0; i + 1 < curve.size(); ++i)
		nearest = std::min(nearest,
			segmentDistance(u, w, curve[i].x, curve[i].z, curve[i + 1].x, curve[i + 1].z));
	return nearest;
}

float Landscape::edgeStoneDistance(float x, float z) const
{
	return stoneDistance(x - TERRAIN_CENTRE_XZ, z - TERRAIN_CENTRE_XZ);
}

GroundCover Landscape::coverAt(float x, float z) const
{
	const float wobble = fractalNoise(x / 700.0f, z / 700.0f, 4, 41);
	const float slope = slopeAt(x, z) + 0.08f * wobble;
	const float aboveFloor = groundAt(x, z) - float(FLOOR_GREY) * TERRAIN_SCALE_Y;

	GroundCover cover;
	cover.rock = std::max(smoothstep(0.42f, 0.58f, slope),
		1.0f - smoothstep(55.0f, 85.0f, edgeStoneDistance(x, z) + 15.0f * wobble));
	cover.dry = std::max(smoothstep(0.26f, 0.45f, slope),
		0.85f * smoothstep(380.0f, 650.0f, aboveFloor + 90.0f * wobble));

	const float path = 1.0f - smoothstep(38.0f, 85.0f, pathDistance(x, z) + 12.0f * wobble);
	const float building = 1.0f - smoothstep(20.0f, 130.0f, buildingDistance(x, z) + 25.0f * wobble);
	const float trees = 0.85f * (1.0f - smoothstep(70.0f, 190.0f, treeDistance(x, z) + 35.0f * wobble));
	// The stream bed below the valley floor is gravel.
	const float bed = smoothstep(-4.0f, -14.0f, aboveFloor);
	cover.bare = std::max(std::max(path, building), std::max(trees, bed));
	return cover;
}

} // namespace bake
