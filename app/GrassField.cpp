#include "GrassField.h"

#include <initializer_list>

#include "CGrassPatchSceneNode.h"
#include "GrassTexture.h"
#include "IWindGenerator.h"
#include "MediaGuard.h"

using namespace irr;

namespace
{

const f32 WIND_STRENGTH = 30.f;
const f32 WIND_REGULARITY = 3.f;
// The grass atlas: common blades in the first row, flowers in the second.
const u32 GRASS_ATLAS_COLUMNS = 4;
const u32 GRASS_ATLAS_ROWS = 2;

} // namespace

scene::IWindGenerator* wind = nullptr;
video::ITexture* tex1 = nullptr;
scene::CGrassPatchSceneNode* grass[GRASS_FIELD_SIZE * GRASS_FIELD_SIZE] = {};

void createGrassResources(video::IVideoDriver* driver, GrassImages& images)
{
	// One generator for the whole process, also when the scene is built again.
	if (!wind)
		wind = scene::createWindGenerator(WIND_STRENGTH, WIND_REGULARITY);
	images.height = scene::createGuardedImage(driver, "textures/03heightmap3.bmp",
		scene::MAX_HEIGHTMAP_SIDE);
	images.colour = scene::createGuardedImage(driver, "textures/terrain-grasscol.bmp");
	images.grassMap = scene::createGuardedImage(driver, "textures/terrain-grassmap2.png");
	tex1 = loadGrassTexture(driver, "textures/grass.png", GRASS_ATLAS_COLUMNS, GRASS_ATLAS_ROWS);
}

void plantGrassField(scene::ISceneManager* smgr, scene::ITerrainSceneNode* terrain,
	const GrassImages& images)
{
	// The patches live as children of the terrain: without it there is no field.
	if (!terrain)
		return;
	for (s32 x = 0; x < GRASS_FIELD_SIZE; ++x)
		for (s32 z = 0; z < GRASS_FIELD_SIZE; ++z)
		{
			scene::CGrassPatchSceneNode* patch = new scene::CGrassPatchSceneNode(terrain, smgr, -1,
				core::vector3d<s32>(x, 0, z), images.height, images.colour, images.grassMap, wind);
			grass[x * GRASS_FIELD_SIZE + z] = patch;
			patch->setMaterialFlag(video::EMF_LIGHTING, true);
			patch->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
			patch->setMaterialTexture(0, tex1);
			patch->drop(); // the terrain keeps it
		}
}

void releaseGrassImages(GrassImages& images)
{
	for (video::IImage** image : {&images.height, &images.colour, &images.grassMap})
	{
		if (*image)
			(*image)->drop();
		*image = nullptr;
	}
}

void forgetGrassField()
{
	for (scene::CGrassPatchSceneNode*& patch : grass)
		patch = nullptr;
}
