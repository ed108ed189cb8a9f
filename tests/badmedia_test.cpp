// The real program with one data file missing, damaged or hostile: it must
// start, draw (with smooth switches turned on too), and end with 0 when its
// window is closed; a hostile file is refused with one line on stderr that
// names it and says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "HostileMedia.h"
#include "VirtualDisplay.h"

using namespace testsupport;

namespace
{

const std::string BINARY = LUNADEL_BINARY_DIR "/app/lunadel";

// LUNADEL_E2E_WRAPPER runs the program under a tool (valgrind, say), with
// every wait stretched by LUNADEL_E2E_SLOWDOWN.
std::vector<std::string> command()
{
	return wrappedCommand(BINARY);
}

const char* const DATA_FILES[] = {
	"skybox/leftsa2.jpg",
	"skybox/rightsa2.jpg",
	"skybox/backsa2.jpg",
	"skybox/frontsa2.jpg",
	"skybox/zolsky06_dn.jpg",
	"skybox/topsa2.jpg",
	"textures/03heightmap3.bmp",
	"textures/terrain-texture.jpg",
	"textures/grassDetailMap.jpg",
	"models/luna-delFixed.obj",
	"models/luna-delFixed.mtl",
	"textures/lite_earth_texture.jpg",
	"deltaring.mp3",
	"textures/terrain-grasscol.bmp",
	"textures/terrain-grassmap2.png",
	"textures/grass.png",
	"trees/Oak.xml",
	"trees/Aspen.xml",
	"trees/Pine.xml",
	"trees/Willow.xml",
	"textures/OakBark.png",
	"textures/AspenBark.png",
	"textures/PineBark.png",
	"textures/WillowBark.png",
	"textures/leaves/OakLeaf.png",
	"textures/leaves/AspenLeaf.png",
	"textures/leaves/PineLeaf.png",
	"textures/leaves/WillowLeaf.png",
	"textures/OakBillboard.png",
	"textures/AspenBillboard.png",
	"textures/PineBillboard.png",
	"textures/WillowBillboard.png",
	"textures/OakBillboards8.png",
	"textures/WillowBillboards8.png",
	"shaders/leaves.vert",
	"shaders/leaves.frag",
};

enum class Damage
{
	Missing,
	Truncated,    // the first third of the file only
	RandomBytes,  // same length, random content
	BrokenShader, // valid text that no GLSL compiler accepts
	ShortComment, // "<!>": the engine's XML reader would try to allocate gigabytes
	CutInTag      // ends inside a tag: the engine's XML reader would read past its buffer
};

struct BadFile
{
	std::string path;
	Damage damage;
};

void PrintTo(const BadFile& bad, std::ostream* os)
{
	static const char* const names[] = {"missing", "truncated", "random bytes", "broken shader",
		"short comment", "cut in a tag"};
	*os << bad.path << " (" << names[int(bad.damage)] << ")";
}

std::string describe(const ::testing::TestParamInfo<BadFile>& info)
{
	static const char* const names[] = {"missing", "truncated", "random", "broken", "shortcomment",
		"cutintag"};
	std::string name = std::string(names[int(info.param.damage)]) + "_" + info.param.path;
	for (char& c : name)
		if (!std::isalnum(static_cast<unsigned char>(c)))
			c = '_';
	return name;
}

std::vector<BadFile> badFiles()
{
	std::vector<BadFile> files;
	for (const char* path : DATA_FILES)
		files.push_back({path, Damage::Missing});
	files.push_back({"textures/03heightmap3.bmp", Damage::Truncated});
	files.push_back({"textures/terrain-texture.jpg", Damage::Truncated});
	files.push_back({"textures/terrain-grassmap2.png", Damage::Truncated});
	files.push_back({"textures/terrain-grasscol.bmp", Damage::Truncated});
	files.push_back({"models/luna-delFixed.obj", Damage::Truncated});
	files.push_back({"models/luna-delFixed.mtl", Damage::Truncated});
	files.push_back({"models/luna-delFixed.mtl", Damage::RandomBytes});
	files.push_back({"deltaring.mp3", Damage::Truncated});
	files.push_back({"trees/Oak.xml", Damage::RandomBytes});
	files.push_back({"trees/Willow.xml", Damage::Truncated});
	files.push_back({"shaders/leaves.frag", Damage::BrokenShader});
	files.push_back({"shaders/leaves.vert", Damage::BrokenShader});
	files.push_back({"trees/Pine.xml", Damage::ShortComment});
	files.push_back({"trees/Aspen.xml", Damage::CutInTag});
	return files;
}

std::string slurp(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

void spit(const std::string& path, const std::string& bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
}

//! Starts the program in `mediaDir`, waits for its first frame, walks a
//! little and closes the window: it must end with 0 within the time-outs.
void runAndClose(const std::string& mediaDir, VirtualDisplay& display, ChildProcess& program)
{
	const int slow = slowdown();
	ASSERT_TRUE(display.start());
	const std::string log = mediaDir + "/run.log";
	ASSERT_TRUE(program.start(command(), mediaDir,
		{"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, log));
	const Window window = findWindow(display.display(), 640, 480, EVENT_TIMEOUT_MS * slow);
	ASSERT_NE(0ul, window) << slurp(log) << slurp(log + ".err");

	focusWindow(display.display(), window);
	waitUntil([&]() { return isFrameRateTitle(windowTitle(display.display(), window)); }, EVENT_TIMEOUT_MS * slow, 50);
	ASSERT_TRUE(isFrameRateTitle(windowTitle(display.display(), window)))
		<< "no frame drawn; title '" << windowTitle(display.display(), window) << "'";

	// A few seconds of frames with some walking, then the close button.
	sendKey(display.display(), "w", true);
	sleepMs(700 * slow);
	sendKey(display.display(), "w", false);
	moveMouseBy(display.display(), 40, 10);
	sleepMs(300 * slow);
	ASSERT_TRUE(program.running()) << slurp(log + ".err");
	// Smooth switches read the trees' pictures from every side when first
	// turned on.
	sendKey(display.display(), "F4", true);
	sendKey(display.display(), "F4", false);
	const char* const smoothOn = "smooth switches to the far trees: on";
	waitUntil([&]() { return slurp(log).find(smoothOn) != std::string::npos; }, EVENT_TIMEOUT_MS * slow, 50);
	EXPECT_NE(std::string::npos, slurp(log).find(smoothOn)) << slurp(log + ".err");
	sleepMs(300 * slow);
	ASSERT_TRUE(program.running()) << slurp(log + ".err");

	requestClose(display.display(), window);
	int code = -1;
	ASSERT_TRUE(program.wait(EVENT_TIMEOUT_MS * slow, code)) << "still running after the close request";
	EXPECT_EQ(0, code) << slurp(log + ".err");
}

class DamagedMedia : public ::testing::TestWithParam<BadFile>
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-media-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(pattern));
		mediaDir = pattern;
		// A copy of media/ made of links, with only the file under test real.
		const std::string copy = "cp -rs " LUNADEL_MEDIA_DIR "/. " + mediaDir;
		ASSERT_EQ(0, std::system(copy.c_str()));

		const BadFile& bad = GetParam();
		const std::string target = mediaDir + "/" + bad.path;
		const std::string original = slurp(std::string(LUNADEL_MEDIA_DIR) + "/" + bad.path);
		ASSERT_FALSE(original.empty()) << "no such data file: " << bad.path;
		std::remove(target.c_str());
		switch (bad.damage)
		{
		case Damage::Missing:
			break;
		case Damage::Truncated:
			spit(target, original.substr(0, original.size() / 3));
			break;
		case Damage::RandomBytes:
		{
			std::mt19937 random(1234);
			std::string noise(original.size(), '\0');
			for (char& c : noise)
				c = char(random() & 0xff);
			spit(target, noise);
			break;
		}
		case Damage::BrokenShader:
			spit(target, "void main() { this is not a shader }\n");
			break;
		case Damage::ShortComment:
			spit(target, "<!>" + original);
			break;
		case Damage::CutInTag:
			spit(target, original + "<branch id");
			break;
		}
	}

	void TearDown() override
	{
		program.kill();
		display.stop();
		if (!mediaDir.empty())
			std::system(("rm -rf " + mediaDir).c_str());
	}

	std::string mediaDir;
	VirtualDisplay display;
	ChildProcess program;
};

TEST_P(DamagedMedia, StartsDrawsAndClosesCleanly)
{
	runAndClose(mediaDir, display, program);
}

INSTANTIATE_TEST_SUITE_P(EveryDataFile, DamagedMedia, ::testing::ValuesIn(badFiles()), describe);

} // namespace

namespace testsupport
{

void PrintTo(const HostileFile& file, std::ostream* os)
{
	*os << file.name << " in place of " << file.target;
}

} // namespace testsupport

namespace
{

std::string hostileName(const ::testing::TestParamInfo<HostileFile>& info)
{
	return info.param.name;
}

class HostileMedia : public ::testing::TestWithParam<HostileFile>
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-hostile-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(pattern));
		mediaDir = pattern;
		const std::string copy = "cp -rs " LUNADEL_MEDIA_DIR "/. " + mediaDir;
		ASSERT_EQ(0, std::system(copy.c_str()));
		ASSERT_TRUE(placeHostileFile(GetParam(), mediaDir, LUNADEL_MEDIA_DIR));
		if (GetParam().kind == HostileKind::Bytes) // reading a pipe would block
			placed = readBytes(mediaDir + "/" + GetParam().target);
	}

	void TearDown() override
	{
		program.kill();
		display.stop();
		if (!mediaDir.empty())
			std::system(("rm -rf " + mediaDir).c_str());
	}

	std::string mediaDir;
	std::string placed;
	VirtualDisplay display;
	ChildProcess program;
};

TEST_P(HostileMedia, WalkGoesOnAndARefusalSaysWhyInOneLine)
{
	const HostileFile& file = GetParam();
	runAndClose(mediaDir, display, program);
	const std::string err = slurp(mediaDir + "/run.log.err");
	const std::vector<std::string> lines = linesWith(err, file.target);
	if (file.reason.empty())
	{
		EXPECT_TRUE(lines.empty()) << err;
		return;
	}
	ASSERT_EQ(1u, lines.size()) << err;
	EXPECT_EQ("lunadel: " + file.target + ": ", lines[0].substr(0, file.target.size() + 11));
	EXPECT_NE(std::string::npos, lines[0].find(file.reason)) << lines[0];
	EXPECT_NE(std::string::npos, lines[0].find("; going on without it")) << lines[0];
	// Nothing lost: the program leaves the file as it found it.
	if (file.kind == HostileKind::Bytes)
	{
		EXPECT_TRUE(readBytes(mediaDir + "/" + file.target) == placed) << "the file was changed";
	}
}

INSTANTIATE_TEST_SUITE_P(Table, HostileMedia, ::testing::ValuesIn(hostileFiles()), hostileName);

} // namespace
