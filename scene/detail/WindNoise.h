#ifndef LUNADEL_WINDNOISE_H
#define LUNADEL_WINDNOISE_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

// The value noise behind CWindGenerator's direction. All integer arithmetic
// wraps around in 32 bits; they have their own header so that the tests can
// check their values.

//! Integer hash to a value in (-1, 1].
f32 rndGenerator(s32 x);
//! The hash at x, averaged with its two neighbours (weights 1/4, 1/2, 1/4).
f32 windSmoother(s32 x);
//! Cosine blend from a (f = 0) to b (f = 1).
f32 cosInterpolater(f32 a, f32 b, f32 f);
//! Smoothed hash interpolated between the integers around x. The integer part
//! is truncated toward zero. A coordinate beyond the 32-bit integer range is
//! wrapped into it, like the integer arithmetic; one that is not a finite
//! number reads as 0.
f32 noiseInterpolate(f32 x);
//! Four octaves of value noise, persistence 0.5; |noise(x)| <= 1.875.
f32 noise(f32 x);

} // end namespace scene
} // end namespace irr

#endif
