#ifndef LUNADEL_CGRASSFIELDSCENENODE_H
#define LUNADEL_CGRASSFIELDSCENENODE_H

#include <irrlicht.h>

#include "CGrassPatchSceneNode.h"

namespace irr
{
namespace scene
{

//! Grass over a range of cells of a terrain, of any size, that holds patches
//! only around the camera: as the camera moves, patches of cells that come
//! within reach are planted and those left behind are taken out of the scene
//! and kept in a pool for the next cells. Each cell grows exactly the blades,
//! and draws exactly the vertices, that a CGrassPatchSceneNode made on it
//! would; the memory is set by the draw distance, not by the field's size.
//!
//! A cell is within reach while the camera, across the ground, is nearer to
//! its square than the distance at which a patch registers for drawing
//! (sqrt(1.5) times the draw distance) and a quarter of a cell; it is let go
//! half a cell beyond. A patch from the pool is planted again over a few
//! frames (getCandidatesPerFrame), the nearest cells first, so that walking
//! costs no frame much more than another; only while the pool is empty is a
//! new patch made, and planted, in one frame.
class CGrassFieldSceneNode : public ISceneNode
{
public:
	static constexpr ESCENE_NODE_TYPE TYPE = static_cast<ESCENE_NODE_TYPE>(MAKE_IRR_ID('l', 'g', 'r', 'f'));

	//! Makes itself a child of the terrain; its patches are its own
	//! children. Cells (x, z) with cells.UpperLeftCorner <= (x, z) <
	//! cells.LowerRightCorner are grown, laid out as for a patch. The three
	//! images are grabbed and kept for the field's life (patches are planted
	//! from them as the camera moves); the wind generator is not grabbed and
	//! must outlive the field. Nothing is planted until the first frame, or
	//! plantAround().
	//!
	//! Without a terrain or one of the images, or with an empty range of
	//! cells, the field plants nothing and getPlanting() says why (as a
	//! patch's would, EGP_OFF_TERRAIN for the empty range).
	CGrassFieldSceneNode(ITerrainSceneNode* terrain, ISceneManager* mgr, s32 id,
		const core::rect<s32>& cells, video::IImage* heightMap, video::IImage* colourMap,
		video::IImage* grassMap, IWindGenerator* windgen);

	virtual ~CGrassFieldSceneNode();

	virtual ESCENE_NODE_TYPE getType() const { return TYPE; }
	virtual void OnRegisterSceneNode();
	//! Plants and lets go around the active camera, then animates the patches.
	virtual void OnAnimate(u32 timeMs);
	virtual void render() {}
	virtual const core::aabbox3d<f32>& getBoundingBox() const { return Box; }
	//! The material every patch draws with: a patch takes it when it is
	//! planted, and every patch takes a change at the next frame.
	virtual video::SMaterial& getMaterial(u32 i);
	virtual u32 getMaterialCount() const { return 1; }

	//! Plants every cell within reach of the place (world coordinates) at
	//! once, with no limit per frame: for the start of a walk, or after a
	//! jump, so that no grass comes in late.
	void plantAround(const core::vector3df& place);

	//! As the patch's; applied to every patch, and it sets the reach.
	bool setDrawDistance(f32 draw);
	f32 getDrawDistance() const { return DrawDistance; }
	//! Plantings started in one frame at most; at least 1.
	void setBuildsPerFrame(u32 builds);
	u32 getBuildsPerFrame() const { return BuildsPerFrame; }
	//! Blade candidates scattered in one frame at most (800; a patch has
	//! MAX_BLADES), so that a planting is spread over a few frames; at
	//! least 1.
	void setCandidatesPerFrame(u32 candidates);
	u32 getCandidatesPerFrame() const { return CandidatesPerFrame; }
	//! As the patch's: the array is read by every patch and must outlive the
	//! field, or be unset first.
	void setWalkers(const core::array<SGrassWalker>* walkers);

	E_GRASS_PLANTING getPlanting() const { return Planting; }
	const core::rect<s32>& getCells() const { return Cells; }
	//! The patch of cell (x, z) while it is planted, else null; to look at,
	//! for the field sets its patches as a whole.
	const CGrassPatchSceneNode* getPatch(s32 x, s32 z) const;
	//! Patches in the scene now, and patches waiting in the pool.
	u32 getLivePatchCount() const { return Live.size(); }
	u32 getPooledPatchCount() const { return Pool.size(); }
	//! Patches planted since the field was made (the ones of the pool
	//! planted again included).
	u32 getPlantCount() const { return Plants; }

private:
	struct SLivePatch
	{
		core::vector2d<s32> cell;
		CGrassPatchSceneNode* patch;
	};

	void update(const core::vector3df& camera, u32 maxBuilds, u32 candidates);
	void sow(u32 candidates);
	void goLive(const SLivePatch& sown);
	void letGo(const core::vector2df& at);
	void plantNearest(const core::vector2df& at, u32 maxBuilds);
	void plant(const core::vector2d<s32>& cell);
	//! |at - square of the cell|, across the ground, in the terrain's frame.
	f32 distanceToCell(const core::vector2df& at, const core::vector2d<s32>& cell) const;
	f32 reach() const;
	bool isLive(const core::vector2d<s32>& cell) const;
	ITerrainSceneNode* terrain() const;

	core::rect<s32> Cells;
	video::IImage* HeightMap;
	video::IImage* ColourMap;
	video::IImage* GrassMap;
	IWindGenerator* WindGen;
	E_GRASS_PLANTING Planting;
	f32 DrawDistance;
	u32 BuildsPerFrame;
	u32 CandidatesPerFrame;
	u32 Plants;
	const core::array<SGrassWalker>* Walkers;
	video::SMaterial Material;
	video::SMaterial GivenMaterial; //!< what the patches were last given
	core::array<SLivePatch> Live;
	core::array<CGrassPatchSceneNode*> Pool; //!< out of the scene, one reference each
	core::array<SLivePatch> Sowing;		 //!< being planted, out of the scene, one reference each
	core::array<core::vector2d<s32>> Wanted; //!< cells within reach and not live, of this frame
	core::aabbox3d<f32> Box;
};

} // end namespace scene
} // end namespace irr

#endif
