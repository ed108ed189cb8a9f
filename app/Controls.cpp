/*
 * Keeps three on/off switches and pushes each change straight into the scene's nodes. A key press
 * flips a switch through the same setter that startUp calls for its options. The tree setters look
 * the nodes up by type, while the grass setter hands the patches a pointer to the walker list held
 * here, whose entry update() then moves in place.
 */
#include "Controls.h"

#include "Application.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "GrassField.h"

using namespace irr;

namespace
{
//! How far around the walker's feet the grass gives way.
const f32 WALKER_RADIUS = 60.0f;
}

Controls::Controls(Application& app, IEventReceiver* next)
	: App(app), Next(next)
{
	// update() writes to entry 0 unchecked, so this entry must exist from the start.
	Walkers.push_back(scene::SGrassWalker(core::vector3df(0, 0, 0), WALKER_RADIUS));
}

bool Controls::OnEvent(const SEvent& event)
{
	// Key releases leave here too, so a press and its release flip a switch once, not twice.
	if (event.EventType != EET_KEY_INPUT_EVENT || !event.KeyInput.PressedDown)
		return Next && Next->OnEvent(event);
	switch (event.KeyInput.Key)
	{
	case KEY_F1:
		printKeys(stdout);
		return true;
	case KEY_F2:
		setTreesInWind(!TreesInWind);
		std::printf("trees in the wind: %s\n", TreesInWind ? "on" : "off");
		std::fflush(stdout);
		return true;
	case KEY_F3:
		setGrassGivesWay(!GrassGivesWay);
		std::printf("grass gives way to the walker: %s\n", GrassGivesWay ? "on" : "off");
		std::fflush(stdout);
		return true;
	case KEY_F4:
		setSmoothSwitches(!SmoothSwitches);
		std::printf("smooth switches to the far trees: %s\n", SmoothSwitches ? "on" : "off");
		std::fflush(stdout);
		return true;
	case KEY_ESCAPE:
		// As the window's close button: run() ends the loop, and the
		// program shuts down in order.
		if (App.device)
			App.device->closeDevice();
		return true;
	default:
		return Next && Next->OnEvent(event);
	}
}

void Controls::setTreesInWind(bool on)
{
	TreesInWind = on;
	if (!App.smgr)
		return;
	// Collected afresh on each call, so a tree removed from the scene since is not touched.
	core::array<scene::ISceneNode*> trees;
	App.smgr->getSceneNodesFromType(scene::CTreeSceneNode::TYPE, trees);
	for (u32 i = 0; i < trees.size(); ++i)
		static_cast<scene::CTreeSceneNode*>(trees[i])->setWind(on ? wind : nullptr);
}

void Controls::setSmoothSwitches(bool on)
{
	SmoothSwitches = on;
	if (!App.smgr)
		return;
	// The walk-through's trees get their pictures from every side the first
	// time they are wanted.
	if (on && App.plantedTrees)
		loadTreeDirectionPictures(App.smgr);
	core::array<scene::ISceneNode*> trees;
	App.smgr->getSceneNodesFromType(scene::CTreeSceneNode::TYPE, trees);
	for (u32 i = 0; i < trees.size(); ++i)
		static_cast<scene::CTreeSceneNode*>(trees[i])->setSmoothSwitches(on);
}

void Controls::setGrassGivesWay(bool on)
{
	GrassGivesWay = on;
	// Refreshed first, so the patches don't start from a stale position. They get the address of
	// Walkers itself, which is why shutDown drops the device before it deletes the controls.
	update();
	for (scene::CGrassPatchSceneNode* patch : grass)
		if (patch)
			patch->setWalkers(on ? &Walkers : nullptr);
}

void Controls::update()
{
	// Without a camera the last position stands.
	if (App.camera)
		Walkers[0].Position = App.camera->getAbsolutePosition();
}

void Controls::printKeys(std::FILE* out) const
{
	std::fprintf(out,
		"Keys:\n"
		"  mouse            look around\n"
		"  W A S D, arrows  walk\n"
		"  F1               print these keys\n"
		"  F2               trees in the wind (now %s)\n"
		"  F3               grass gives way to the walker (now %s)\n"
		"  F4               smooth switches to the far trees (now %s)\n"
		"  Esc              quit (as closing the window does)\n",
		TreesInWind ? "on" : "off", GrassGivesWay ? "on" : "off", SmoothSwitches ? "on" : "off");
	// Output to a pipe or file is usually block-buffered; flushing shows the keys at once.
	std::fflush(out);
}
