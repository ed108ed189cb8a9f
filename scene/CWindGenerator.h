#ifndef LUNADEL_CWINDGENERATOR_H
#define LUNADEL_CWINDGENERATOR_H

#include "IWindGenerator.h"

namespace irr
{
namespace scene
{

//! Wind whose direction wanders with one-dimensional value noise and whose
//! strength swings sinusoidally as a wave travelling across the ground; the
//! direction the wave travels in turns slowly with time.
class CWindGenerator : public IWindGenerator
{
public:
	//! Leaves the wind calm (strength 0, regularity 1) until the setters run.
	CWindGenerator();

	virtual void setStrength(f32 strength);
	virtual void setRegularity(f32 regularity);
	virtual f32 getStrength() const;
	virtual f32 getRegularity() const;
	virtual core::vector2df getWind(const core::vector3df& pos, u32 timeMs) const;

private:
	f32 Strength;
	f32 Regularity;
};

// The value noise behind the wind's direction. All integer arithmetic wraps
// around in 32 bits; they are public so that their values can be checked.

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
