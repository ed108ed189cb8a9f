// The tools that open images, with hostile files from the damaged-media
// table: they refuse the file with one line, end with a failure where the
// image was needed, and lose nothing (no output is replaced by a wrong one).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "HostileMedia.h"

using namespace testsupport;

namespace
{

const std::string MEDIA = LUNADEL_MEDIA_DIR;
const std::string TREE_TOOL = LUNADEL_BINARY_DIR "/tools/tree/lunadel-tree";
const std::string IMPOSTORS = LUNADEL_BINARY_DIR "/tools/impostors/lunadel-impostors";
//! Every run is bounded: a tool that blocks on a pipe fails the test.
const std::string TIME_LIMIT = "timeout -s KILL 120 ";

struct SRun
{
	int code;
	std::string err;
};

class ToolMediaTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-toolmedia-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(pattern));
		dir = pattern;
	}

	void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

	SRun run(const std::string& command)
	{
		const std::string prefix = std::getenv("DISPLAY") ? "" : "xvfb-run -a -s '-screen 0 1024x768x24' ";
		const int status = std::system((prefix + TIME_LIMIT + command + " >'" + dir
			+ "/out' 2>'" + dir + "/err'")
						       .c_str());
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(dir + "/err")};
	}

	std::string dir;
};

// The tree tool's leaf texture: each hostile image, a folder and a pipe.
TEST_F(ToolMediaTest, TreeToolRefusesAHostileLeafTextureAndKeepsItsPreview)
{
	for (const HostileFile& file : hostileFiles())
	{
		if (!file.image && file.target != "textures/grass.png" && file.target != "textures/03heightmap3.bmp")
			continue; // the images, the folder and the pipe standing in for one
		if (file.reason.empty() || file.reason.find("4097") != std::string::npos)
			continue; // sound files, and the heightmap's own limit
		HostileFile here = file;
		here.target = "leaf";
		ASSERT_TRUE(placeHostileFile(here, dir, MEDIA)) << file.name;
		const std::string preview = dir + "/preview.png";
		ASSERT_TRUE(writeBytes(preview, "the preview of an earlier run"));

		const std::string leaf = dir + "/leaf";
		const SRun r = run("'" + TREE_TOOL + "' '" + MEDIA + "/trees/Aspen.xml' --png '" + preview
			+ "' --leaf '" + leaf + "'");
		EXPECT_EQ(1, r.code) << file.name << ": " << r.err;
		if (file.kind == HostileKind::Bytes)
		{
			const std::vector<std::string> lines = linesWith(r.err, "lunadel-tree: " + leaf + ": ");
			ASSERT_EQ(1u, lines.size()) << file.name << ": " << r.err;
			EXPECT_NE(std::string::npos, lines[0].find(file.reason)) << file.name << ": " << lines[0];
		}
		else
		{
			// The tool may look at what the path names before the guard does.
			const std::vector<std::string> lines = linesWith(r.err, leaf);
			ASSERT_FALSE(lines.empty()) << file.name << ": " << r.err;
			const bool says = lines[0].find("folder") != std::string::npos
				|| lines[0].find("pipe") != std::string::npos
				|| lines[0].find("not a regular file") != std::string::npos;
			EXPECT_TRUE(says) << file.name << ": " << lines[0];
		}
		EXPECT_EQ("the preview of an earlier run", readBytes(preview)) << file.name;
		std::system(("rm -rf '" + leaf + "'").c_str());
	}
}

// The impostor renderer stops, before it writes anything, when an image it
// draws with is hostile; a hostile old impostor only gets replaced.
TEST_F(ToolMediaTest, ImpostorRendererNeedsItsInputsButNotItsOldOutputs)
{
	const struct
	{
		const char* hostile; // a case of the table
		const char* target;
		int code;
	} cases[] = {
		{"bmp_rle8_random", "textures/OakBark.png", 1},
		{"pipe_shader", "textures/leaves/PineLeaf.png", 1},
		{"jpeg_truncated", "shaders/leaves.frag", 1},
		{"png_claims_16384", "textures/WillowBillboard.png", 0},
	};
	const char* const billboards[] = {"Oak", "Aspen", "Pine", "Willow"};
	for (const auto& c : cases)
	{
		const std::string media = dir + "/media";
		std::system(("rm -rf '" + media + "' && cp -r '" + MEDIA + "' '" + media + "'").c_str());
		HostileFile file;
		for (const HostileFile& f : hostileFiles())
			if (f.name == c.hostile)
				file = f;
		ASSERT_EQ(c.hostile, file.name);
		file.target = c.target;
		ASSERT_TRUE(placeHostileFile(file, media, MEDIA)) << c.hostile;
		std::vector<std::string> before;
		for (const char* b : billboards)
			before.push_back(readBytes(media + "/textures/" + b + "Billboard.png"));

		const SRun r = run("'" + IMPOSTORS + "' --scale 0.25 --supersample 1 '" + media + "'");
		EXPECT_EQ(c.code, r.code) << c.target << ": " << r.err;
		const std::vector<std::string> lines =
			linesWith(r.err, std::string("lunadel-impostors: ") + c.target + ": ");
		// The old pictures are only written over, never read: a damaged one
		// costs no word.
		const bool output = std::string(c.target).find("Billboard.png") != std::string::npos;
		EXPECT_EQ(output ? 0u : 1u, lines.size()) << c.target << ": " << r.err;
		for (size_t b = 0; b < 4; ++b)
		{
			const std::string now = readBytes(media + "/textures/" + billboards[b] + "Billboard.png");
			if (c.code != 0)
				EXPECT_EQ(before[b], now) << c.target << ": an impostor was replaced";
			else
				EXPECT_EQ("\x89PNG", now.substr(0, 4)) << c.target << ": impostor not written";
		}
	}
}

} // namespace
