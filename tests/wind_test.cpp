#include <CWindGenerator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace irr;
using namespace irr::scene;

namespace
{

struct WindGeneratorRef
{
	explicit WindGeneratorRef(IWindGenerator* w) : wind(w) {}
	~WindGeneratorRef() { wind->drop(); }
	IWindGenerator* operator->() const { return wind; }
	IWindGenerator* wind;
};

struct WorkedValue
{
	const char* what;
	f32 actual;
	f64 expected;
	f64 tolerance;
};

} // namespace

TEST(WindNoise, WorkedValues)
{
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

	EXPECT_EQ(noiseInterpolate(-0.5f), noiseInterpolate(0.5f));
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
	const f32 expected = rndGenerator(std::numeric_limits<s32>::max()) / 2
		+ rndGenerator(std::numeric_limits<s32>::max() - 1) / 4
		+ rndGenerator(std::numeric_limits<s32>::min()) / 4;
	EXPECT_NEAR(atMax, expected, 1e-7);
}

TEST(WindNoise, CoordinatesOutsideTheIntegerRangeStayDefined)
{
	// Whole numbers beyond 2^31 wrap modulo 2^32, like the integer hash.
	EXPECT_EQ(noiseInterpolate(8589934592.f), noiseInterpolate(0.f));		// 2^33
	EXPECT_EQ(noiseInterpolate(-4294967296.f), noiseInterpolate(0.f));	// -2^32
	EXPECT_EQ(noiseInterpolate(3000000000.f), windSmoother(3000000000LL - 4294967296LL));
	EXPECT_EQ(noiseInterpolate(-2147483648.f), windSmoother(std::numeric_limits<s32>::min()));
	EXPECT_EQ(noiseInterpolate(2147483648.f), windSmoother(std::numeric_limits<s32>::min()));

	const f32 inf = std::numeric_limits<f32>::infinity();
	for (f32 x : {inf, -inf, std::numeric_limits<f32>::quiet_NaN()})
	{
		EXPECT_EQ(noiseInterpolate(x), windSmoother(0)) << x;
		EXPECT_EQ(noise(x), noise(0.f)) << x;
	}
	for (f32 x : {1e10f, -1e10f, 3e38f, -3e38f})
	{
		const f32 n = noise(x);
		EXPECT_TRUE(std::isfinite(n)) << x;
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
	EXPECT_EQ(plain.getWind(core::vector3df(100, 0, 300), 5000), core::vector2df(0, 0));
}

TEST(WindGenerator, WorkedValues)
{
	WindGeneratorRef wind(createWindGenerator(30.f, 3.f));
	const core::vector3df origin(0, 0, 0);

	const core::vector2df calm = wind->getWind(origin, 0);
	EXPECT_EQ(calm.X, 0.f);
	EXPECT_EQ(calm.Y, 0.f);

	const core::vector2df w = wind->getWind(origin, 1000);
	EXPECT_NEAR(w.X, 23.78, 0.005);
	EXPECT_NEAR(w.Y, -8.47, 0.005);
	EXPECT_NEAR(w.getLength(), 30 * std::sin(1.0), 1e-4);	// 25.244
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
			EXPECT_LE(w.getLength(), 30.0001f);
			EXPECT_EQ(calm->getWind(p, t), core::vector2df(0, 0));
			EXPECT_EQ(mirrored->getWind(p, t), -w);
			EXPECT_EQ(wind->getWind(core::vector3df(p.X, 500, p.Z), t), w);
			EXPECT_EQ(wind->getWind(p, t), w) << "same arguments, same wind";
		}
}

TEST(WindGenerator, ZeroRegularityAndLongSessionsGiveFiniteWind)
{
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
		if (m < 1e-3f)
			continue;
		const f32 sign = (std::sin(t / 1000.0) < 0) ? -1.f : 1.f;
		EXPECT_NEAR(w.X / (sign * m), std::cos(angle), 1e-5) << t;
		EXPECT_NEAR(w.Y / (sign * m), std::sin(angle), 1e-5) << t;
	}
}
