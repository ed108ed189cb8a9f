// Every input the noise can meet, against the plain formulas: all 2^32
// integers through the hash and every float blend fraction in (-1, 1), the
// whole range of the fraction part of a noise coordinate. Split over the
// processor's threads; a few seconds in all.

#include <CWindGenerator.h>
#include <WindNoise.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace irr;
using namespace irr::scene;

namespace
{

u32 bitsOf(f32 x)
{
	u32 b;
	std::memcpy(&b, &x, sizeof b);
	return b;
}

f32 fromBits(u32 b)
{
	f32 x;
	std::memcpy(&x, &b, sizeof x);
	return x;
}

// Runs check(first, last) over [0, count) in as many slices as there are
// threads and returns the number of failures they report, keeping the first
// failing input in firstBad.
template<class Check>
u64 acrossThreads(u64 count, Check check, std::atomic<u64>& firstBad)
{
	const u32 threads = std::max(1u, std::thread::hardware_concurrency());
	std::atomic<u64> failures(0);
	std::vector<std::thread> pool;
	for (u32 k = 0; k < threads; ++k)
		pool.emplace_back([&, k] {
			const u64 first = count * k / threads;
			const u64 last = count * (k + 1) / threads;
			failures += check(first, last, firstBad);
		});
	for (std::thread& t : pool)
		t.join();
	return failures;
}

void keepFirst(std::atomic<u64>& firstBad, u64 input)
{
	u64 seen = firstBad.load();
	while (input < seen && !firstBad.compare_exchange_weak(seen, input))
	{
	}
}

} // namespace

TEST(WindExhaustive, HashOfEveryInteger)
{
	std::atomic<u64> firstBad(~0ull);
	const u64 failures = acrossThreads(
		1ull << 32, [](u64 first, u64 last, std::atomic<u64>& bad) {
			u64 n = 0;
			for (u64 v = first; v < last; ++v)
			{
				u32 x = static_cast<u32>(v);
				x = x ^ (x << 13);
				const u32 t = ((x * x * 15731u + 789221u) * x + 1376312589u) & 0x7fffffffu;
				const f32 expected = static_cast<f32>(1.0 - t / 1073741824.0);
				if (bitsOf(rndGenerator(static_cast<s32>(static_cast<u32>(v)))) != bitsOf(expected))
				{
					++n;
					keepFirst(bad, v);
				}
			}
			return n;
		},
		firstBad);
	EXPECT_EQ(failures, 0u) << "first at " << firstBad.load();
}

// cosInterpolater(0, 1, f) is the blend weight itself.
TEST(WindExhaustive, BlendWeightOfEveryFractionBetweenMinusOneAndOne)
{
	const u32 ONE = bitsOf(1.f); // the floats in [0, 1) have bit patterns 0 .. ONE - 1
	std::atomic<u64> firstBad(~0ull);
	const u64 failures = acrossThreads(
		2ull * ONE, [ONE](u64 first, u64 last, std::atomic<u64>& bad) {
			u64 n = 0;
			for (u64 v = first; v < last; ++v)
			{
				const u32 magnitude = static_cast<u32>(v % ONE);
				const f32 f = fromBits(v < ONE ? magnitude : (magnitude | 0x80000000u));
				const f32 angle = f * 3.1415927f;
				const f32 expected = static_cast<f32>((1.0 - std::cos(static_cast<f64>(angle))) * 0.5);
				if (bitsOf(cosInterpolater(0.f, 1.f, f)) != bitsOf(expected))
				{
					++n;
					keepFirst(bad, v);
				}
			}
			return n;
		},
		firstBad);
	EXPECT_EQ(failures, 0u) << "first at pattern " << firstBad.load();
}
