// lunadel-tree as a designer runs it: counts on stdout, an OBJ file that a
// third-party reader (assimp) reads back with the same counts, a side-view
// picture, and clear failures.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "NullDevice.h"

using namespace irr;

namespace
{

const std::string TOOL = std::string(LUNADEL_BINARY_DIR) + "/tools/tree/lunadel-tree";
const std::string MEDIA = LUNADEL_MEDIA_DIR;

struct SRun
{
	int Code;
	std::string Out;
	std::string Err;
};

std::string slurp(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

class TreeToolTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-treetool-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		Dir = pattern;
	}

	void TearDown() override
	{
		std::system(("rm -rf '" + Dir + "'").c_str());
	}

	SRun run(const std::string& args)
	{
		const std::string out = Dir + "/stdout", err = Dir + "/stderr";
		const int status = std::system((args + " >'" + out + "' 2>'" + err + "'").c_str());
		SRun r;
		r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		r.Out = slurp(out);
		r.Err = slurp(err);
		return r;
	}

	std::string write(const std::string& name, const std::string& text)
	{
		const std::string path = Dir + "/" + name;
		std::ofstream(path) << text;
		return path;
	}

	// "key: value" lines of the tool's report.
	static std::map<std::string, std::string> report(const std::string& out)
	{
		std::map<std::string, std::string> values;
		std::istringstream in(out);
		for (std::string line; std::getline(in, line);)
		{
			const size_t colon = line.find(": ");
			if (colon != std::string::npos)
				values[line.substr(0, colon)] = line.substr(colon + 2);
		}
		return values;
	}

	std::string Dir;
};

struct SMeshInfo
{
	long Vertices = -1;
	long Faces = -1;
	std::string Type;
};

// The per-mesh table of `assimp info -r`: "    0 (name): [v / bones / f | type]",
// and the line "Maximum point   (x y z)".
std::map<std::string, SMeshInfo> assimpMeshes(const std::string& text, float& maxY)
{
	std::map<std::string, SMeshInfo> meshes;
	std::istringstream in(text);
	maxY = -1.0f;
	for (std::string line; std::getline(in, line);)
	{
		char name[128];
		char type[64];
		long vertices = 0, bones = 0, faces = 0;
		int index = 0;
		float x = 0, y = 0, z = 0;
		if (std::sscanf(line.c_str(), " %d (%127[^)]): [%ld / %ld / %ld | %63[^]]]", &index, name,
				&vertices, &bones, &faces, type) == 6)
			meshes[name] = SMeshInfo{ vertices, faces, type };
		else if (std::sscanf(line.c_str(), " Maximum point (%f %f %f)", &x, &y, &z) == 3)
			maxY = y;
	}
	return meshes;
}

TEST_F(TreeToolTest, CountsAndObjMatchWhatAssimpReads)
{
	for (const char* design : { "Oak", "Aspen", "Pine", "Willow" })
	{
		SCOPED_TRACE(design);
		const std::string obj = Dir + "/" + design + ".obj";
		const SRun r = run("'" + TOOL + "' '" + MEDIA + "/trees/" + design + ".xml' --obj '" + obj + "'");
		ASSERT_EQ(r.Code, 0) << r.Err;
		auto values = report(r.Out);
		const long triangles = std::stol(values["triangles"]);
		const long leaves = std::stol(values["leaves"]);
		const float height = std::stof(values["height"]);
		EXPECT_GT(std::stol(values["vertices"]), 0);
		EXPECT_GT(triangles, 0);
		EXPECT_GT(leaves, 0);
		EXPECT_GE(std::stol(values["levels"]), 1);
		EXPECT_EQ(values["seed"], "0");

		// Raw import, so that assimp neither merges vertices nor drops the
		// degenerate triangles at the pointed twig tips.
		const SRun info = run("assimp info '" + obj + "' -r");
		ASSERT_EQ(info.Code, 0) << info.Out << info.Err;
		float maxY = 0.0f;
		auto meshes = assimpMeshes(info.Out, maxY);
		ASSERT_EQ(meshes.count("branches"), 1u) << info.Out;
		ASSERT_EQ(meshes.count("leaves"), 1u) << info.Out;
		EXPECT_EQ(meshes["branches"].Faces, triangles);
		EXPECT_EQ(meshes["branches"].Vertices, 3 * triangles);
		EXPECT_EQ(meshes["branches"].Type, "triangle");
		EXPECT_EQ(meshes["leaves"].Faces, leaves);
		EXPECT_EQ(meshes["leaves"].Vertices, 4 * leaves);
		EXPECT_NEAR(maxY, height, 0.1f);
	}
}

TEST_F(TreeToolTest, SeedChangesTheTree)
{
	const std::string design = "'" + TOOL + "' '" + MEDIA + "/trees/Oak.xml'";
	const SRun a = run(design);
	const SRun b = run(design + " --seed 0");
	const SRun c = run(design + " --seed -12345");
	ASSERT_EQ(a.Code, 0);
	ASSERT_EQ(c.Code, 0);
	EXPECT_EQ(a.Out, b.Out);
	EXPECT_EQ(report(c.Out)["seed"], "-12345");
	EXPECT_NE(report(a.Out)["height"] + report(a.Out)["vertices"],
		report(c.Out)["height"] + report(c.Out)["vertices"]);
}

TEST_F(TreeToolTest, FailuresSayWhatIsWrong)
{
	struct Case { std::string args; int code; std::string message; };
	const std::string empty = write("empty.xml", "<tree><root ref='7'/><branch id='1'></branch></tree>");
	const std::string unfinished = write("unfinished.xml", "<tree><root ref='1'/><branch id='1'><length value='9'/>");
	// Text on which the engine's XML reader would crash or ask for gigabytes.
	const std::string shortComment = write("comment.xml", "<tree><!-->\n<root ref='1'/></tree>");
	const std::string cutComment = write("cutcomment.xml", "<root ref='1'/><branch id='1'></branch>\n<!");
	const std::string oak = "'" + MEDIA + "/trees/Oak.xml'";
	const Case cases[] = {
		{ "'" + empty + "'", 3, "yields an empty tree" },
		{ "'" + unfinished + "'", 3, "yields an empty tree" },
		{ "'" + Dir + "/missing.xml'", 1, "cannot open design" },
		{ "'" + Dir + "'", 1, "cannot open design" },
		{ "'" + shortComment + "'", 1, "line 1: a comment or declaration too short to read" },
		{ "'" + cutComment + "'", 1, "line 2: a comment or declaration too short to read" },
		{ "", 2, "no design file given" },
		{ oak + " --seed", 2, "--seed needs a value" },
		{ oak + " --seed 12x", 2, "--seed wants a whole number" },
		{ oak + " --seed 99999999999", 2, "--seed wants a whole number" },
		{ oak + " --frobnicate", 2, "unknown option" },
		{ oak + " --leaf leaf.png", 2, "--leaf only colours the --png picture" },
		{ oak + " " + oak, 2, "only one design" },
		{ oak + " --obj '" + Dir + "/no/such/dir/x.obj'", 1, "cannot write" },
	};
	for (const Case& c : cases)
	{
		const SRun r = run("'" + TOOL + "' " + c.args);
		EXPECT_EQ(r.Code, c.code) << c.args << "\n" << r.Err;
		EXPECT_NE(r.Err.find(c.message), std::string::npos) << c.args << "\n" << r.Err;
	}
	// A document cut off inside a tag is read up to the cut.
	const std::string cut = write("cut.xml", "<root ref='1' levels='1'/><branch id='1'></branch><leaf w");
	EXPECT_EQ(run("'" + TOOL + "' '" + cut + "'").Code, 0);

	// An empty tree writes no files.
	const SRun r = run("'" + TOOL + "' '" + empty + "' --obj '" + Dir + "/e.obj'");
	EXPECT_EQ(r.Code, 3);
	EXPECT_NE(access((Dir + "/e.obj").c_str(), F_OK), 0);
}

TEST_F(TreeToolTest, PreviewShowsTheTreeStandingOnTheGround)
{
	// Uses the display ctest runs under, or a private one.
	const std::string prefix = std::getenv("DISPLAY") ? "" : "xvfb-run -a -s '-screen 0 1024x768x24' ";
	const std::string png = Dir + "/aspen.png";
	const SRun r = run(prefix + "'" + TOOL + "' '" + MEDIA + "/trees/Aspen.xml' --png '" + png
		+ "' --leaf '" + MEDIA + "/textures/leaves/AspenLeaf.png'");
	ASSERT_EQ(r.Code, 0) << r.Err;
	const SRun missing = run(prefix + "'" + TOOL + "' '" + MEDIA + "/trees/Aspen.xml' --png '" + Dir
		+ "/x.png' --leaf '" + Dir + "/none.png'");
	EXPECT_EQ(missing.Code, 1);
	EXPECT_NE(missing.Err.find("cannot load leaf texture"), std::string::npos) << missing.Err;

	IrrlichtDevice* device = testsupport::createQuietNullDevice();
	ASSERT_NE(device, nullptr);
	video::IImage* image = device->getVideoDriver()->createImageFromFile(png.c_str());
	ASSERT_NE(image, nullptr);
	const core::dimension2d<u32> size = image->getDimension();
	ASSERT_GT(size.Width, 100u);

	// Count bark (brown: red over blue), leaf (green on top) and sky pixels
	// in the upper and lower halves.
	u32 leafTop = 0, barkBottom = 0, leafBottom = 0, sky = 0;
	for (u32 y = 0; y < size.Height; ++y)
	{
		for (u32 x = 0; x < size.Width; ++x)
		{
			const video::SColor c = image->getPixel(x, y);
			const bool leaf = c.getGreen() > c.getRed() + 20 && c.getGreen() > c.getBlue() + 20;
			const bool bark = c.getRed() > c.getBlue() + 25 && c.getRed() > c.getGreen();
			const bool isSky = c.getBlue() > 200 && c.getRed() > 180;
			const bool top = y < size.Height / 2;
			leafTop += leaf && top;
			leafBottom += leaf && !top;
			barkBottom += bark && !top;
			sky += isSky;
		}
	}
	image->drop();
	device->drop();

	EXPECT_GT(leafTop, 2000u) << "an aspen's crown is high up";
	EXPECT_GT(barkBottom, 500u) << "its bare trunk below";
	EXPECT_GT(leafTop, leafBottom);
	EXPECT_GT(sky, size.Width * size.Height / 2) << "a slender tree leaves most of the picture open";
}

} // namespace
