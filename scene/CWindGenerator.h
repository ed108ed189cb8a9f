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

	void setStrength(f32 strength) override;
	void setRegularity(f32 regularity) override;
	f32 getStrength() const override;
	f32 getRegularity() const override;
	core::vector2df getWind(const core::vector3df& pos, u32 timeMs) const override;

private:
	f32 Strength;
	f32 Regularity;
};

} // end namespace scene
} // end namespace irr

#endif
