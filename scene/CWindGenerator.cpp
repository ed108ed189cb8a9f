#include "CWindGenerator.h"

#include <cmath>

namespace irr
{
namespace scene
{

namespace
{

// x + delta with 32-bit wrap-around, so that the neighbours of the extreme
// integers stay defined.
inline s32 wrapAdd(s32 x, s32 delta)
{
	return static_cast<s32>(static_cast<u32>(x) + static_cast<u32>(delta));
}

// The integer a noise coordinate outside the s32 range stands for: such a
// float is a whole number, reduced modulo 2^32 as the hash arithmetic is.
s32 wrapToS32(f32 x)
{
	if (!std::isfinite(x))
		return 0;
	const f64 reduced = std::fmod(static_cast<f64>(x), 4294967296.0);
	return static_cast<s32>(static_cast<u32>(static_cast<long long>(reduced)));
}

inline f32 hash(s32 x)
{
	u32 n = static_cast<u32>(x);
	n = n ^ (n << 13);
	const u32 t = ((n * n * 15731u + 789221u) * n + 1376312589u) & 0x7fffffffu;
	return static_cast<f32>(1.0 - t / 1073741824.0);
}

// The hash at x from the hashes at x - 1, x and x + 1, summed in this order.
inline f32 smooth(f32 before, f32 at, f32 after)
{
	f32 a = at / 2;
	a = before / 4 + a;
	a = after / 4 + a;
	return a;
}

inline f32 cosBlend(f32 a, f32 b, f32 f)
{
	const f32 angle = f * 3.1415927f;
	const f32 g = static_cast<f32>((1.0 - std::cos(static_cast<f64>(angle))) * 0.5);
	return a * (1 - g) + b * g;
}

// The two smoothed values around x share their hashes: four, not six.
inline f32 interpolate(f32 x)
{
	s32 i;
	f32 f;
	if (x >= -2147483648.f && x < 2147483648.f)
	{
		i = static_cast<s32>(x);
		f = x - static_cast<f32>(i);
	}
	else
	{
		i = wrapToS32(x);
		f = 0;
	}
	const f32 h0 = hash(wrapAdd(i, -1));
	const f32 h1 = hash(i);
	const f32 h2 = hash(wrapAdd(i, 1));
	const f32 h3 = hash(wrapAdd(i, 2));
	return cosBlend(smooth(h0, h1, h2), smooth(h1, h2, h3), f);
}

inline f32 octaves(f32 x)
{
	f32 total = 0;
	f32 frequency = 1;
	f32 amplitude = 1;
	for (int octave = 0; octave < 4; ++octave)
	{
		total = interpolate(x * frequency) * amplitude + total;
		frequency = frequency * 2;
		amplitude = amplitude * 0.5f;
	}
	return total;
}

} // end anonymous namespace

f32 rndGenerator(s32 x)
{
	return hash(x);
}

f32 windSmoother(s32 x)
{
	return smooth(hash(wrapAdd(x, -1)), hash(x), hash(wrapAdd(x, 1)));
}

f32 cosInterpolater(f32 a, f32 b, f32 f)
{
	return cosBlend(a, b, f);
}

f32 noiseInterpolate(f32 x)
{
	return interpolate(x);
}

f32 noise(f32 x)
{
	return octaves(x);
}

CWindGenerator::CWindGenerator()
	: Strength(0.f), Regularity(1.f)
{
}

void CWindGenerator::setStrength(f32 strength)
{
	Strength = strength;
}

void CWindGenerator::setRegularity(f32 regularity)
{
	Regularity = regularity;
}

f32 CWindGenerator::getStrength() const
{
	return Strength;
}

f32 CWindGenerator::getRegularity() const
{
	return Regularity;
}

core::vector2df CWindGenerator::getWind(const core::vector3df& pos, u32 timeMs) const
{
	const f64 t = timeMs;
	// The direction the strength wave travels in turns once every
	// 2 pi * 120 s; s is the local phase in seconds, one second ahead per
	// 1000 / 7 units along that direction.
	const f64 phi = t / 120000.0;
	const f32 s = static_cast<f32>(
		(t + 7.0 * pos.X * std::cos(phi) + 7.0 * pos.Z * std::sin(phi)) / 1000.0);

	// A regularity of 0 gives a coordinate that is no number or infinite,
	// which the noise reads as 0: the wind then keeps one direction.
	const f32 n = octaves(s / Regularity);
	const f32 angle = n * 6.2831855f;
	const f32 magnitude = static_cast<f32>(std::sin(static_cast<f64>(s)) * Strength);

	return core::vector2df(
		static_cast<f32>(std::cos(static_cast<f64>(angle)) * magnitude),
		static_cast<f32>(std::sin(static_cast<f64>(angle)) * magnitude));
}

IWindGenerator* createWindGenerator(f32 strength, f32 regularity)
{
	IWindGenerator* wind = new CWindGenerator();
	wind->setStrength(strength);
	wind->setRegularity(regularity);
	return wind;
}

} // end namespace scene
} // end namespace irr
