#ifndef LUNADEL_IWINDGENERATOR_H
#define LUNADEL_IWINDGENERATOR_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! A horizontal wind field: a pure function of place and time.
class IWindGenerator : public virtual IReferenceCounted
{
public:
	~IWindGenerator() override {}

	//! Amplitude of the wind, in world units: the longest vector getWind
	//! returns. A strength that is infinite or no number gives winds of the
	//! same kind, which tree nodes take as calm.
	virtual void setStrength(f32 strength) = 0;

	//! Divides the noise coordinate that steers the direction: larger values
	//! turn the wind more slowly. 0, infinity or no number keeps the wind
	//! in one direction.
	virtual void setRegularity(f32 regularity) = 0;

	virtual f32 getStrength() const = 0;
	virtual f32 getRegularity() const = 0;

	//! The wind at (pos.X, pos.Z) at scene time timeMs. X of the result blows
	//! along world X, Y along world Z; pos.Y is ignored.
	virtual core::vector2df getWind(const core::vector3df& pos, u32 timeMs) const = 0;
};

//! A new wind generator holding one reference for the caller.
IWindGenerator* createWindGenerator(f32 strength, f32 regularity);

} // end namespace scene
} // end namespace irr

#endif
