// Bark and leaf textures of the four tree kinds. Bark wraps once round a
// branch (u) and once along each segment (v), so it tiles both ways; leaves
// are drawn upright on camera-facing quads, texture (0, 0) at the top left.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Bake.h"
#include "Noise.h"
#include "Random.h"

namespace bake
{

namespace
{

constexpr int BARK_SIZE = 256;
//! Bark is lit by the scene's dim blue ambient light, and by the walker's
//! lamp only within a few steps: drawn in its daylight colours it goes
//! near black. Lighter bark stays a dark moonlit grey far off and shows its
//! colour near the lamp; less blue, as the ambient light is four times as
//! blue as it is red or green.
constexpr float BARK_LIGHT = 1.6f;
constexpr float BARK_LIFT = 0.12f;
constexpr float BARK_BLUE = 0.55f;
constexpr int LEAF_SIZE = 256;
constexpr int LEAF_SUPER = 4;
constexpr float LEAF_FRAME = 0.975f;
constexpr float PI = 3.14159265f;

//! s, t in [0, 1) round and along the branch.
using BarkShader = std::function<Rgba(float s, float t)>;

Raster barkTexture(const BarkShader& shader)
{
	Raster raster(BARK_SIZE, BARK_SIZE);
	for (int y = 0; y < BARK_SIZE; ++y)
	{
		for (int x = 0; x < BARK_SIZE; ++x)
		{
			const Rgba colour = shader((float(x) + 0.5f) / BARK_SIZE, (float(y) + 0.5f) / BARK_SIZE);
			Rgba lit;
			lit.r = clamp01(BARK_LIFT + BARK_LIGHT * colour.r);
			lit.g = clamp01(BARK_LIFT + BARK_LIGHT * colour.g);
			lit.b = clamp01(BARK_BLUE * (BARK_LIFT + BARK_LIGHT * colour.b));
			raster.at(x, y) = lit;
		}
	}
	return raster;
}

//! Deep furrows along the trunk between rough ridges broken across.
Rgba oakBark(float s, float t)
{
	const float warp = 0.35f * fractalNoise(s * 4.0f, t * 2.0f, 3, 204, 4, 2);
	const float furrows = fractalNoise(s * 9.0f + warp, t * 1.0f, 5, 201, 9, 1);
	const float ridge = clamp01(1.0f - std::pow(std::fabs(furrows) * 1.8f, 0.55f));
	const CellDistances blocks = cellNoise(s * 9.0f + warp, t * 6.0f, 202, 9, 6);
	const float crack = smoothstep(0.0f, 0.1f, blocks.second - blocks.nearest);
	const float grain = fractalNoise(s * 32.0f, t * 8.0f, 3, 203, 32, 8);
	const float height = ridge * (0.7f + 0.3f * crack) + 0.1f * grain;
	Rgba colour = mix(rgb255(38, 32, 27), rgb255(120, 108, 92), clamp01(height));
	return mix(colour, rgb255(86, 100, 66), 0.2f * smoothstep(0.1f, 0.5f, grain - 0.4f * furrows));
}

//! Smooth pale bark with dark lenticels across it and a few branch scars.
Rgba aspenBark(float s, float t)
{
	const float cloud = fractalNoise(s * 4.0f, t * 4.0f, 4, 211, 4, 4);
	Rgba colour = mix(rgb255(206, 208, 190), rgb255(176, 184, 160), 0.5f + 0.5f * cloud);
	const float bands = fractalNoise(s * 2.0f, t * 24.0f, 3, 212, 2, 24);
	colour = scaled(colour, 0.95f + 0.05f * bands);
	// Lenticels: short dark dashes across the trunk.
	const CellDistances marks = cellNoise(s * 10.0f, t * 40.0f, 213, 10, 40);
	if ((marks.nearestId & 3u) == 0u)
		colour = mix(colour, rgb255(70, 64, 56), 0.8f * (1.0f - smoothstep(0.08f, 0.22f, marks.nearest)));
	// Branch scars: dark, wide, pointed marks.
	const float sx = std::fmod(s * 3.0f, 1.0f), ty = std::fmod(t * 2.0f, 1.0f);
	const int scar = int(s * 3.0f) + 3 * int(t * 2.0f);
	if (scar == 1 || scar == 5)
	{
		const float d = std::fabs(sx - 0.5f) * 1.0f + std::fabs(ty - 0.5f) * 4.0f;
		colour = mix(colour, rgb255(52, 46, 40), 1.0f - smoothstep(0.14f, 0.2f, d + 0.04f * cloud));
	}
	return colour;
}

//! Orange-brown plates parted by dark furrows, flaking at their edges.
Rgba pineBark(float s, float t)
{
	const float warp = 0.25f * fractalNoise(s * 6.0f, t * 4.0f, 3, 221, 6, 4);
	const CellDistances plates = cellNoise(s * 6.0f + warp, t * 4.0f, 222, 6, 4);
	const float edge = smoothstep(0.02f, 0.16f, plates.second - plates.nearest);
	const float tone = float(plates.nearestId % 97u) / 96.0f;
	const float flakes = fractalNoise(s * 48.0f, t * 32.0f, 3, 223, 48, 32);
	Rgba plate = mix(rgb255(150, 84, 52), rgb255(186, 116, 70), tone);
	plate = scaled(plate, 0.9f + 0.15f * flakes);
	return mix(rgb255(52, 38, 32), plate, edge);
}

//! Grey-brown bark with a net of deep, interlacing furrows.
Rgba willowBark(float s, float t)
{
	const float wobble = fractalNoise(s * 5.0f, t * 3.0f, 3, 231, 5, 3);
	const float a = std::fabs(std::sin(PI * (s * 10.0f + t * 3.0f + 0.6f * wobble)));
	const float b = std::fabs(std::sin(PI * (s * 10.0f - t * 3.0f + 0.6f * wobble)));
	const float net = std::min(a, b);
	const float ridge = smoothstep(0.05f, 0.45f, net);
	const float grain = fractalNoise(s * 40.0f, t * 12.0f, 3, 232, 40, 12);
	Rgba colour = mix(rgb255(46, 40, 34), rgb255(128, 118, 100), ridge);
	return scaled(colour, 0.92f + 0.12f * grain);
}

// ---- Leaves: a shape test in leaf coordinates, x across (-1..1), y up the leaf. ----

struct LeafLook
{
	std::function<bool(float x, float y)> inside;
	Rgba base;   //!< colour at the stem end
	Rgba tip;    //!< colour towards the tip
	float veins; //!< how strongly the veins show
};

Raster leafTexture(const LeafLook& look, uint32_t seed)
{
	Raster raster(LEAF_SIZE, LEAF_SIZE, Rgba(0, 0, 0, 0));
	for (int py = 0; py < LEAF_SIZE; ++py)
	{
		for (int px = 0; px < LEAF_SIZE; ++px)
		{
			int covered = 0;
			for (int sy = 0; sy < LEAF_SUPER; ++sy)
			{
				for (int sx = 0; sx < LEAF_SUPER; ++sx)
				{
					const float x = 2.0f * (float(px) + (float(sx) + 0.5f) / LEAF_SUPER) / LEAF_SIZE - 1.0f;
					const float y = 1.0f - 2.0f * (float(py) + (float(sy) + 0.5f) / LEAF_SUPER) / LEAF_SIZE;
					// A frame of clear texels round the picture keeps clamped
					// and mipmapped edges transparent.
					const bool framed = std::fabs(x) < LEAF_FRAME && std::fabs(y) < LEAF_FRAME;
					covered += framed && look.inside(x, y) ? 1 : 0;
				}
			}
			if (covered == 0)
				continue;
			const float x = 2.0f * (float(px) + 0.5f) / LEAF_SIZE - 1.0f;
			const float y = 1.0f - 2.0f * (float(py) + 0.5f) / LEAF_SIZE;
			const float along = clamp01(0.5f + 0.5f * y);
			Rgba colour = mix(look.base, look.tip, along);
			const float midrib = 1.0f - smoothstep(0.012f, 0.03f, std::fabs(x));
			const float side = std::fabs(std::sin(PI * (7.0f * (y - 0.7f * std::fabs(x)))));
			const float vein = std::max(midrib, 0.5f * (1.0f - smoothstep(0.0f, 0.12f, side)));
			colour = mix(colour, scaled(look.tip, 1.25f), look.veins * vein);
			colour = scaled(colour, 0.94f + 0.08f * fractalNoise(x * 12.0f, y * 12.0f, 3, seed));
			colour.a = float(covered) / float(LEAF_SUPER * LEAF_SUPER);
			raster.at(px, py) = colour;
		}
	}
	raster.bleedIntoTransparent();
	return raster;
}

bool stem(float x, float y, float top)
{
	return std::fabs(x) < 0.022f && y > -0.97f && y < top;
}

bool oakLeaf(float x, float y)
{
	const float t = (y + 0.82f) / 1.78f; // 0 at the base, 1 at the tip
	if (t < 0.0f || t > 1.0f)
		return stem(x, y, -0.8f);
	const float outline = 0.8f * std::pow(std::sin(PI * t), 0.7f) * (0.6f + 0.45f * t);
	const float lobes = 0.7f + 0.3f * std::fabs(std::cos(4.5f * PI * t));
	return std::fabs(x) < outline * lobes;
}

bool aspenLeaf(float x, float y)
{
	const float cy = -0.05f, r = 0.74f;
	const float dx = x, dy = y - cy;
	const float angle = std::atan2(dy, dx);
	const float distance = std::sqrt(dx * dx + dy * dy);
	// A short drawn-out point at the top and fine teeth round the edge.
	const float point = 0.22f * std::pow(std::max(0.0f, std::sin(angle)), 24.0f);
	const float teeth = 1.0f + 0.012f * std::sin(64.0f * angle);
	return distance < (r + point) * teeth || stem(x, y, -0.7f);
}

//! A tuft of needles seen along its shoot: many short needles radiate from
//! the middle, so that the tuft is solid at its heart, reads as needles at
//! its rim, and looks the same however it is rolled.
bool pineNeedles(float x, float y)
{
	static const std::vector<float> needles = [] {
		std::vector<float> v; // direction, length, curl per needle
		Random random(245);
		const int count = 72;
		for (int i = 0; i < count; ++i)
		{
			v.push_back(2.0f * PI * (float(i) + float(random.range(-0.45, 0.45))) / float(count));
			v.push_back(float(random.range(0.62, 0.94)));
			v.push_back(float(random.range(-0.25, 0.25)));
		}
		return v;
	}();
	const float radius = std::sqrt(x * x + y * y);
	if (radius < 0.12f)
		return true;
	for (size_t i = 0; i < needles.size(); i += 3)
	{
		const float angle = needles[i], length = needles[i + 1], curl = needles[i + 2];
		const float dx = std::cos(angle), dy = std::sin(angle);
		const float along = x * dx + y * dy;
		const float across = std::fabs(x * dy - y * dx + curl * along * along);
		if (along > 0.0f && along < length && across < 0.028f * (1.0f - 0.5f * along / length))
			return true;
	}
	return false;
}

//! Long narrow leaves: three of them on one twig, so that the spray fills the quad.
bool willowLeaves(float x, float y)
{
	if (stem(x, y, -0.7f))
		return true;
	const float angles[3] = {-0.5f, 0.0f, 0.5f};
	const float lengths[3] = {1.5f, 1.68f, 1.5f};
	for (int i = 0; i < 3; ++i)
	{
		const float dx = std::sin(angles[i]), dy = std::cos(angles[i]);
		const float rx = x, ry = y + 0.75f;
		const float along = rx * dx + ry * dy;
		const float t = along / lengths[i];
		if (t <= 0.0f || t >= 1.0f)
			continue;
		const float across = rx * dy - ry * dx - 0.06f * std::sin(PI * t) * (i == 1 ? 1.0f : angles[i] * 2.0f);
		if (std::fabs(across) < 0.19f * std::pow(std::sin(PI * t), 0.8f))
			return true;
	}
	return false;
}

} // namespace

void bakeTreeTextures(BakeTarget& target)
{
	target.image(barkTexture(oakBark), "textures/OakBark.png", ImageKind::PngRgb);
	target.image(barkTexture(aspenBark), "textures/AspenBark.png", ImageKind::PngRgb);
	target.image(barkTexture(pineBark), "textures/PineBark.png", ImageKind::PngRgb);
	target.image(barkTexture(willowBark), "textures/WillowBark.png", ImageKind::PngRgb);

	// Greens in the moonlight: dim, cool and greyed, so that a crown shows
	// about as bright as the meadow under it and hardly more coloured. The
	// leaf shading (full light on the crown's top, about half underneath)
	// and the designs' leaf colours come on top; willows and aspens, whose
	// leaves face the walker more fully, are dimmed the most.
	const LeafLook oak = {oakLeaf, rgb255(44, 64, 64), rgb255(56, 78, 74), 0.3f};
	const LeafLook aspen = {aspenLeaf, rgb255(52, 70, 66), rgb255(62, 80, 74), 0.25f};
	const LeafLook pine = {pineNeedles, rgb255(34, 58, 62), rgb255(48, 76, 74), 0.0f};
	const LeafLook willow = {willowLeaves, rgb255(42, 56, 60), rgb255(52, 66, 68), 0.35f};
	target.image(leafTexture(oak, 241), "textures/leaves/OakLeaf.png", ImageKind::PngRgba);
	target.image(leafTexture(aspen, 242), "textures/leaves/AspenLeaf.png", ImageKind::PngRgba);
	target.image(leafTexture(pine, 243), "textures/leaves/PineLeaf.png", ImageKind::PngRgba);
	target.image(leafTexture(willow, 244), "textures/leaves/WillowLeaf.png", ImageKind::PngRgba);
}

} // namespace bake
