/** Lunadel example: a grass field on a terrain, swaying in the wind

This example puts grass on part of a heightmap terrain. Grass comes in
patches: each CGrassPatchSceneNode covers one cell of 1024 x 1024 world units
of a terrain (cell (x, z) is centred on x * 1024, z * 1024 in the terrain's
own frame) and scatters up to 3000 blades once, from three images: the
terrain's heightmap, a grass map (alpha = how dense, blue = how tall) and a
colour map; the blades stand on the terrain's own surface. A wind
generator, shared by all patches, bends the blade tops; each patch rebuilds
its blades at most every 30 ms, fewer of them the farther the camera is.

  grass_field [--null] [MEDIA_DIR]

--null uses the engine's null driver (nothing is shown; the tests run it so).
MEDIA_DIR is the folder of Lunadel's data files (the installed one by default).
*/
#include <irrlicht.h>

#include <lunadel/CGrassPatchSceneNode.h>
#include <lunadel/IWindGenerator.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace irr;

int main(int argc, char** argv)
{
	bool useNullDriver = false;
	const char* media = LUNADEL_MEDIA_DIR;
	for (int i = 1; i < argc; ++i)
		if (!std::strcmp(argv[i], "--null"))
			useNullDriver = true;
		else
			media = argv[i];

	IrrlichtDevice* device = createDevice(useNullDriver ? video::EDT_NULL : video::EDT_OPENGL,
		core::dimension2du(640, 480));
	if (!device)
		return 1;
	device->setWindowCaption(L"Lunadel example: grass in the wind");
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();
	device->getFileSystem()->changeWorkingDirectoryTo(media);

	// An ordinary engine terrain, scaled as the walk-through scales it.
	scene::ITerrainSceneNode* terrain = smgr->addTerrainSceneNode("textures/03heightmap3.bmp");
	if (!terrain)
	{
		std::fprintf(stderr, "grass_field: no heightmap in %s\n", media);
		device->drop();
		return 1;
	}
	terrain->setScale(core::vector3df(100, 4.4f, 100));
	terrain->setMaterialFlag(video::EMF_LIGHTING, false);
	terrain->setMaterialTexture(0, driver->getTexture("textures/terrain-texture.jpg"));

	/* The three images are read while the patches are made and not kept: we
	drop them afterwards. The wind generator must outlive the patches, which
	keep a plain pointer to it; 30 units is its strength (how far a tall blade
	top moves), 3 its regularity (larger turns the wind more slowly). */
	video::IImage* heights = driver->createImageFromFile("textures/03heightmap3.bmp");
	video::IImage* colours = driver->createImageFromFile("textures/terrain-grasscol.bmp");
	video::IImage* density = driver->createImageFromFile("textures/terrain-grassmap2.png");
	video::ITexture* blades = driver->getTexture("textures/grass.png");
	scene::IWindGenerator* wind = scene::createWindGenerator(30.0f, 3.0f);

	/* Nine patches, cells (3..5, 3..5) of the terrain. A patch makes itself
	a child of the terrain, which owns it from then on. Its texture is an
	atlas of blade pictures, 4 columns by 2 rows by default. */
	u32 bladeCount = 0;
	scene::CGrassPatchSceneNode* middle = 0;
	for (s32 x = 3; x <= 5; ++x)
		for (s32 z = 3; z <= 5; ++z)
		{
			scene::CGrassPatchSceneNode* patch = new scene::CGrassPatchSceneNode(terrain, smgr, -1,
				core::vector3d<s32>(x, 0, z), heights, colours, density, wind);
			patch->setMaterialFlag(video::EMF_LIGHTING, false);
			patch->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
			patch->setMaterialTexture(0, blades);
			bladeCount += patch->getParticles().size();
			if (x == 4 && z == 4)
				middle = patch;
			patch->drop();
		}
	for (video::IImage* image : {heights, colours, density})
		if (image)
			image->drop();
	std::printf("9 patches, %u blades\n", bladeCount);

	/* A camera standing at the edge of the middle cell, a little above the
	ground there, looking across the cell. */
	const core::vector3df centre = middle->getAbsolutePosition();
	const core::vector3df eye(centre.X - 500, 0, centre.Z - 500);
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode(0,
		core::vector3df(eye.X, terrain->getHeight(eye.X, eye.Z) + 120, eye.Z),
		core::vector3df(centre.X, terrain->getHeight(centre.X, centre.Z) + 40, centre.Z));
	camera->setFarValue(20000);

	/* Ten seconds of scene time. In a window the engine's clock runs; with
	the null driver there is nothing to wait for, so the example sets the
	scene time itself, 60 frames a second. */
	ITimer* timer = device->getTimer();
	const u32 startMs = timer->getTime();
	u32 drawn = 0;
	for (u32 frame = 0; timer->getTime() - startMs < 10000 && device->run(); ++frame)
	{
		if (useNullDriver)
			timer->setTime(startMs + frame * 1000 / 60);
		driver->beginScene(true, true, video::SColor(255, 140, 170, 210));
		smgr->drawAll();
		driver->endScene();
		drawn = middle->getDrawCount();
	}
	std::printf("the middle patch drew %u blades in the last frame\n", drawn);

	device->drop(); // frees the scene and with it every patch
	wind->drop();
	return drawn > 0 ? 0 : 1;
}
