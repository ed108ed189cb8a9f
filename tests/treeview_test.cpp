// The design workbench (lunadel-tree --view) as a designer uses it, on a
// private X display: the window shows the tree, follows edits of the design
// on disk, keeps the last good tree when the file breaks, and takes every
// key without falling over.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "VirtualDisplay.h"

using namespace testsupport;

namespace
{

const std::string TOOL = std::string(LUNADEL_BINARY_DIR) + "/tools/tree/lunadel-tree";
const std::string MEDIA = LUNADEL_MEDIA_DIR;
const int W = 640;
const int H = 480;
// The text boxes in the window's top left corner: the counts and, below
// them, the message of a design that does not grow.
const int OVERLAY_RIGHT = 420;
const int MESSAGE_TOP = 100;
const int MESSAGE_BOTTOM = 170;

// The window is awaited by what it shows and the tool by what it logs, never
// by a fixed time; this only bounds a wait, so that a tool that never shows
// what is awaited fails the test instead of hanging it.
const int EVENT_MS = 60000;

std::string slurp(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

void spit(const std::string& path, const std::string& text)
{
	// As an editor saves: a new file moved over the old one.
	const std::string temp = path + ".saving";
	std::ofstream(temp, std::ios::binary) << text;
	std::rename(temp.c_str(), path.c_str());
}

bool skyLike(const unsigned char* p)
{
	// The fog colour (160, 180, 235) the window is cleared to.
	return p[2] > 200 && p[2] > p[0] + 40 && p[2] > p[1] + 25;
}

//! The highest row holding something that is not sky, outside the text boxes.
int treeTop(const Image& shot)
{
	for (int y = 0; y < shot.height; ++y)
		for (int x = 0; x < shot.width; ++x)
		{
			if (x < OVERLAY_RIGHT + 4 && y < MESSAGE_BOTTOM + 4)
				continue;
			if (!skyLike(shot.pixel(x, y)))
				return y;
		}
	return shot.height;
}

//! Share of the message box that is the message's red text.
double redText(const Image& shot)
{
	long red = 0, all = 0;
	for (int y = MESSAGE_TOP; y < MESSAGE_BOTTOM; ++y)
		for (int x = 8; x < W - 316; ++x, ++all)
		{
			const unsigned char* p = shot.pixel(x, y);
			red += p[0] > 180 && p[1] < 140 && p[2] < 120;
		}
	return double(red) / double(all);
}

//! Whether the window has drawn a frame: the sky it is cleared to shows.
bool drawn(const Image& shot)
{
	long sky = 0;
	for (int y = 0; y < shot.height; y += 4)
		for (int x = 0; x < shot.width; x += 4)
			sky += skyLike(shot.pixel(x, y));
	return sky * 16 > long(shot.width) * shot.height / 10;
}

//! Pixels that differ in the message box.
double messageDifference(const Image& a, const Image& b)
{
	long differ = 0, all = 0;
	for (int y = MESSAGE_TOP; y < MESSAGE_BOTTOM; ++y)
		for (int x = 8; x < W - 316; ++x, ++all)
		{
			const unsigned char* p = a.pixel(x, y);
			const unsigned char* q = b.pixel(x, y);
			differ += std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24;
		}
	return double(differ) / double(all);
}

//! Pixels that differ below the text boxes, where the tree stands.
double sceneDifference(const Image& a, const Image& b)
{
	long differ = 0, all = 0;
	for (int y = MESSAGE_BOTTOM + 4; y < a.height; ++y)
		for (int x = 0; x < a.width; ++x, ++all)
		{
			const unsigned char* p = a.pixel(x, y);
			const unsigned char* q = b.pixel(x, y);
			differ += std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24;
		}
	return double(differ) / double(all);
}

class TreeViewTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-treeview-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		Dir = pattern;
		Design = Dir + "/Oak.xml";
		Original = slurp(MEDIA + "/trees/Oak.xml");
		spit(Design, Original);
		ASSERT_TRUE(Screen.start(1024, 768));
	}

	void TearDown() override
	{
		if (Tool.running())
			Tool.kill();
		Screen.stop();
		if (!HasFailure())
			std::system(("rm -rf '" + Dir + "'").c_str());
		else
			std::printf("files kept in %s\n", Dir.c_str());
	}

	void startView(const std::string& firstWords = "grew ")
	{
		std::vector<std::string> argv;
		if (const char* wrapper = std::getenv("LUNADEL_E2E_WRAPPER"))
		{
			std::istringstream words(wrapper);
			for (std::string word; words >> word;)
				argv.push_back(word);
		}
		argv.insert(argv.end(), {TOOL, "--view", Design, "--window", "640x480"});
		argv.insert(argv.end(), Extra.begin(), Extra.end());
		ASSERT_TRUE(Tool.start(argv, Dir, {"DISPLAY=" + Screen.name()}, Dir + "/log"));
		Win = findWindow(Screen.display(), W, H, 15000 * slowdown());
		ASSERT_NE(Win, 0ul) << slurp(Dir + "/log.err");
		focusWindow(Screen.display(), Win);
		ASSERT_TRUE(waitForLog(firstWords, EVENT_MS));
		// The first tree is grown before the first frame: once the window
		// shows anything, it shows the tree.
		ASSERT_TRUE(drawn(waitForShot(drawn))) << "the window never drew";
	}

	//! The first grab of the window for which `ready` holds (or the last
	//! one, when it never does).
	Image waitForShot(const std::function<bool(const Image&)>& ready)
	{
		const long long end = nowMs() + EVENT_MS * slowdown();
		Image now = shot();
		while (!ready(now) && nowMs() < end)
		{
			sleepMs(20);
			now = shot();
		}
		return now;
	}

	bool waitForLog(const std::string& text, int ms)
	{
		const long long end = nowMs() + ms * slowdown();
		while (nowMs() < end)
		{
			if ((slurp(Dir + "/log") + slurp(Dir + "/log.err")).find(text) != std::string::npos)
				return true;
			sleepMs(20);
		}
		return false;
	}

	//! The height the log gave for the last tree grown, or -1.
	double lastGrownHeight()
	{
		const std::string log = slurp(Dir + "/log");
		const size_t at = log.rfind(", height ");
		return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 9);
	}

	Image shot() { return grabWindow(Screen.display(), Win); }

	//! Waits until the picture below the text boxes differs from `from` by
	//! more than `share`; the milliseconds it took, or -1.
	long long waitForChange(const Image& from, double share, Image& now)
	{
		const long long start = nowMs();
		now = waitForShot([&](const Image& i) { return sceneDifference(from, i) > share; });
		return sceneDifference(from, now) > share ? nowMs() - start : -1;
	}

	void key(const char* name)
	{
		sendKey(Screen.display(), name, true);
		sendKey(Screen.display(), name, false);
		XSync(Screen.display(), False);
	}

	//! Quits with a key and checks that the window closed cleanly, with no
	//! sanitizer report in the sanitizer build.
	void quit(const char* keyName = "q")
	{
		key(keyName);
		int code = -1;
		EXPECT_TRUE(Tool.wait(EVENT_MS * slowdown(), code));
		EXPECT_EQ(code, 0);
		const std::string errors = slurp(Dir + "/log.err");
		EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
		EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
	}

	void keepFailedShot(const Image& image, const char* name)
	{
		if (HasFailure())
			image.writePPM(Dir + "/" + name + ".ppm");
	}

	VirtualDisplay Screen;
	ChildProcess Tool;
	Window Win = 0;
	std::string Dir, Design, Original;
	std::vector<std::string> Extra;
};

TEST_F(TreeViewTest, FollowsTheDesignOnDiskAndKeepsTheLastGoodTree)
{
	startView();
	const Image first = waitForShot(drawn);
	const int firstTop = treeTop(first);
	EXPECT_LT(firstTop, H / 2) << "a framed tree reaches into the upper half";
	EXPECT_LT(redText(first), 0.001);

	// A trunk twice as long: the tree grows within a second and stands taller.
	std::string taller = Original;
	const std::string trunk = "<length min=\"300\" max=\"340\"/>";
	ASSERT_NE(taller.find(trunk), std::string::npos);
	taller.replace(taller.find(trunk), trunk.size(), "<length min=\"600\" max=\"680\"/>");
	spit(Design, taller);
	Image grown;
	const long long took = waitForChange(first, 0.02, grown);
	EXPECT_GE(took, 0) << "the tree did not change";
	EXPECT_LT(treeTop(grown), firstTop - 20) << "the taller tree reaches higher";
	RecordProperty("reload_ms", std::to_string(took));

	// Broken files: the message shows, and the last good tree stays. Each
	// message differs from the one before, so its arrival in the window is
	// the sign that the window has taken in the broken file.
	const struct
	{
		std::string text;
		const char* logged;
	} broken[] = {
		{"<tree><root ref='1' levels='3'/><!-->", "too short to read"}, // a construct the reader cannot read
		{"oak, but not XML", "(it is not XML)"},
		{"", "(the file is empty)"},
		{"<tree><root ref='9'/><branch id='1'></branch></tree>", "yields an empty tree"}, // grows nothing
		{taller.substr(0, taller.size() / 2), "it looks cut short"},			  // saved half way: grows a stump
	};
	Image before = grown;
	for (const auto& b : broken)
	{
		SCOPED_TRACE(b.logged);
		spit(Design, b.text);
		EXPECT_TRUE(waitForLog(b.logged, EVENT_MS));
		const Image now = waitForShot(
			[&](const Image& i) { return redText(i) > 0.003 && messageDifference(before, i) > 0.002; });
		EXPECT_GT(redText(now), 0.003) << "no message in the window";
		EXPECT_LT(sceneDifference(grown, now), 0.01) << "the last good tree went away";
		keepFailedShot(now, "broken");
		before = now;
	}

	// A pipe or a folder in the design's place is never opened: the window
	// goes on drawing and says so.
	for (const char* kind : {"pipe", "folder"})
	{
		SCOPED_TRACE(kind);
		std::remove(Design.c_str());
		ASSERT_EQ(kind[0] == 'p' ? mkfifo(Design.c_str(), 0600) : mkdir(Design.c_str(), 0700), 0);
		EXPECT_TRUE(waitForLog(kind[0] == 'p' ? "not a regular file" : "it is a folder", EVENT_MS));
		const Image now = waitForShot(
			[&](const Image& i) { return redText(i) > 0.003 && messageDifference(before, i) > 0.002; });
		EXPECT_LT(sceneDifference(grown, now), 0.01);
		EXPECT_GT(redText(now), 0.003);
		before = now;
		ASSERT_TRUE(Tool.running());
		if (kind[0] == 'f')
			rmdir(Design.c_str());
		else
			std::remove(Design.c_str());
	}

	// Fixed again: the original tree is back and the message gone.
	spit(Design, Original);
	Image back;
	EXPECT_GE(waitForChange(grown, 0.02, back), 0);
	EXPECT_LT(redText(back), 0.001);
	EXPECT_LT(sceneDifference(first, back), 0.01) << "not the first tree again";
	keepFailedShot(back, "back");
	quit();
}

//! Leaf-green pixels over the sky: the crown standing above the horizon.
long crownPixels(const Image& shot)
{
	long crown = 0;
	for (int y = MESSAGE_BOTTOM + 4; y < shot.height; ++y)
	{
		// The ground from here down: it reaches both sides of the window,
		// where a crown as wide as half the window does not.
		if (!skyLike(shot.pixel(0, y)) && !skyLike(shot.pixel(shot.width - 1, y)))
			break;
		for (int x = 0; x < shot.width; ++x)
		{
			const unsigned char* p = shot.pixel(x, y);
			crown += p[1] > p[0] + 15 && p[1] > p[2] + 5;
		}
	}
	return crown;
}

// A design of its own has no shipped far picture: the window bakes one from
// it, leaves and all, and bakes it again when the design changes.
TEST_F(TreeViewTest, BakesTheFarPictureOfANewDesign)
{
	Design = Dir + "/Mine.xml";
	spit(Design, Original);
	Extra = {"--bark", MEDIA + "/textures/OakBark.png", "--leaf", MEDIA + "/textures/leaves/OakLeaf.png"};
	startView("far picture baked from Mine.xml");
	const Image full = waitForShot(drawn);
	key("3");
	const Image far = waitForShot([&](const Image& i) { return sceneDifference(full, i) > 0.001; });
	EXPECT_GT(crownPixels(far), 2000) << "no leaves in the far picture";
	keepFailedShot(far, "far");
	std::string taller = Original;
	const std::string trunk = "<length min=\"300\" max=\"340\"/>";
	taller.replace(taller.find(trunk), trunk.size(), "<length min=\"600\" max=\"680\"/>");
	spit(Design, taller);
	const double before = lastGrownHeight();
	Image now;
	EXPECT_GE(waitForChange(far, 0.02, now), 0);
	const long long end = nowMs() + EVENT_MS * slowdown();
	while (lastGrownHeight() < before + 200 && nowMs() < end)
		sleepMs(20);
	EXPECT_GT(lastGrownHeight(), before + 200) << "the longer trunk grew a taller tree";
	quit();
}

// A design that is broken when the window opens is mended in it.
TEST_F(TreeViewTest, OpensOnABrokenDesign)
{
	spit(Design, "half way through typing <tree>");
	startView("not a tree design");
	EXPECT_GT(redText(waitForShot([](const Image& i) { return redText(i) > 0.003; })), 0.003);
	spit(Design, Original);
	ASSERT_TRUE(waitForLog("grew Oak.xml", EVENT_MS));
	const Image mended = waitForShot([](const Image& i) { return redText(i) < 0.001; });
	EXPECT_LT(redText(mended), 0.001);
	EXPECT_LT(treeTop(mended), H / 2);
	keepFailedShot(mended, "mended");
	quit();
}

TEST_F(TreeViewTest, EveryKeyOnce)
{
	startView();
	Display* dpy = Screen.display();
	const Image start = shot();

	// Orbit with a drag and zoom with the wheel, as with a mouse.
	XWarpPointer(dpy, None, Win, 0, 0, 0, 0, W / 2, H / 2);
	XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
	for (int i = 0; i < 10; ++i)
	{
		moveMouseBy(dpy, 12, 3);
		XSync(dpy, False);
		sleepMs(20);
	}
	XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
	for (int i = 0; i < 3; ++i)
	{
		XTestFakeButtonEvent(dpy, 4, True, CurrentTime);
		XTestFakeButtonEvent(dpy, 4, False, CurrentTime);
	}
	XSync(dpy, False);
	EXPECT_GT(sceneDifference(start, waitForShot([&](const Image& i) { return sceneDifference(start, i) > 0.05; })),
		0.05)
		<< "the camera did not move";

	const char* keys[] = {"n", "Right", "p", "Left", "1", "2", "3", "4", "0", "w", "l",
		"w", "l", "b", "b", "f", "Up", "Down", "h", "F1"};
	for (const char* k : keys)
	{
		SCOPED_TRACE(k);
		key(k);
		ASSERT_TRUE(Tool.running()) << slurp(Dir + "/log.err");
	}
	EXPECT_TRUE(waitForLog("keys:", EVENT_MS));
	// Four seed steps there and back: two screenshots of seed 0, the
	// second beside the first, not over it. A screenshot is taken in the
	// next frame, so the second key waits for the first picture.
	key("s");
	ASSERT_TRUE(waitForLog("screenshot " + Dir + "/Oak-seed0.png", EVENT_MS)) << slurp(Dir + "/log");
	key("F12");
	ASSERT_TRUE(waitForLog("screenshot " + Dir + "/Oak-seed0-2.png", EVENT_MS)) << slurp(Dir + "/log");
	irr::IrrlichtDevice* device = irr::createDevice(irr::video::EDT_NULL);
	for (const char* name : {"/Oak-seed0.png", "/Oak-seed0-2.png"})
	{
		irr::video::IImage* image = device->getVideoDriver()->createImageFromFile((Dir + name).c_str());
		ASSERT_NE(image, nullptr) << name;
		EXPECT_EQ(image->getDimension(), irr::core::dimension2d<irr::u32>(W, H));
		image->drop();
	}
	device->drop();

	quit("Escape");
}

} // namespace
