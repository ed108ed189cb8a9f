#ifndef LUNADEL_SINCOS_H
#define LUNADEL_SINCOS_H

// Double-precision sine and cosine for code that rounds their results to
// float. libm's sin and cos are exact to within an ulp but cost a call and a
// slow path each; the wind evaluates nine of them per sample. Here both come
// inline from one argument reduction and two short polynomials. They may
// differ from libm's in the last bits, so a caller keeps the float it
// derives from them only when roundsSurely() proves that libm's value would
// round to the same float, and asks libm otherwise: the results stay exactly
// those of the libm formula.

#include <irrTypes.h>

#include <cmath>
#include <cstring>

// Forced inline for the few small functions whose independent parts must
// overlap in the processor.
#include "ForceInline.h"

namespace irr
{
namespace scene
{

struct SSinCos
{
	f64 sin;
	f64 cos;
};

//! Arguments up to this magnitude are reduced exactly enough; beyond it
//! sinCosFast() declines.
const f64 SINCOS_FAST_LIMIT = 1.0e6;

//! A bound on |sinCosFast - libm| for either value, with a wide margin: the
//! reduction, the table and the polynomials stay within about 4e-16 of the
//! true values, and libm within one ulp (2.2e-16) of them.
const f64 SINCOS_ERROR = 4.0e-15;

//! Sine and cosine of j pi / 256 for j in 0..511, worked out once: by libm
//! up to pi/4, where the angle j pi/256 itself is still exact to 1e-16, and
//! by the circle's symmetries beyond.
struct SSinCosTable
{
	SSinCosTable()
	{
		for (int j = 0; j <= 64; ++j)
		{
			const f64 angle = j * (3.14159265358979323846 / 256);
			step[j].sin = std::sin(angle);
			step[j].cos = std::cos(angle);
		}
		for (int j = 65; j <= 128; ++j)
		{
			step[j].sin = step[128 - j].cos;
			step[j].cos = step[128 - j].sin;
		}
		for (int j = 129; j <= 256; ++j)
		{
			step[j].sin = step[256 - j].sin;
			step[j].cos = -step[256 - j].cos;
		}
		for (int j = 257; j < 512; ++j)
		{
			step[j].sin = -step[j - 256].sin;
			step[j].cos = -step[j - 256].cos;
		}
	}
	SSinCos step[512];
};

//! Sine and cosine of x; false (and nothing written) when |x| exceeds
//! SINCOS_FAST_LIMIT or x is not a number.
LUNADEL_FORCE_INLINE bool sinCosFast(f64 x, SSinCos& out)
{
	if (!(x >= -SINCOS_FAST_LIMIT && x <= SINCOS_FAST_LIMIT))
		return false;
	static const SSinCosTable table;

	// x = k pi/256 + d with |d| <= pi/512. pi/256 is split in two: the
	// first part has 26 significant bits, so that k times it is exact and
	// x minus that product too for |k| < 2^27; the second part, 5e-27 short
	// of the rest, and its product with k add errors below 1e-18.
	const f64 STEP_1 = 0x1.921fb58p-7;
	const f64 STEP_2 = -0x1.dde973dcb3b3ap-34;
	const f64 ROUNDER = 0x1.8p52; // adding it rounds to an integer
	const f64 k = (x * (256 / 3.14159265358979323846) + ROUNDER) - ROUNDER;
	const f64 d = (x - k * STEP_1) - k * STEP_2;
	const SSinCos& at = table.step[static_cast<long long>(k) & 511];

	// Taylor series; at |d| = pi/512 the first omitted terms are below
	// 1e-19 (sine) and 1e-16 (cosine).
	const f64 z = d * d;
	const f64 sinD = d + d * z * (-1.0 / 6 + z * (1.0 / 120));
	const f64 cosDMinus1 = z * (-0.5 + z * (1.0 / 24));
	out.sin = at.sin + (at.sin * cosDMinus1 + at.cos * sinD);
	out.cos = at.cos + (at.cos * cosDMinus1 - at.sin * sinD);
	return true;
}

//! The float that x rounds to, when every double within e of x rounds to the
//! same float (the same bits, so +0 and -0 differ); false otherwise, and for
//! a NaN.
inline bool roundsSurely(f64 x, f64 e, f32& out)
{
	const f32 low = static_cast<f32>(x - e);
	const f32 high = static_cast<f32>(x + e);
	u32 lowBits, highBits;
	std::memcpy(&lowBits, &low, sizeof low);
	std::memcpy(&highBits, &high, sizeof high);
	if (lowBits != highBits || low != low)
		return false;
	out = low;
	return true;
}

} // end namespace scene
} // end namespace irr

#endif
