#include "GrassField.h"

// The grass patch node is still being written; until then the field stays empty.

irr::scene::IWindGenerator* wind = 0;
irr::video::ITexture* tex1 = 0;
irr::scene::CGrassPatchSceneNode* grass[GRASS_FIELD_SIZE * GRASS_FIELD_SIZE] = {};

void createGrassResources(irr::video::IVideoDriver*, GrassImages&)
{
}

void plantGrassField(irr::scene::ISceneManager*, irr::scene::ITerrainSceneNode*, const GrassImages&)
{
}

void releaseGrassImages(GrassImages& images)
{
	for (irr::video::IImage** image : {&images.height, &images.colour, &images.grassMap})
	{
		if (*image)
			(*image)->drop();
		*image = 0;
	}
}
