#pragma once

// One line on stderr the first time a program makes a given wrong call into
// the library: a forest of trees set up the same wrong way would otherwise
// print thousands. Private to the library.

#include <irrlicht.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace irr
{
namespace scene
{
namespace detail
{

//! Raised (made equal to the generation) once its line is printed.
struct SMisuseOnce
{
	std::atomic<u32> ReportedAt{0};
};

//! Starts at 1, so that no report has been made; a test raises it to hear
//! every report again.
inline std::atomic<u32>& misuseGeneration()
{
	static std::atomic<u32> generation{1};
	return generation;
}

//! Prints "lunadel: `message`" the first time `once` is reported.
inline void reportMisuse(SMisuseOnce& once, const char* message)
{
	const u32 generation = misuseGeneration().load(std::memory_order_relaxed);
	if (once.ReportedAt.exchange(generation, std::memory_order_relaxed) != generation)
		std::fprintf(stderr, "lunadel: %s\n", message);
}

//! Lets every report be printed once more.
inline void resetMisuseReports()
{
	misuseGeneration().fetch_add(1, std::memory_order_relaxed);
}

inline bool isFinite(const core::vector3df& v)
{
	return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

} // end namespace detail
} // end namespace scene
} // end namespace irr
