#pragma once

#include <irrlicht.h>

//! What the walk-through and the valley share of their look and their
//! walker: the window, the night sky and its fog, the walker's camera and
//! the light it carries. One place, so that the two programs cannot drift
//! apart.
namespace sceneLook
{

const irr::core::dimension2d<irr::u32> WINDOW_SIZE(640, 480);
const irr::video::SColor FOG_COLOR(0, 160, 180, 235);
const irr::f32 FOG_START = 10.0f;
const irr::f32 FOG_END = 9000.0f;
const irr::video::SColor CLEAR_COLOR(0, 200, 200, 200);
const irr::f32 CAMERA_ROTATE_SPEED = 100.0f;
const irr::f32 CAMERA_MOVE_SPEED = 0.3f; // units per millisecond: 300 per second

//! The device both open: a 640 x 480 window of 32 bits without stencil or
//! vertical sync, the engine logging warnings and worse to `receiver`.
irr::SIrrlichtCreationParameters deviceParameters(irr::video::E_DRIVER_TYPE driverType,
	irr::IEventReceiver* receiver);

//! The night sky's box, its textures through the media guard.
void addNightSky(irr::scene::ISceneManager* smgr);

//! The walker's camera: the mouse looks around, the arrow keys or W, A, S,
//! D walk. Where it stands, looks and how far it sees are the caller's.
irr::scene::ICameraSceneNode* addWalkerCamera(irr::scene::ISceneManager* smgr);

//! The light the walker carries above the camera, and the night's ambient
//! light.
void addWalkerLight(irr::scene::ISceneManager* smgr, irr::scene::ICameraSceneNode* camera);

//! The night's fog, for every material that takes fog.
void setNightFog(irr::video::IVideoDriver* driver);

} // namespace sceneLook
