// lunadel-tree as a designer runs it: counts on stdout, an OBJ file that a
// third-party reader (assimp) reads back with the same counts, a side-view
// picture, and clear failures.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <assimp/GltfMaterial.h>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CTreeGenerator.h"
#include "TreeDesignText.h"
#include "TreeExport.h"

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
			    &vertices, &bones, &faces, type)
			== 6)
			meshes[name] = SMeshInfo{vertices, faces, type};
		else if (std::sscanf(line.c_str(), " Maximum point (%f %f %f)", &x, &y, &z) == 3)
			maxY = y;
	}
	return meshes;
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
//! face: each face's corners against the grown positions they stand for.
float branchError(const aiMesh* mesh, const scene::CMeshBuffer<video::S3DVertex>* mb, float zSign)
{
	float worst = 0.0f;
	if (mesh->mNumFaces * 3 != mb->Indices.size())
		return 1e30f;
	for (unsigned f = 0; f < mesh->mNumFaces; ++f)
	{
		if (mesh->mFaces[f].mNumIndices != 3)
			return 1e30f;
		for (unsigned k = 0; k < 3; ++k)
		{
			const aiVector3D& a = mesh->mVertices[mesh->mFaces[f].mIndices[k]];
			const core::vector3df& b = mb->Vertices[mb->Indices[3 * f + k]].Pos;
			worst = std::max({worst, std::fabs(a.x - b.X), std::fabs(a.y - b.Y), std::fabs(a.z - zSign * b.Z)});
		}
	}
	return worst;
}

//! The same for the leaf quads, written as two triangles (glTF) or one quad (OBJ).
float leafError(const aiMesh* mesh, const scene::STreeMesh* tree, float zSign)
{
	float worst = 0.0f;
	const unsigned perLeaf = mesh->mNumFaces == tree->Leaves.size() ? 1 : 2;
	if (mesh->mNumFaces != perLeaf * tree->Leaves.size())
		return 1e30f;
	const unsigned corners[2][2][3] = {{{0, 1, 2}, {0, 0, 0}}, {{0, 1, 2}, {2, 3, 0}}};
	for (unsigned f = 0; f < mesh->mNumFaces; ++f)
	{
		core::vector3df quad[4];
		lunadel::tree::getLeafCorners(tree->Leaves[f / perLeaf], quad);
		const aiFace& face = mesh->mFaces[f];
		for (unsigned k = 0; k < face.mNumIndices && k < 4; ++k)
		{
			const unsigned corner = perLeaf == 1 ? k : corners[1][f % 2][k];
			const aiVector3D& a = mesh->mVertices[face.mIndices[k]];
			const core::vector3df& b = quad[corner];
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

		for (const char* ext : {".glb", ".gltf"})
		{
			SCOPED_TRACE(ext);
			// The counts as assimp's own tool tells them.
			const SRun info = run("assimp info '" + base + ext + "' -r");
			ASSERT_EQ(info.Code, 0) << info.Out << info.Err;
			float maxY = 0.0f;
			auto meshes = assimpMeshes(info.Out, maxY);
			EXPECT_EQ(meshes.size(), 3u) << info.Out;
			EXPECT_EQ(meshes["full"].Vertices, (long)vertices);
			EXPECT_EQ(meshes["full"].Faces, (long)triangles);
			EXPECT_EQ(meshes["leaves"].Vertices, 4l * leaves);
			EXPECT_EQ(meshes["leaves"].Faces, 2l * leaves);
			EXPECT_EQ(meshes["mid"].Vertices, (long)grown.Mid->MeshBuffer->Vertices.size());
			EXPECT_NE(info.Out.find("Textures (embed.):  2"), std::string::npos) << info.Out;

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
			EXPECT_EQ(scene->mMaterials[meshNamed(scene, "leaves")->mMaterialIndex], leaf);
			EXPECT_EQ(scene->mMaterials[meshNamed(scene, "full")->mMaterialIndex], bark);

			// glTF is right-handed: Z turns round.
			EXPECT_LT(branchError(meshNamed(scene, "full"), grown.Full->MeshBuffer, -1.0f), 1e-4f);
			EXPECT_LT(branchError(meshNamed(scene, "mid"), grown.Mid->MeshBuffer, -1.0f), 1e-4f);
			EXPECT_LT(leafError(meshNamed(scene, "leaves"), grown.Full, -1.0f), 1e-4f);
		}

		// The OBJ keeps the engine's axes, and its material file names
		// textures that a viewer finds from the OBJ's folder.
		Assimp::Importer importer;
		const aiScene* obj = importer.ReadFile(base + ".obj", 0);
		ASSERT_NE(obj, nullptr) << importer.GetErrorString();
		const aiMesh* branches = meshNamed(obj, "branches");
		const aiMesh* quads = meshNamed(obj, "leaves");
		ASSERT_TRUE(branches && quads);
		EXPECT_LT(branchError(branches, grown.Full->MeshBuffer, 1.0f), 1e-4f);
		EXPECT_LT(leafError(quads, grown.Full, 1.0f), 1e-4f);
		for (const char* name : {"bark", "leaf"})
		{
			const aiMaterial* m = materialNamed(obj, name);
			ASSERT_NE(m, nullptr) << name;
			aiString texture;
			ASSERT_EQ(m->GetTexture(aiTextureType_DIFFUSE, 0, &texture), AI_SUCCESS) << name;
			struct stat st;
			EXPECT_EQ(stat((Dir + "/" + texture.C_Str()).c_str(), &st), 0) << texture.C_Str();
			EXPECT_GT(st.st_size, 1000);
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
