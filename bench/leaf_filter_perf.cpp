// The leaves' anisotropic filter level, by look and by cost: the walk-through
// in its 640 x 480 OpenGL window, each tree design seen from the distances
// of its three bands' leaves (near, mid, and just before the far picture),
// every level drawn from the same places at the same scene time:
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-leaf-filter [DIR]
//
// For each level it prints, against level 8: the pixels that differ at all,
// those that differ by more than 8 of 255 in a channel, and the largest
// difference, over all views; and the frame's time at the start place
// (median of wall time and of the process's processor time: the software
// renderer draws on several threads). With DIR, every view at every level
// is written there as a PNG, for a person to look at.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "FrameCapture.h"
#include "Views.h"

using namespace irr;

namespace
{

const int WIDTH = 640;
const int HEIGHT = 480;
const u32 SCENE_TIME_MS = 20000;
const int WARM_UP_FRAMES = 5;
const int TIMED_FRAMES = 40;
const u8 LEVELS[] = {0, 1, 2, 4, 8, 16};
const u8 REFERENCE = 8;
//! Distances from a tree's box centre: its near band, its mid band, and
//! just inside its far range.
const f32 DISTANCES[] = {300, 900, 1250};
//! The eye stands this high above the tree's foot.
const f32 EYE_HEIGHT = 170;

double processCpuMs()
{
	struct rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
		+ usage.ru_stime.tv_usec / 1e3;
}

double median(std::vector<double> values)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

std::vector<scene::CTreeSceneNode*> treesOf(scene::ISceneManager* smgr)
{
	std::vector<scene::CTreeSceneNode*> trees;
	for (scene::ISceneNode* child : smgr->getRootSceneNode()->getChildren())
		if (child->getType() == scene::CTreeSceneNode::TYPE)
			trees.push_back(static_cast<scene::CTreeSceneNode*>(child));
	return trees;
}

void setLevel(const std::vector<scene::CTreeSceneNode*>& trees, u8 level)
{
	for (scene::CTreeSceneNode* tree : trees)
		if (scene::CBillboardGroupSceneNode* leaves = tree->getLeafNode())
			leaves->getMaterial(0).TextureLayer[0].AnisotropicFilter = level;
}

struct SView
{
	core::vector3df eye;
	core::vector3df target;
	std::string name;
};

testsupport::Frame draw(Application& app, const SView& view)
{
	app.camera->setPosition(view.eye);
	app.camera->setTarget(view.target);
	app.camera->updateAbsolutePosition();
	testsupport::Frame frame;
	for (int i = 0; i < 3; ++i)
	{
		app.device->getTimer()->setTime(SCENE_TIME_MS);
		app.driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
		app.smgr->drawAll();
		if (i == 2)
			frame = testsupport::readBackBuffer(WIDTH, HEIGHT);
		app.driver->endScene();
	}
	return frame;
}

} // namespace

int main(int argc, char** argv)
{
	const std::string out = argc > 1 ? argv[1] : "";
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::fprintf(stderr, "lunadel-leaf-filter: cannot enter %s\n", LUNADEL_MEDIA_DIR);
		return 1;
	}
	Application app;
	if (!views::startScene(app, "lunadel-leaf-filter"))
		return 1;
	app.device->getTimer()->stop();
	// Let the camera fall to rest, then hold it where the views put it.
	for (int i = 0; i < 120 && app.device->run(); ++i)
	{
		app.device->getTimer()->setTime(16 * i);
		app.driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
		app.smgr->drawAll();
		app.driver->endScene();
	}
	const SView start = {app.camera->getAbsolutePosition(), app.camera->getTarget(), "start"};
	app.camera->removeAnimators();

	const std::vector<scene::CTreeSceneNode*> trees = treesOf(app.smgr);
	std::vector<SView> views = {start};
	// The first four trees are one of each design.
	for (size_t t = 0; t < trees.size() && t < 4; ++t)
	{
		const core::aabbox3df box = trees[t]->getTransformedBoundingBox();
		const core::vector3df centre = box.getCenter();
		for (f32 distance : DISTANCES)
		{
			// From the side facing the building, across the crown.
			const core::vector3df foot = trees[t]->getAbsolutePosition();
			const core::vector3df eye(centre.X, foot.Y + EYE_HEIGHT, centre.Z - distance);
			views.push_back({eye, centre, "tree" + std::to_string(t + 1) + "-" + std::to_string((int)distance)});
		}
	}

	std::vector<std::vector<testsupport::Frame>> frames(sizeof(LEVELS));
	std::vector<double> wallMs(sizeof(LEVELS)), cpuMs(sizeof(LEVELS));
	for (size_t l = 0; l < sizeof(LEVELS); ++l)
	{
		setLevel(trees, LEVELS[l]);
		for (const SView& view : views)
		{
			frames[l].push_back(draw(app, view));
			if (!out.empty())
				testsupport::writeFrame(app.driver, frames[l].back(),
					out + "/" + view.name + "-af" + std::to_string(LEVELS[l]) + ".png");
		}
		// Timed at the start place, the scene clock held still.
		app.camera->setPosition(start.eye);
		app.camera->setTarget(start.target);
		std::vector<double> wall, cpu;
		for (int i = 0; i < WARM_UP_FRAMES + TIMED_FRAMES; ++i)
		{
			const auto t0 = std::chrono::steady_clock::now();
			const double c0 = processCpuMs();
			app.driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
			app.smgr->drawAll();
			app.driver->endScene();
			if (i >= WARM_UP_FRAMES)
			{
				wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
				cpu.push_back(processCpuMs() - c0);
			}
		}
		wallMs[l] = median(wall);
		cpuMs[l] = median(cpu);
	}

	size_t reference = 0;
	for (size_t l = 0; l < sizeof(LEVELS); ++l)
		if (LEVELS[l] == REFERENCE)
			reference = l;
	std::printf("%zu views of %d x %d pixels; against level %u:\n", views.size(), WIDTH, HEIGHT, REFERENCE);
	std::printf("%6s | %12s %12s %8s %14s | %9s %9s\n", "level", "pixels != 8", "pixels > 8", "largest",
		"worst view", "frame", "CPU");
	for (size_t l = 0; l < sizeof(LEVELS); ++l)
	{
		long differing = 0, beyond = 0;
		int largest = 0;
		std::string worst = "-";
		std::string viewLines;
		for (size_t v = 0; v < views.size(); ++v)
		{
			const testsupport::Frame& a = frames[l][v];
			const testsupport::Frame& b = frames[reference][v];
			int viewLargest = 0;
			for (size_t i = 0; i < a.rgb.size(); i += 3)
			{
				int d = 0;
				for (int c = 0; c < 3; ++c)
					d = std::max(d, std::abs((int)a.rgb[i + c] - (int)b.rgb[i + c]));
				differing += d > 0;
				beyond += d > 8;
				viewLargest = std::max(viewLargest, d);
			}
			if (l != reference && viewLargest > 0)
				viewLines += "        " + views[v].name + ": largest " + std::to_string(viewLargest) + "\n";
			if (viewLargest > largest)
			{
				largest = viewLargest;
				worst = views[v].name;
			}
		}
		std::printf("%6u | %12ld %12ld %8d %14s | %7.2fms %7.2fms\n", LEVELS[l], differing, beyond, largest,
			worst.c_str(), wallMs[l], cpuMs[l]);
		std::fputs(viewLines.c_str(), stdout);
	}
	shutDown(app);
	return 0;
}
