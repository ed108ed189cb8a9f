// The six sky box faces: one moonlit twilight sky seen in every direction,
// thin clouds and the first stars above a horizon in the fog's colour.

#include <algorithm>
#include <cmath>

#include "Bake.h"
#include "Layout.h"
#include "Noise.h"
#include "Random.h"

namespace bake
{

namespace
{

constexpr int FACE_SIZE = 512;
constexpr int STAR_COUNT = 260;

struct Direction
{
	float x, y, z;
};

//! How the engine lays each file on the cube, found by rendering labelled
//! faces: the face's centre direction and the world directions in which the
//! image's columns (u) and rows (v) grow, for the program's face assignment.
struct FaceLayout
{
	const char* file;
	Direction centre, u, v;
};

const FaceLayout FACES[6] = {
	{"skybox/frontsa2.jpg", {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
	{"skybox/backsa2.jpg", {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
	{"skybox/rightsa2.jpg", {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
	{"skybox/leftsa2.jpg", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
	{"skybox/topsa2.jpg", {0, 1, 0}, {0, 0, -1}, {1, 0, 0}},
	{"skybox/zolsky06_dn.jpg", {0, -1, 0}, {0, 0, -1}, {-1, 0, 0}},
};

// The moon stands near where the leaves' light comes from (the program
// lights them along (-1, -1, -1)), a little off the cube's corner there so
// that it lies whole on one face; the scene's blue ambient light is its light.
const Direction MOON = {0.6491f, 0.5843f, 0.4871f};

float cloudDensity(float px, float pz)
{
	const float warp = fractalNoise(px * 0.4f, pz * 0.4f, 3, 71);
	const float n = fractalNoise(px + 1.5f * warp, pz * 0.6f, 6, 72, 0, 0, 0.55f);
	return smoothstep(0.08f, 0.5f, n);
}

struct MoonLook
{
	Rgba colour;
	float disc; //!< 1 on the moon's disc, 0 off it
	float halo; //!< how much the sky brightens round it
};

MoonLook moonAt(const Direction& d)
{
	const float toMoon = std::max(0.0f, d.x * MOON.x + d.y * MOON.y + d.z * MOON.z);
	const float angle = std::acos(std::min(1.0f, toMoon));
	MoonLook look;
	const float maria = 0.84f + 0.2f * fractalNoise3(d.x * 70.0f, d.y * 70.0f, d.z * 70.0f, 3, 75);
	look.colour = Rgba(0.96f * maria, 0.95f * maria, 0.88f * maria);
	look.disc = 1.0f - smoothstep(0.026f, 0.030f, angle);
	look.halo = 0.30f * std::pow(toMoon, 90.0f) + 0.10f * std::pow(toMoon, 10.0f);
	return look;
}

Direction normalised(const Direction& d)
{
	const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
	return {d.x / length, d.y / length, d.z / length};
}

//! How much cloud covers the sky in direction d (unit length, above the horizon).
float cloudCover(const Direction& d, float* lit = nullptr)
{
	const float reach = 1.0f / (d.y + 0.12f);
	const float px = d.x * reach * 2.0f, pz = d.z * reach * 2.0f;
	const float density = cloudDensity(px, pz);
	if (lit)
		*lit = clamp01(0.5f + 2.5f * (density - cloudDensity(px + 0.06f, pz + 0.06f)));
	return density * smoothstep(0.015f, 0.2f, d.y);
}

Rgba skyColour(Direction d)
{
	d = normalised(d);
	const Rgba horizon(FOG_RED, FOG_GREEN, FOG_BLUE);
	if (d.y <= 0.0f)
		return horizon;

	// Twilight: the glow of the horizon, in the fog's colour, deepens to night blue overhead.
	Rgba sky = mix(horizon, rgb255(100, 126, 198), smoothstep(0.0f, 0.32f, d.y));
	sky = mix(sky, rgb255(34, 50, 112), smoothstep(0.22f, 1.0f, d.y));
	const MoonLook moon = moonAt(d);
	sky = mix(sky, rgb255(196, 206, 236), std::min(1.0f, moon.halo));

	// Thin clouds, their edges lit on the moon's side, pale with the glow low down.
	float lit = 0.0f;
	const float cover = cloudCover(d, &lit);
	Rgba cloud = mix(rgb255(64, 74, 118), rgb255(150, 158, 200), clamp01(lit + 0.6f * moon.halo));
	cloud = mix(cloud, rgb255(168, 170, 212), 1.0f - smoothstep(0.02f, 0.3f, d.y));
	sky = mix(sky, cloud, 0.85f * cover);
	sky = mix(sky, moon.colour, moon.disc * (1.0f - 0.6f * cover));

	// Haze: the last degrees above the horizon turn into the fog colour.
	return mix(horizon, sky, smoothstep(0.0f, 0.12f, d.y));
}

Raster face(const FaceLayout& layout)
{
	// The engine insets each face by two thirds of a texel; matching it puts
	// the edge texels of neighbouring faces on the same directions.
	const float inset = 1.0f / (1.5f * float(FACE_SIZE));
	Raster raster(FACE_SIZE, FACE_SIZE);
	for (int j = 0; j < FACE_SIZE; ++j)
	{
		for (int i = 0; i < FACE_SIZE; ++i)
		{
			const float s = ((float(i) + 0.5f) / FACE_SIZE - inset) / (1.0f - 2.0f * inset);
			const float t = ((float(j) + 0.5f) / FACE_SIZE - inset) / (1.0f - 2.0f * inset);
			const float a = 2.0f * s - 1.0f, b = 2.0f * t - 1.0f;
			const Direction d = {layout.centre.x + a * layout.u.x + b * layout.v.x,
				layout.centre.y + a * layout.u.y + b * layout.v.y,
				layout.centre.z + a * layout.u.z + b * layout.v.z};
			raster.at(i, j) = skyColour(d);
		}
	}
	return raster;
}

//! The first stars, high up where the twilight is darkest, dimmed by cloud.
void addStars(Raster& raster, const FaceLayout& layout)
{
	const float inset = 1.0f / (1.5f * float(FACE_SIZE));
	Random random(77);
	for (int n = 0; n < STAR_COUNT; ++n)
	{
		const float azimuth = float(random.range(0.0, 6.2831853));
		const float height = float(random.range(0.3, 1.0));
		const float peak = float(random.range(0.15, 0.6));
		const float brightness = peak * float(random.uniform());
		const float flat = std::sqrt(1.0f - height * height);
		const Direction d = {flat * std::cos(azimuth), height, flat * std::sin(azimuth)};
		const float facing = d.x * layout.centre.x + d.y * layout.centre.y + d.z * layout.centre.z;
		if (facing <= 0.0f)
			continue;
		const float a = (d.x * layout.u.x + d.y * layout.u.y + d.z * layout.u.z) / facing;
		const float b = (d.x * layout.v.x + d.y * layout.v.y + d.z * layout.v.z) / facing;
		// Stars right at an edge are left out rather than cut in two.
		if (std::fabs(a) > 0.99f || std::fabs(b) > 0.99f)
			continue;
		const float si = ((a + 1.0f) * 0.5f * (1.0f - 2.0f * inset) + inset) * FACE_SIZE - 0.5f;
		const float ti = ((b + 1.0f) * 0.5f * (1.0f - 2.0f * inset) + inset) * FACE_SIZE - 0.5f;
		const float seen = brightness * (1.0f - cloudCover(d)) * smoothstep(0.3f, 0.55f, height);
		for (int y = int(ti) - 2; y <= int(ti) + 2; ++y)
		{
			for (int x = int(si) - 2; x <= int(si) + 2; ++x)
			{
				const float r2 = (float(x) - si) * (float(x) - si) + (float(y) - ti) * (float(y) - ti);
				const float glow = seen * std::exp(-r2 / 0.7f);
				Rgba& texel = raster.at(x, y);
				texel = Rgba(texel.r + glow, texel.g + glow, texel.b + 0.9f * glow);
			}
		}
	}
}

} // namespace

void bakeSkyBox(BakeTarget& target)
{
	for (const FaceLayout& layout : FACES)
	{
		Raster raster = face(layout);
		addStars(raster, layout);
		target.image(raster, layout.file, ImageKind::Jpeg, 92);
	}
}

} // namespace bake
