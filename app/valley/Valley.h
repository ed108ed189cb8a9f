#pragma once

#include <irrlicht.h>

#include "Application.h"

namespace irr
{
namespace scene
{
class CGrassFieldSceneNode;
class CImpostorBatchSceneNode;
class IWindGenerator;
}
}

//! The valley: a generated terrain four times the walk-through's in X and Z,
//! a forest planted in cells from a generated density map, streamed grass,
//! and the walk-through's walker, lights, fog and sky.
struct Valley
{
	irr::IrrlichtDevice* device = nullptr;
	irr::video::IVideoDriver* driver = nullptr;
	irr::scene::ISceneManager* smgr = nullptr;
	irr::scene::ITerrainSceneNode* terrain = nullptr;
	irr::scene::ICameraSceneNode* camera = nullptr;
	irr::scene::ISceneNodeAnimatorCollisionResponse* collision = nullptr;
	irr::scene::CGrassFieldSceneNode* grassField = nullptr;
	//! The scene's far pictures, drawn as fogged cut-outs; held till shutDownValley.
	irr::scene::CImpostorBatchSceneNode* farTrees = nullptr;
	irr::video::IImage* heightMap = nullptr;  //!< generated, kept for the grass field
	irr::video::IImage* densityMap = nullptr; //!< generated: where trees stand
	//! The wind of the grass; the valley's own, dropped at shutDownValley.
	irr::scene::IWindGenerator* windGenerator = nullptr;
	irr::u32 treeCount = 0;
	irr::u32 variantCount = 0;
	irr::IEventReceiver* receiver = nullptr;
	irr::s32 lastFPS = -1;
};

//! Trees the valley plants, and seeds per design.
constexpr irr::u32 VALLEY_TREES = 100000;
constexpr irr::s32 VALLEY_SEEDS_PER_DESIGN = 64;
//! Side of the generated maps in pixels: the walk-through's heightmap's.
constexpr irr::u32 VALLEY_MAP_SIDE = 129;

//! The valley's height at pixel (x, z) of the map, 0 to 255; the same for
//! every run.
irr::f32 valleyHeight(irr::u32 x, irr::u32 z);
//! How densely trees grow at pixel (x, z), 0 (a clearing) to 1.
irr::f32 valleyTreeDensity(irr::u32 x, irr::u32 z);

//! Opens the device and builds the whole valley. The media folder must be the
//! working directory. Returns false, with the device left null, when no
//! device can be opened.
bool startValley(Valley& valley, const StartOptions& options = StartOptions());

//! Where the walk starts and what it looks at.
irr::core::vector3df valleyStart(const Valley& valley);
irr::core::vector3df valleyStartTarget(const Valley& valley);

//! Draws one frame and puts the walker back at the start when it leaves the
//! terrain. The back buffer is not shown when `show` is false.
void drawValleyFrame(Valley& valley, bool show = true);

//! Puts the walker back at the start when it has left the terrain; returns
//! whether it did.
bool confineValleyWalker(Valley& valley);

void shutDownValley(Valley& valley);
