#include "CWindGenerator.h"

#include <cmath>

#include "SinCos.h"
#include "WindNoise.h"

// Every float here is the one the plain formulas give with libm's sin and
// cos. The inline sine and cosine stand in for libm's only where
// roundsSurely() shows that rounding to float cannot tell the two apart; a
// call costs about a third as much that way.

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
	// 1 - t / 2^30 rounded to float, which is (2^30 - t) rounded to float
	// and then scaled exactly by 2^-30: one integer conversion.
	return static_cast<f32>(static_cast<s32>(0x40000000u - t)) * 0x1p-30f;
}

// The hash at x from the hashes at x - 1, x and x + 1, summed in this order.
inline f32 smooth(f32 before, f32 at, f32 after)
{
	f32 a = at / 2;
	a = before / 4 + a;
	a = after / 4 + a;
	return a;
}

// The blend weight (1 - cos(f pi)) / 2, the cosine in double and the weight
// rounded to float.
f32 blendWeightByLibm(f32 angle)
{
	return static_cast<f32>((1.0 - std::cos(static_cast<f64>(angle))) * 0.5);
}

LUNADEL_FORCE_INLINE f32 cosBlend(f32 a, f32 b, f32 f)
{
	const f32 angle = f * 3.1415927f;
	f32 g;
	SSinCos turn;
	// Both cosines differ by at most SINCOS_ERROR; the subtraction and the
	// halving add at most two ulps of 2 between them.
	if (!sinCosFast(angle, turn)
		|| !roundsSurely((1.0 - turn.cos) * 0.5, 0.5 * SINCOS_ERROR + 1e-15, g))
		g = blendWeightByLibm(angle);
	return a * (1 - g) + b * g;
}

// The two smoothed values around x share their hashes: four, not six.
LUNADEL_FORCE_INLINE f32 interpolate(f32 x)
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

// Frequencies 1, 2, 4 and 8 with amplitudes 1, 1/2, 1/4 and 1/8, summed
// from the lowest; written out so that the four octaves overlap.
inline f32 octaves(f32 x)
{
	f32 total = 0;
	total = interpolate(x) * 1.f + total;
	total = interpolate(x * 2.f) * 0.5f + total;
	total = interpolate(x * 4.f) * 0.25f + total;
	total = interpolate(x * 8.f) * 0.125f + total;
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

namespace
{

// The local phase in seconds at world (x, z) and time t: the strength wave
// travels along (cos phi, sin phi), and phi turns once every 2 pi * 120 s; a
// point 1000 / 7 units further along it is one second ahead.
f32 phaseByLibm(f64 t, f32 x, f32 z)
{
	const f64 phi = t / 120000.0;
	return static_cast<f32>((t + 7.0 * x * std::cos(phi) + 7.0 * z * std::sin(phi)) / 1000.0);
}

inline f32 phase(f64 t, f32 x, f32 z)
{
	SSinCos turn;
	if (!sinCosFast(t / 120000.0, turn))
		return phaseByLibm(t, x, z);
	const f64 x7 = 7.0 * x;
	const f64 z7 = 7.0 * z;
	// The sum differs from libm's by its terms times the trigonometric
	// error, plus at most three ulps of rounding in either sum; multiplying
	// by 0.001 rather than dividing by 1000 adds two more.
	const f64 terms = std::fabs(x7) + std::fabs(z7);
	const f64 error = (terms * SINCOS_ERROR + (t + terms) * 2e-15) * 0.001;
	f32 s;
	if (!roundsSurely((t + x7 * turn.cos + z7 * turn.sin) * 0.001, error, s))
		s = phaseByLibm(t, x, z);
	return s;
}

// sin(s) times the strength, and the wind's two components; each product
// is rounded to float.
inline f32 swing(f32 s, f32 strength)
{
	SSinCos wave;
	f32 magnitude;
	if (!sinCosFast(s, wave)
		|| !roundsSurely(wave.sin * strength, std::fabs(strength) * (SINCOS_ERROR + 1e-15), magnitude))
		magnitude = static_cast<f32>(std::sin(static_cast<f64>(s)) * strength);
	return magnitude;
}

inline core::vector2df blow(f32 angle, f32 magnitude)
{
	SSinCos direction;
	const f64 error = std::fabs(magnitude) * (SINCOS_ERROR + 1e-15);
	core::vector2df wind;
	if (!sinCosFast(angle, direction) || !roundsSurely(direction.cos * magnitude, error, wind.X)
		|| !roundsSurely(direction.sin * magnitude, error, wind.Y))
		wind.set(static_cast<f32>(std::cos(static_cast<f64>(angle)) * magnitude),
			static_cast<f32>(std::sin(static_cast<f64>(angle)) * magnitude));
	return wind;
}

} // end anonymous namespace

core::vector2df CWindGenerator::getWind(const core::vector3df& pos, u32 timeMs) const
{
	const f32 s = phase(static_cast<f64>(timeMs), pos.X, pos.Z);

	// A regularity of 0 gives a coordinate that is no number or infinite,
	// which the noise reads as 0: the wind then keeps one direction.
	const f32 angle = octaves(s / Regularity) * 6.2831855f;
	return blow(angle, swing(s, Strength));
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
