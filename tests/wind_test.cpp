/*
 * Checks the wind noise, the generator and its fast sine and cosine, first against worked numbers
 * and edge cases, then bit for bit against the same formulas written plainly. In the plain version
 * hash feeds smooth, interpolate blends two neighbouring smooth values, noise sums four such
 * results and wind turns the sum into a direction. Coordinates outside the 32-bit range go back to
 * the generator's own noiseInterpolate, so for those the earlier wrap tests are the real check.
 * The random tests use fixed seeds, so a failing run can be repeated.
 */
#include <CWindGenerator.h>
#include <WindNoise.h>
#include <SinCos.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace irr;
using namespace irr::scene;

namespace
{

// Owns the one reference the factory returns and drops it at the end of the scope, also when an
// ASSERT leaves the test early. Do not copy it, since both copies would drop the same object.
struct WindGeneratorRef
{
	explicit WindGeneratorRef(IWindGenerator* w)
		: wind(w) {}
	~WindGeneratorRef() { wind->drop(); }
	IWindGenerator* operator->() const { return wind; }
	IWindGenerator* wind;
};

struct WorkedValue
{
	const char* what;
	f32 actual;
	f64 expected;
	// Zero demands exact equality.
	f64 tolerance;
};

} // namespace

TEST(WindNoise, WorkedValues)
{
	// The nearest float above -1 truncates to 0 and leaves a fraction of almost -1. The blend
	// weight is then almost 1, so the result is the value at 0 + 1, not the one at -1.
	const f32 justAboveMinusOne = std::nextafter(-1.f, 0.f);
	const WorkedValue table[] = {
		{"rndGenerator(0)", rndGenerator(0), -0.281791, 5e-7},
		{"rndGenerator(1)", rndGenerator(1), -0.226373, 5e-7},
		{"rndGenerator(-1)", rndGenerator(-1), 0.900126, 5e-7},
		{"windSmoother(0)", windSmoother(0), 0.0275428, 5e-8},
		{"noiseInterpolate(0)", noiseInterpolate(0.f), 0.0275428, 5e-8},
		{"noise(0)", noise(0.f), 0.0516428, 5e-8},
		{"noiseInterpolate(0.5)", noiseInterpolate(0.5f), -0.0413416, 5e-8},
		{"noiseInterpolate(-0.5)", noiseInterpolate(-0.5f), -0.0413416, 5e-8},
		// Truncation toward zero: the noise jumps at negative integers.
		{"noiseInterpolate(-1) - windSmoother(-1)", noiseInterpolate(-1.f) - windSmoother(-1), 0, 0},
		{"noiseInterpolate(-1+) - windSmoother(1)", noiseInterpolate(justAboveMinusOne) - windSmoother(1), 0, 1e-6},
	};
	for (const WorkedValue& v : table)
		EXPECT_NEAR(v.actual, v.expected, v.tolerance) << v.what;

	// Both coordinates truncate to 0 and the cosine is even, so the two blend weights are the
	// same.
	EXPECT_EQ(noiseInterpolate(-0.5f), noiseInterpolate(0.5f));
	// At 0 the four octaves all read the same value, with amplitudes 1 + 0.5 + 0.25 + 0.125 =
	// 1.875.
	EXPECT_EQ(noise(0.f), 1.875f * windSmoother(0));
}

TEST(WindNoise, HashStaysInHalfOpenUnitRangeAndWrapsAtTheExtremes)
{
	const s32 limits[] = {std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()};
	for (s32 x : limits)
	{
		const f32 r = rndGenerator(x);
		EXPECT_GT(r, -1.f);
		EXPECT_LE(r, 1.f);
		EXPECT_TRUE(std::isfinite(windSmoother(x)));
	}
	for (s32 x = -200000; x <= 200000; ++x)
	{
		const f32 r = rndGenerator(x);
		ASSERT_GT(r, -1.f) << x;
		ASSERT_LE(r, 1.f) << x;
	}
	// The neighbour of the largest integer is the smallest one.
	const f32 atMax = windSmoother(std::numeric_limits<s32>::max());
	// Weights are a half for the point itself and a quarter for each neighbour; max + 1 has to
	// wrap to min.
	const f32 expected = rndGenerator(std::numeric_limits<s32>::max()) / 2
		+ rndGenerator(std::numeric_limits<s32>::max() - 1) / 4
		+ rndGenerator(std::numeric_limits<s32>::min()) / 4;
	EXPECT_NEAR(atMax, expected, 1e-7);
}

TEST(WindNoise, CoordinatesOutsideTheIntegerRangeStayDefined)
{
	// Whole numbers beyond 2^31 wrap modulo 2^32, like the integer hash.
	EXPECT_EQ(noiseInterpolate(8589934592.f), noiseInterpolate(0.f));  // 2^33
	EXPECT_EQ(noiseInterpolate(-4294967296.f), noiseInterpolate(0.f)); // -2^32
	// 3000000000 - 2^32 = -1294967296, the signed integer with the same 32 bits.
	EXPECT_EQ(noiseInterpolate(3000000000.f), windSmoother(3000000000LL - 4294967296LL));
	EXPECT_EQ(noiseInterpolate(-2147483648.f), windSmoother(std::numeric_limits<s32>::min()));
	EXPECT_EQ(noiseInterpolate(2147483648.f), windSmoother(std::numeric_limits<s32>::min()));

	const f32 inf = std::numeric_limits<f32>::infinity();
	for (f32 x : {inf, -inf, std::numeric_limits<f32>::quiet_NaN()})
	{
		EXPECT_EQ(noiseInterpolate(x), windSmoother(0)) << x;
		// Doubling an infinity or a NaN changes nothing, so every octave falls back to coordinate
		// 0.
		EXPECT_EQ(noise(x), noise(0.f)) << x;
	}
	for (f32 x : {1e10f, -1e10f, 3e38f, -3e38f})
	{
		const f32 n = noise(x);
		EXPECT_TRUE(std::isfinite(n)) << x;
		// The smoothing weights add up to 1 and the blend stays between its two ends, so only the
		// amplitudes' sum, 1.875, limits the noise. For 3e38 the second octave already overflows
		// to infinity and must still give a finite value.
		EXPECT_LE(std::fabs(n), 1.875f) << x;
	}
}

TEST(WindGenerator, FactorySetsBothFieldsAndTheSettersStoreAnyValue)
{
	WindGeneratorRef wind(createWindGenerator(30.f, 3.f));
	EXPECT_EQ(wind->getStrength(), 30.f);
	EXPECT_EQ(wind->getRegularity(), 3.f);
	wind->setStrength(-7.5f);
	wind->setRegularity(0.f);
	EXPECT_EQ(wind->getStrength(), -7.5f);
	EXPECT_EQ(wind->getRegularity(), 0.f);

	CWindGenerator plain;
	// Here the swing is not zero: s is about 5.79 and its sine about -0.48, so the zero wind has
	// to come from the default fields.
	EXPECT_EQ(plain.getWind(core::vector3df(100, 0, 300), 5000), core::vector2df(0, 0));
}

TEST(WindGenerator, WorkedValues)
{
	WindGeneratorRef wind(createWindGenerator(30.f, 3.f));
	const core::vector3df origin(0, 0, 0);

	const core::vector2df calm = wind->getWind(origin, 0);
	EXPECT_EQ(calm.X, 0.f);
	EXPECT_EQ(calm.Y, 0.f);

	// At the origin after 1000 ms s is exactly 1, so the strength is 30 * sin(1) and the direction
	// comes from the noise at 1/3.
	const core::vector2df w = wind->getWind(origin, 1000);
	EXPECT_NEAR(w.X, 23.78, 0.005);
	EXPECT_NEAR(w.Y, -8.47, 0.005);
	EXPECT_NEAR(w.getLength(), 30 * std::sin(1.0), 1e-4); // 25.244
}

TEST(WindGenerator, StrengthScalesAndHeightIsIgnored)
{
	WindGeneratorRef wind(createWindGenerator(30.f, 3.f));
	WindGeneratorRef calm(createWindGenerator(0.f, 3.f));
	WindGeneratorRef mirrored(createWindGenerator(-30.f, 3.f));

	const core::vector3df places[] = {{0, 0, 0}, {512, 0, -512}, {9728, 0, 4000}, {-300, 0, 77.7f}};
	const u32 times[] = {1000, 12345, 600000, 86400000u * 3};
	for (const core::vector3df& p : places)
		for (u32 t : times)
		{
			const core::vector2df w = wind->getWind(p, t);
			// The sine never exceeds 1, so the strength bounds the length; the small excess allows
			// for float rounding.
			EXPECT_LE(w.getLength(), 30.0001f);
			EXPECT_EQ(calm->getWind(p, t), core::vector2df(0, 0));
			EXPECT_EQ(mirrored->getWind(p, t), -w);
			EXPECT_EQ(wind->getWind(core::vector3df(p.X, 500, p.Z), t), w);
			EXPECT_EQ(wind->getWind(p, t), w) << "same arguments, same wind";
		}
}

TEST(WindGenerator, ZeroRegularityAndLongSessionsGiveFiniteWind)
{
	// Dividing by this zero gives an infinite noise coordinate, or NaN where s is 0 too; the noise
	// reads both as 0.
	WindGeneratorRef wind(createWindGenerator(30.f, 0.f));
	WindGeneratorRef steady(createWindGenerator(30.f, 3.f));
	WindGeneratorRef jittery(createWindGenerator(30.f, 1e-30f));

	const u32 times[] = {0, 1000, 4000000, 0xFFFFFFFFu};
	for (u32 t : times)
	{
		const core::vector3df p(1234, 0, 5678);
		for (IWindGenerator* g : {wind.wind, steady.wind, jittery.wind})
		{
			const core::vector2df w = g->getWind(p, t);
			EXPECT_TRUE(std::isfinite(w.X) && std::isfinite(w.Y)) << t;
			EXPECT_LE(w.getLength(), 30.0001f) << t;
		}
	}

	// Without regularity the wind keeps the direction of noise coordinate 0,
	// and only its strength swings.
	const f32 angle = noise(0.f) * 6.2831855f;
	for (u32 t : {1000u, 2500u, 86400000u})
	{
		const core::vector2df w = wind->getWind(core::vector3df(0, 0, 0), t);
		const f32 m = w.getLength();
		// Near a zero of the sine the vector is too short to give a usable direction.
		if (m < 1e-3f)
			continue;
		// A negative swing turns the vector round, so its sign is divided out before comparing
		// directions. At 86400000 ms, for example, the sine is about -0.08.
		const f32 sign = (std::sin(t / 1000.0) < 0) ? -1.f : 1.f;
		EXPECT_NEAR(w.X / (sign * m), std::cos(angle), 1e-5) << t;
		EXPECT_NEAR(w.Y / (sign * m), std::sin(angle), 1e-5) << t;
	}
}

namespace
{

// The wind's formulas written out plainly with libm, to hold the generator
// to every bit of them.
namespace plain
{

f32 hash(u32 n)
{
	// Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. The mask
	// keeps t in 0 .. 2^31 - 1; for n = 0, t is 1376312589 and the result -0.28179.
	n = n ^ (n << 13);
	const u32 t = ((n * n * 15731u + 789221u) * n + 1376312589u) & 0x7fffffffu;
	return static_cast<f32>(1.0 - t / 1073741824.0);
}

f32 smooth(u32 i)
{
	// The order of the additions is part of the result, since float sums round differently when
	// regrouped. At i = 0, i - 1u wraps to the bits of -1.
	f32 a = hash(i) / 2;
	a = hash(i - 1u) / 4 + a;
	a = hash(i + 1u) / 4 + a;
	return a;
}

f32 blend(f32 a, f32 b, f32 f)
{
	// The angle is rounded to float before the cosine is taken in double, and the weight is
	// rounded to float again. Moving either conversion can change the last bit.
	const f32 angle = f * 3.1415927f;
	const f32 g = static_cast<f32>((1.0 - std::cos(static_cast<f64>(angle))) * 0.5);
	return a * (1 - g) + b * g;
}

// Coordinates the 32-bit integers cannot hold are handed to the generator's
// own interpolation: how it wraps them is checked by the tests above.
f32 interpolate(f32 x)
{
	// Written as a negated range test so that NaN is caught too. Converting such values to s32
	// would be undefined.
	if (!(x >= -2147483648.f && x < 2147483648.f))
		return noiseInterpolate(x);
	// Truncates toward zero, so -0.5 gives i = 0 and f = -0.5.
	const s32 i = static_cast<s32>(x);
	const f32 f = x - static_cast<f32>(i);
	const u32 u = static_cast<u32>(i);
	return blend(smooth(u), smooth(u + 1u), f);
}

f32 noise(f32 x)
{
	f32 total = 0, frequency = 1, amplitude = 1;
	for (int octave = 0; octave < 4; ++octave)
	{
		total = interpolate(x * frequency) * amplitude + total;
		frequency = frequency * 2;
		amplitude = amplitude * 0.5f;
	}
	return total;
}

core::vector2df wind(f32 strength, f32 regularity, const core::vector3df& pos, u32 timeMs)
{
	const f64 t = timeMs;
	// The direction in which position shifts the time turns slowly, a full circle in about 754
	// seconds.
	const f64 phi = t / 120000;
	const f32 s = static_cast<f32>((t + 7.0 * pos.X * std::cos(phi) + 7.0 * pos.Z * std::sin(phi)) / 1000);
	const f32 n = noise(s / regularity);
	const f32 angle = n * 6.2831855f;
	const f32 magnitude = static_cast<f32>(std::sin(static_cast<f64>(s)) * strength);
	return core::vector2df(static_cast<f32>(std::cos(static_cast<f64>(angle)) * magnitude),
		static_cast<f32>(std::sin(static_cast<f64>(angle)) * magnitude));
}

} // namespace plain

// Stricter than == for zeros, as -0 and +0 differ, but any NaN matches any other, because an
// infinite or NaN strength can yield NaN on both sides.
bool sameBits(f32 a, f32 b)
{
	u32 x, y;
	std::memcpy(&x, &a, sizeof a);
	std::memcpy(&y, &b, sizeof b);
	return x == y || (a != a && b != b);
}

} // namespace

// The inline trigonometry must never change a bit: random places and times,
// from the scene's own range out to the far, fractional and extreme, with
// the program's settings and with ones that take the slow paths.
TEST(WindGenerator, EqualsThePlainFormulasToTheBit)
{
	struct Setting
	{
		f32 strength, regularity;
	};
	const f32 inf = std::numeric_limits<f32>::infinity();
	const Setting settings[] = {{30, 3}, {-30, 3}, {30, 0.37f}, {0, 3}, {1e30f, 3}, {30, 0},
		{inf, 3}, {30, 1e-30f}, {std::numeric_limits<f32>::quiet_NaN(), 3}};
	const f32 reaches[] = {12000, 3, 1e7f, 1e30f};

	std::mt19937 rng(20261218);
	std::uniform_real_distribution<f32> unit(-1.f, 1.f);
	u32 mismatches = 0, samples = 0;
	for (const Setting& setting : settings)
	{
		WindGeneratorRef wind(createWindGenerator(setting.strength, setting.regularity));
		for (f32 reach : reaches)
			for (int k = 0; k < 40000; ++k)
			{
				// The height varies although the plain formula ignores it, so a generator that
				// used Y would show up as a mismatch.
				const core::vector3df pos(unit(rng) * reach, unit(rng) * 500, unit(rng) * reach);
				// Mostly the first hours, some up to the clock's wrap.
				const u32 timeMs = (k % 8) ? rng() % 7200000u : rng();
				const core::vector2df w = wind->getWind(pos, timeMs);
				const core::vector2df r = plain::wind(setting.strength, setting.regularity, pos, timeMs);
				++samples;
				if (!sameBits(w.X, r.X) || !sameBits(w.Y, r.Y))
				{
					// The count must rise for every mismatch, but only the first five are printed
					// out of up to 1440000 samples.
					if (++mismatches <= 5)
						ADD_FAILURE() << "strength " << setting.strength << " regularity "
							      << setting.regularity << " at (" << pos.X << ", " << pos.Z << ") "
							      << timeMs << " ms: (" << w.X << ", " << w.Y << ") instead of ("
							      << r.X << ", " << r.Y << ")";
				}
			}
	}
	EXPECT_EQ(mismatches, 0u) << "of " << samples;
}

// The inline sine and cosine against libm's, well inside the error the
// rounding checks allow for them: near zero, around the table's steps and
// the quadrants, and out to the largest arguments they take.
TEST(WindSinCos, StaysWithinItsErrorBoundOfLibm)
{
	std::mt19937 rng(7);
	std::vector<f64> xs = {0, -0.0, 1e-300, 3.14159265358979323846, 1.5707963267948966,
		SINCOS_FAST_LIMIT, -SINCOS_FAST_LIMIT};
	std::uniform_real_distribution<f64> near(-1e-3, 1e-3);
	// Covers -4 pi to 4 pi in steps of pi / 512. Ten samples per step lie within 1e-12 of it and
	// ten within 1e-3.
	for (int j = -2048; j <= 2048; ++j)
		for (int k = 0; k < 20; ++k)
			xs.push_back(j * (3.14159265358979323846 / 512) + near(rng) * (k < 10 ? 1e-9 : 1));
	for (f64 reach : {4.0, 100.0, 40000.0, SINCOS_FAST_LIMIT})
	{
		std::uniform_real_distribution<f64> any(-reach, reach);
		for (int k = 0; k < 200000; ++k)
			xs.push_back(any(rng));
	}

	f64 worst = 0;
	for (f64 x : xs)
	{
		SSinCos fast;
		// The result is read only after a true return, so a refusal has to end the test here.
		ASSERT_TRUE(sinCosFast(x, fast)) << x;
		worst = std::max({worst, std::fabs(fast.sin - std::sin(x)), std::fabs(fast.cos - std::cos(x))});
	}
	EXPECT_LT(worst, SINCOS_ERROR / 4);

	SSinCos unused;
	// Arguments just past the limit, far beyond it, infinite or NaN must be refused, which leaves
	// the caller to compute them another way.
	for (f64 x : {std::nextafter(SINCOS_FAST_LIMIT, 2e6), -2e6, 1e300,
		     std::numeric_limits<f64>::infinity(), std::numeric_limits<f64>::quiet_NaN()})
		EXPECT_FALSE(sinCosFast(x, unused)) << x;
}

TEST(WindSinCos, RoundsSurelyOnlyWhenTheWholeIntervalRoundsAlike)
{
	// Floats just above 1 are 2^-23 apart, so the tie lies at 1 + 2^-24. With e = 1e-15, a centre
	// 2e-15 away keeps the whole interval on one side.
	const f64 half = std::ldexp(1.0, -24); // halfway between 1 and the next float up
	struct Case
	{
		f64 x, e;
		bool sure;
		f32 value;
	} cases[] = {
		{1.0, 1e-15, true, 1.f},
		{1.0 + half, 1e-15, false, 0}, // straddles the tie
		{1.0 + half - 2e-15, 1e-15, true, 1.f},
		{1.0 + half + 2e-15, 1e-15, true, std::nextafter(1.f, 2.f)},
		{0.0, 1e-300, false, 0}, // -0 or +0
		{1e-20, 1e-30, true, 1e-20f},
		{std::numeric_limits<f64>::quiet_NaN(), 1e-15, false, 0},
		{1.0, std::numeric_limits<f64>::infinity(), false, 0},
		{1e300, 1e-15, true, std::numeric_limits<f32>::infinity()},
	};
	for (const Case& c : cases)
	{
		// No case expects -7, so a sure answer that leaves the output unwritten fails the check
		// below.
		f32 out = -7;
		EXPECT_EQ(roundsSurely(c.x, c.e, out), c.sure) << c.x;
		if (c.sure)
		{
			EXPECT_TRUE(sameBits(out, c.value)) << c.x << " gave " << out;
		}
	}
}
