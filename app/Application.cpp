#include "Application.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Controls.h"
#include "Forest.h"
#include "BackgroundMusic.h"
#include "WalkerCollision.h"
#include "MediaGuard.h"
#include "SceneLook.h"

using namespace irr;

bool addGrass = true;
bool addTrees = true;

namespace
{

const char* const MUSIC_FILE = "deltaring.mp3";

const core::vector3df BUILDING_OFFSET(0, -220, 1500);
const core::vector3df CAMERA_START_OFFSET(900, 45, 1800);
const core::vector3df CAMERA_TARGET_OFFSET(0, 100, 1500);
const f32 CAMERA_FAR_VALUE = 25000.0f;

// The rectangle around the building that the walker may not leave, as
// distances from the building along X and Z.
const f32 CONFINE_MAX_X = 3000.0f;
const f32 CONFINE_MAX_Z = 1800.0f;
const f32 CONFINE_MIN_X = -5000.0f;
const f32 CONFINE_MIN_Z = -7000.0f;

// How long a pass of the loop rests while the window is inactive: short
// enough that the first frame after the window regains focus comes at once,
// long enough that a hidden walk-through costs next to nothing.
const u32 INACTIVE_SLEEP_MS = 10;

// The reset sign: one line low in the middle of the window, fading out over
// the last part of its time.
const wchar_t* const RESET_SIGN_TEXT = L"You reached the edge of the walking area: back at the start";
const core::rect<s32> RESET_SIGN_RECT(110, 400, 530, 424);
const u32 RESET_SIGN_FADE_MS = 600;
const video::SColor RESET_SIGN_TEXT_COLOR(255, 235, 235, 245);
const video::SColor RESET_SIGN_BACK_COLOR(150, 10, 12, 30);

//! The engine's log, as the user's terminal should see it: warnings and
//! errors on stderr, information lines (the version banner, one line per
//! loaded file) nowhere. It takes log events only, so input still reaches
//! the camera. While the device is being created the lines are held back:
//! if no window opens, the one line the program prints says all there is.
class EngineLog : public IEventReceiver
{
public:
	bool OnEvent(const SEvent& event) override
	{
		if (event.EventType != EET_LOG_TEXT_EVENT)
			return false;
		if (event.LogEvent.Level < ELL_WARNING)
			return true;
		const char* text = event.LogEvent.Text ? event.LogEvent.Text : "";
		if (Holding)
			Held.push_back(text);
		else
			print(text);
		return true;
	}

	void hold()
	{
		Holding = true;
		Held.clear();
	}

	//! Ends holding back: prints what was held, or drops it.
	void release(bool print)
	{
		if (print)
			for (const std::string& line : Held)
				EngineLog::print(line.c_str());
		Held.clear();
		Holding = false;
	}

private:
	static void print(const char* text) { std::fprintf(stderr, "lunadel: %s\n", text); }

	bool Holding = false;
	std::vector<std::string> Held;
};

// Outlives every device: the engine logs until the device is gone.
EngineLog engineLog;

//! Every texture goes through the media guard.
video::ITexture* loadTexture(Application& app, const char* path)
{
	return scene::getGuardedTexture(app.driver, path);
}

void addTerrain(Application& app)
{
	io::IReadFile* heightMap = scene::openCheckedImage("textures/03heightmap3.bmp",
		scene::MAX_HEIGHTMAP_SIDE);
	if (!heightMap)
		return;
	app.terrain = app.smgr->addTerrainSceneNode(heightMap, nullptr, -1,
		core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1),
		video::SColor(255, 255, 255, 255), 5, scene::ETPS_17, 0, false);
	heightMap->drop();
	if (!app.terrain)
		return;

	scene::ITerrainSceneNode* terrain = app.terrain;
	terrain->setScale(core::vector3df(100, 4.4f, 100));
	terrain->setMaterialFlag(video::EMF_LIGHTING, true);
	terrain->setMaterialTexture(0, loadTexture(app, "textures/terrain-texture.jpg"));
	terrain->setMaterialTexture(1, loadTexture(app, "textures/grassDetailMap.jpg"));
	terrain->setMaterialType(video::EMT_DETAIL_MAP);
	terrain->scaleTexture(1.0f, 100.0f);
	app.terrainCenter = terrain->getTerrainCenter();
}

void addFog(Application& app)
{
	sceneLook::setNightFog(app.driver);
	if (app.terrain)
		app.terrain->setMaterialFlag(video::EMF_FOG_ENABLE, true);
}

void addBuilding(Application& app)
{
	app.buildingMesh = scene::getGuardedObjMesh(app.smgr, "models/luna-delFixed.obj");
	if (!app.buildingMesh)
		return;
	app.building = app.smgr->addAnimatedMeshSceneNode(app.buildingMesh, nullptr, -1,
		core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1));
	if (!app.building)
		return;

	scene::IAnimatedMeshSceneNode* building = app.building;
	scene::IMesh* frame0 = app.buildingMesh->getMesh(0, 255, -1, -1);
	scene::IMeshManipulator* manipulator = app.smgr->getMeshManipulator();
	building->setScale(core::vector3df(100, 100, 100));
	manipulator->recalculateNormals(frame0, false);
	building->setMaterialFlag(video::EMF_NORMALIZE_NORMALS, true);
	building->setPosition(app.terrainCenter + BUILDING_OFFSET);
	manipulator->makePlanarTextureMapping(frame0, 0.1f);
	building->setMaterialTexture(0, loadTexture(app, "textures/lite_earth_texture.jpg"));
	building->setMaterialType(video::EMT_SOLID);
	building->setMaterialFlag(video::EMF_LIGHTING, true);
	building->setMaterialFlag(video::EMF_GOURAUD_SHADING, true);
	building->setMaterialFlag(video::EMF_FOG_ENABLE, true);
}

void addCamera(Application& app)
{
	app.camera = sceneLook::addWalkerCamera(app.smgr);
	app.camera->setPosition(app.terrainCenter + CAMERA_START_OFFSET);
	app.camera->setTarget(app.terrainCenter + CAMERA_TARGET_OFFSET);
	app.camera->setFarValue(CAMERA_FAR_VALUE);
}

void addCollision(Application& app)
{
	scene::ISceneManager* smgr = app.smgr;
	scene::IMetaTriangleSelector* world = smgr->createMetaTriangleSelector();

	if (app.terrain)
	{
		scene::ITriangleSelector* terrainSelector =
			smgr->createTerrainTriangleSelector(app.terrain, 0);
		app.terrain->setTriangleSelector(terrainSelector);
		terrainSelector->drop();
		world->addTriangleSelector(terrainSelector);
	}
	if (app.building)
	{
		scene::ITriangleSelector* buildingSelector =
			smgr->createOctreeTriangleSelector(app.buildingMesh->getMesh(0), app.building, 32);
		app.building->setTriangleSelector(buildingSelector);
		buildingSelector->drop();
		world->addTriangleSelector(buildingSelector);
	}

	// The engine's own collision response, swept in the camera's own frame:
	// this far from the origin the engine's sweep in world coordinates
	// rounds the walker into the ground and stops it dead on open slopes.
	app.collision = new scene::CWalkerCollisionAnimator(smgr, world, app.camera,
		core::vector3df(8, 25, 8), core::vector3df(0, -8, 0), core::vector3df(0, 30, 0), 0.0005f);
	app.camera->addAnimator(app.collision);
	app.collision->drop();
	// The animator holds the world selector from here on.
	world->drop();
}

core::vector3df confinementCentre(const Application& app)
{
	if (app.building)
		return app.building->getAbsolutePosition();
	return app.terrainCenter + BUILDING_OFFSET;
}

void putCameraAtStart(Application& app)
{
	app.camera->setPosition(app.terrainCenter + CAMERA_START_OFFSET);
	app.camera->setTarget(app.terrainCenter + CAMERA_TARGET_OFFSET);
	app.camera->updateAbsolutePosition();
	// Without this the collision animator would sweep the camera from where
	// it left the rectangle towards the start, and the building or a hill on
	// the way would stop it there. Re-targeting makes it start afresh.
	if (app.collision)
		app.collision->setTargetNode(app.camera);
}

void addResetSign(Application& app)
{
	gui::IGUIStaticText* sign = app.guienv->addStaticText(RESET_SIGN_TEXT, RESET_SIGN_RECT, false,
		false, nullptr, -1, true);
	sign->setTextAlignment(gui::EGUIA_CENTER, gui::EGUIA_CENTER);
	sign->setOverrideColor(RESET_SIGN_TEXT_COLOR);
	sign->setBackgroundColor(RESET_SIGN_BACK_COLOR);
	sign->setVisible(false);
	app.resetSign = sign;
}

void showResetSign(Application& app)
{
	if (!app.resetSign)
		return;
	app.resetSignShownAt = app.device->getTimer()->getTime();
	app.resetSign->setVisible(true);
	updateResetSign(app);
}

void updateTitle(Application& app)
{
	const s32 fps = app.driver->getFPS();
	if (fps == app.lastFPS)
		return;
	core::stringw title = L"Lunadel [";
	title += app.driver->getName();
	title += L"] FPS:";
	title += fps;
	app.device->setWindowCaption(title.c_str());
	app.lastFPS = fps;
}

// The music is opened first and starts playing once the scene stands. Without
// an audio device, or without a music file that plays, the walk goes on in
// silence and says so in one line.
//! Opens the music; what went wrong, for one line to the user, or nothing.
std::string openMusic(Application& app)
{
	// The decoder would wait forever on a pipe in the file's place.
	std::string problem;
	if (!scene::isRegularFile(MUSIC_FILE, &problem))
		return std::string(MUSIC_FILE) + ": " + problem + "; going on without it";
	sound::Music* music = new sound::Music();
	const sound::Result result = music->open(MUSIC_FILE);
	if (result == sound::Result::Ok)
	{
		app.music = music;
		return std::string();
	}
	delete music;
	if (result == sound::Result::NoAudioDevice)
		return "no audio device, running without music";
	return std::string(MUSIC_FILE) + ": " + sound::describe(result) + ", running without music";
}

void closeMusic(Application& app)
{
	delete app.music;
	app.music = nullptr;
}

} // namespace

bool startUp(Application& app, const StartOptions& options)
{
	std::string musicProblem;
	if (options.music)
		musicProblem = openMusic(app);

	const SIrrlichtCreationParameters params = sceneLook::deviceParameters(options.driverType, &engineLog);
	engineLog.hold();
	app.device = createDeviceEx(params);
	engineLog.release(app.device != nullptr);
	if (!app.device)
	{
		closeMusic(app);
		return false;
	}
	// Said only once the window is open: without one, the program's single
	// line about the window is all the user needs to read.
	if (!musicProblem.empty())
		std::fprintf(stderr, "lunadel: %s\n", musicProblem.c_str());

	scene::setMediaGuardLogger(app.device->getLogger());
	app.driver = app.device->getVideoDriver();
	app.smgr = app.device->getSceneManager();
	app.guienv = app.device->getGUIEnvironment();

	sceneLook::addNightSky(app.smgr);
	app.guienv->addStaticText(L"Lunadel", core::rect<s32>(10, 10, 200, 30), true, true, nullptr, -1,
		false);
	addResetSign(app);
	addTerrain(app);
	addFog(app);
	createGrassResources(app.driver, app.grassImages);
	addBuilding(app);
	addCamera(app);
	sceneLook::addWalkerLight(app.smgr, app.camera);
	setLeafLightDirection();
	app.device->getCursorControl()->setVisible(false);
	if (app.music)
		app.music->playLooped();
	addCollision(app);
	if (addGrass && options.grass)
		plantGrassField(app.smgr, app.terrain, app.grassImages);
	if (addTrees && options.trees)
	{
		plantForest(app.device, app.terrainCenter);
		app.plantedTrees = true;
	}

	// The keys' receiver passes the engine's log lines on to the log.
	app.controls = new Controls(app, &engineLog);
	app.device->setEventReceiver(app.controls);
	// Each starts off: only a switch that is on has anything to do.
	if (options.treesInWind)
		app.controls->setTreesInWind(true);
	if (options.grassGivesWay)
		app.controls->setGrassGivesWay(true);
	if (options.smoothSwitches)
		app.controls->setSmoothSwitches(true);
	std::printf("F1: keys\n");
	std::fflush(stdout);

	app.lastFPS = -1;
	return true;
}

bool runFrame(Application& app)
{
	if (!app.device->isWindowActive())
	{
		// Nothing to draw: give the processor back until the next pass of
		// run() looks at the window's events again.
		app.device->sleep(INACTIVE_SLEEP_MS);
		return false;
	}

	updateWalker(app);
	updateResetSign(app);
	drawFrame(app);
	updateTitle(app);
	confineCamera(app);
	return true;
}

void updateWalker(Application& app)
{
	if (app.controls)
		app.controls->update();
}

void drawFrame(Application& app)
{
	drawScene(app);
	app.driver->endScene();
}

void drawScene(Application& app)
{
	app.driver->beginScene(true, true, sceneLook::CLEAR_COLOR);
	app.smgr->drawAll();
	app.guienv->drawAll();
}

bool confineCamera(Application& app)
{
	const core::vector3df b = confinementCentre(app);
	const core::vector3df c = app.camera->getAbsolutePosition();
	const bool outside = c.X >= b.X + CONFINE_MAX_X || c.Z >= b.Z + CONFINE_MAX_Z
		|| c.X <= b.X + CONFINE_MIN_X || c.Z <= b.Z + CONFINE_MIN_Z;
	if (outside)
	{
		putCameraAtStart(app);
		showResetSign(app);
	}
	return outside;
}

void updateResetSign(Application& app)
{
	gui::IGUIStaticText* sign = app.resetSign;
	if (!sign || !sign->isVisible())
		return;
	const u32 age = app.device->getTimer()->getTime() - app.resetSignShownAt;
	if (age >= RESET_SIGN_MS)
	{
		sign->setVisible(false);
		return;
	}
	const u32 left = RESET_SIGN_MS - age;
	const f32 fade = left < RESET_SIGN_FADE_MS ? f32(left) / f32(RESET_SIGN_FADE_MS) : 1.0f;
	video::SColor text = RESET_SIGN_TEXT_COLOR, back = RESET_SIGN_BACK_COLOR;
	text.setAlpha(u32(f32(text.getAlpha()) * fade));
	back.setAlpha(u32(f32(back.getAlpha()) * fade));
	sign->setOverrideColor(text);
	sign->setBackgroundColor(back);
}

void shutDown(Application& app)
{
	closeMusic(app);
	releaseGrassImages(app.grassImages);
	if (app.plantedTrees)
		releaseTreeGenerators();
	// The engine logs until it is gone; the keys are of no use any more.
	app.device->setEventReceiver(&engineLog);
	scene::setMediaGuardLogger(nullptr);
	app.device->drop();
	forgetGrassField();
	delete app.controls;
	app.controls = nullptr;
	app.device = nullptr;
	app.driver = nullptr;
	app.smgr = nullptr;
	app.guienv = nullptr;
	app.terrain = nullptr;
	app.buildingMesh = nullptr;
	app.building = nullptr;
	app.camera = nullptr;
	app.collision = nullptr;
	app.resetSign = nullptr;
}
