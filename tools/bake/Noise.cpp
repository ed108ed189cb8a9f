/*
 * Gradient and cellular noise computed from hashes of lattice points, keeping nothing between
 * calls, so the same coordinates and seed give the same value in whatever order they are sampled.
 * The fractal sums call the gradient functions once per octave. The two-dimensional functions
 * repeat by wrapping lattice coordinates before they are hashed.
 */
#include "Noise.h"

#include <cmath>

#include "Random.h"

namespace bake
{

namespace
{

int wrap(int i, int period)
{
	if (period <= 0)
		return i;
	// The remainder takes the sign of i, so negative ones are lifted into range: with period 8, -1
	// becomes 7.
	const int m = i % period;
	return m < 0 ? m + period : m;
}

float fade(float t)
{
	// The slope and curvature are 0 at both ends, so neighbouring cells join without a crease.
	return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float gradient2(uint32_t h, float dx, float dy)
{
	// Eight evenly spread directions.
	static const float dirs[8][2] = {{1, 0}, {0.7071f, 0.7071f}, {0, 1}, {-0.7071f, 0.7071f},
		{-1, 0}, {-0.7071f, -0.7071f}, {0, -1}, {0.7071f, -0.7071f}};
	const float* d = dirs[h & 7];
	return d[0] * dx + d[1] * dy;
}

float gradient3(uint32_t h, float dx, float dy, float dz)
{
	// The twelve cube edge directions.
	switch (h % 12)
	{
	case 0: return dx + dy;
	case 1: return -dx + dy;
	case 2: return dx - dy;
	case 3: return -dx - dy;
	case 4: return dx + dz;
	case 5: return -dx + dz;
	case 6: return dx - dz;
	case 7: return -dx - dz;
	case 8: return dy + dz;
	case 9: return -dy + dz;
	case 10: return dy - dz;
	default: return -dy - dz;
	}
}

} // namespace

float smoothstep(float edge0, float edge1, float x)
{
	// The edges must differ. Putting the larger first gives a falling ramp: edges 1 and 0 with x
	// 0.25 give t 0.75, about 0.84.
	const float t = clamp01((x - edge0) / (edge1 - edge0));
	return t * t * (3.0f - 2.0f * t);
}

float lerp(float a, float b, float t)
{
	return a + (b - a) * t;
}

float clamp01(float x)
{
	return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

float gradientNoise(float x, float y, uint32_t seed, int periodX, int periodY)
{
	const int x0 = int(std::floor(x));
	const int y0 = int(std::floor(y));
	const float fx = x - float(x0);
	const float fy = y - float(y0);
	const int xa = wrap(x0, periodX), xb = wrap(x0 + 1, periodX);
	const int ya = wrap(y0, periodY), yb = wrap(y0 + 1, periodY);
	const float n00 = gradient2(hashPoint(xa, ya, 0, seed), fx, fy);
	const float n10 = gradient2(hashPoint(xb, ya, 0, seed), fx - 1.0f, fy);
	const float n01 = gradient2(hashPoint(xa, yb, 0, seed), fx, fy - 1.0f);
	const float n11 = gradient2(hashPoint(xb, yb, 0, seed), fx - 1.0f, fy - 1.0f);
	const float u = fade(fx), v = fade(fy);
	// With unit gradients the blend reaches 0.7071 at the cell centre when all four corners point
	// there; 1.41 brings that to about 1.
	return 1.41f * lerp(lerp(n00, n10, u), lerp(n01, n11, u), v);
}

float gradientNoise3(float x, float y, float z, uint32_t seed)
{
	const int x0 = int(std::floor(x)), y0 = int(std::floor(y)), z0 = int(std::floor(z));
	const float fx = x - float(x0), fy = y - float(y0), fz = z - float(z0);
	float corner[8];
	for (int i = 0; i < 8; ++i)
	{
		const int dx = i & 1, dy = (i >> 1) & 1, dz = (i >> 2) & 1;
		// Bit 0 of i picks the x side, bit 1 y and bit 2 z, which is the order the blends below
		// rely on.
		corner[i] = gradient3(hashPoint(x0 + dx, y0 + dy, z0 + dz, seed), fx - float(dx),
			fy - float(dy), fz - float(dz));
	}
	const float u = fade(fx), v = fade(fy), w = fade(fz);
	const float a = lerp(lerp(corner[0], corner[1], u), lerp(corner[2], corner[3], u), v);
	const float b = lerp(lerp(corner[4], corner[5], u), lerp(corner[6], corner[7], u), v);
	return lerp(a, b, w);
}

float fractalNoise(float x, float y, int octaves, uint32_t seed, int periodX, int periodY,
	float gain)
{
	float sum = 0.0f, amplitude = 1.0f, norm = 0.0f, frequency = 1.0f;
	for (int o = 0; o < octaves; ++o)
	{
		// A seed of its own keeps each octave from repeating the first one's pattern at a smaller
		// scale. Shifting leaves a period of 0 at 0.
		sum += amplitude * gradientNoise(x * frequency, y * frequency, seed + uint32_t(o) * 101u, periodX << o, periodY << o);
		norm += amplitude;
		amplitude *= gain;
		frequency *= 2.0f;
	}
	return sum / norm;
}

float fractalNoise3(float x, float y, float z, int octaves, uint32_t seed, float gain)
{
	float sum = 0.0f, amplitude = 1.0f, norm = 0.0f, frequency = 1.0f;
	for (int o = 0; o < octaves; ++o)
	{
		sum += amplitude
			* gradientNoise3(x * frequency, y * frequency, z * frequency, seed + uint32_t(o) * 101u);
		norm += amplitude;
		amplitude *= gain;
		frequency *= 2.0f;
	}
	// Three octaves at gain 0.5 divide by 1.75; at least one octave is needed.
	return sum / norm;
}

CellDistances cellNoise(float x, float y, uint32_t seed, int periodX, int periodY)
{
	const int x0 = int(std::floor(x));
	const int y0 = int(std::floor(y));
	CellDistances result = {1e9f, 1e9f, 0};
	for (int j = -1; j <= 1; ++j)
	{
		for (int i = -1; i <= 1; ++i)
		{
			// The wrapped cell is hashed but the point is placed in the unwrapped one, so
			// distances carry on across the seam.
			const uint32_t h = hashPoint(wrap(x0 + i, periodX), wrap(y0 + j, periodY), 7, seed);
			const float px = float(x0 + i) + float(h & 0xFFFF) / 65536.0f;
			const float py = float(y0 + j) + float(h >> 16) / 65536.0f;
			const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
			if (d < result.nearest)
			{
				result.second = result.nearest;
				result.nearest = d;
				result.nearestId = h;
			}
			else if (d < result.second)
				result.second = d;
		}
	}
	return result;
}

} // namespace bake
