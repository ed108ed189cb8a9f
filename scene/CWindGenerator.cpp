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
s32 wrapAdd(s32 x, s32 delta)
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

} // end anonymous namespace

f32 rndGenerator(s32 x)
{
	u32 n = static_cast<u32>(x);
	n = n ^ (n << 13);
	const u32 t = ((n * n * 15731u + 789221u) * n + 1376312589u) & 0x7fffffffu;
	return static_cast<f32>(1.0 - t / 1073741824.0);
}

f32 windSmoother(s32 x)
{
	f32 a = rndGenerator(x) / 2;
	a = rndGenerator(wrapAdd(x, -1)) / 4 + a;
	a = rndGenerator(wrapAdd(x, 1)) / 4 + a;
	return a;
}

f32 cosInterpolater(f32 a, f32 b, f32 f)
{
	const f32 angle = f * 3.1415927f;
	const f32 g = static_cast<f32>((1.0 - std::cos(static_cast<f64>(angle))) * 0.5);
	return a * (1 - g) + b * g;
}

f32 noiseInterpolate(f32 x)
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
	return cosInterpolater(windSmoother(i), windSmoother(wrapAdd(i, 1)), f);
}

f32 noise(f32 x)
{
	f32 total = 0;
	f32 frequency = 1;
	f32 amplitude = 1;
	for (int octave = 0; octave < 4; ++octave)
	{
		total = noiseInterpolate(x * frequency) * amplitude + total;
		frequency = frequency * 2;
		amplitude = amplitude * 0.5f;
	}
	return total;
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
	const f32 n = noise(s / Regularity);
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
