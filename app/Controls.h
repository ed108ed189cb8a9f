#pragma once

#include <irrlicht.h>

#include <cstdio>

#include "CGrassPatchSceneNode.h"

struct Application;

//! The walk-through's option keys: F1 prints the keys, F2 lets the trees move
//! in the grass's wind, F3 lets the grass give way to the walker, F4 turns
//! on smooth switches of the trees to their far pictures. All three
//! options start off, so that the scene starts as it always has. Esc quits as
//! closing the window does. Every other event goes on to the camera.
class Controls : public irr::IEventReceiver
{
public:
	//! Events it does not take are offered to `next` (may be null), then
	//! go on to the camera.
	explicit Controls(Application& app, irr::IEventReceiver* next = nullptr);

	bool OnEvent(const irr::SEvent& event) override;

	void setTreesInWind(bool on);
	void setGrassGivesWay(bool on);
	void setSmoothSwitches(bool on);
	bool smoothSwitches() const { return SmoothSwitches; }
	bool treesInWind() const { return TreesInWind; }
	bool grassGivesWay() const { return GrassGivesWay; }

	//! Puts the walker where the camera is; once a frame, before drawing.
	void update();

	//! What every key does, one line each.
	void printKeys(std::FILE* out) const;

private:
	Application& App;
	irr::IEventReceiver* Next;
	bool TreesInWind = false;
	bool GrassGivesWay = false;
	bool SmoothSwitches = false;
	//! The camera, as the grass patches see it; they read it every frame.
	irr::core::array<irr::scene::SGrassWalker> Walkers;
};
