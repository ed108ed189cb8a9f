#ifndef LUNADEL_CGRASSPATCHSCENENODE_H
#define LUNADEL_CGRASSPATCHSCENENODE_H

#include <irrlicht.h>

#include "IWindGenerator.h"

namespace irr
{
namespace scene
{

//! One grass blade: an upright two-sided quad in the patch frame.
struct SGrassParticle
{
	video::SColor color;	       //!< top colour; the bottom is a darker shade
	video::SColor startColor;      //!< the colour-map colour it was made with
	core::vector3df pos;	       //!< centre of the quad (ground + half the height)
	core::dimension2d<s32> sprite; //!< atlas cell: Width = column, Height = row
	core::vector3df points[4];     //!< bottom, top, top, bottom
	f32 flex;		       //!< how far the wind moves the top: height / 120
};

//! Someone walking through the grass: blades whose centre lies within Radius
//! of Position, measured across the ground (X and Z, world space), lean away
//! from it.
struct SGrassWalker
{
	SGrassWalker()
		: Position(0, 0, 0), Radius(0) {}
	SGrassWalker(const core::vector3df& position, f32 radius)
		: Position(position), Radius(radius) {}

	core::vector3df Position;
	f32 Radius;
};

//! Grass on one 1024 x 1024 cell of a terrain. The blades are scattered once,
//! from a grass map (alpha = density, blue = height) and a colour map; their
//! tops bend in the wind, and the geometry is rebuilt at most once per refresh
//! delay, with fewer blades the farther the camera is.
class CGrassPatchSceneNode : public ISceneNode
{
public:
	//! Attaches itself to the terrain, stands at the centre of cell gridpos
	//! (X and Z) and scatters its blades. The terrain and the images are read
	//! only here and not grabbed; the wind generator (may be null: the grass
	//! then stands still) must outlive the patch.
	CGrassPatchSceneNode(ITerrainSceneNode* terrain, ISceneManager* mgr, s32 id,
		core::vector3d<s32> gridpos, video::IImage* heightMap, video::IImage* colourMap,
		video::IImage* grassMap, IWindGenerator* windgen);

	~CGrassPatchSceneNode() override;

	void OnRegisterSceneNode() override;
	void OnAnimate(u32 timeMs) override;
	void render() override;
	const core::aabbox3d<f32>& getBoundingBox() const override;
	video::SMaterial& getMaterial(u32 i) override;
	u32 getMaterialCount() const override;

	void setDrawDistance(f32 draw);
	f32 getDrawDistance() const;
	void setMaxDensity(u32 max);
	u32 getMaxDensity() const;
	//! Milliseconds between two rebuilds of wind and geometry.
	void setRefreshDelay(u32 ms);
	u32 getRefreshDelay() const;
	//! Wind lattice intervals per side, at least 2.
	void setWindRes(u32 newres);
	u32 getWindRes() const;
	//! Atlas columns (Width) and rows (Height); a count below 1 is taken as 1.
	void setImageCount(core::dimension2d<s32> ic);
	core::dimension2d<s32> getImageCount() const;

	//! The walkers the blades give way to, read on every frame and not
	//! owned: the array must outlive the patch, or be unset first. Many
	//! patches may share one array that the caller moves each frame. Null,
	//! the default, leaves the grass exactly as it is without walkers.
	void setWalkers(const core::array<SGrassWalker>* walkers);
	const core::array<SGrassWalker>* getWalkers() const { return Walkers; }
	//! How far the top of blade i is pushed aside by walkers now (X and Z in
	//! the patch frame); zero when no walker is near or has been lately.
	core::vector2df getBend(u32 i) const;

	//! The blades, in generation order.
	const core::array<SGrassParticle>& getParticles() const { return Particles; }
	//! The vertex buffer of the last rebuild; its first 4 * getDrawCount()
	//! entries are what every draw until the next rebuild shows.
	const core::array<video::S3DVertex>& getVertices() const { return Vertices; }
	const core::array<u16>& getIndices() const { return Indices; }
	u32 getDrawCount() const { return lastdrawcount; }

private:
	//! What a rebuild needs of a blade beyond its record, derived from the
	//! wind resolution and the atlas and recomputed only when they change.
	struct SBladeDraw
	{
		u32 cell;		      //!< index of the lattice sample at the blade's lower corner
		f32 weight[4];		      //!< bilinear weights of samples (0,0), (1,0), (0,1), (1,1)
		f32 left, right, top, bottom; //!< texture coordinates of the blade's atlas cell
		video::SColor bottomColor;
	};

	bool Create();
	void reallocateBuffers();
	void prepareBladeDraws();
	void sampleWind(u32 timeMs);
	void rebuild(const ICameraSceneNode* camera);
	void drawBuffers(video::IVideoDriver* driver, u32 blades);
	void addBend(u32 i, core::vector3df& displacement) const;
	void updateBends(u32 timeMs);
	u32 walkCell(const core::vector3df& pos) const;
	u32 walkColumn(f32 at, f32 origin) const;
	void moveBentTops();
	void drawDebugBoxes(video::IVideoDriver* driver);
	//! |camera - centre of the blade box|^2, with the camera's relative position.
	f32 distanceSQToBox(const ICameraSceneNode* camera) const;

	core::array<SGrassParticle> Particles;
	core::vector3d<s32> gridpos;
	f32 DrawDistanceSQ;
	u32 MaxDensity;
	core::dimension2d<s32> imagecount;
	core::dimension2d<f32> imagesize;
	ITerrainSceneNode* Terrain;
	video::IImage* TerrainHeightMap;
	video::IImage* TerrainColourMap;
	video::IImage* TerrainGrassMap;
	IWindGenerator* WindGen;
	core::array<core::vector2df> WindGrid;
	u32 windGridRes;
	u32 fpsLock;
	u32 lastwindtime;
	bool redrawnextloop;
	u32 lastdrawcount;
	video::SMaterial Material;
	core::array<video::S3DVertex> Vertices;
	core::array<u16> Indices;
	core::aabbox3d<f32> Box;

	core::array<SBladeDraw> BladeDraws;
	bool bladeDrawsValid;

	// Giving way to walkers. The per-blade arrays are sized once, when
	// walkers are first set, so that frames allocate nothing.
	const core::array<SGrassWalker>* Walkers;
	core::array<core::vector2df> Bends; //!< per blade
	core::array<u32> BentBlades;	    //!< blades whose bend is not zero
	core::array<u32> MovedBlades;	    //!< blades whose bend changed in the last update
	core::array<s32> DrawSlot;	    //!< per blade: its block in Vertices, or -1
	// The blades sorted into a grid of cells across the patch, so that a
	// walker looks only at the blades of the cells it reaches.
	core::array<u32> WalkCellStart; //!< first entry of each cell in WalkCellBlades, and the end
	core::array<u32> WalkCellBlades;
	core::vector2df WalkGridOrigin;
	f32 WalkCellSize;
	u32 lastbendtime;
	bool bendsStarted;
};

} // end namespace scene
} // end namespace irr

#endif
