#include "Valley.h"

#include <cmath>
#include <cstdio>

#include "CForestCellSceneNode.h"
#include "CForestPlanter.h"
#include "CGrassFieldSceneNode.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "GrassTexture.h"
#include "IWindGenerator.h"
#include "MediaGuard.h"
#include "SceneLook.h"
#include "SeededRandom.h"
#include "TreeDressing.h"
#include "WalkerCollision.h"

using namespace irr;

namespace
{

// Window, sky, fog, light and walker as the walk-through's (SceneLook.h).
// Nothing shows beyond the end of the fog: the forest there is not drawn.
const f32 CAMERA_FAR_VALUE = sceneLook::FOG_END + 500.0f;

// Four times the walk-through's terrain along X and Z, its heights a little
// steeper so that the valley's sides show.
const core::vector3df TERRAIN_SCALE(400, 8.0f, 400);
const s32 GRASS_CELLS = 40; // the walk-through's 10 x 10, four times per side
const f32 FOREST_CELL_SIZE = 3200.0f;
const f32 TREE_SINK = 15.0f; // roots a little into slopes

// The walk starts in the clearing on the valley floor, looking along it.
const f32 START_X = 0.5f, START_Z = 0.30f; // of the terrain's side
const f32 EYE_HEIGHT = 45.0f;

// The far trees are cut-outs that hide what stands behind them, in the fog
// from where the trees nearest the clearing turn into pictures, and they
// dissolve before the fog's end so that none is cut off at the far plane.
const f32 PICTURE_FOG_START = 2000.0f;
const f32 PICTURE_FADE_START = 0.8f * sceneLook::FOG_END;

const f32 WIND_STRENGTH = 30.f;
const f32 WIND_REGULARITY = 3.f;

//! Esc quits, as in the walk-through; the engine's log lines below warnings
//! are dropped, the rest go to stderr.
class ValleyReceiver : public IEventReceiver
{
public:
	explicit ValleyReceiver(IrrlichtDevice** device)
		: Device(device) {}
	bool OnEvent(const SEvent& event) override
	{
		if (event.EventType == EET_LOG_TEXT_EVENT)
		{
			if (event.LogEvent.Level >= ELL_WARNING && event.LogEvent.Text)
				std::fprintf(stderr, "lunadel-valley: %s\n", event.LogEvent.Text);
			return true;
		}
		if (event.EventType == EET_KEY_INPUT_EVENT && event.KeyInput.Key == KEY_ESCAPE
			&& event.KeyInput.PressedDown && *Device)
		{
			(*Device)->closeDevice();
			return true;
		}
		return false;
	}

private:
	IrrlichtDevice** Device;
};

f32 terrainSide()
{
	return (VALLEY_MAP_SIDE - 1) * TERRAIN_SCALE.X;
}

//! A smooth, deterministic noise: a few octaves of sines at odd angles.
f32 waves(f32 u, f32 v)
{
	f32 sum = 0, amplitude = 1;
	for (int octave = 0; octave < 4; ++octave)
	{
		const f32 f = 3.1f * (1 << octave);
		sum += amplitude * std::sin(f * u + 1.7f * octave) * std::cos(f * 0.83f * v - 0.9f * octave);
		amplitude *= 0.5f;
	}
	return sum / 1.875f;
}

video::IImage* createMap(video::IVideoDriver* driver, f32 (*value)(u32, u32), f32 scale)
{
	video::IImage* image = driver->createImage(video::ECF_R8G8B8,
		core::dimension2d<u32>(VALLEY_MAP_SIDE, VALLEY_MAP_SIDE));
	if (!image)
		return nullptr;
	for (u32 z = 0; z < VALLEY_MAP_SIDE; ++z)
		for (u32 x = 0; x < VALLEY_MAP_SIDE; ++x)
		{
			const u32 g = static_cast<u32>(core::clamp(value(x, z) * scale, 0.f, 255.f) + 0.5f);
			image->setPixel(x, z, video::SColor(255, g, g, g));
		}
	return image;
}

void addTerrain(Valley& v)
{
	v.heightMap = createMap(v.driver, valleyHeight, 1.f);
	if (!v.heightMap)
		return;
	// The terrain reads its heights from a file: the map goes through one in memory.
	io::IFileSystem* files = v.device->getFileSystem();
	const u32 capacity = VALLEY_MAP_SIDE * VALLEY_MAP_SIDE * 4 + 1024;
	core::array<u8> bytes;
	bytes.set_used(capacity);
	io::IWriteFile* out = files->createMemoryWriteFile(bytes.pointer(), capacity, "valley-height.bmp");
	const bool written = out && v.driver->writeImageToFile(v.heightMap, out);
	const long size = out ? out->getPos() : 0;
	if (out)
		out->drop();
	if (!written || size <= 0)
	{
		std::fprintf(stderr, "lunadel-valley: cannot make the terrain's heightmap\n");
		return;
	}
	io::IReadFile* in = files->createMemoryReadFile(bytes.pointer(), size, "valley-height.bmp");
	v.terrain = v.smgr->addTerrainSceneNode(in, nullptr, -1, core::vector3df(0, 0, 0),
		core::vector3df(0, 0, 0), core::vector3df(1, 1, 1), video::SColor(255, 255, 255, 255), 5,
		scene::ETPS_17, 0, false);
	in->drop();
	if (!v.terrain)
		return;
	v.terrain->setScale(TERRAIN_SCALE);
	v.terrain->setMaterialFlag(video::EMF_LIGHTING, true);
	v.terrain->setMaterialTexture(0, scene::getGuardedTexture(v.driver, "textures/terrain-texture.jpg"));
	v.terrain->setMaterialTexture(1, scene::getGuardedTexture(v.driver, "textures/grassDetailMap.jpg"));
	v.terrain->setMaterialType(video::EMT_DETAIL_MAP);
	v.terrain->scaleTexture(1.0f, 400.0f);
	v.terrain->setMaterialFlag(video::EMF_FOG_ENABLE, true);
	v.terrain->updateAbsolutePosition();
}

void addCameraAndLights(Valley& v)
{
	v.camera = sceneLook::addWalkerCamera(v.smgr);
	v.camera->setPosition(valleyStart(v));
	v.camera->setTarget(valleyStartTarget(v));
	v.camera->setFarValue(CAMERA_FAR_VALUE);
	v.camera->updateAbsolutePosition();

	sceneLook::addWalkerLight(v.smgr, v.camera);
	sceneLook::setNightFog(v.driver);

	if (!v.terrain)
		return;
	scene::ITriangleSelector* selector = v.smgr->createTerrainTriangleSelector(v.terrain, 0);
	v.terrain->setTriangleSelector(selector);
	v.collision = new scene::CWalkerCollisionAnimator(v.smgr, selector, v.camera,
		core::vector3df(8, 25, 8), core::vector3df(0, -8, 0), core::vector3df(0, 30, 0), 0.0005f);
	selector->drop();
	v.camera->addAnimator(v.collision);
	v.collision->drop();
}

void addGrassField(Valley& v, scene::IWindGenerator* windgen)
{
	if (!v.terrain)
		return;
	video::IImage* colour = scene::createGuardedImage(v.driver, "textures/terrain-grasscol.bmp");
	video::IImage* grassMap = scene::createGuardedImage(v.driver, "textures/terrain-grassmap2.png");
	if (colour && grassMap)
	{
		v.grassField = new scene::CGrassFieldSceneNode(v.terrain, v.smgr, -1,
			core::rect<s32>(0, 0, GRASS_CELLS, GRASS_CELLS), v.heightMap, colour, grassMap, windgen);
		video::SMaterial& material = v.grassField->getMaterial(0);
		material.Lighting = true;
		material.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
		material.setTexture(0, loadGrassTexture(v.driver, "textures/grass.png", 4, 2));
		v.grassField->plantAround(valleyStart(v));
		v.grassField->drop(); // the terrain keeps it
	}
	for (video::IImage* image : {colour, grassMap})
		if (image)
			image->drop();
}

void addForest(Valley& v)
{
	if (!v.terrain)
		return;
	v.densityMap = createMap(v.driver, valleyTreeDensity, 255.f);
	loadTreeDesigns(v.device);
	createLeafShader(v.driver);

	scene::CForestPlanter planter;
	s32 designs[NUM_TREE_DESIGNS];
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		const STreeDesign& design = treeDesigns[d];
		designs[d] = planter.addDesign(design.Generator, design.BillboardTexture,
			scene::getTreeDressing(design.BarkTexture, design.LeafTexture, leafMaterialType,
				treeShadingEnabled, lightDir));
	}
	planter.setCellSize(FOREST_CELL_SIZE);

	// Darts thrown over the terrain, kept where the density map says so,
	// until the forest is full; the same forest in every run.
	scene::CSeededRandom random(20261219);
	const auto frand = [&random]() { return random.next() / 2147483648.0f; };
	const f32 side = terrainSide();
	const u32 maxThrows = VALLEY_TREES * 20;
	for (u32 thrown = 0; planter.getTreeCount() < VALLEY_TREES && thrown < maxThrows; ++thrown)
	{
		const f32 u = frand(), w = frand(), keep = frand();
		const u32 px = core::min_(static_cast<u32>(u * (VALLEY_MAP_SIDE - 1) + 0.5f), VALLEY_MAP_SIDE - 1);
		const u32 pz = core::min_(static_cast<u32>(w * (VALLEY_MAP_SIDE - 1) + 0.5f), VALLEY_MAP_SIDE - 1);
		if (keep >= v.densityMap->getPixel(px, pz).getRed() / 255.f)
			continue;
		const f32 x = u * side, z = w * side;
		const s32 d = static_cast<s32>(random.next() % NUM_TREE_DESIGNS);
		const s32 seed = static_cast<s32>(random.next() % VALLEY_SEEDS_PER_DESIGN);
		const f32 turn = frand() * 360.f;
		const f32 size = 0.8f + 0.4f * frand();
		planter.addTree(designs[d], seed, core::vector3df(x, v.terrain->getHeight(x, z) - TREE_SINK, z),
			core::vector3df(0, turn, 0), core::vector3df(size, size, size));
	}

	v.farTrees = scene::CImpostorBatchSceneNode::grabBatch(v.smgr);
	v.farTrees->setCutout(true);
	v.farTrees->setCutoutFog(true, PICTURE_FOG_START);
	v.farTrees->setFadeDistances(PICTURE_FADE_START, sceneLook::FOG_END);

	core::array<scene::CTreeSceneNode*> nodes;
	v.treeCount = planter.createNodes(v.smgr->getRootSceneNode(), v.smgr, &nodes);
	v.variantCount = planter.getGrownCount();
	// A cell is swept, all its trees with it, when its box meets the view:
	// tested against the view's planes, not only their bounding box, which
	// looking along the ground takes in three times the forest in view.
	for (scene::ISceneNode* node : v.smgr->getRootSceneNode()->getChildren())
		if (node->getType() == scene::CForestCellSceneNode::TYPE)
			node->setAutomaticCulling(scene::EAC_FRUSTUM_BOX);
	// In the wind: only the trees that draw their branches hold bent copies.
	planter.dressNodes(nodes, v.windGenerator);
	planter.clear();
}

} // namespace

f32 valleyHeight(u32 x, u32 z)
{
	const f32 u = x / f32(VALLEY_MAP_SIDE - 1), w = z / f32(VALLEY_MAP_SIDE - 1);
	// A valley along Z whose floor winds a little, between rolling sides.
	const f32 floorX = 0.5f + 0.08f * std::sin(w * 6.2831853f);
	const f32 across = (u - floorX) / 0.5f;
	const f32 sides = 150.f * across * across;
	return core::clamp(40.f + sides + 40.f * waves(u, w), 0.f, 255.f);
}

f32 valleyTreeDensity(u32 x, u32 z)
{
	const f32 u = x / f32(VALLEY_MAP_SIDE - 1), w = z / f32(VALLEY_MAP_SIDE - 1);
	// Dense on the sides, thinner on the floor, with meadows where the
	// noise is low, and a clearing where the walk starts, wide enough that
	// the first view looks across it to the forest, not into a wall of
	// trees whose pictures would fill the window many times over.
	const f32 floorX = 0.5f + 0.08f * std::sin(w * 6.2831853f);
	const f32 fromFloor = std::fabs(u - floorX);
	f32 density = core::clamp(0.25f + 2.5f * fromFloor + 0.6f * waves(w + 0.37f, u + 0.11f), 0.f, 1.f);
	const f32 du = u - START_X, dw = w - START_Z;
	const f32 fromStart = std::sqrt(du * du + dw * dw);
	if (fromStart < 0.06f)
		density = 0;
	else if (fromStart < 0.11f)
		density *= (fromStart - 0.06f) / 0.05f;
	return density;
}

core::vector3df valleyStart(const Valley& valley)
{
	const f32 x = START_X * terrainSide(), z = START_Z * terrainSide();
	const f32 y = valley.terrain ? valley.terrain->getHeight(x, z) : 0.f;
	return core::vector3df(x, y + EYE_HEIGHT, z);
}

core::vector3df valleyStartTarget(const Valley& valley)
{
	const core::vector3df start = valleyStart(valley);
	return start + core::vector3df(0.3f, -0.05f, 1.f) * 1000.f;
}

bool startValley(Valley& v, const StartOptions& options)
{
	v.receiver = new ValleyReceiver(&v.device);
	v.device = createDeviceEx(sceneLook::deviceParameters(options.driverType, v.receiver));
	if (!v.device)
	{
		delete v.receiver;
		v.receiver = nullptr;
		return false;
	}
	scene::setMediaGuardLogger(v.device->getLogger());
	v.driver = v.device->getVideoDriver();
	v.smgr = v.device->getSceneManager();
	v.device->setWindowCaption(L"Lunadel valley");

	scene::IWindGenerator* windgen = scene::createWindGenerator(WIND_STRENGTH, WIND_REGULARITY);
	sceneLook::addNightSky(v.smgr);
	v.device->getGUIEnvironment()->addStaticText(L"Lunadel valley", core::rect<s32>(10, 10, 200, 30),
		true, true, nullptr, -1, false);
	addTerrain(v);
	addCameraAndLights(v);
	setLeafLightDirection();
	v.device->getCursorControl()->setVisible(false);
	// The grass holds no reference on the wind: it lives until shutDownValley.
	v.windGenerator = windgen;
	addGrassField(v, windgen);
	addForest(v);
	return true;
}

void drawValleyFrame(Valley& v, bool show)
{
	v.driver->beginScene(true, true, sceneLook::CLEAR_COLOR);
	v.smgr->drawAll();
	v.device->getGUIEnvironment()->drawAll();
	if (show)
		v.driver->endScene();
	const s32 fps = v.driver->getFPS();
	if (fps != v.lastFPS)
	{
		core::stringw title = L"Lunadel valley [";
		title += v.driver->getName();
		title += L"] FPS:";
		title += fps;
		v.device->setWindowCaption(title.c_str());
		v.lastFPS = fps;
	}
}

bool confineValleyWalker(Valley& v)
{
	const core::vector3df c = v.camera->getAbsolutePosition();
	const f32 margin = 2 * TERRAIN_SCALE.X, side = terrainSide();
	if (c.X > margin && c.Z > margin && c.X < side - margin && c.Z < side - margin)
		return false;
	v.camera->setPosition(valleyStart(v));
	v.camera->setTarget(valleyStartTarget(v));
	v.camera->updateAbsolutePosition();
	if (v.collision)
		v.collision->setTargetNode(v.camera);
	return true;
}

void shutDownValley(Valley& v)
{
	releaseTreeGenerators();
	scene::setMediaGuardLogger(nullptr);
	// The batch goes with its scene manager's trees.
	if (v.farTrees)
		v.farTrees->drop();
	v.device->drop();
	for (video::IImage* image : {v.heightMap, v.densityMap})
		if (image)
			image->drop();
	if (v.windGenerator)
		v.windGenerator->drop();
	delete v.receiver;
	v = Valley();
}
