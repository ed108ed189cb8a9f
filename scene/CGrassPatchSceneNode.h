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

//! What a patch made of its cell when it was planted.
enum E_GRASS_PLANTING
{
	//! The cell reaches onto the terrain; the grass map may still give few
	//! blades or none.
	EGP_PLANTED = 0,
	//! No terrain was given: no blades.
	EGP_NO_TERRAIN,
	//! One of the three maps was null: no blades.
	EGP_NO_MAPS,
	//! Planted on a rotated terrain, on the ground its getHeight gives: the
	//! engine's terrain draws its ground elsewhere (it turns its mesh about
	//! its centre, and getHeight about the world's origin).
	EGP_ROTATED_TERRAIN,
	//! No part of the cell lies on the terrain and its maps: no blades.
	EGP_OFF_TERRAIN
};

//! Grass on one 1024 x 1024 cell of a terrain. The blades are scattered once,
//! from a grass map (alpha = density, blue = height) and a colour map; their
//! tops bend in the wind, and the geometry is rebuilt at most once per refresh
//! delay, with fewer blades the farther the camera is.
//!
//! The cells are laid out in the terrain's own frame: cell (x, z) is the
//! square of CELL_SIZE world units a side centred on the terrain's position
//! plus (CELL_SIZE x, CELL_SIZE z), whatever the terrain's scale, its patch
//! size or the way its position and scale were given (through the
//! constructor's arguments or setPosition and setScale). Scale the terrain
//! before making its patches; it may be moved at any time, and its patches
//! move with it. A rotated terrain is not followed: its cells are turned
//! back about their centres and the blades stand on the engine's getHeight,
//! which on a rotated terrain is not the drawn ground; the patches say so
//! (getPlanting, and on stderr).
class CGrassPatchSceneNode : public ISceneNode
{
public:
	//! World units a side of a cell.
	static constexpr f32 CELL_SIZE = 1024.f;
	//! Blade candidates scattered over a cell: no patch has more blades, and
	//! no maximum density above it has any effect.
	static constexpr u32 MAX_BLADES = 3000;
	//! In a planting in steps (continueReplant), making a blade's draw
	//! records counts for this many candidates.
	static constexpr u32 RECORD_CANDIDATES = 1;
	//! Bounds of the wind lattice's intervals per side.
	static constexpr u32 MIN_WIND_RES = 2;
	static constexpr u32 MAX_WIND_RES = 64;

	//! Attaches itself to the terrain, stands at the centre of cell gridpos
	//! (X and Z; Y is not used) and scatters its blades. The terrain and the
	//! three images are read only here: the patch keeps none of the images,
	//! and the caller may drop them as soon as its patches are made. The
	//! height map (the terrain's heightmap image) only sizes the maps, the
	//! ground height comes from the terrain. The wind generator may be null
	//! (the grass then stands still); it is not grabbed and must outlive the
	//! patch.
	//!
	//! Without a terrain the patch has no parent and the caller's reference
	//! is the only one. Whether and why a patch planted nothing is told by
	//! getPlanting() and on stderr, in one line for a run of patches with
	//! the same terrain and reason.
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

	//! Under an engine terrain (ESNT_TERRAIN), directly or through a grass
	//! field node (CGrassFieldSceneNode) that is the terrain's child, the
	//! patch stands at the terrain's position (as getPosition() gives it, the
	//! place its mesh and getHeight use) plus its own relative
	//! transformation: the node transformation that the engine's terrain
	//! keeps from its construction arguments does not apply, for the terrain
	//! does not draw with it either. Under any other parent the engine's
	//! usual rule holds.
	void updateAbsolutePosition() override;

	//! What the construction, or the last replant, made of the cell.
	E_GRASS_PLANTING getPlanting() const { return Planting; }

	//! Plants the patch again, on cell gridpos of the terrain it stands on
	//! (see updateAbsolutePosition), reusing its buffers: afterwards it holds
	//! and draws exactly what a patch newly made on that cell with the same
	//! settings would. The images are read only here, as by the
	//! constructor. Without such a terrain the patch is emptied
	//! (EGP_NO_TERRAIN).
	E_GRASS_PLANTING replant(core::vector3d<s32> gridpos, video::IImage* heightMap,
		video::IImage* colourMap, video::IImage* grassMap);

	//! replant in steps, for a caller that spreads the work over frames:
	//! beginReplant starts on cell gridpos of the given terrain, each
	//! continueReplant scatters up to `candidates` more of the cell's
	//! MAX_BLADES candidates, then makes the blades' draw records and the
	//! buffers' room (each blade counting for RECORD_CANDIDATES of the
	//! `candidates`), and returns true once the patch is planted
	//! (getPlanting then says how); its first draw then costs no more than
	//! any other. In between the patch draws nothing and
	//! holds a reference to the colour and grass maps; the terrain must stay
	//! as it is. Afterwards the patch is what replant would have made of it;
	//! stand it under that terrain (or a grass field on it) to draw it where
	//! it was planted.
	void beginReplant(ITerrainSceneNode* terrain, core::vector3d<s32> gridpos,
		video::IImage* heightMap, video::IImage* colourMap, video::IImage* grassMap);
	bool continueReplant(u32 candidates);
	bool isReplanting() const { return planting; }

	//! Makes room in the patch's buffers for `blades` blades (at most
	//! MAX_BLADES) now, and writes it once, so that no later planting, step
	//! of one, or draw of that many blades allocates memory or touches new
	//! pages: for a patch that is planted again and again while frames are
	//! drawn. The room is kept for the patch's life. By default a patch
	//! makes the room it needs when it needs it.
	void reserveRoom(u32 blades);

	//! The cell the patch was planted on.
	core::vector3d<s32> getCell() const { return gridpos; }

	//! Blades farther than this from the camera are not drawn (1536 by
	//! default). A distance that is negative or not a number is refused
	//! (false, the distance stays); infinity draws at any distance.
	bool setDrawDistance(f32 draw);
	f32 getDrawDistance() const;
	//! The most blades a rebuild considers (2000 by default). A patch has at
	//! most MAX_BLADES: a larger value is taken as MAX_BLADES, and the call
	//! returns false to say so.
	bool setMaxDensity(u32 max);
	u32 getMaxDensity() const;
	//! Milliseconds between two rebuilds of wind and geometry (30 by
	//! default). During the first delay after time 0 every frame rebuilds.
	void setRefreshDelay(u32 ms);
	u32 getRefreshDelay() const;
	//! Off by default. On, a refresh that falls due waits for the patch's
	//! next draw, and there samples the wind of that frame's time: a patch
	//! out of view or beyond its reach samples no wind and rebuilds nothing,
	//! however long it stays so, and the first frame that draws it again
	//! refreshes it. A refresh draws exactly what it draws with the option
	//! off; for many patches whose refreshes a caller spreads over frames
	//! (refreshEarly), as the grass field does.
	void setRefreshWhenDrawn(bool on);
	bool getRefreshWhenDrawn() const { return RefreshWhenDrawn; }
	//! The next frame refreshes the patch even if the delay since the last
	//! refresh has not passed; the next delay counts from that refresh.
	void refreshEarly() { RefreshSoon = true; }
	//! Whether a frame at timeMs would refresh the patch (or, with
	//! setRefreshWhenDrawn, make a refresh wait for its draw): the delay has
	//! passed, refreshEarly was called, or a refresh still waits for a draw.
	bool isRefreshDue(u32 timeMs) const;
	//! The frame time of the last refresh (0 before the first).
	u32 getLastRefreshTime() const { return lastwindtime; }
	//! Wind lattice intervals per side (5 by default), from MIN_WIND_RES to
	//! MAX_WIND_RES: a value outside is taken as the nearest bound, and the
	//! call returns false to say so.
	bool setWindRes(u32 newres);
	u32 getWindRes() const;
	//! Atlas columns (Width) and rows (Height); a count below 1 is taken as 1.
	void setImageCount(core::dimension2d<s32> ic);
	core::dimension2d<s32> getImageCount() const;

	//! The walkers the blades give way to, read on every frame and not
	//! owned: the array must outlive the patch, or be unset first. Many
	//! patches may share one array that the caller moves each frame. Null,
	//! the default, unsets it: blades still bent then ease back as they do
	//! when a walker has passed (upright again after about 1.5 s), and from
	//! then on the grass is drawn exactly as it is without walkers.
	void setWalkers(const core::array<SGrassWalker>* walkers);
	const core::array<SGrassWalker>* getWalkers() const { return Walkers; }
	//! How far the top of blade i is pushed aside by walkers now (X and Z in
	//! the patch frame); zero when no walker is near or has been lately.
	core::vector2df getBend(u32 i) const;

	//! The blades, in generation order, in the patch frame.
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

	struct SScatter;

	void plant(ITerrainSceneNode* terrain, video::IImage* heightMap, video::IImage* colourMap,
		video::IImage* grassMap);
	void startPlanting(ITerrainSceneNode* terrain, video::IImage* heightMap,
		video::IImage* colourMap, video::IImage* grassMap);
	//! Scatters up to `candidates` more candidates, less the ones it
	//! scattered; true when all are done.
	bool stepPlanting(u32& candidates);
	//! Makes the draw records and the buffers' room of up to `budget` more
	//! blades, less the ones it made; true when all are made.
	bool prepareInSteps(u32& budget);
	void finishPlanting();
	void releaseMaps();
	void reallocateBuffers();
	void reallocateBuffers(u32 blades);
	void prepareBladeDraws();
	void prepareBladeDraws(u32 from, u32 to);
	void sampleWind(u32 timeMs);
	//! sampleWind, if the patch is near enough to the camera to be drawn.
	void sampleWindInReach(const ICameraSceneNode* camera, u32 timeMs);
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
	E_GRASS_PLANTING Planting;
	//! The terrain's position at the last update of the absolute
	//! transformation: the offset of the patch frame from the terrain's.
	core::vector3df TerrainOrigin;
	IWindGenerator* WindGen;
	core::array<core::vector2df> WindGrid;
	u32 windGridRes;
	u32 fpsLock;
	u32 lastwindtime;
	bool redrawnextloop;
	bool RefreshWhenDrawn;
	bool RefreshSoon;
	u32 FrameTime; //!< of the last OnAnimate, for a refresh that waits for the draw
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

	// A planting in steps: the scatter's state, kept for the next planting.
	SScatter* Scatter;
	bool planting;
	ITerrainSceneNode* PlantedOn; //!< while planting only
};

} // end namespace scene
} // end namespace irr

#endif
