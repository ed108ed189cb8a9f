#pragma once

#include <cstdint>

namespace bake
{

//! A small generator of our own (splitmix64), so that every bake gives the
//! same bytes whatever the C library's rand() does.
class Random
{
public:
	explicit Random(uint64_t seed)
		: State(seed) {}

	uint64_t next()
	{
		uint64_t z = (State += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}

	//! Uniform in [0, 1).
	double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
	double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
	//! Uniform integer in [0, n).
	int below(int n) { return int(next() % uint64_t(n)); }

private:
	uint64_t State;
};

//! Stateless hash of a lattice point, for noise.
inline uint32_t hashPoint(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
	uint32_t h = seed * 0x9E3779B1u;
	h ^= uint32_t(x) * 0x85EBCA77u;
	h = (h << 13) | (h >> 19);
	h ^= uint32_t(y) * 0xC2B2AE3Du;
	h = (h << 17) | (h >> 15);
	h ^= uint32_t(z) * 0x27D4EB2Fu;
	h ^= h >> 15;
	h *= 0x2C1B3C6Du;
	h ^= h >> 12;
	h *= 0x297A2D39u;
	h ^= h >> 15;
	return h;
}

} // namespace bake
