#pragma once

#include <irrlicht.h>

#include "GrassField.h"

namespace sound
{
class Music;
}

class Controls;

extern bool addGrass;
extern bool addTrees;

//! What the walk-through keeps for the whole run.
struct Application
{
	//! The background music; null when there is no audio device.
	sound::Music* music = nullptr;
	irr::IrrlichtDevice* device = nullptr;
	irr::video::IVideoDriver* driver = nullptr;
	irr::scene::ISceneManager* smgr = nullptr;
	irr::gui::IGUIEnvironment* guienv = nullptr;
	irr::scene::ITerrainSceneNode* terrain = nullptr;
	irr::core::vector3df terrainCenter;
	irr::scene::IAnimatedMesh* buildingMesh = nullptr;
	irr::scene::IAnimatedMeshSceneNode* building = nullptr;
	irr::scene::ICameraSceneNode* camera = nullptr;
	//! The camera's collision with terrain and building; the camera owns it.
	irr::scene::ISceneNodeAnimatorCollisionResponse* collision = nullptr;
	GrassImages grassImages;
	//! The option keys; the device's event receiver while the window is open.
	Controls* controls = nullptr;
	irr::s32 lastFPS = -1;
	//! The line that says why the walker is back at the start; hidden but
	//! for a moment after each time it is put back.
	irr::gui::IGUIStaticText* resetSign = nullptr;
	//! When the sign was last shown, on the device's timer.
	irr::u32 resetSignShownAt = 0;
	//! Whether the forest was planted, so that shutdown lets go of it.
	bool plantedTrees = false;
};

//! How long the reset sign stays on screen, in milliseconds of the device's
//! timer; it fades out over the last part of it.
constexpr irr::u32 RESET_SIGN_MS = 1800;

//! How to open the device; the program always uses the defaults, tests and
//! harnesses choose the null driver or go without music.
struct StartOptions
{
	irr::video::E_DRIVER_TYPE driverType = irr::video::EDT_OPENGL;
	bool music = true;
	//! Harnesses that measure or look at one part of the scene leave the
	//! others out here; the walk-through's own switches (addGrass,
	//! addTrees) still have the last word.
	bool grass = true;
	bool trees = true;
	//! The option keys' switches (F2, F3, F4) as they stand when the scene
	//! starts; the program starts with all three off.
	bool treesInWind = false;
	bool grassGivesWay = false;
	bool smoothSwitches = false;
};

//! Start-up: sound, device and the whole scene. Returns false, with the device
//! left null, when no window can be opened; everything else that fails to load
//! leaves its part of the scene out.
bool startUp(Application& app, const StartOptions& options = StartOptions());

//! One pass of the frame loop after device->run(): draws a frame when the
//! window is active, keeps the title current and confines the camera.
//! Returns whether a frame was drawn.
bool runFrame(Application& app);

//! Tells the grass where the walker is now, as runFrame does before it
//! draws: for harnesses that draw their frames with drawFrame.
void updateWalker(Application& app);

//! Draws the scene and the text box into the window, nothing else.
void drawFrame(Application& app);

//! The drawing of drawFrame without showing it: the back buffer then holds
//! the frame until the driver's endScene.
void drawScene(Application& app);

//! Puts the camera back at its start when it has left its rectangle around the
//! building, and shows the reset sign. Returns whether it was put back.
bool confineCamera(Application& app);

//! Fades the reset sign as its time runs out and hides it at the end; once a
//! frame, before drawing.
void updateResetSign(Application& app);

//! Releases everything in the order the scene was built, the device last.
void shutDown(Application& app);
