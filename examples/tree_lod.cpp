/** Lunadel example: one tree and its three levels of detail

This example grows one oak from a tree design and puts it into a scene as a
CTreeSceneNode. The camera starts close to the tree and backs away from it;
on the way the node changes from the full branch mesh with leaves to a
cheaper mesh with leaves and, far away, to a single flat picture of itself
(the impostor). Each change is printed.

  tree_lod [--null] [MEDIA_DIR]

--null uses the engine's null driver: nothing is shown, but the scene runs
exactly the same, which is how the tests run it. MEDIA_DIR is the folder of
Lunadel's data files (the installed one by default).
*/
#include <irrlicht.h>

#include <lunadel/CBillboardGroupSceneNode.h>
#include <lunadel/CTreeGenerator.h>
#include <lunadel/CTreeSceneNode.h>
#include <lunadel/TreeDesignText.h>

#include <cstdio>
#include <cstring>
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
	device->setWindowCaption(L"Lunadel example: tree levels of detail");
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();
	io::IFileSystem* files = device->getFileSystem();
	files->changeWorkingDirectoryTo(media);

	/* A tree design is an XML file of branch types and rules. Read it through
	createTreeDesignReader rather than the engine's createXMLReader: it refuses
	the broken files that the engine's reader would misread, and says why. */
	std::string problem;
	io::IXMLReader* xml = scene::createTreeDesignReader(files, "trees/Oak.xml", &problem);
	if (!xml)
	{
		std::fprintf(stderr, "tree_lod: trees/Oak.xml in %s: %s\n", media, problem.c_str());
		device->drop();
		return 1;
	}
	// The generator is reference counted; we own the one reference of new.
	scene::CTreeGenerator* generator = new scene::CTreeGenerator(smgr);
	generator->loadFromXML(xml);
	xml->drop();

	/* The tree node. setup() asks the generator for two trees of the same
	seed (the full one and a cheaper one) and keeps their branch meshes; the
	generator is not needed by the node afterwards. The texture given here is
	the impostor's picture. Like every scene node, the node belongs to the
	scene once it has a parent, so we drop our reference at once. */
	scene::CTreeSceneNode* tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
	tree->setup(generator, 1, driver->getTexture("textures/OakBillboard.png"));
	tree->setMaterialTexture(0, driver->getTexture("textures/OakBark.png"));
	// The mid mesh takes over 500 units beyond the tree's own size, the impostor 1300 beyond.
	tree->setDistances(500.0f, 1300.0f);
	tree->drop();

	/* The leaves are a child node of the tree: a billboard group that draws
	every leaf as a small quad from one buffer. It needs a texture with alpha
	and a transparent material. */
	scene::CBillboardGroupSceneNode* leaves = tree->getLeafNode();
	if (leaves)
	{
		leaves->setMaterialTexture(0, driver->getTexture("textures/leaves/OakLeaf.png"));
		leaves->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
		leaves->setMaterialFlag(video::EMF_LIGHTING, false);
	}
	std::printf("oak: %d branch vertices, %d leaves, size %.0f\n", tree->getVertexCount(),
		leaves ? leaves->getBillboardCount() : 0, tree->getSize());

	// The bark is lit; a light above and a soft ambient light do.
	smgr->addLightSceneNode(0, core::vector3df(0, 2000, -2000), video::SColorf(1, 1, 1), 5000);
	smgr->setAmbientLight(video::SColorf(0.3f, 0.3f, 0.3f));
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode();
	camera->setFarValue(20000);

	/* The camera backs away from 300 to 4000 units in eight seconds (with
	the null driver in 600 frames), always looking at the middle of the tree.
	The node picks its level of detail while the scene is drawn;
	getLastBand() tells which one it drew. */
	const char* const bandNames[] = {"none", "full mesh with leaves", "mid mesh with leaves",
		"impostor"};
	const u32 frames = 600;
	const u32 startMs = device->getTimer()->getRealTime();
	scene::CTreeSceneNode::E_TREE_BAND lastBand = scene::CTreeSceneNode::ETB_NONE;
	int changes = 0;
	f32 t = 0;
	for (u32 frame = 0; t < 1.0f && device->run(); ++frame)
	{
		t = useNullDriver ? frame / (frames - 1.0f)
				  : core::min_((device->getTimer()->getRealTime() - startMs) / 8000.0f, 1.0f);
		const f32 distance = 300.0f + 3700.0f * t;
		camera->setPosition(core::vector3df(0, 250, -distance));
		camera->setTarget(core::vector3df(0, 250, 0));

		driver->beginScene(true, true, video::SColor(255, 140, 170, 210));
		smgr->drawAll();
		driver->endScene();

		if (tree->getLastBand() != lastBand)
		{
			lastBand = tree->getLastBand();
			std::printf("at %5.0f units: %s\n", distance, bandNames[lastBand]);
			++changes;
		}
	}

	generator->drop();
	device->drop();
	// Near, mid and impostor: three changes on the way out.
	return changes == 3 ? 0 : 1;
}
