#ifndef LUNADEL_CTERRAINHEIGHTLOOKUP_H
#define LUNADEL_CTERRAINHEIGHTLOOKUP_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! The terrain node's getHeight, for callers that ask for thousands of points
//! at once. The engine's lookup builds a rotation matrix, with three sines
//! and cosines, and fetches its mesh buffer through virtual calls on every
//! query; this one does that once and then repeats the engine's arithmetic
//! step for step on the node's own mesh, so that every answer is the same
//! float, bit for bit, including -FLT_MAX off the surface.
//!
//! It does so only where that sameness is certain: an unrotated engine
//! terrain whose mesh is one square grid of two-texture-coordinate vertices,
//! and which gives the engine's answer at a few probe points. Anything else
//! (a rotated terrain, another node type, an unexpected mesh) is asked
//! through the engine's getHeight.
class CTerrainHeightLookup
{
public:
	//! The terrain is read, not grabbed; it must not change while the lookup
	//! is in use.
	explicit CTerrainHeightLookup(ITerrainSceneNode* terrain);

	//! Height of the terrain surface at world (x, z); -FLT_MAX where the
	//! terrain has none, as the engine's getHeight.
	f32 getHeight(f32 x, f32 z) const
	{
		return Vertices ? lookUp(x, z) : Terrain->getHeight(x, z);
	}

	//! False when every query goes to the engine.
	bool usesOwnLookup() const { return Vertices != nullptr; }

private:
	f32 lookUp(f32 x, f32 z) const;
	bool agreesWithEngine() const;

	ITerrainSceneNode* Terrain;
	const video::S3DVertex2TCoords* Vertices; //!< the mesh's grid, X-major, in heightmap units
	s32 Size;				  //!< vertices per side of the grid
	core::matrix4 Rotation;
	core::vector3df Position;
	core::vector3df Scale;
};

} // end namespace scene
} // end namespace irr

#endif
