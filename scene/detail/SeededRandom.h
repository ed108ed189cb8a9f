#ifndef LUNADEL_SEEDEDRANDOM_H
#define LUNADEL_SEEDEDRANDOM_H

#include <irrTypes.h>

namespace irr
{
namespace scene
{

//! The C library's rand() as glibc makes it, as a private object: for a seed
//! it gives the numbers that srand(seed) and then rand() give, 0 to 2^31 - 1.
//! It is the additive feedback generator of random(3) with 31 words of
//! state, x[i] = x[i - 31] + x[i - 3], the lowest bit dropped. Being private
//! it takes no lock per number, which glibc's rand does and which cost the
//! grass patches half their creation time, and it leaves the process-wide
//! generator alone.
class CSeededRandom
{
public:
	explicit CSeededRandom(u32 seed)
	{
		// The 31 words from the Lehmer generator x * 16807 mod (2^31 - 1),
		// in the C library's own arithmetic (seed 0 counts as 1); then the
		// first 310 numbers are thrown away.
		s32 word = static_cast<s32>(seed ? seed : 1u);
		State[0] = word;
		for (int i = 1; i < DEGREE; ++i)
		{
			const long long hi = word / 127773;
			const long long lo = word % 127773;
			long long next = 16807 * lo - 2836 * hi;
			if (next < 0)
				next += 2147483647;
			word = static_cast<s32>(next);
			State[i] = word;
		}
		Front = SEPARATION;
		Rear = 0;
		for (int i = 0; i < 10 * DEGREE; ++i)
			next();
	}

	u32 next()
	{
		const u32 value = static_cast<u32>(State[Front]) + static_cast<u32>(State[Rear]);
		State[Front] = static_cast<s32>(value);
		Front = (Front + 1 == DEGREE) ? 0 : Front + 1;
		Rear = (Rear + 1 == DEGREE) ? 0 : Rear + 1;
		return value >> 1;
	}

private:
	static const int DEGREE = 31;
	static const int SEPARATION = 3;

	s32 State[DEGREE];
	u32 Front, Rear;
};

} // end namespace scene
} // end namespace irr

#endif
