// getWind against the nine double-precision sin/cos calls it makes, in one run:
// the rest of its work (24 integer hashes, the octave sums) should cost little.

#include <benchmark/benchmark.h>

#include <cmath>

#include "CWindGenerator.h"

using namespace irr;

static void BM_getWind(benchmark::State& state)
{
	scene::IWindGenerator* wind = scene::createWindGenerator(30.f, 3.f);
	core::vector3df pos(3000.f, 0.f, 5000.f);
	u32 timeMs = 600000;
	for (auto _ : state)
	{
		core::vector2df w = wind->getWind(pos, timeMs);
		benchmark::DoNotOptimize(w);
		timeMs += 16;
		pos.X += 0.37f;
	}
	wind->drop();
}
BENCHMARK(BM_getWind);

// Nine calls on distinct arguments of the magnitudes getWind sees (a slow
// turn angle, a phase of minutes in seconds, angles of a few radians), so
// that no two can be merged into one sincos.
static void BM_nineSinCos(benchmark::State& state)
{
	double t = 600.0;
	for (auto _ : state)
	{
		const double x = t;
		double sum = std::cos(x * 0.01) + std::sin(x * 0.011) + std::sin(x) + std::cos(x * 0.013)
			+ std::sin(x * 0.017) + std::cos(x * 0.0021) + std::cos(x * 0.0043)
			+ std::cos(x * 0.0087) + std::cos(x * 0.0173);
		benchmark::DoNotOptimize(sum);
		t += 0.016;
	}
}
BENCHMARK(BM_nineSinCos);

BENCHMARK_MAIN();
