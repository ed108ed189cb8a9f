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
//! half a cell beyond. A patch taken out of the field behind its back is
//! noticed at the next frame: the field plants its cell again, and reuses
//! the patch if it is out of the scene.
//!
//! Walking costs no frame much more than another:
//! - At the first frame (or plantAround), and after a change of the draw
//!   distance, the field makes every patch it can ever hold there
//!   (mostPatches: about 37 at the default distance), the ones not yet
//!   needed waiting in the pool; while that is at most 100 patches, each is
//!   given room for a patch's most blades (CGrassPatchSceneNode::reserveRoom,
//!   about 0.6 MB each), so that no frame of the walk allocates.
//! - A patch from the pool is planted again over twenty or so frames
//!   (getCandidatesPerFrame; half as many to half as many again, as the
//!   frame's refresh work lies above or below its share), the nearest cells
//!   first, draw records included; a camera faster than a walker plants
//!   faster, so that a planting is done within two thirds of the lead it
//!   has. Only while the pool is empty (never, while the draw distance
//!   stays) is a new patch made, and planted, in one frame.
//! - Its patches refresh when they are drawn (setRefreshWhenDrawn): one out
//!   of view or out of reach samples no wind. At frames shorter than the
//!   refresh delay, the field moves refreshes that would fall due at the
//!   next frame to this one while this frame's refresh work is below its
//!   share (the work of all patches in view over the frames of a delay, as
//!   estimated from the blades each rebuild looks at and draws), so that the
//!   patches planted together do not all refresh on the same frame. No patch
//!   waits longer than its delay; a refresh draws what the patch would draw
//!   refreshing on its own at that time.
//!
//! The scene's own allocation remains: the engine's list of children takes
//! a node for each patch that joins the field.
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

	~CGrassFieldSceneNode() override;

	ESCENE_NODE_TYPE getType() const override { return TYPE; }
	void OnRegisterSceneNode() override;
	//! Plants and lets go around the active camera, then animates the patches.
	void OnAnimate(u32 timeMs) override;
	void render() override {}
	const core::aabbox3d<f32>& getBoundingBox() const override { return Box; }
	//! The material every patch draws with: a patch takes it when it is
	//! planted, and every patch takes a change at the next frame.
	video::SMaterial& getMaterial(u32 i) override;
	u32 getMaterialCount() const override { return 1; }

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
	//! Blade candidates scattered in one frame at most (200; a patch has
	//! MAX_BLADES, and its draw records count for RECORD_CANDIDATES each),
	//! so that a planting is spread over frames; at least 1. A camera that
	//! moves fast is given more, as the lead of the reach needs.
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
	//! Every patch the field holds: in the scene, in the pool and being
	//! planted.
	u32 getPatchCount() const { return Live.size() + Pool.size() + Sowing.size(); }
	//! Patches planted since the field was made (the ones of the pool
	//! planted again included).
	u32 getPlantCount() const { return Plants; }

private:
	struct SLivePatch
	{
		core::vector2d<s32> cell;
		CGrassPatchSceneNode* patch;
	};
	//! A patch that could refresh a frame early.
	struct SEarlyRefresh
	{
		u32 age;  //!< ms since its last refresh
		f32 cost; //!< as refreshCost
		u32 live; //!< index in Live
	};

	//! Lets go and starts plantings around the camera; false when the field
	//! cannot plant there.
	bool update(const core::vector3df& camera, u32 maxBuilds);
	void sow(u32 candidates);
	void goLive(const SLivePatch& sown);
	void takeBackRemoved();
	void letGo(const core::vector2df& at);
	void plantNearest(const core::vector2df& at, u32 maxBuilds);
	void plant(const core::vector2d<s32>& cell);
	void fillPool(const core::vector2df& at);
	CGrassPatchSceneNode* makePatch(const core::vector3d<s32>& gridpos);
	//! The most patches the field ever holds at this draw distance.
	u32 mostPatches() const;
	//! Returns this frame's refresh work short of its share (above it, when
	//! negative), as a part of the share.
	f32 spreadRefreshes(u32 timeMs, const ICameraSceneNode* camera);
	bool drawsNext(const CGrassPatchSceneNode* patch, const ICameraSceneNode* camera) const;
	f32 refreshCost(const CGrassPatchSceneNode* patch, const core::vector3df& camera) const;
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
	// The field holds one reference to each of its patches, wherever it is.
	core::array<SLivePatch> Live;		 //!< in the scene, children of the field
	core::array<CGrassPatchSceneNode*> Pool; //!< out of the scene
	core::array<SLivePatch> Sowing;		 //!< being planted, out of the scene
	core::array<core::vector2d<s32>> Wanted; //!< cells within reach and not live, of this frame
	core::array<SEarlyRefresh> Early;	 //!< of this frame
	u32 LastFrameTime;
	bool Animated;		//!< LastFrameTime is set
	bool PoolFilled;	//!< with MostPatches, for the draw distance
	u32 MostPatches;	//!< mostPatches(), for the draw distance
	u32 SpeedNeed;		//!< candidates the camera's speed needs this frame
	core::vector2df LastAt; //!< the camera at the last update, in the terrain's frame
	bool Walked;		//!< LastAt is set
	core::aabbox3d<f32> Box;
};

} // end namespace scene
} // end namespace irr

#endif
