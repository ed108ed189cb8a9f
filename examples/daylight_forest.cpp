/** Lunadel example: a daylight forest of a design of its own, on a terrain
that is moved and scaled

A terrain made with a position and a scale of its own (not the walk-through's
at the origin), a grass field on it, and 128 trees of the Linden, a design
written for this example (Linden.xml beside this file), grown and planted by
a CForestPlanter. The planter dresses the trees (bark, leaves, leaf shading),
sets their wind on every core, and takes the design's far picture, which the
Linden does not come with, under this example's own sun: far trees show a
sunlit picture, not one of the walk-through's night.

  daylight_forest [--null] [MEDIA_DIR]

--null uses the engine's null driver (nothing is shown; the tests run it so).
The null driver draws into no texture: the far picture is not taken, and the
example says so; trees without a picture stay in the mid band however far
away they are. MEDIA_DIR is the folder of Lunadel's data files (the
installed one by default), for the terrain, the grass, the bark and leaf
textures and the leaf shader.
*/
#include <irrlicht.h>

#include <lunadel/CForestPlanter.h>
#include <lunadel/CGrassPatchSceneNode.h>
#include <lunadel/CTreeGenerator.h>
#include <lunadel/CTreeSceneNode.h>
#include <lunadel/IWindGenerator.h>
#include <lunadel/TreeDesignText.h>
#include <lunadel/TreeDressing.h>
#include <lunadel/TreePicture.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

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
	device->setWindowCaption(L"Lunadel example: a daylight forest");
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();
	io::IFileSystem* files = device->getFileSystem();
	files->changeWorkingDirectoryTo(media);

	/* The terrain: the 129 x 129 heightmap, 100 units a pixel and 6 units a
	grey level, given to addTerrainSceneNode with a position that centres it
	on the origin and sinks it a little. */
	const core::vector3df terrainScale(100, 6, 100);
	const core::vector3df terrainPosition(-6400, -300, -6400);
	scene::ITerrainSceneNode* terrain = smgr->addTerrainSceneNode("textures/03heightmap3.bmp", 0, -1,
		terrainPosition, core::vector3df(0, 0, 0), terrainScale);
	if (!terrain)
	{
		std::fprintf(stderr, "daylight_forest: no heightmap in %s\n", media);
		device->drop();
		return 1;
	}
	terrain->setMaterialFlag(video::EMF_LIGHTING, false);
	terrain->setMaterialTexture(0, driver->getTexture("textures/terrain-texture.jpg"));
	// The terrain's own place, in the terrain's frame: from its corner.
	auto ground = [&](f32 x, f32 z) {
		const core::vector3df p = terrainPosition + core::vector3df(x, 0, z);
		return core::vector3df(p.X, terrain->getHeight(p.X, p.Z), p.Z);
	};

	/* Nine grass patches, cells (5..7, 5..7) of the terrain, counted in its
	own frame from its corner: they follow the terrain wherever it stands.
	The wind (30 units strong, regularity 3) bends the blades and the trees;
	it must outlive the patches, which do not hold on to it. */
	video::IImage* heights = driver->createImageFromFile("textures/03heightmap3.bmp");
	video::IImage* colours = driver->createImageFromFile("textures/terrain-grasscol.bmp");
	video::IImage* density = driver->createImageFromFile("textures/terrain-grassmap2.png");
	video::ITexture* blades = driver->getTexture("textures/grass.png");
	scene::IWindGenerator* wind = scene::createWindGenerator(30.0f, 3.0f);
	u32 bladeCount = 0;
	for (s32 x = 5; x <= 7; ++x)
		for (s32 z = 5; z <= 7; ++z)
		{
			scene::CGrassPatchSceneNode* patch = new scene::CGrassPatchSceneNode(terrain, smgr, -1,
				core::vector3d<s32>(x, 0, z), heights, colours, density, wind);
			patch->setMaterialFlag(video::EMF_LIGHTING, false);
			patch->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
			patch->setMaterialTexture(0, blades);
			bladeCount += patch->getParticles().size();
			patch->drop();
		}
	for (video::IImage* image : {heights, colours, density})
		if (image)
			image->drop();

	/* The sun: low in the south-west, warm, and a bright sky's ambient. The
	same light lights the scene (addTreePictureLight) and the far picture,
	and the leaves are shaded from its direction: near and far trees agree. */
	scene::STreePictureLight sun;
	sun.Type = video::ELT_DIRECTIONAL;
	sun.Direction.set(0.5f, -0.8f, 0.6f);
	sun.Diffuse = video::SColorf(1.0f, 0.95f, 0.85f);
	sun.Ambient = video::SColorf(0.45f, 0.45f, 0.5f);

	/* The design, read through the safe reader, and its dressing: the
	installed oak's bark and leaf textures, the leaf shader (plain alpha
	blending where the driver has none). */
	scene::CTreeGenerator* linden = new scene::CTreeGenerator(smgr);
	std::string problem;
	io::IXMLReader* xml = scene::createTreeDesignReader(files, LUNADEL_EXAMPLE_DIR "/Linden.xml", &problem);
	if (!xml)
	{
		std::fprintf(stderr, "daylight_forest: Linden.xml: %s\n", problem.c_str());
		linden->drop();
		device->drop();
		wind->drop();
		return 1;
	}
	linden->loadFromXML(xml);
	xml->drop();
	const s32 leafMaterial = scene::addLeafShaderMaterial(driver, "shaders/leaves.vert", "shaders/leaves.frag");
	const scene::STreeDressing dressing = scene::getTreeDressing(driver->getTexture("textures/OakBark.png"),
		driver->getTexture("textures/leaves/OakLeaf.png"), leafMaterial, true, sun.Direction);

	/* 128 lindens, 16 by 8 at 700 units, each with its own seed, standing on
	the terrain beyond the grass. The planter grows them on every core; its
	design has no picture, so makePictures takes one before the nodes are
	made, and dressNodes dresses them and sets their wind in one call. */
	scene::CForestPlanter planter;
	const s32 design = planter.addDesign(linden, 0, dressing);
	linden->drop(); // the planter holds it
	for (s32 i = 0; i < 128; ++i)
		planter.addTree(design, i, ground(1200.0f + 700 * (i % 16), 6600.0f + 700 * (i / 16)));
	core::array<core::stringc> problems;
	const u32 pictures = planter.makePictures(smgr, sun, scene::STreePictureView(), &problems);
	for (u32 i = 0; i < problems.size(); ++i)
		std::printf("no far picture for %s (its trees stay in the mid band)\n", problems[i].c_str());
	core::array<scene::CTreeSceneNode*> trees;
	planter.createNodes(smgr->getRootSceneNode(), smgr, &trees);
	planter.dressNodes(trees, wind);
	planter.clear(); // the nodes keep what they use
	std::printf("%u grass blades, %u trees, %u far picture%s\n", bladeCount, trees.size(), pictures,
		pictures == 1 ? "" : "s");

	/* A walker's eye (55 units above the ground, as the picture assumes) in
	the middle of the grass, looking across it towards the forest. */
	const core::vector3df eye = ground(6300, 5400) + core::vector3df(0, 55, 0);
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode(0, eye, ground(6300, 9000) + core::vector3df(0, 300, 0));
	camera->setFarValue(20000);
	scene::addTreePictureLight(smgr, camera, sun);

	/* Five seconds of scene time (with the null driver, set by hand at 60
	frames a second), then how many trees each band drew. */
	ITimer* timer = device->getTimer();
	const u32 startMs = timer->getTime();
	for (u32 frame = 0; timer->getTime() - startMs < 5000 && device->run(); ++frame)
	{
		if (useNullDriver)
			timer->setTime(startMs + frame * 1000 / 60);
		driver->beginScene(true, true, video::SColor(255, 150, 190, 235));
		smgr->drawAll();
		driver->endScene();
	}
	u32 bands[4] = {0, 0, 0, 0};
	for (u32 i = 0; i < trees.size(); ++i)
		++bands[trees[i]->getLastBand()];
	std::printf("last frame: %u near, %u mid, %u far, %u not drawn\n", bands[scene::CTreeSceneNode::ETB_NEAR],
		bands[scene::CTreeSceneNode::ETB_MID], bands[scene::CTreeSceneNode::ETB_IMPOSTOR],
		bands[scene::CTreeSceneNode::ETB_NONE]);

	device->drop(); // frees the scene: patches, trees and their pictures
	wind->drop();
	// Grass on the ground, trees, and far ones shown as their picture where
	// the driver could take it.
	const bool farAsPictures = useNullDriver || bands[scene::CTreeSceneNode::ETB_IMPOSTOR] > 0;
	return bladeCount > 0 && trees.size() == 128 && farAsPictures ? 0 : 1;
}
