/** Lunadel example: a small forest with leaves shaded by a light direction

Eight trees of Lunadel's four designs (oak, aspen, pine, willow) stand in a
ring. Their leaves are billboard groups, and a billboard group can darken
each leaf by how far it faces away from a light direction: leaves on the
lit side of the crown stay bright, those behind it go dark. This example
turns the light once around the forest, shading the leaves anew for each
step, while the camera circles the ring.

  forest_light [--null] [MEDIA_DIR]

--null uses the engine's null driver (nothing is shown; the tests run it so).
MEDIA_DIR is the folder of Lunadel's data files (the installed one by default).
*/
#include <irrlicht.h>

#include <lunadel/CBillboardGroupSceneNode.h>
#include <lunadel/CTreeGenerator.h>
#include <lunadel/CTreeSceneNode.h>
#include <lunadel/TreeDesignText.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace irr;

// How the leaves are shaded by the light's direction; see below.
const f32 LEAF_LIGHT_INTENSITY = 0.35f;
const f32 LEAF_LIGHT_AMBIENT = 0.65f;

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
	device->setWindowCaption(L"Lunadel example: forest and light");
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();
	io::IFileSystem* files = device->getFileSystem();
	files->changeWorkingDirectoryTo(media);

	/* One generator per design, kept for as long as trees are grown from it.
	A design that cannot be read leaves its generator empty: its trees then
	have neither branches nor leaves, and the example says so. */
	const char* const names[4] = {"Oak", "Aspen", "Pine", "Willow"};
	scene::CTreeGenerator* generators[4];
	for (int d = 0; d < 4; ++d)
	{
		generators[d] = new scene::CTreeGenerator(smgr);
		const core::stringc path = core::stringc("trees/") + names[d] + ".xml";
		std::string problem;
		io::IXMLReader* xml = scene::createTreeDesignReader(files, path, &problem);
		if (!xml)
		{
			std::fprintf(stderr, "forest_light: %s: %s\n", path.c_str(), problem.c_str());
			continue;
		}
		generators[d]->loadFromXML(xml);
		xml->drop();
	}

	/* Eight trees on a ring of radius 700, each with its own seed, so that no
	two trees of one design look alike. */
	scene::CBillboardGroupSceneNode* leafGroups[8] = {};
	for (int t = 0; t < 8; ++t)
	{
		const int d = t % 4;
		const f32 angle = t * core::PI / 4;
		scene::CTreeSceneNode* tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1,
			core::vector3df(700 * std::cos(angle), 0, 700 * std::sin(angle)));
		const core::stringc texture = core::stringc("textures/") + names[d];
		tree->setup(generators[d], t, driver->getTexture(texture + "Billboard.png"));
		tree->setMaterialTexture(0, driver->getTexture(texture + "Bark.png"));
		leafGroups[t] = tree->getLeafNode();
		if (leafGroups[t])
		{
			const core::stringc leaf = core::stringc("textures/leaves/") + names[d] + "Leaf.png";
			leafGroups[t]->setMaterialTexture(0, driver->getTexture(leaf));
			leafGroups[t]->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
			leafGroups[t]->setMaterialFlag(video::EMF_LIGHTING, false);
		}
		tree->drop();
	}
	// The trees keep what they need of the generated trees: the generators may go.
	for (scene::CTreeGenerator* generator : generators)
		generator->drop();

	smgr->addLightSceneNode(0, core::vector3df(0, 3000, 0), video::SColorf(1, 1, 1), 8000);
	smgr->setAmbientLight(video::SColorf(0.3f, 0.3f, 0.3f));
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode();
	camera->setFarValue(20000);

	/* The light goes once around in 12 steps of a second each (with the
	null driver, of 50 frames each). For each step applyVertexShadows
	recolours every leaf from its own colour by ambient - intensity * cos,
	the cosine taken between the light and the leaf's direction from the
	trunk, clamped to 0..1: intensity 0.35 and ambient 0.65 keep the lit side
	at the leaf's full colour and 30 % of it on the far side. (Intensity 1
	with a small ambient would turn every leaf facing away from the light
	black.) It costs one pass over the leaves, so it is done when the light
	moves, not every frame. */
	const u32 startMs = device->getTimer()->getRealTime();
	int step = -1;
	int shadedLeaves = 0;
	f32 t = 0;
	for (u32 frame = 0; t < 1.0f && device->run(); ++frame)
	{
		t = useNullDriver ? frame / 600.0f
				  : (device->getTimer()->getRealTime() - startMs) / 12000.0f;
		if ((int)(t * 12) != step)
		{
			step = (int)(t * 12);
			const f32 a = step / 12.0f * 2 * core::PI;
			const core::vector3df lightDir = core::vector3df(std::cos(a), -0.7f, std::sin(a)).normalize();
			shadedLeaves = 0;
			for (scene::CBillboardGroupSceneNode* leaves : leafGroups)
				if (leaves)
				{
					leaves->applyVertexShadows(lightDir, LEAF_LIGHT_INTENSITY, LEAF_LIGHT_AMBIENT);
					shadedLeaves += leaves->getBillboardCount();
				}
		}
		const f32 c = t * 2 * core::PI;
		camera->setPosition(core::vector3df(1800 * std::sin(c), 500, -1800 * std::cos(c)));
		camera->setTarget(core::vector3df(0, 300, 0));

		driver->beginScene(true, true, video::SColor(255, 140, 170, 210));
		smgr->drawAll();
		driver->endScene();
	}
	std::printf("8 trees, %d leaves shaded\n", shadedLeaves);

	device->drop();
	return shadedLeaves > 0 ? 0 : 1;
}
