/*
 * Supplies the setup steps that give a scene its window settings, sky, walker and night lighting.
 * The device parameters come first, since the other functions need a scene manager or driver from
 * a running device. The camera must be made before the light, which is attached to it. No state is
 * kept here: each call acts on the objects passed in.
 */
#include "SceneLook.h"

#include "MediaGuard.h"

using namespace irr;

namespace sceneLook
{

SIrrlichtCreationParameters deviceParameters(video::E_DRIVER_TYPE driverType, IEventReceiver* receiver)
{
	SIrrlichtCreationParameters params;
	params.DriverType = driverType;
	params.WindowSize = WINDOW_SIZE;
	params.Bits = 32;
	params.Fullscreen = false;
	params.Stencilbuffer = false;
	params.Vsync = false;
	// The level keeps the banner and the loading lines from being made at
	// all; the receiver sends the rest to stderr.
	params.LoggingLevel = ELL_WARNING;
	// Only the pointer is stored, so the receiver must outlive the device made with these
	// parameters.
	params.EventReceiver = receiver;
	return params;
}

// In the engine's face order the front picture lands on the left face, back on right, right on
// front and left on back.
void addNightSky(scene::ISceneManager* smgr)
{
	video::IVideoDriver* driver = smgr->getVideoDriver();
	video::ITexture* left = scene::getGuardedTexture(driver, "skybox/leftsa2.jpg");
	video::ITexture* right = scene::getGuardedTexture(driver, "skybox/rightsa2.jpg");
	video::ITexture* back = scene::getGuardedTexture(driver, "skybox/backsa2.jpg");
	video::ITexture* front = scene::getGuardedTexture(driver, "skybox/frontsa2.jpg");
	video::ITexture* down = scene::getGuardedTexture(driver, "skybox/zolsky06_dn.jpg");
	video::ITexture* top = scene::getGuardedTexture(driver, "skybox/topsa2.jpg");

	// The side files are named after a different convention than the
	// engine's faces, hence the crossed assignment.
	smgr->addSkyBoxSceneNode(top, down, front, back, right, left, nullptr, -1);
}

scene::ICameraSceneNode* addWalkerCamera(scene::ISceneManager* smgr)
{
	// The size 8 recurs in both arrays, the loop and the camera call, so a new key means changing
	// all four.
	SKeyMap keyMap[8];
	const struct
	{
		EKEY_ACTION action;
		EKEY_CODE key;
	} keys[8] = {
		{EKA_MOVE_FORWARD, KEY_UP},
		{EKA_MOVE_FORWARD, KEY_KEY_W},
		{EKA_MOVE_BACKWARD, KEY_DOWN},
		{EKA_MOVE_BACKWARD, KEY_KEY_S},
		{EKA_STRAFE_LEFT, KEY_LEFT},
		{EKA_STRAFE_LEFT, KEY_KEY_A},
		{EKA_STRAFE_RIGHT, KEY_RIGHT},
		{EKA_STRAFE_RIGHT, KEY_KEY_D},
	};
	for (int i = 0; i < 8; ++i)
	{
		keyMap[i].Action = keys[i].action;
		keyMap[i].KeyCode = keys[i].key;
	}
	// The first true stops the walker from climbing or sinking by looking up or down while moving.
	return smgr->addCameraSceneNodeFPS(nullptr, CAMERA_ROTATE_SPEED, CAMERA_MOVE_SPEED, -1, keyMap, 8, true, 1.0f);
}

void addWalkerLight(scene::ISceneManager* smgr, scene::ICameraSceneNode* camera)
{
	// As a child of the camera the light follows it without any update per frame; the position is
	// an offset from the camera.
	scene::ILightSceneNode* light = smgr->addLightSceneNode(camera, core::vector3df(0, 20, 0),
		video::SColorf(1.0f, 1.0f, 1.0f, 1.0f), 100.0f, 1);
	light->getLightData().Type = video::ELT_POINT;
	smgr->setAmbientLight(video::SColorf(0.1f, 0.1f, 0.4f, 1.0f));
}

void setNightFog(video::IVideoDriver* driver)
{
	// Linear fog grows evenly between start and end, so it is half strength at 4505 units; the
	// density of 0 plays no part in this mode.
	driver->setFog(FOG_COLOR, video::EFT_FOG_LINEAR, FOG_START, FOG_END, 0.0f, true, false);
}

} // namespace sceneLook
