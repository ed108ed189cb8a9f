#pragma once

#include <irrlicht.h>

namespace irr
{
namespace scene
{
class IWindGenerator;
class CGrassPatchSceneNode;
}
}

//! The three terrain maps that every grass patch reads while it is created,
//! and only then.
struct GrassImages
{
	irr::video::IImage* height = 0;
	irr::video::IImage* colour = 0;
	irr::video::IImage* grassMap = 0;
};

const irr::s32 GRASS_FIELD_SIZE = 10; //!< patches per side of the field

extern irr::scene::IWindGenerator* wind;
extern irr::video::ITexture* tex1;
//! Patch (x, z) at index x * GRASS_FIELD_SIZE + z; the scene owns the patches.
extern irr::scene::CGrassPatchSceneNode* grass[GRASS_FIELD_SIZE * GRASS_FIELD_SIZE];

//! The wind generator, the three maps and the grass texture.
void createGrassResources(irr::video::IVideoDriver* driver, GrassImages& images);

//! The 10 x 10 patches, children of the terrain.
void plantGrassField(irr::scene::ISceneManager* smgr, irr::scene::ITerrainSceneNode* terrain,
	const GrassImages& images);

//! Forgets the patches of `grass`: the scene that owned them is gone, and a
//! scene built again must not reach them.
void forgetGrassField();

//! Drops the maps that could be loaded; the patches keep none of them.
void releaseGrassImages(GrassImages& images);
