// Black-box tests of the real program: lunadel started from media/ on a
// private X display, driven and watched the way a user and a window manager
// would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include "VirtualDisplay.h"

using namespace testsupport;

namespace
{

const std::string BINARY = LUNADEL_BINARY_DIR "/app/lunadel";
const std::string MEDIA = LUNADEL_MEDIA_DIR;

// LUNADEL_E2E_WRAPPER runs the program under a tool (valgrind, say), with
// every wait stretched by LUNADEL_E2E_SLOWDOWN.
std::vector<std::string> command()
{
	return wrappedCommand(BINARY);
}
const int WINDOW_W = 640;
const int WINDOW_H = 480;

std::string readFile(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

//! Share of a rectangle that shows the building's stone, seen from the
//! meadow: a grey (red and green alike) that the night's light turns blue,
//! brighter than the ground in shadow. Sky and fog are greener than red,
//! grass and leaves greener still.
double stoneFraction(const Image& shot, int x0, int y0, int x1, int y1)
{
	long stone = 0;
	for (int y = y0; y < y1; ++y)
		for (int x = x0; x < x1; ++x)
		{
			const unsigned char* p = shot.pixel(x, y);
			const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
			if (std::abs(int(p[1]) - int(p[0])) <= 6 && p[2] > p[0] + 10 && luma > 45)
				++stone;
		}
	return double(stone) / double((x1 - x0) * (y1 - y0));
}

double stoneFraction(const Image& shot)
{
	return stoneFraction(shot, 0, 0, shot.width, shot.height);
}

class WalkThrough : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(display.start()) << "Xvfb did not start";
		const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		logPath = std::string(LUNADEL_BINARY_DIR) + "/e2e-" + name + ".log";
		ASSERT_TRUE(program.start(command(), MEDIA,
			{"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, logPath));
		window = findWindow(display.display(), WINDOW_W, WINDOW_H, EVENT_TIMEOUT_MS * slowdown());
		ASSERT_NE(0ul, window) << "no 640x480 window appeared; log: " << readFile(logPath);
	}

	void TearDown() override
	{
		program.kill();
		display.stop();
	}

	//! Focuses the window and waits for the first frame's title.
	void focusAndWaitForFrames()
	{
		focusWindow(display.display(), window);
		waitUntil([&]() { return isFrameRateTitle(windowTitle(display.display(), window)); },
			EVENT_TIMEOUT_MS * slowdown(), 50);
		ASSERT_TRUE(isFrameRateTitle(windowTitle(display.display(), window)))
			<< "title: '" << windowTitle(display.display(), window) << "'";
	}

	Image grab(const char* label)
	{
		Image image = grabWindow(display.display(), window);
		image.writePPM(std::string(LUNADEL_BINARY_DIR) + "/e2e-" + label + ".ppm");
		return image;
	}

	//! Holds `key` down until `done` sees what it should do (or the wait
	//! times out), then lets it go: a busy machine draws fewer frames, and
	//! a key held for a fixed time might fall between two of them.
	bool holdKeyUntil(const char* key, const std::function<bool()>& done)
	{
		sendKey(display.display(), key, true);
		const bool seen = waitUntil(done, EVENT_TIMEOUT_MS * slowdown(), 100);
		sendKey(display.display(), key, false);
		return seen;
	}

	//! Waits until the window has shown the same picture and title for
	//! `spanMs` on end; `picture` and `title` are what it showed.
	bool waitUntilStill(int spanMs, Image& picture, std::string& title)
	{
		return waitUntil(
			[&]() {
				title = windowTitle(display.display(), window);
				picture = grabWindow(display.display(), window);
				sleepMs(spanMs);
				return title == windowTitle(display.display(), window)
					&& differingFraction(picture, grabWindow(display.display(), window), 0) == 0.0;
			},
			EVENT_TIMEOUT_MS * slowdown(), 0);
	}

	VirtualDisplay display;
	ChildProcess program;
	Window window = 0;
	std::string logPath;
};

TEST_F(WalkThrough, TitleShowsDriverAndFrameRate)
{
	focusAndWaitForFrames();
	const std::string title = windowTitle(display.display(), window);
	EXPECT_NE(std::string::npos, title.find("OpenGL")) << title;
}

TEST_F(WalkThrough, ViewShowsSkyAboveTerrainBelowAndTheBuilding)
{
	focusAndWaitForFrames();
	sleepMs(1500);
	const Image shot = grab("start-view");
	ASSERT_EQ(WINDOW_W, shot.width);

	double sky[3], ground[3];
	shot.mean(0, 40, WINDOW_W, 100, sky);
	shot.mean(0, WINDOW_H - 60, WINDOW_W, WINDOW_H, ground);
	// Sky: blue dominates. Ground: a moonlit meadow, far darker than the sky
	// and greener than it.
	EXPECT_GT(sky[2], sky[0] + 10) << "sky " << sky[0] << "," << sky[1] << "," << sky[2];
	auto luma = [](const double* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
	EXPECT_LT(luma(ground) + 30, luma(sky))
		<< "ground " << ground[0] << "," << ground[1] << "," << ground[2];
	EXPECT_GT(ground[1] / ground[2], sky[1] / sky[2])
		<< "ground " << ground[0] << "," << ground[1] << "," << ground[2];
	const double skyGroundDistance = std::abs(sky[0] - ground[0]) + std::abs(sky[1] - ground[1])
		+ std::abs(sky[2] - ground[2]);
	EXPECT_GT(skyGroundDistance, 60);

	// The building stands ahead of the camera, left of the centre, against
	// open sky to its right.
	EXPECT_GT(stoneFraction(shot, 150, 60, 420, 270), 0.6);
	EXPECT_LT(stoneFraction(shot, 500, 40, 640, 150), 0.2);
}

TEST_F(WalkThrough, HoldingWWalksForward)
{
	focusAndWaitForFrames();
	sleepMs(1000);
	const Image before = grab("before-walk");
	sleepMs(1000);
	const Image stillAfter = grab("standing-still");
	// The grass sways and the leaves turn, so the measure of walking is the
	// building: it fills more of the view once we have walked towards it.
	const double idleGrowth = stoneFraction(stillAfter) - stoneFraction(before);
	double walkGrowth = 0;
	holdKeyUntil("w", [&]() {
		walkGrowth = stoneFraction(grabWindow(display.display(), window)) - stoneFraction(stillAfter);
		return walkGrowth > 0.05;
	});
	grab("after-walk");
	EXPECT_LT(std::abs(idleGrowth), 0.03);
	EXPECT_GT(walkGrowth, 0.05) << "idle " << idleGrowth;
}

TEST_F(WalkThrough, UnfocusedWindowDrawsNothingAndKeepsItsTitle)
{
	focusAndWaitForFrames();
	createFocusThief(display.display());
	// Once the program has seen the focus go (after the frame it was
	// drawing, however long that takes), nothing changes any more.
	std::string title;
	Image frozen;
	ASSERT_TRUE(waitUntilStill(2000, frozen, title)) << "the window went on changing without the focus";
	frozen.writePPM(std::string(LUNADEL_BINARY_DIR) + "/e2e-unfocused-a.ppm");
	sleepMs(2000);
	EXPECT_EQ(title, windowTitle(display.display(), window));
	EXPECT_EQ(0.0, differingFraction(frozen, grab("unfocused-b"), 0));

	// With the focus back, frames are drawn again: walking changes the view.
	focusWindow(display.display(), window);
	double changed = 0;
	holdKeyUntil("w", [&]() {
		changed = differingFraction(frozen, grabWindow(display.display(), window));
		return changed > 0.05;
	});
	grab("refocused");
	EXPECT_GT(changed, 0.05);
}

//! Processor time (user and system) of the ended children waited for so far.
double childrenCpuSeconds()
{
	rusage usage;
	getrusage(RUSAGE_CHILDREN, &usage);
	return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

//! Processor time (user and system) the process has used so far, in seconds.
double cpuSeconds(pid_t pid)
{
	std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
	std::string field;
	// The second field, the command in parentheses, has no spaces here.
	for (int i = 1; i < 14 && stat >> field; ++i)
	{
	}
	long long utime = 0, stime = 0;
	stat >> utime >> stime;
	return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

TEST_F(WalkThrough, InactiveWindowRestsTheProcessor)
{
	focusAndWaitForFrames();
	// Drawing frames keeps a core busy; once the focus is gone it must not.
	const double drawingStart = cpuSeconds(program.pid());
	sleepMs(1000);
	const double drawing = cpuSeconds(program.pid()) - drawingStart;

	// Once the program has seen the focus go (after the frame it was
	// drawing, however long that takes on a busy machine), it rests.
	createFocusThief(display.display());
	double used = 0, share = 1;
	const bool rested = waitUntil(
		[&]() {
			const double start = cpuSeconds(program.pid());
			const long long startMs = nowMs();
			sleepMs(2000);
			used = cpuSeconds(program.pid()) - start;
			share = used / ((nowMs() - startMs) / 1000.0);
			return share < 0.10;
		},
		EVENT_TIMEOUT_MS * slowdown(), 0);
	EXPECT_TRUE(rested) << used << " s of processor time over 2 s while inactive (drawing used " << drawing
			    << " s in 1 s)";
	ASSERT_TRUE(program.running());
}

// The engine's information lines (its banner, one line per loaded file) stay
// off the terminal; with a working sound device nothing goes to stderr. The
// program ends first, so that nothing it printed is still in a buffer.
TEST_F(WalkThrough, TerminalStaysQuiet)
{
	focusAndWaitForFrames();
	requestClose(display.display(), window);
	int code = -1;
	ASSERT_TRUE(program.wait(EVENT_TIMEOUT_MS * slowdown(), code));
	EXPECT_EQ(0, code);
	const std::string out = readFile(logPath);
	const std::string err = readFile(logPath + ".err");
	for (const char* engineLine : {"Irrlicht Engine version", "Using renderer", "GLSL version",
		     "Loaded texture", "Loaded mesh", "Generated terrain data", "OctreeTriangleSelector"})
	{
		EXPECT_EQ(std::string::npos, out.find(engineLine)) << "stdout:\n"
								   << out;
		EXPECT_EQ(std::string::npos, err.find(engineLine)) << "stderr:\n"
								   << err;
	}
	EXPECT_EQ("", err);
}

TEST_F(WalkThrough, ClosingTheWindowEndsTheProgramWithZero)
{
	focusAndWaitForFrames();
	requestClose(display.display(), window);
	int code = -1;
	ASSERT_TRUE(program.wait(EVENT_TIMEOUT_MS * slowdown(), code)) << "still running long after the close request";
	EXPECT_EQ(0, code) << readFile(logPath + ".err");
}

TEST_F(WalkThrough, EscEndsTheProgramAsClosingTheWindowDoes)
{
	focusAndWaitForFrames();
	sendKey(display.display(), "Escape", true);
	sendKey(display.display(), "Escape", false);
	int code = -1;
	ASSERT_TRUE(program.wait(10000 * slowdown(), code)) << "still running 10 s after Esc";
	EXPECT_EQ(0, code) << readFile(logPath + ".err");
	EXPECT_EQ("", readFile(logPath + ".err"));
}

// About ten seconds of walking and looking around, then the close button: the
// scenario that the sanitizer and valgrind runs repeat.
TEST_F(WalkThrough, ScriptedWalkAndClose)
{
	focusAndWaitForFrames();
	Display* dpy = display.display();
	const struct
	{
		const char* key;
		int holdMs;
		int mouseDx, mouseDy;
	} script[] = {
		{"w", 2000, 0, 0},
		{"a", 1000, 60, 0},
		{"Up", 1500, -30, 10},
		{"d", 1000, 0, -10},
		{"s", 1500, 120, 0},
		{"Left", 800, 0, 0},
		{"Right", 800, -90, 5},
		{"w", 1400, 30, 0},
	};
	for (const auto& step : script)
	{
		sendKey(dpy, step.key, true);
		for (int t = 0; t < step.holdMs * slowdown(); t += 100)
		{
			moveMouseBy(dpy, step.mouseDx / 10, step.mouseDy / 10);
			sleepMs(100);
		}
		sendKey(dpy, step.key, false);
		ASSERT_TRUE(program.running()) << readFile(logPath + ".err");
	}
	EXPECT_TRUE(isFrameRateTitle(windowTitle(dpy, window)));

	requestClose(dpy, window);
	int code = -1;
	ASSERT_TRUE(program.wait(EVENT_TIMEOUT_MS * slowdown(), code)) << "still running after the close request";
	EXPECT_EQ(0, code) << readFile(logPath + ".err");
}

TEST(WithoutAudioDevice, RunsSilentAndSaysSoInOneLine)
{
	VirtualDisplay display;
	ASSERT_TRUE(display.start());
	const std::string log = std::string(LUNADEL_BINARY_DIR) + "/e2e-no-audio.log";
	ChildProcess program;
	// A driver that does not exist is what SDL meets on a machine without sound.
	ASSERT_TRUE(program.start(command(), MEDIA,
		{"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=no-such-audio-driver"}, log));
	const Window window = findWindow(display.display(), WINDOW_W, WINDOW_H, EVENT_TIMEOUT_MS * slowdown());
	ASSERT_NE(0ul, window) << readFile(log + ".err");
	focusWindow(display.display(), window);
	EXPECT_TRUE(waitUntil([&]() { return isFrameRateTitle(windowTitle(display.display(), window)); },
		EVENT_TIMEOUT_MS * slowdown(), 50));

	requestClose(display.display(), window);
	int code = -1;
	ASSERT_TRUE(program.wait(EVENT_TIMEOUT_MS * slowdown(), code));
	EXPECT_EQ(0, code);
	const std::string err = readFile(log + ".err");
	EXPECT_EQ("lunadel: no audio device, running without music\n", err);
	EXPECT_EQ("F1: keys\n", readFile(log)) << "stdout: the one hint at the keys";
}

// One line on the terminal in all, with or without a sound device: the engine's
// own complaints and the missing music are not worth a word when no window
// can open.
TEST(WithoutDisplay, SaysSoInOneLineAndExitsWithOne)
{
	for (const char* audio : {"SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER=no-such-audio-driver"})
	{
		SCOPED_TRACE(audio);
		const std::string log = std::string(LUNADEL_BINARY_DIR) + "/e2e-no-display.log";
		ChildProcess program;
		const double before = childrenCpuSeconds();
		ASSERT_TRUE(program.start({BINARY}, MEDIA, {"DISPLAY", audio}, log));
		int code = -1;
		ASSERT_TRUE(program.wait(EVENT_TIMEOUT_MS, code));
		// It gives up at once rather than after building the scene: a cost
		// in processor time, which a busy machine does not stretch.
		EXPECT_LT(childrenCpuSeconds() - before, 2.0);
		EXPECT_EQ(1, code);

		const std::string out = readFile(log);
		const std::string err = readFile(log + ".err");
		EXPECT_EQ("", out) << "stdout";
		EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
		EXPECT_NE(std::string::npos, err.find("window")) << err;
	}
}

} // namespace
