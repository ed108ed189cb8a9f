// getWind against the nine double-precision sin/cos calls it makes, in one run:
// the rest of its work (16 integer hashes, the octave sums) should cost little.
// This machine's speed drifts by tens of percent within seconds, so besides
// the two plain figures the ratio is also measured on interleaved batches of
// both, and their median reported.

#include <benchmark/benchmark.h>

#include "BenchmarkMain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "CWindGenerator.h"

using namespace irr;

namespace
{

struct SGetWind
{
	SGetWind()
		: wind(scene::createWindGenerator(30.f, 3.f)), pos(3000.f, 0.f, 5000.f), timeMs(600000) {}
	~SGetWind() { wind->drop(); }

	void operator()()
	{
		core::vector2df w = wind->getWind(pos, timeMs);
		benchmark::DoNotOptimize(w);
		timeMs += 16;
		pos.X += 0.37f;
	}

	scene::IWindGenerator* wind;
	core::vector3df pos;
	u32 timeMs;
};

// Nine calls on distinct arguments of the magnitudes getWind sees (a slow
// turn angle, a phase of minutes in seconds, angles of a few radians), so
// that no two can be merged into one sincos.
struct SNineSinCos
{
	void operator()()
	{
		const double x = t;
		double sum = std::cos(x * 0.01) + std::sin(x * 0.011) + std::sin(x) + std::cos(x * 0.013)
			+ std::sin(x * 0.017) + std::cos(x * 0.0021) + std::cos(x * 0.0043)
			+ std::cos(x * 0.0087) + std::cos(x * 0.0173);
		benchmark::DoNotOptimize(sum);
		t += 0.016;
	}

	double t = 600.0;
};

template<class Work>
double batchNs(Work& work, int calls)
{
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < calls; ++i)
		work();
	return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count()
		/ calls;
}

} // namespace

static void BM_getWind(benchmark::State& state)
{
	SGetWind getWind;
	for (auto _ : state)
		getWind();
}
BENCHMARK(BM_getWind);

static void BM_nineSinCos(benchmark::State& state)
{
	SNineSinCos nineSinCos;
	for (auto _ : state)
		nineSinCos();
}
BENCHMARK(BM_nineSinCos);

// Batches of 2000 calls each, alternating; the counters are the medians.
static void BM_getWindAgainstNineSinCos(benchmark::State& state)
{
	const int CALLS = 2000;
	SGetWind getWind;
	SNineSinCos nineSinCos;
	std::vector<double> windNs, sinCosNs, ratios;
	for (auto _ : state)
	{
		const double w = batchNs(getWind, CALLS);
		const double t = batchNs(nineSinCos, CALLS);
		windNs.push_back(w);
		sinCosNs.push_back(t);
		ratios.push_back(w / t);
	}
	auto median = [](std::vector<double>& v) {
		std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
		return v[v.size() / 2];
	};
	state.counters["getWind_ns"] = median(windNs);
	state.counters["nineSinCos_ns"] = median(sinCosNs);
	state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_getWindAgainstNineSinCos)->Iterations(2000)->Unit(benchmark::kMicrosecond);

LUNADEL_BENCHMARK_MAIN()
