// The real program with one data file missing or damaged: it must start, draw,
// and end with 0 when its window is closed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "VirtualDisplay.h"

using namespace testsupport;

namespace
{

const std::string BINARY = LUNADEL_BINARY_DIR "/app/lunadel";

const char* const DATA_FILES[] = {
	"skybox/leftsa2.jpg", "skybox/rightsa2.jpg", "skybox/backsa2.jpg",
	"skybox/frontsa2.jpg", "skybox/zolsky06_dn.jpg", "skybox/topsa2.jpg",
	"textures/03heightmap3.bmp", "textures/terrain-texture.jpg",
	"textures/grassDetailMap.jpg", "models/luna-delFixed.obj", "models/luna-delFixed.mtl",
	"textures/lite_earth_texture.jpg", "deltaring.mp3",
	"textures/terrain-grasscol.bmp", "textures/terrain-grassmap2.png", "textures/grass.png",
	"trees/Oak.xml", "trees/Aspen.xml", "trees/Pine.xml", "trees/Willow.xml",
	"textures/OakBark.png", "textures/AspenBark.png", "textures/PineBark.png",
	"textures/WillowBark.png", "textures/leaves/OakLeaf.png",
	"textures/leaves/AspenLeaf.png", "textures/leaves/PineLeaf.png",
	"textures/leaves/WillowLeaf.png", "textures/OakBillboard.png",
	"textures/AspenBillboard.png", "textures/PineBillboard.png",
	"textures/WillowBillboard.png", "shaders/leaves.vert", "shaders/leaves.frag",
};

enum class Damage
{
	Missing,
	Truncated,	// the first third of the file only
	RandomBytes,	// same length, random content
	BrokenShader,	// valid text that no GLSL compiler accepts
	ShortComment,	// "<!>": the engine's XML reader would try to allocate gigabytes
	CutInTag	// ends inside a tag: the engine's XML reader would read past its buffer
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
	ASSERT_TRUE(display.start());
	const std::string log = mediaDir + "/run.log";
	ASSERT_TRUE(program.start({BINARY}, mediaDir,
		{"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, log));
	const Window window = findWindow(display.display(), 640, 480, 20000);
	ASSERT_NE(0ul, window) << slurp(log) << slurp(log + ".err");

	focusWindow(display.display(), window);
	const long long end = nowMs() + 20000;
	while (nowMs() < end && !isFrameRateTitle(windowTitle(display.display(), window)))
		sleepMs(50);
	ASSERT_TRUE(isFrameRateTitle(windowTitle(display.display(), window)))
		<< "no frame drawn; title '" << windowTitle(display.display(), window) << "'";

	// A few seconds of frames with some walking, then the close button.
	sendKey(display.display(), "w", true);
	sleepMs(700);
	sendKey(display.display(), "w", false);
	moveMouseBy(display.display(), 40, 10);
	sleepMs(300);
	ASSERT_TRUE(program.running()) << slurp(log + ".err");

	requestClose(display.display(), window);
	int code = -1;
	ASSERT_TRUE(program.wait(15000, code)) << "still running after the close request";
	EXPECT_EQ(0, code) << slurp(log + ".err");
}

INSTANTIATE_TEST_SUITE_P(EveryDataFile, DamagedMedia, ::testing::ValuesIn(badFiles()), describe);

} // namespace
