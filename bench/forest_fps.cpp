// Frame rate of the whole walk-through scene against the same scene without
// grass and trees (and with only one of them), standing at the start
// position, in one run:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-forest-fps [seconds]
// Each scene runs in a child process of its own, so that the globals of one
// start-up never leak into the other.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Application.h"
#include "CTreeSceneNode.h"
#include "Forest.h"

namespace
{

using Clock = std::chrono::steady_clock;

struct SResult
{
	double framesPerSecond = 0;
	double medianMs = 0;
	long frames = 0;
	int trees = 0;
};

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int countTrees(irr::scene::ISceneManager* smgr)
{
	int count = 0;
	for (irr::scene::ISceneNode* child : smgr->getRootSceneNode()->getChildren())
		count += dynamic_cast<irr::scene::CTreeSceneNode*>(child) != 0;
	return count;
}

//! Runs in the child: builds the scene, warms up, then counts frames.
bool measure(bool grass, bool trees, double seconds, SResult& result)
{
	addGrass = grass;
	addTrees = trees;
	Application app;
	StartOptions options;
	options.music = false;
	if (!startUp(app, options))
		return false;
	result.trees = countTrees(app.smgr);

	for (int i = 0; i < 20 && app.device->run(); ++i)
		drawFrame(app);

	std::vector<double> frameMs;
	const Clock::time_point start = Clock::now();
	while (app.device->run() && msSince(start) < seconds * 1000.0)
	{
		const Clock::time_point frameStart = Clock::now();
		drawFrame(app);
		frameMs.push_back(msSince(frameStart));
	}
	const double elapsed = msSince(start);
	shutDown(app);

	std::sort(frameMs.begin(), frameMs.end());
	result.frames = (long)frameMs.size();
	result.framesPerSecond = frameMs.empty() ? 0 : 1000.0 * frameMs.size() / elapsed;
	result.medianMs = frameMs.empty() ? 0 : frameMs[frameMs.size() / 2];
	return true;
}

bool runChild(bool grass, bool trees, double seconds, SResult& result)
{
	int fds[2];
	if (pipe(fds) != 0)
		return false;
	const pid_t pid = fork();
	if (pid == 0)
	{
		close(fds[0]);
		SResult r;
		const bool ok = measure(grass, trees, seconds, r);
		if (ok && write(fds[1], &r, sizeof(r)) != (ssize_t)sizeof(r))
			_exit(2);
		_exit(ok ? 0 : 1);
	}
	close(fds[1]);
	const bool got = pid > 0 && read(fds[0], &result, sizeof(result)) == (ssize_t)sizeof(result);
	close(fds[0]);
	if (pid > 0)
		waitpid(pid, 0, 0);
	return got;
}

} // namespace

int main(int argc, char** argv)
{
	const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-forest-fps: media folder");
		return 1;
	}

	struct SScene
	{
		const char* name;
		bool grass;
		bool trees;
		SResult result;
	};
	SScene scenes[4] = {
		{"with grass and trees", true, true, {}},
		{"without grass and trees", false, false, {}},
		{"trees only", false, true, {}},
		{"grass only", true, false, {}},
	};
	for (SScene& scene : scenes)
		if (!runChild(scene.grass, scene.trees, seconds, scene.result))
		{
			std::fprintf(stderr, "lunadel-forest-fps: no OpenGL window (run it under a display)\n");
			return 1;
		}

	std::printf("scene                      frames     fps   median ms  trees  fps / bare\n");
	const double bare = scenes[1].result.framesPerSecond;
	for (const SScene& scene : scenes)
		std::printf("%-24s %8ld %7.1f %10.2f %6d %10.2f\n", scene.name, scene.result.frames,
			scene.result.framesPerSecond, scene.result.medianMs, scene.result.trees,
			bare > 0 ? scene.result.framesPerSecond / bare : 0.0);
	return 0;
}
