// lunadel-tree as a designer runs it: counts on stdout, an OBJ file that a
// third-party reader (assimp) reads back with the same counts, a side-view
// picture, and clear failures.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <assimp/GltfMaterial.h>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CTreeGenerator.h"
#include "TreeDesignText.h"
#include "TreeExport.h"
#include "TreeGltf.h"

#include <tiny_gltf.h>

#include "NullDevice.h"
#include "SafeOutput.h"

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
			    &vertices, &bones, &faces, type)
			== 6)
			meshes[name] = SMeshInfo{vertices, faces, type};
		else if (std::sscanf(line.c_str(), " Maximum point (%f %f %f)", &x, &y, &z) == 3)
			maxY = y;
	}
	return meshes;
}

//! A tree grown in this process as the tool grows it.
struct SGrown
{
	IrrlichtDevice* Device = nullptr;
	scene::CTreeGenerator* Generator = nullptr;
	scene::STreeMesh* Full = nullptr;
	scene::STreeMesh* Mid = nullptr;

	explicit SGrown(const std::string& design)
	{
		Device = createDevice(video::EDT_NULL);
		io::IXMLReader* xml = scene::createTreeDesignReader(Device->getFileSystem(), design.c_str());
		Generator = new scene::CTreeGenerator(Device->getSceneManager());
		Generator->loadFromXML(xml);
		if (xml)
			xml->drop();
		Full = Generator->generateTree(8, 0, true, 0);
		Mid = Generator->generateTree(4, 0, false, 1);
	}
	~SGrown()
	{
		Full->drop();
		Mid->drop();
		Generator->drop();
		Device->drop();
	}
};

//! A grown triangle of no area, told by exact arithmetic on its positions.
bool zeroArea(const scene::CMeshBuffer<video::S3DVertex>* mb, u32 first)
{
	const core::vector3df& a = mb->Vertices[mb->Indices[first]].Pos;
	const core::vector3df& b = mb->Vertices[mb->Indices[first + 1]].Pos;
	const core::vector3df& c = mb->Vertices[mb->Indices[first + 2]].Pos;
	const core::vector3d<f64> u(b.X - a.X, b.Y - a.Y, b.Z - a.Z), v(c.X - a.X, c.Y - a.Y, c.Z - a.Z);
	return u.crossProduct(v).getLengthSQ() == 0.0;
}

long zeroAreaTriangles(const scene::CMeshBuffer<video::S3DVertex>* mb)
{
	long zero = 0;
	for (u32 i = 0; i + 2 < mb->Indices.size(); i += 3)
		zero += zeroArea(mb, i);
	return zero;
}

TEST_F(TreeToolTest, CountsAndObjMatchWhatAssimpReads)
{
	for (const char* design : {"Oak", "Aspen", "Pine", "Willow"})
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

		// Raw import, so that assimp neither merges vertices nor drops
		// triangles of its own accord.
		const SRun info = run("assimp info '" + obj + "' -r");
		ASSERT_EQ(info.Code, 0) << info.Out << info.Err;
		float maxY = 0.0f;
		auto meshes = assimpMeshes(info.Out, maxY);
		ASSERT_EQ(meshes.count("branches"), 1u) << info.Out;
		ASSERT_EQ(meshes.count("leaves"), 1u) << info.Out;
		// The triangles of no area at the pointed twig tips are left out.
		SGrown grown(MEDIA + "/trees/" + design + ".xml");
		EXPECT_EQ(meshes["branches"].Faces, triangles - zeroAreaTriangles(grown.Full->MeshBuffer));
		EXPECT_LT(meshes["branches"].Faces, triangles);
		EXPECT_EQ(meshes["branches"].Vertices, 3 * meshes["branches"].Faces);
		EXPECT_EQ(meshes["branches"].Type, "triangle");
		// Each leaf seen from both sides.
		EXPECT_EQ(meshes["leaves"].Faces, 2 * leaves);
		EXPECT_EQ(meshes["leaves"].Vertices, 8 * leaves);
		EXPECT_NEAR(maxY, height, 0.1f * height);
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
	struct Case
	{
		std::string args;
		int code;
		std::string message;
	};
	const std::string empty = write("empty.xml", "<tree><root ref='7'/><branch id='1'></branch></tree>");
	const std::string unfinished = write("unfinished.xml", "<tree><root ref='1'/><branch id='1'><length value='9'/>");
	// Text on which the engine's XML reader would crash or ask for gigabytes.
	const std::string shortComment = write("comment.xml", "<tree><!-->\n<root ref='1'/></tree>");
	const std::string cutComment = write("cutcomment.xml", "<root ref='1'/><branch id='1'></branch>\n<!");
	const std::string oak = "'" + MEDIA + "/trees/Oak.xml'";
	const std::string pipe = Dir + "/pipe";
	ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
	const Case cases[] = {
		{"'" + empty + "'", 3, "yields an empty tree"},
		{"'" + unfinished + "'", 3, "yields an empty tree"},
		{"'" + Dir + "/missing.xml'", 1, "cannot open design"},
		{"'" + Dir + "'", 1, "cannot open design"},
		{"'" + shortComment + "'", 1, "line 1: a comment or declaration too short to read"},
		{"'" + cutComment + "'", 1, "line 2: a comment or declaration too short to read"},
		{"", 2, "no design file given"},
		{oak + " --seed", 2, "--seed needs a value"},
		{oak + " --seed 12x", 2, "--seed wants a whole number"},
		{oak + " --seed 99999999999", 2, "--seed wants a whole number"},
		{oak + " --frobnicate", 2, "unknown option"},
		{oak + " --leaf leaf.png", 2, "--bark, --leaf and --billboard dress"},
		{oak + " " + oak, 2, "only one design"},
		{oak + " --obj '" + Dir + "/no/such/dir/x.obj'", 1, "cannot write"},
		// An empty or non-XML file is told from a missing one.
		{"'" + write("blank.xml", "") + "'", 1, "not a tree design: "},
		{"'" + write("spaces.xml", "  \n\t ") + "'", 1, "not a tree design: "},
		{"'" + write("notes.xml", "oak, but taller\n<tree/>") + "'", 1, "not a tree design: "},
		{"'" + write("binary.xml", std::string("\x89PNG\r\n\x1a\n\0\0", 10)) + "'", 1, "not a tree design: "},
		// An option is never a file name, and a bad command line shows the usage.
		{oak + " --obj --png x.png", 2, "--obj needs a file name, not the option --png"},
		{oak + " --gltf ''", 2, "--gltf needs a file name, not an empty one"},
		{oak + " --obj x.obj --scale", 2, "--scale needs a value"},
		{oak + " --obj x.obj --scale 0", 2, "--scale wants a number"},
		{oak + " --obj x.obj --scale -1", 2, "--scale wants a number"},
		{oak + " --obj x.obj --scale nan", 2, "--scale wants a number"},
		{oak + " --obj x.obj --scale inf", 2, "--scale wants a number"},
		{oak + " --obj x.obj --scale 1e9", 2, "--scale wants a number"},
		{oak + " --obj x.obj --scale 2m", 2, "--scale wants a number"},
		{oak + " --scale 2", 2, "--scale sizes what --obj and --gltf write"},
		{"--view", 2, "no design file given"},
		{oak + " --view --obj x.obj", 2, "--view shows the tree"},
		{oak + " --view --strict", 2, "--strict is for a run without it"},
		{oak + " --window 10x10 --view", 2, "--window wants"},
		{oak + " -x", 2, "usage: lunadel-tree"},
		// A folder or a pipe where a file belongs: refused, never read.
		{"'" + pipe + "'", 1, "cannot open design " + pipe + ": not a regular file"},
		{"--view '" + pipe + "'", 1, "not a regular file"},
		{oak + " --png x.png --leaf '" + Dir + "'", 1, "cannot load leaf texture " + Dir + ": it is a folder"},
		{oak + " --gltf x.glb --bark '" + pipe + "'", 1, "cannot load bark texture " + pipe + ": not a regular file"},
	};
	for (const Case& c : cases)
	{
		const SRun r = run("'" + TOOL + "' " + c.args);
		EXPECT_EQ(r.Code, c.code) << c.args << "\n"
					  << r.Err;
		EXPECT_NE(r.Err.find(c.message), std::string::npos) << c.args << "\n"
								    << r.Err;
	}
	// Help goes to stdout and succeeds; "--" ends the options.
	const SRun help = run("'" + TOOL + "' --help");
	EXPECT_EQ(help.Code, 0);
	EXPECT_EQ(help.Out.rfind("usage: lunadel-tree", 0), 0u) << help.Out;
	EXPECT_EQ(help.Err, "");
	const std::string dashed = write("-dash.xml", slurp(MEDIA + "/trees/Aspen.xml"));
	const SRun dash = run("cd '" + Dir + "' && '" + TOOL + "' -- -dash.xml");
	EXPECT_EQ(dash.Code, 0) << dash.Err;

	// A document cut off inside a tag is read up to the cut.
	const std::string cut = write("cut.xml", "<root ref='1' levels='1'/><branch id='1'></branch><leaf w");
	EXPECT_EQ(run("'" + TOOL + "' '" + cut + "'").Code, 0);

	// An empty tree writes no files.
	const SRun r = run("'" + TOOL + "' '" + empty + "' --obj '" + Dir + "/e.obj'");
	EXPECT_EQ(r.Code, 3);
	EXPECT_NE(access((Dir + "/e.obj").c_str(), F_OK), 0);
}

// A design with mistakes is grown as it stands, with one warning a line in
// the compilers' form; --strict makes them errors and writes nothing.
TEST_F(TreeToolTest, WarningsNameFileAndLineAndStrictFails)
{
	std::string oak = slurp(MEDIA + "/trees/Oak.xml");
	const std::string trunk = "<length min=\"300\" max=\"340\"/>";
	ASSERT_NE(oak.find(trunk), std::string::npos);
	oak.replace(oak.find(trunk), trunk.size(), "<lenght min=\"300\" max=\"340\"/>");
	const std::string design = write("typo.xml", oak);

	const SRun loose = run("'" + TOOL + "' '" + design + "'");
	EXPECT_EQ(loose.Code, 0) << loose.Err;
	EXPECT_NE(loose.Err.find(design + ":9: warning: unknown element <lenght>, ignored (did you mean <length>?)\n"),
		std::string::npos)
		<< loose.Err;
	EXPECT_NE(loose.Out.find("vertices: "), std::string::npos);

	const SRun strict = run("'" + TOOL + "' --strict '" + design + "' --obj '" + Dir + "/typo.obj'");
	EXPECT_EQ(strict.Code, 1);
	EXPECT_NE(strict.Err.find(design + ":9: warning: unknown element <lenght>"), std::string::npos) << strict.Err;
	EXPECT_NE(strict.Err.find("--strict stops here"), std::string::npos) << strict.Err;
	struct stat st;
	EXPECT_NE(stat((Dir + "/typo.obj").c_str(), &st), 0) << "--strict wrote a file";

	// A file cut short says so at its last line.
	const std::string cut = write("cut.xml", slurp(MEDIA + "/trees/Oak.xml").substr(0, 900));
	const SRun r = run("'" + TOOL + "' --strict '" + cut + "'");
	EXPECT_EQ(r.Code, 1);
	EXPECT_NE(r.Err.find(cut + ":34: warning: the file ends inside the tag or comment that starts here: it looks cut short"),
		std::string::npos)
		<< r.Err;

	for (const std::string& shipped : {MEDIA + "/trees/Oak.xml", MEDIA + "/trees/Aspen.xml", MEDIA + "/trees/Pine.xml",
		     MEDIA + "/trees/Willow.xml", std::string(LUNADEL_SOURCE_DIR) + "/docs/designs/sapling.xml",
		     std::string(LUNADEL_SOURCE_DIR) + "/docs/designs/weeping.xml"})
	{
		const SRun clean = run("'" + TOOL + "' --strict '" + shipped + "'");
		EXPECT_EQ(clean.Code, 0) << shipped;
		EXPECT_EQ(clean.Err, "") << shipped;
	}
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
			// The night's leaves are a dark blue-green: green over red, and
			// at least as much as blue.
			const bool leaf = c.getGreen() > c.getRed() + 15 && c.getGreen() >= c.getBlue();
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


// Every way an output could replace a file the user keeps: each is refused
// before anything is written (or fails cleanly), and every file that was
// there is still there, byte for byte, with no temporary file left over.
TEST_F(TreeToolTest, OutputsNeverDestroyAFile)
{
	const std::string work = Dir + "/w";
	ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((work + "/sub").c_str(), 0755), 0);
	const std::string oak = slurp(MEDIA + "/trees/Oak.xml");
	auto put = [&](const std::string& name, const std::string& text) {
		std::ofstream(work + "/" + name, std::ios::binary) << text;
	};
	put("d.xml", oak);
	put("old.obj", "OLD OBJ\n");
	put("old.mtl", "OLD MTL\n");
	put("old.xyz", "OLD XYZ\n");
	put("leaf.png", slurp(MEDIA + "/textures/leaves/OakLeaf.png"));
	ASSERT_EQ(link((work + "/d.xml").c_str(), (work + "/hard.xml").c_str()), 0);
	ASSERT_EQ(symlink("d.xml", (work + "/sym.xml").c_str()), 0);

	auto snapshot = [&]() {
		std::map<std::string, std::string> files;
		const SRun ls = run("cd '" + work + "' && ls -A");
		std::istringstream names(ls.Out);
		for (std::string name; std::getline(names, name);)
			files[name] = slurp(work + "/" + name);
		return files;
	};
	const auto before = snapshot();

	struct Case
	{
		std::string args;
		int code;
		std::string message;
	};
	const Case cases[] = {
		{"--obj d.xml", 2, "--obj d.xml is the design (d.xml); refusing"},
		{"--obj sub/../d.xml", 2, "is the design"},
		{"--obj hard.xml", 2, "is the design"},
		{"--obj sym.xml", 2, "is the design"},
		{"--obj d.obj --gltf d.xml", 2, "is the design"},
		{"--png d.xml.png --obj d.xml.png", 2, "are the same file"},
		{"--obj new.obj --gltf ./new.obj", 2, "are the same file"},
		{"--obj old.obj --gltf old.mtl", 2, "the material file of --obj old.mtl are the same file"},
		{"--obj d.mtl --leaf leaf.png", 2, "and --obj d.mtl are the same file"},
		{"--png leaf.png --leaf leaf.png", 2, "is the leaf texture"},
		{"--png old.xyz", 2, "the picture is written by its extension"},
		{"--obj ''", 2, "--obj needs a file name"},
		{"--obj sub", 1, "it is a folder"},
		{"--obj /dev/null", 1, "not a regular file"},
		{"--obj nowhere/x.obj", 1, "there is no folder nowhere"},
		// The write fails half way (a file size limit): the old files stay.
		{"--obj old.obj", 1, "cannot write old.obj: File too large"},
		{"--gltf old.obj", 1, "cannot write old.obj: File too large"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.args);
		const std::string limit = c.message.find("too large") != std::string::npos ? "ulimit -f 1; " : "";
		const SRun r = run("cd '" + work + "' && " + limit + "'" + TOOL + "' d.xml " + c.args);
		EXPECT_EQ(r.Code, c.code) << r.Err;
		EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
		EXPECT_EQ(snapshot(), before) << "a file changed, appeared or went";
	}

	// A good run replaces the old files whole, keeps their permissions and
	// leaves nothing else behind.
	ASSERT_EQ(chmod((work + "/old.obj").c_str(), 0640), 0);
	const SRun ok = run("cd '" + work + "' && '" + TOOL + "' d.xml --obj old.obj --gltf old.glb");
	ASSERT_EQ(ok.Code, 0) << ok.Err;
	EXPECT_EQ(slurp(work + "/old.obj").rfind("# lunadel-tree", 0), 0u);
	EXPECT_NE(slurp(work + "/old.mtl").find("newmtl leaf"), std::string::npos);
	struct stat st;
	ASSERT_EQ(stat((work + "/old.obj").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	auto after = snapshot();
	EXPECT_EQ(after.size(), before.size() + 1) << "only old.glb is new";
	EXPECT_EQ(after.count("old.glb"), 1u);
}

const aiMesh* meshNamed(const aiScene* scene, const std::string& name)
{
	for (unsigned i = 0; i < scene->mNumMeshes; ++i)
		if (name == scene->mMeshes[i]->mName.C_Str())
			return scene->mMeshes[i];
	return nullptr;
}

const aiMaterial* materialNamed(const aiScene* scene, const std::string& name)
{
	for (unsigned i = 0; i < scene->mNumMaterials; ++i)
		if (name == scene->mMaterials[i]->GetName().C_Str())
			return scene->mMaterials[i];
	return nullptr;
}

//! Largest distance between what a reader read and what was grown, face by
//! face: each face's corners against the grown positions they stand for,
//! the triangles of no area left out, times `scale`, Z times `zSign`.
float branchError(const aiMesh* mesh, const scene::CMeshBuffer<video::S3DVertex>* mb, float zSign, float scale)
{
	std::vector<u32> kept;
	for (u32 i = 0; i + 2 < mb->Indices.size(); i += 3)
		if (!zeroArea(mb, i))
			kept.insert(kept.end(), {mb->Indices[i], mb->Indices[i + 1], mb->Indices[i + 2]});
	if (mesh->mNumFaces * 3 != kept.size())
		return 1e30f;
	float worst = 0.0f;
	for (unsigned f = 0; f < mesh->mNumFaces; ++f)
	{
		if (mesh->mFaces[f].mNumIndices != 3)
			return 1e30f;
		for (unsigned k = 0; k < 3; ++k)
		{
			const aiVector3D& a = mesh->mVertices[mesh->mFaces[f].mIndices[k]];
			const core::vector3df b = mb->Vertices[kept[3 * f + k]].Pos * scale;
			worst = std::max({worst, std::fabs(a.x - b.X), std::fabs(a.y - b.Y), std::fabs(a.z - zSign * b.Z)});
		}
	}
	return worst;
}

//! The same for the leaf quads: in glTF two triangles each (its material is
//! double-sided), in OBJ a quad and the same quad turned round.
float leafError(const aiMesh* mesh, const scene::STreeMesh* tree, float zSign, float scale)
{
	float worst = 0.0f;
	if (mesh->mNumFaces != 2 * tree->Leaves.size())
		return 1e30f;
	const bool quads = mesh->mFaces[0].mNumIndices == 4;
	const unsigned triangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
	const unsigned quadsBothSides[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
	for (unsigned f = 0; f < mesh->mNumFaces; ++f)
	{
		core::vector3df quad[4], normal;
		lunadel::tree::getExportLeafCorners(tree->Leaves[f / 2], f / 2, quad, normal);
		const aiFace& face = mesh->mFaces[f];
		if (face.mNumIndices != (quads ? 4u : 3u))
			return 1e30f;
		for (unsigned k = 0; k < face.mNumIndices; ++k)
		{
			const unsigned corner = quads ? quadsBothSides[f % 2][k] : triangles[f % 2][k];
			const aiVector3D& a = mesh->mVertices[face.mIndices[k]];
			const core::vector3df b = quad[corner] * scale;
			worst = std::max({worst, std::fabs(a.x - b.X), std::fabs(a.y - b.Y), std::fabs(a.z - zSign * b.Z)});
		}
	}
	return worst;
}

// glTF (binary and text) and OBJ with its material file, read back by
// assimp: the meshes, counts, materials and textures, and every position
// within 1e-4 of the grown tree.
TEST_F(TreeToolTest, ExportsReadBackByAssimp)
{
	for (const char* design : {"Oak", "Aspen", "Pine", "Willow"})
	{
		SCOPED_TRACE(design);
		const std::string xml = MEDIA + "/trees/" + design + ".xml";
		const std::string base = Dir + "/" + design;
		const SRun r = run("'" + TOOL + "' '" + xml + "' --gltf '" + base + ".glb' --obj '" + base + ".obj'");
		ASSERT_EQ(r.Code, 0) << r.Err;
		ASSERT_EQ(run("'" + TOOL + "' '" + xml + "' --gltf '" + base + ".gltf'").Code, 0);
		auto values = report(r.Out);
		const unsigned vertices = std::stoul(values["vertices"]);
		const unsigned triangles = std::stoul(values["triangles"]);
		const unsigned leaves = std::stoul(values["leaves"]);
		SGrown grown(xml);
		ASSERT_EQ(grown.Full->MeshBuffer->Vertices.size(), vertices);

		const float metres = lunadel::tree::GLTF_METRES_PER_UNIT;
		for (const char* ext : {".glb", ".gltf"})
		{
			SCOPED_TRACE(ext);
			// The counts as assimp's own tool tells them: the default scene
			// holds the full tree.
			const SRun info = run("assimp info '" + base + ext + "' -r");
			ASSERT_EQ(info.Code, 0) << info.Out << info.Err;
			float maxY = 0.0f;
			auto meshes = assimpMeshes(info.Out, maxY);
			EXPECT_EQ(meshes.size(), 2u) << info.Out;
			EXPECT_EQ(meshes["full"].Vertices, (long)vertices);
			EXPECT_EQ(meshes["full"].Faces, (long)(triangles - zeroAreaTriangles(grown.Full->MeshBuffer)));
			EXPECT_EQ(meshes["leaves"].Vertices, 4l * leaves);
			EXPECT_EQ(meshes["leaves"].Faces, 2l * leaves);
			EXPECT_NE(info.Out.find("Textures (embed.):  2"), std::string::npos) << info.Out;
			// In metres: the walker's eye of 55 units is 1.7 m. (The report's
			// height has its leaves facing the viewer, as in the preview.)
			const float metresHigh = std::stof(values["height"]) * 1.7f / 55.0f;
			EXPECT_NEAR(maxY, metresHigh, 0.02f * metresHigh) << info.Out;

			Assimp::Importer importer;
			const aiScene* scene = importer.ReadFile(base + ext, 0);
			ASSERT_NE(scene, nullptr) << importer.GetErrorString();
			ASSERT_EQ(scene->mNumTextures, 2u);
			for (unsigned t = 0; t < scene->mNumTextures; ++t)
			{
				EXPECT_GT(scene->mTextures[t]->mWidth, 1000u) << "an embedded image of some size";
				EXPECT_TRUE(scene->mTextures[t]->CheckFormat("png"));
			}
			const aiMaterial* bark = materialNamed(scene, "bark");
			const aiMaterial* leaf = materialNamed(scene, "leaf");
			ASSERT_TRUE(bark && leaf);
			EXPECT_EQ(bark->GetTextureCount(aiTextureType_DIFFUSE), 1u);
			EXPECT_EQ(leaf->GetTextureCount(aiTextureType_DIFFUSE), 1u);
			aiString mode;
			ASSERT_EQ(leaf->Get(AI_MATKEY_GLTF_ALPHAMODE, mode), AI_SUCCESS);
			EXPECT_STREQ(mode.C_Str(), "MASK");
			int twoSided = 0;
			EXPECT_EQ(leaf->Get(AI_MATKEY_TWOSIDED, twoSided), AI_SUCCESS);
			EXPECT_EQ(twoSided, 1);
			EXPECT_EQ(scene->mMaterials[meshNamed(scene, "leaves")->mMaterialIndex], leaf);
			EXPECT_EQ(scene->mMaterials[meshNamed(scene, "full")->mMaterialIndex], bark);
			// The full tree stands at the origin.
			ASSERT_EQ(scene->mRootNode->mNumChildren, 1u);
			EXPECT_TRUE(scene->mRootNode->mChildren[0]->mTransformation.IsIdentity());

			// glTF is right-handed: Z turns round.
			EXPECT_LT(branchError(meshNamed(scene, "full"), grown.Full->MeshBuffer, -1.0f, metres), 1e-5f);
			EXPECT_LT(leafError(meshNamed(scene, "leaves"), grown.Full, -1.0f, metres), 1e-5f);
		}

		// The mid-distance tree is the file's second scene, "mid", at the
		// origin too.
		tinygltf::Model model;
		tinygltf::TinyGLTF loader;
		std::string error, warning;
		ASSERT_TRUE(loader.LoadBinaryFromFile(&model, &error, &warning, base + ".glb")) << error;
		ASSERT_EQ(model.scenes.size(), 2u);
		EXPECT_EQ(model.defaultScene, 0);
		EXPECT_EQ(model.scenes[0].name, "full");
		EXPECT_EQ(model.scenes[1].name, "mid");
		ASSERT_EQ(model.scenes[1].nodes.size(), 1u);
		const tinygltf::Node& midNode = model.nodes[model.scenes[1].nodes[0]];
		EXPECT_TRUE(midNode.translation.empty() && midNode.matrix.empty());
		ASSERT_GE(midNode.mesh, 0);
		EXPECT_EQ(model.meshes[midNode.mesh].name, "mid");
		const tinygltf::Accessor& midPositions = model.accessors[model.meshes[midNode.mesh].primitives[0].attributes.at("POSITION")];
		EXPECT_EQ(midPositions.count, grown.Mid->MeshBuffer->Vertices.size());

		// --scale sizes both formats; 1 keeps the scene's units in glTF too.
		ASSERT_EQ(run("'" + TOOL + "' '" + xml + "' --scale 1 --gltf '" + base + "-units.glb'").Code, 0);
		Assimp::Importer unitsImporter;
		const aiScene* units = unitsImporter.ReadFile(base + "-units.glb", 0);
		ASSERT_NE(units, nullptr);
		EXPECT_LT(branchError(meshNamed(units, "full"), grown.Full->MeshBuffer, -1.0f, 1.0f), 1e-3f);

		// The OBJ keeps the engine's axes and units, and its material file
		// names the copies of the textures written beside it.
		Assimp::Importer importer;
		const aiScene* obj = importer.ReadFile(base + ".obj", 0);
		ASSERT_NE(obj, nullptr) << importer.GetErrorString();
		const aiMesh* branches = meshNamed(obj, "branches");
		const aiMesh* quads = meshNamed(obj, "leaves");
		ASSERT_TRUE(branches && quads);
		EXPECT_LT(branchError(branches, grown.Full->MeshBuffer, 1.0f, 1.0f), 1e-4f);
		EXPECT_LT(leafError(quads, grown.Full, 1.0f, 1.0f), 1e-4f);
		for (const char* name : {"bark", "leaf"})
		{
			const aiMaterial* m = materialNamed(obj, name);
			ASSERT_NE(m, nullptr) << name;
			aiString texture;
			ASSERT_EQ(m->GetTexture(aiTextureType_DIFFUSE, 0, &texture), AI_SUCCESS) << name;
			EXPECT_EQ(std::string(texture.C_Str()), std::string(design) + "-" + name + ".png");
			const std::string shipped = name == std::string("bark") ? "/textures/" + std::string(design) + "Bark.png"
										: "/textures/leaves/" + std::string(design) + "Leaf.png";
			EXPECT_EQ(slurp(Dir + "/" + texture.C_Str()), slurp(MEDIA + shipped)) << "a copy of the shipped texture";
		}
		EXPECT_EQ(materialNamed(obj, "leaf")->GetTextureCount(aiTextureType_OPACITY), 1u);
	}

	// A design that is none of ours exports plain colours; its textures can
	// be named. A texture glTF cannot carry is refused with the reason.
	const std::string mine = write("mine.xml", slurp(MEDIA + "/trees/Aspen.xml"));
	EXPECT_EQ(run("'" + TOOL + "' '" + mine + "' --gltf '" + Dir + "/plain.glb'").Code, 0);
	Assimp::Importer importer;
	const aiScene* plain = importer.ReadFile(Dir + "/plain.glb", 0);
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(plain->mNumTextures, 0u);
	const std::string bmp = write("bark.bmp", "BM not really");
	const SRun refused = run("'" + TOOL + "' '" + mine + "' --gltf '" + Dir + "/bmp.glb' --bark '" + bmp + "'");
	EXPECT_EQ(refused.Code, 1);
	EXPECT_NE(refused.Err.find("neither PNG nor JPEG"), std::string::npos) << refused.Err;
	EXPECT_NE(access((Dir + "/bmp.glb").c_str(), F_OK), 0);
}

} // namespace

namespace
{

//! Runs the tool in `cwd` with a file size limit of `limit` bytes (none when
//! negative): stderr comes back through a pipe, which the limit does not touch.
SRun runLimited(const std::vector<std::string>& args, long limit, const std::string& cwd)
{
	int err[2];
	if (pipe(err) != 0)
		return SRun{-1, "", "no pipe"};
	const pid_t pid = fork();
	if (pid == 0)
	{
		close(err[0]);
		dup2(err[1], STDERR_FILENO);
		const int null = open("/dev/null", O_WRONLY);
		dup2(null, STDOUT_FILENO);
		if (chdir(cwd.c_str()) != 0)
			_exit(127);
		if (limit >= 0)
		{
			struct rlimit r = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
			setrlimit(RLIMIT_FSIZE, &r);
		}
		std::vector<char*> argv;
		argv.push_back(const_cast<char*>(TOOL.c_str()));
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		execv(TOOL.c_str(), argv.data());
		_exit(127);
	}
	close(err[1]);
	std::string text;
	char buffer[4096];
	for (ssize_t n; (n = read(err[0], buffer, sizeof(buffer))) != 0;)
	{
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		text.append(buffer, static_cast<size_t>(n));
	}
	close(err[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	return SRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", text};
}

//! Names and contents of every entry of a folder, hidden ones too.
std::map<std::string, std::string> folderContents(const std::string& dir)
{
	std::map<std::string, std::string> files;
	DIR* d = opendir(dir.c_str());
	if (!d)
		return files;
	while (dirent* e = readdir(d))
	{
		const std::string name = e->d_name;
		if (name != "." && name != "..")
			files[name] = slurp(dir + "/" + name);
	}
	closedir(d);
	return files;
}

} // namespace

// Every format cut short by a file size limit at several sizes, from the
// first byte to one short of the whole file: the run fails with the reason,
// the old file is as it was and nothing else is left in the folder.
TEST_F(TreeToolTest, CutWritesKeepTheOldFileAndLeaveNothingBehind)
{
	if (!std::getenv("DISPLAY"))
		GTEST_SKIP() << "the pictures need a display (ctest runs this under Xvfb)";
	const std::string design = MEDIA + "/trees/Aspen.xml";
	for (const char* name : {"t.png", "t.jpg", "t.pcx", "t.bmp", "t.tga", "t.ppm", "t.obj", "t.gltf", "t.glb"})
	{
		SCOPED_TRACE(name);
		const std::string target = name;
		const std::string option = target.find(".obj") != std::string::npos ? "--obj"
			: target.find(".gl") != std::string::npos		    ? "--gltf"
										    : "--png";
		// The size of the whole file, from a run without a limit.
		const std::string whole = Dir + "/whole";
		mkdir(whole.c_str(), 0755);
		ASSERT_EQ(runLimited({design, option, target}, -1, whole).Code, 0);
		const long size = static_cast<long>(slurp(whole + "/" + target).size());
		ASSERT_GT(size, 100);

		const std::string work = Dir + "/work";
		mkdir(work.c_str(), 0755);
		std::ofstream(work + "/" + target) << "OLD\n";
		if (option == "--obj")
			std::ofstream(work + "/t.mtl") << "OLD MTL\n";
		const auto before = folderContents(work);
		for (long limit : {0l, 1l, 100l, size / 2, size - 1})
		{
			SCOPED_TRACE(limit);
			const SRun r = runLimited({design, option, target}, limit, work);
			EXPECT_EQ(r.Code, 1) << r.Err;
			EXPECT_NE(r.Err.find("cannot write"), std::string::npos) << r.Err;
			EXPECT_NE(r.Err.find("File too large"), std::string::npos) << r.Err;
			EXPECT_EQ(folderContents(work), before) << "a file changed, appeared or went";
		}
		const SRun ok = runLimited({design, option, target}, size + 4096, work);
		EXPECT_EQ(ok.Code, 0) << ok.Err;
		EXPECT_EQ(slurp(work + "/" + target), slurp(whole + "/" + target));
		std::system(("rm -rf '" + work + "' '" + whole + "'").c_str());
	}
}

// A run ended by a signal while its files are staged: the old file stays,
// the hidden temporary goes, and the process still ends by that signal.
TEST(SafeOutput, SignalWhileStagedRemovesTheTemporaryFile)
{
	char pattern[] = "/tmp/lunadel-signal-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string dir = pattern;
	const std::string target = dir + "/tree.obj";
	// The last case stages a name relative to the working folder and then
	// leaves that folder.
	const struct
	{
		int Signal;
		bool Relative;
	} cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
	for (const auto& c : cases)
	{
		const int signal = c.Signal;
		SCOPED_TRACE(strsignal(signal));
		std::ofstream(target) << "OLD\n";
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		const pid_t pid = fork();
		if (pid == 0)
		{
			lunadel::output::COutputTransaction files;
			std::string why;
			const bool staged = c.Relative ? chdir(dir.c_str()) == 0 && files.stage("tree.obj", std::string(1 << 20, 'x'), why) && chdir("/") == 0
						       : files.stage(target, std::string(1 << 20, 'x'), why);
			const char byte = staged ? 's' : 'f';
			if (write(ready[1], &byte, 1) != 1)
				_exit(3);
			for (;;)
				pause();
		}
		close(ready[1]);
		char byte = 0;
		ASSERT_EQ(read(ready[0], &byte, 1), 1);
		close(ready[0]);
		EXPECT_EQ(byte, 's');
		EXPECT_EQ(folderContents(dir).size(), 2u) << "the target and its staged copy";
		kill(pid, signal);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
		const auto after = folderContents(dir);
		EXPECT_EQ(after.size(), 1u);
		EXPECT_EQ(slurp(target), "OLD\n");
	}
	std::system(("rm -rf '" + dir + "'").c_str());
}

// Odd names for the files an OBJ names: what is written is read the same way
// by the engine's own OBJ loader and by assimp (both textures found, from the
// OBJ's folder, also after the files are moved), and no name ever starts a
// line of its own in the OBJ or its material file.
TEST_F(TreeToolTest, OddNamesAreWrittenSoThatReadersFindTheTextures)
{
	const std::string bark = slurp(MEDIA + "/textures/AspenBark.png");
	const std::string leaf = slurp(MEDIA + "/textures/leaves/AspenLeaf.png");
	const std::string aspen = slurp(MEDIA + "/trees/Aspen.xml");
	struct Case
	{
		std::string design, obj, bark, leaf;
	};
	const Case cases[] = {
		{"aspen.xml", "my tree.obj", "bark one.png", "leaf one.png"},
		{"aspen\nv 1 2 3\nf 1 1 1.xml", "tree.obj", "bark.png", "leaf\nKd 1 0 0.png"},
		{"aspen\r\x1b[2J.xml", "a\tb#c.obj", "bark\\x.png", "\"leaf\".png"},
		{"aspen.xml", "./-tree.obj", "bark\x7f.png", "leaf \xc3\xa9t\xc3\xa9.png"},
	};
	int n = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.obj);
		const std::string work = Dir + "/case" + std::to_string(n++);
		ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
		std::ofstream(work + "/" + c.design, std::ios::binary) << aspen;
		std::ofstream(work + "/" + c.bark, std::ios::binary) << bark;
		std::ofstream(work + "/" + c.leaf, std::ios::binary) << leaf;
		const SRun r = runLimited({"--obj", c.obj, "--bark", c.bark, "--leaf", c.leaf, "--", c.design}, -1, work);
		ASSERT_EQ(r.Code, 0) << r.Err;

		// Every line is one of the statements the tool writes.
		const std::string objText = slurp(work + "/" + c.obj);
		const std::string mtlPath = lunadel::tree::mtlPathFor(work + "/" + c.obj);
		const std::string mtlText = slurp(mtlPath);
		ASSERT_FALSE(mtlText.empty()) << mtlPath;
		for (const std::string& text : {objText, mtlText})
		{
			std::istringstream lines(text);
			for (std::string line; std::getline(lines, line);)
			{
				const std::string word = line.substr(0, line.find(' '));
				static const std::set<std::string> known = {"#", "mtllib", "o", "usemtl", "v", "vt", "vn", "f",
					"newmtl", "Ka", "Kd", "Ks", "illum", "map_Kd", "map_d", ""};
				EXPECT_EQ(known.count(word), 1u) << "a line of its own: " << line;
				EXPECT_NE(line, "v 1 2 3");
				EXPECT_NE(line, "Kd 1 0 0.png");
			}
		}

		// The files move together and are still found.
		const std::string moved = work + "/moved";
		ASSERT_EQ(mkdir(moved.c_str(), 0755), 0);
		const SRun mv = run("cd '" + work + "' && find . -maxdepth 1 -type f -newer '" + work + "/" + c.design
			+ "' ! -name '" + c.bark + "' ! -name '" + c.leaf + "' -exec mv {} moved/ \\;");
		ASSERT_EQ(mv.Code, 0) << mv.Err;
		const std::string obj = moved + "/" + c.obj;

		Assimp::Importer importer;
		const aiScene* scene = importer.ReadFile(obj, 0);
		ASSERT_NE(scene, nullptr) << importer.GetErrorString();
		for (const char* material : {"bark", "leaf"})
		{
			const aiMaterial* m = materialNamed(scene, material);
			ASSERT_NE(m, nullptr) << material;
			aiString texture;
			ASSERT_EQ(m->GetTexture(aiTextureType_DIFFUSE, 0, &texture), AI_SUCCESS) << material;
			EXPECT_EQ(slurp(moved + "/" + texture.C_Str()), material == std::string("bark") ? bark : leaf)
				<< texture.C_Str();
		}

		IrrlichtDevice* device = testsupport::createQuietNullDevice();
		ASSERT_NE(device, nullptr);
		scene::IAnimatedMesh* mesh = device->getSceneManager()->getMesh(obj.c_str());
		ASSERT_NE(mesh, nullptr);
		ASSERT_EQ(mesh->getMeshBufferCount(), 2u) << "branches and leaves, each with its material";
		for (u32 i = 0; i < 2; ++i)
			EXPECT_NE(mesh->getMeshBuffer(i)->getMaterial().getTexture(0), nullptr) << "buffer " << i;
		device->drop();
	}
}

// The leaves stand as in the scene: those with an axis hang along it, the
// free ones face a spread of directions, and the crown is as full from the
// side as from the front.
TEST_F(TreeToolTest, ExportedLeavesFaceEveryWay)
{
	for (const char* design : {"Oak", "Willow"})
	{
		SCOPED_TRACE(design);
		SGrown grown(MEDIA + "/trees/" + design + ".xml");
		u32 axisLeaves = 0, sideways = 0, upright = 0;
		for (u32 i = 0; i < grown.Full->Leaves.size(); ++i)
		{
			const scene::STreeLeaf& leaf = grown.Full->Leaves[i];
			core::vector3df corners[4], normal;
			lunadel::tree::getExportLeafCorners(leaf, i, corners, normal);
			EXPECT_NEAR(normal.getLength(), 1.0f, 1e-4f);
			const core::vector3df across = corners[1] - corners[0], down = corners[3] - corners[0];
			EXPECT_NEAR(across.getLength(), leaf.Size.Width, 1e-3f * leaf.Size.Width + 1e-4f);
			EXPECT_NEAR(down.getLength(), leaf.Size.Height, 1e-3f * leaf.Size.Height + 1e-4f);
			EXPECT_LT(std::fabs(across.dotProduct(normal)), 1e-3f * leaf.Size.Width + 1e-4f);
			if (leaf.HasAxis)
			{
				++axisLeaves;
				EXPECT_LT(std::fabs(normal.dotProduct(core::vector3df(leaf.Axis).normalize())), 1e-3f)
					<< "the quad holds its axis";
			}
			sideways += std::fabs(normal.Z) < 0.5f;
			upright += std::fabs(normal.Y) < 0.5f;
		}
		const u32 count = grown.Full->Leaves.size();
		ASSERT_GT(count, 100u);
		// Facing all ways about the vertical, a third would be within 30
		// degrees of the X axis; facing the viewer, none.
		EXPECT_GT(sideways, count / 4) << "leaves seen from the side";
		EXPECT_GT(upright, count / 4);
		if (std::string(design) == "Willow")
		{
			EXPECT_GT(axisLeaves, 0u);
		}
	}
}

// The Khronos glTF validator (from npm, see tools/bootstrap.sh) finds no
// error, warning or note in either form of every shipped design's export.
TEST_F(TreeToolTest, KhronosValidatorFindsNothingToSay)
{
	const char* given = std::getenv("LUNADEL_GLTF_VALIDATOR");
	const char* home = std::getenv("HOME");
	const std::string module = given ? given
					 : std::string(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : std::string(home ? home : "") + "/.cache")
			+ "/lunadel/gltf-validator/node_modules/gltf-validator";
	if (access((module + "/package.json").c_str(), R_OK) != 0 || std::system("node --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no gltf-validator at " << module << " (tools/bootstrap.sh fetches it with npm)";
	const std::string script = std::string(LUNADEL_SOURCE_DIR) + "/tests/support/validate_gltf.js";
	for (const char* design : {"Oak", "Aspen", "Pine", "Willow"})
		for (const char* ext : {".glb", ".gltf"})
		{
			SCOPED_TRACE(std::string(design) + ext);
			const std::string file = Dir + "/" + design + ext;
			ASSERT_EQ(run("'" + TOOL + "' '" + MEDIA + "/trees/" + design + ".xml' --gltf '" + file + "'").Code, 0);
			const SRun r = run("node '" + script + "' '" + module + "' '" + file + "'");
			ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
			EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "errors 0 warnings 0 infos 0") << r.Out;
		}
}
