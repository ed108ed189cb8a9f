// lunadel-tree: grows one tree from a design file and tells its designer
// what came out: counts, Wavefront OBJ and glTF files, a side-view picture,
// and a window that shows the tree live while the design is edited.

#include <irrlicht.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "MediaGuard.h"
#include "RegularFile.h"
#include "SafeOutput.h"
#include "TreeDesignText.h"
#include "TreeExport.h"
#include "TreeGltf.h"
#include "TreeMedia.h"
#include "TreePreview.h"
#include "TreeViewer.h"

using namespace irr;
using namespace lunadel::tree;
using namespace lunadel::output;

namespace
{

// The size openDevice() asks for in runs without --view. The --window option does not change it,
// since that size goes to the viewer alone.
const u32 PREVIEW_WIDTH = 480;
const u32 PREVIEW_HEIGHT = 600;

// Callers of the tool see these numbers and printUsage() lists them, so both must change together.
// A --view run returns what runViewer() gives, whose 0 and 1 agree with the first two values.
enum EExit
{
	EXIT_OK = 0,
	EXIT_FAILED = 1,
	EXIT_USAGE = 2,
	EXIT_EMPTY_TREE = 3
};

// parseOptions() fills this once; after that it is passed around as const. The initial values are
// what a run uses when the option is left out.
struct SOptions
{
	std::string Design;
	s32 Seed = 0;
	std::string Obj;
	std::string Png;
	std::string Gltf;
	std::string Bark;
	std::string Leaf;
	std::string Billboard;
	std::string Media;
	bool View = false;
	bool Strict = false;
	u32 Width = 800;
	u32 Height = 600;
	// Counts only when HasScale is set. Without it the OBJ uses 1 and glTF uses
	// GLTF_METRES_PER_UNIT, so one default here could not serve both.
	f32 Scale = 1.0f;
	// Which options were given, so that an empty value is not taken for none.
	bool HasObj = false, HasPng = false, HasGltf = false, HasScale = false;
};

// main() passes stdout when help was asked for and stderr after a wrong command line.
void printUsage(FILE* out)
{
	fprintf(out,
		"usage: lunadel-tree DESIGN.xml [--seed N] [--strict] [--obj FILE] [--gltf FILE]\n"
		"                    [--scale F] [--png FILE] [--bark IMAGE] [--leaf IMAGE]\n"
		"                    [--billboard IMAGE] [--media DIR]\n"
		"       lunadel-tree --view DESIGN.xml [--seed N] [--window WxH] [textures as above]\n"
		"  Grows the tree of DESIGN.xml for seed N (default 0) as the walk-through\n"
		"  grows its nearest trees, and prints its counts. Every problem the design\n"
		"  has is printed first, one line each: FILE:LINE: warning: what is wrong.\n"
		"  --strict      treats those warnings as errors: exits 1 before growing\n"
		"  --obj FILE    writes branches and leaf quads as Wavefront OBJ, with its\n"
		"                material file and copies of the textures beside it (for\n"
		"                tree.obj: tree.mtl, tree-bark.png, tree-leaf.png); in those\n"
		"                names spaces and other odd characters become '_'\n"
		"  --gltf FILE   writes glTF 2.0: binary when FILE ends in .glb, else text\n"
		"                with the buffer inside; textures embedded; the full tree is\n"
		"                the default scene, the mid-distance tree a scene \"mid\"\n"
		"  --scale F     multiplies every exported position by F. By default the OBJ\n"
		"                keeps the scene's units and glTF is in metres, taking the\n"
		"                walker's eye (55 units) as 1.7 m: F = 1.7/55 = 0.0309\n"
		"  --png FILE    draws a side view (PNG, JPEG, BMP, TGA, PPM or PCX by the\n"
		"                name; needs an X display, e.g. under xvfb-run)\n"
		"  --view        opens the design in a window and grows it again whenever\n"
		"                the file changes (press H there for the keys)\n"
		"  --bark, --leaf, --billboard IMAGE  the textures of the branches, the\n"
		"                leaves and the far picture; by default the shipped ones for\n"
		"                Oak.xml, Aspen.xml, Pine.xml and Willow.xml\n"
		"  --media DIR   the media folder with the shipped textures and shaders\n"
		"  --window WxH  the size of the --view window (default 800x600)\n"
		"  --help        shows this\n"
		"Every file is written whole or not at all: on a full disk, under a file size\n"
		"limit or when the tool is ended by SIGTERM, SIGINT or SIGHUP, the old files\n"
		"stay as they were and no half-written file is left behind.\n"
		"Exit codes: 0 done, 1 a file could not be read or written (or --strict found\n"
		"warnings), 2 a wrong command line, 3 the design yields an empty tree.\n");
}

// Takes the text only if all of it is one decimal number that fits an s32; otherwise seed keeps
// its old value. "12" gives 12, while "12x" fails because end stops at the 'x'.
bool parseSeed(const char* text, s32& seed)
{
	// strtol() sets errno on overflow but does not clear it on success, so an old error would
	// otherwise look like a bad number.
	errno = 0;
	char* end = nullptr;
	const long value = strtol(text, &end, 10);
	// end == text catches text without digits, including an empty one. The INT_MIN and INT_MAX
	// bounds matter where long is wider than 32 bits, because the cast below would then change the
	// value.
	if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX)
		return false;
	seed = static_cast<s32>(value);
	return true;
}

// Width and height are set together or not at all: the numbers are read into locals and copied
// once both are in range.
bool parseWindow(const char* text, u32& width, u32& height)
{
	unsigned w = 0, h = 0;
	char tail = 0;
	// The extra %c detects trailing text. "800x600" converts two items and passes, "800x600a"
	// converts three, and "800" only one, so both of those are refused.
	if (sscanf(text, "%ux%u%c", &w, &h, &tail) != 2 || w < 160 || h < 120 || w > 8192 || h > 8192)
		return false;
	width = w;
	height = h;
	return true;
}

// Accepts a positive factor from 0.000001 to 1000000, which rules out zero and negative values;
// scale is untouched on failure.
bool parseScale(const char* text, f32& scale)
{
	errno = 0;
	char* end = nullptr;
	const double value = strtod(text, &end);
	// strtod() reads "inf" and "nan" as valid numbers without setting errno, and a NaN passes both
	// range comparisons, so isfinite() is needed as well.
	if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < 1e-6 || value > 1e6)
		return false;
	scale = static_cast<f32>(value);
	return true;
}

// A lone "-" is not an option by this test and is taken as a plain name. "-5" does count as one,
// which is why parseOptions() exempts --seed and --scale from it.
bool isOption(const std::string& arg)
{
	return arg.size() > 1 && arg[0] == '-';
}

// Compares the part after the last dot with a list that must be in lower case and end with a null
// pointer. "Tree.PNG" therefore matches "png".
bool hasExtension(const std::string& path, const char* const* extensions)
{
	const size_t dot = path.find_last_of('.');
	const size_t slash = path.find_last_of('/');
	// A dot before the last slash belongs to a folder: in "a.b/tree" the dot is at 1 and the slash
	// at 3, so the file has no extension.
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		return false;
	std::string ext = path.substr(dot + 1);
	// The cast to unsigned char is needed because tolower() is undefined for negative values,
	// which a plain char can hold for non-ASCII bytes.
	for (char& c : ext)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	for (const char* const* e = extensions; *e; ++e)
		if (ext == *e)
			return true;
	return false;
}

// False on a malformed command line, after saying what is wrong.
bool parseOptions(int argc, char** argv, SOptions& options)
{
	// Set by the first "--", which is itself swallowed. From then on each word is a design name
	// even if it starts with '-', so a design called "-oak.xml" can be given.
	bool endOfOptions = false;
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		if (!endOfOptions && arg == "--")
			endOfOptions = true;
		else if (!endOfOptions && (arg == "--seed" || arg == "--obj" || arg == "--png" || arg == "--gltf" || arg == "--bark" || arg == "--leaf" || arg == "--billboard" || arg == "--media" || arg == "--window" || arg == "--scale"))
		{
			if (i + 1 >= argc)
			{
				fprintf(stderr, "lunadel-tree: %s needs a value\n", arg.c_str());
				return false;
			}
			// Advancing i here consumes the value, so the loop does not look at it again as an
			// option or a design. When an option is repeated, the last value wins.
			const std::string value = argv[++i];
			// "--obj --png x.png" lost a file name; never write a file called "--png".
			if (isOption(value) && arg != "--seed" && arg != "--scale")
			{
				fprintf(stderr, "lunadel-tree: %s needs a file name, not the option %s\n",
					arg.c_str(), value.c_str());
				return false;
			}
			// The two exempt options get their own message: parseSeed() and parseScale() refuse an
			// empty text because no digit was read.
			if (value.empty() && arg != "--seed" && arg != "--scale")
			{
				fprintf(stderr, "lunadel-tree: %s needs a file name, not an empty one\n", arg.c_str());
				return false;
			}
			if (arg == "--seed" && !parseSeed(value.c_str(), options.Seed))
			{
				fprintf(stderr, "lunadel-tree: --seed wants a whole number, not '%s'\n", value.c_str());
				return false;
			}
			if (arg == "--window" && !parseWindow(value.c_str(), options.Width, options.Height))
			{
				fprintf(stderr, "lunadel-tree: --window wants WIDTHxHEIGHT (160x120 to 8192x8192), not '%s'\n",
					value.c_str());
				return false;
			}
			if (arg == "--scale" && !parseScale(value.c_str(), options.Scale))
			{
				fprintf(stderr, "lunadel-tree: --scale wants a number from 0.000001 to 1000000, not '%s'\n",
					value.c_str());
				return false;
			}
			if (arg == "--scale")
				options.HasScale = true;
			if (arg == "--obj")
				options.Obj = value, options.HasObj = true;
			if (arg == "--png")
				options.Png = value, options.HasPng = true;
			if (arg == "--gltf")
				options.Gltf = value, options.HasGltf = true;
			if (arg == "--bark")
				options.Bark = value;
			if (arg == "--leaf")
				options.Leaf = value;
			if (arg == "--billboard")
				options.Billboard = value;
			if (arg == "--media")
				options.Media = value;
		}
		else if (!endOfOptions && arg == "--view")
			options.View = true;
		else if (!endOfOptions && arg == "--strict")
			options.Strict = true;
		else if (!endOfOptions && isOption(arg))
		{
			fprintf(stderr, "lunadel-tree: unknown option %s\n", arg.c_str());
			return false;
		}
		else if (options.Design.empty())
			options.Design = arg;
		else
		{
			fprintf(stderr, "lunadel-tree: only one design at a time (got %s)\n", arg.c_str());
			return false;
		}
	}
	// Design is still empty both when no name was given and when the only one was an empty
	// argument.
	if (options.Design.empty())
	{
		fprintf(stderr, "lunadel-tree: no design file given\n");
		return false;
	}
	// The checks from here on concern combinations, so they wait until the whole command line is
	// read; this way the order of the options does not matter.
	if (options.View && options.Strict)
	{
		fprintf(stderr, "lunadel-tree: --view shows the warnings in its window; --strict is for a run without it\n");
		return false;
	}
	if (options.View && (options.HasObj || options.HasPng || options.HasGltf))
	{
		fprintf(stderr, "lunadel-tree: --view shows the tree; write files in a run without it\n");
		return false;
	}
	// A scale with nothing to apply it to is an error rather than ignored. The picture does not
	// count, as renderPreview() is not given the scale.
	if (options.HasScale && !options.HasObj && !options.HasGltf)
	{
		fprintf(stderr, "lunadel-tree: --scale sizes what --obj and --gltf write\n");
		return false;
	}
	// Runs that print just the counts use no textures, so naming one there is refused. --media is
	// not part of this test, since run() looks up the media folder in every run that gets that
	// far.
	const bool usesTextures = options.View || options.HasObj || options.HasPng || options.HasGltf;
	if (!usesTextures && (!options.Bark.empty() || !options.Leaf.empty() || !options.Billboard.empty()))
	{
		fprintf(stderr, "lunadel-tree: --bark, --leaf and --billboard dress --png, --obj, --gltf or --view\n");
		return false;
	}
	// The closing nullptr is what ends the loop in hasExtension().
	static const char* const pictures[] = {"png", "jpg", "jpeg", "bmp", "tga", "ppm", "pcx", nullptr};
	if (options.HasPng && !hasExtension(options.Png, pictures))
	{
		fprintf(stderr, "lunadel-tree: --png %s: the picture is written by its extension:"
				" .png, .jpg, .bmp, .tga, .ppm or .pcx\n",
			options.Png.c_str());
		return false;
	}
	return true;
}

// With preview set this opens an OpenGL window to draw in; otherwise it uses the null driver,
// which draws nothing but still provides the file system and scene manager that run() needs. The
// result may be null; if not, the caller must drop it.
IrrlichtDevice* openDevice(bool preview)
{
	SIrrlichtCreationParameters params;
	params.DriverType = preview ? video::EDT_OPENGL : video::EDT_NULL;
	params.WindowSize = core::dimension2d<u32>(PREVIEW_WIDTH, PREVIEW_HEIGHT);
	params.Bits = 24;
	params.ZBufferBits = 24;
	params.Doublebuffer = true;
	// Without a display the engine says so in lines of its own; the tool
	// says it in one line of ours.
	params.LoggingLevel = ELL_NONE;
	IrrlichtDevice* device = createDeviceEx(params);
	// Logging was off just for the creation step. Once there is a device, engine errors are let
	// through again.
	if (device)
		device->getLogger()->setLogLevel(ELL_ERROR);
	return device;
}

// Goes to stdout while warnings and errors go to stderr, so the counts can be piped on their own.
// It runs before the test for an empty tree, so such a tree has its counts printed too.
void printStats(const SOptions& options, const STreeStats& stats)
{
	printf("design: %s\n", options.Design.c_str());
	printf("seed: %d\n", options.Seed);
	printf("vertices: %u\n", stats.Vertices);
	printf("triangles: %u\n", stats.Triangles);
	printf("leaves: %u\n", stats.Leaves);
	printf("levels: %d\n", stats.Levels);
	printf("height: %.1f\n", stats.height());
	// Without bounds there is no extent to print, so the width line is left out. Width is X by Z,
	// the two horizontal axes.
	if (stats.HasBounds)
	{
		const core::vector3df extent = stats.Bounds.getExtent();
		printf("width: %.1f x %.1f\n", extent.X, extent.Z);
	}
}

//! Textures given on the command line, else the shipped ones of our designs.
STreeTextures chooseTextures(const SOptions& options, const std::string& media)
{
	// The shipped set is the starting point and each option replaces its own texture: with only
	// --bark given, leaf and far picture stay as shippedTextures() returned them.
	STreeTextures textures = shippedTextures(options.Design, media);
	if (!options.Bark.empty())
		textures.Bark = options.Bark;
	if (!options.Leaf.empty())
		textures.Leaf = options.Leaf;
	if (!options.Billboard.empty())
		textures.Billboard = options.Billboard;
	return textures;
}

//! Every file the run reads and writes: refused before anything is written
//! when an output would replace an input or another output.
bool checkFiles(const SOptions& options, const STreeTextures& textures, int& code)
{
	// A texture that is not set goes in with an empty path, so checkOutputs() has to accept empty
	// input paths.
	const std::vector<SNamedFile> inputs = {
		{"the design", options.Design},
		{"the bark texture", textures.Bark},
		{"the leaf texture", textures.Leaf},
		{"the far picture", textures.Billboard},
	};
	std::vector<SNamedFile> outputs;
	// This list must match what stageObj() stages. Both call textureCopies() with the same
	// arguments and skip the entries marked Kept; a file added there has to be added here, or it
	// escapes the check.
	if (options.HasObj)
	{
		outputs.push_back({"--obj", options.Obj});
		outputs.push_back({"the material file of --obj", mtlPathFor(options.Obj)});
		for (const STextureCopy& copy : textureCopies(options.Obj, {textures.Bark, textures.Leaf}))
			if (!copy.Kept)
				outputs.push_back({"the " + copy.Role + " texture copy of --obj", copy.Target});
	}
	if (options.HasGltf)
		outputs.push_back({"--gltf", options.Gltf});
	if (options.HasPng)
		outputs.push_back({"--png", options.Png});
	// An empty text means no problem. The exit code below is chosen by phrases in this text, so
	// rewording the messages of checkOutputs() can change the code the tool returns.
	const std::string problem = checkOutputs(inputs, outputs);
	if (problem.empty())
		return true;
	fprintf(stderr, "lunadel-tree: %s\n", problem.c_str());
	// Two names for one file is a wrong command line; a file that cannot be
	// written is a file problem.
	code = problem.find("refusing") != std::string::npos || problem.find("same file") != std::string::npos
			|| problem.find("needs a file name") != std::string::npos
		? EXIT_USAGE
		: EXIT_FAILED;
	return false;
}

// The part after the last slash: "out/tree.mtl" gives "tree.mtl". The OBJ names its material file
// this way, because the two lie in the same folder.
std::string nameOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

//! The OBJ, its material file and the copies of its textures.
bool stageObj(const SOptions& options, const STreeTextures& textures, const scene::STreeMesh* tree,
	const std::string& title, COutputTransaction& files, std::string& why)
{
	SExportTextures names;
	// The name goes into the material file for every entry, but bytes are read and staged just for
	// those not marked Kept. Any role other than "bark" is taken as the leaf.
	for (const STextureCopy& copy : textureCopies(options.Obj, {textures.Bark, textures.Leaf}))
	{
		(copy.Role == "bark" ? names.Bark : names.Leaf) = copy.Name;
		std::string bytes;
		if (!copy.Kept && (!readTextureBytes(copy.Source, bytes, why) || !files.stage(copy.Target, bytes, why)))
			return false;
	}
	const std::string mtl = mtlPathFor(options.Obj);
	const f32 scale = options.HasScale ? options.Scale : 1.0f;
	// The && stops at the first failure, so why describes that one. Nothing is committed here;
	// that is left to writeOutputs().
	return files.stage(mtl, mtlText(names), why) && files.stage(options.Obj, objText(tree, title, nameOf(mtl), scale), why);
}

// Builds each requested output in memory and stages it, then commits them together at the end.
// Every failure before that returns without reaching commit(), so a bad picture also holds back an
// OBJ that was already staged. The device, generator and tree stay owned by run().
int writeOutputs(IrrlichtDevice* device, const SOptions& options, const STreeTextures& textures,
	scene::CTreeGenerator* generator, const scene::STreeMesh* tree, const STreeStats& stats)
{
	const std::string title = "lunadel-tree " + options.Design + " seed " + std::to_string(options.Seed);
	COutputTransaction files;
	std::string why;

	if (options.HasObj && !stageObj(options, textures, tree, title, files, why))
	{
		fprintf(stderr, "lunadel-tree: %s\n", why.c_str());
		return EXIT_FAILED;
	}

	if (options.HasGltf)
	{
		// Grown from the same generator and seed as the full tree, so both scenes show the same
		// tree. This function owns the mesh.
		scene::STreeMesh* mid = scene::CTreeSceneNode::growMidLOD(generator, options.Seed);
		std::string bytes;
		const SExportTextures exportTextures = {textures.Bark, textures.Leaf};
		const f32 scale = options.HasScale ? options.Scale : GLTF_METRES_PER_UNIT;
		const bool made = gltfBytes(tree, mid, exportTextures, wantsBinaryGltf(options.Gltf), title, scale, bytes, why);
		// Dropped before the result is looked at, so the failure path below does not leak it.
		mid->drop();
		if (!made || !files.stage(options.Gltf, bytes, why))
		{
			// When gltfBytes() fails, the file name is put in front of its reason; a reason from
			// stage() is printed as it is. The temporary string lives until the call ends, so its
			// c_str() is valid here.
			fprintf(stderr, "lunadel-tree: %s%s\n", made ? "" : (options.Gltf + ": ").c_str(), why.c_str());
			return EXIT_FAILED;
		}
	}

	if (options.HasPng)
	{
		// Stays null when the design has no leaf texture, and renderPreview() then gets null. The
		// bark texture plays no part in the picture.
		video::ITexture* leafTexture = nullptr;
		if (!textures.Leaf.empty())
		{
			scene::setMediaGuardProgramName("lunadel-tree");
			leafTexture = scene::getGuardedTexture(device->getVideoDriver(), textures.Leaf.c_str());
			if (!leafTexture)
			{
				fprintf(stderr, "lunadel-tree: cannot load leaf texture %s\n", textures.Leaf.c_str());
				return EXIT_FAILED;
			}
		}
		std::string bytes;
		// The picture comes back as bytes instead of being written directly, so it can be staged
		// with the other files.
		if (!renderPreview(device, tree, stats, options.Png, leafTexture, bytes, why))
		{
			fprintf(stderr, "lunadel-tree: cannot write %s: %s\n", options.Png.c_str(), why.c_str());
			return EXIT_FAILED;
		}
		if (!files.stage(options.Png, bytes, why))
		{
			fprintf(stderr, "lunadel-tree: %s\n", why.c_str());
			return EXIT_FAILED;
		}
	}

	// The first point at which the staged files take their final names. With no output options
	// nothing was staged, and this commits an empty set.
	if (!files.commit(why))
	{
		fprintf(stderr, "lunadel-tree: %s\n", why.c_str());
		return EXIT_FAILED;
	}
	return EXIT_OK;
}

//! Textures named on the command line must be there, and be files: a
//! folder or a pipe handed to the engine's loaders would abort or block.
bool checkTextures(const SOptions& options)
{
	// Pointers to the option strings, paired with the words used in the message. Only the command
	// line's textures are listed; the shipped ones are chosen later in run().
	const std::pair<const char*, const std::string*> given[3] = {
		{"bark", &options.Bark}, {"leaf", &options.Leaf}, {"far picture", &options.Billboard}};
	for (const auto& g : given)
	{
		if (g.second->empty())
			continue;
		// The kind decides the reason: an unopenable file carries an errno value for strerror(), a
		// folder and other non-regular files get fixed words, and a regular file leaves why null
		// and passes.
		const scene::SFileCheck check = scene::inspectFile(g.second->c_str());
		const char* why = nullptr;
		if (check.Kind == scene::EFC_UNOPENABLE)
			why = strerror(check.Error);
		else if (check.Kind != scene::EFC_REGULAR)
			why = check.Kind == scene::EFC_FOLDER ? "it is a folder" : "not a regular file";
		if (why)
		{
			fprintf(stderr, "lunadel-tree: cannot load %s texture %s: %s\n", g.first, g.second->c_str(), why);
			return false;
		}
	}
	return true;
}

// Goes from the cheap checks to the costly work: design, textures and media folder first, then
// either the viewer or a device, the generator and the tree. Once the device is open, each return
// has to drop what was created so far.
int run(const SOptions& options, const char* argv0)
{
	// The window opens on any design that is there, so that a broken one
	// can be mended while it shows its message.
	const std::string designProblem = designFileProblem(options.Design);
	// rfind() with position 0 is a test for a prefix. With --view just a problem starting with
	// "cannot open" stops the run, so that wording in designFileProblem() matters here.
	if (!designProblem.empty() && (!options.View || designProblem.rfind("cannot open", 0) == 0))
	{
		fprintf(stderr, "lunadel-tree: %s\n", designProblem.c_str());
		return EXIT_FAILED;
	}
	if (!checkTextures(options))
		return EXIT_FAILED;

	const std::string media = findMediaFolder(argv0, options.Media);
	// Not finding a media folder is fatal if the user named one, or for --view below. Other runs
	// go on without it.
	if (!options.Media.empty() && media.empty())
	{
		fprintf(stderr, "lunadel-tree: --media %s holds no shaders/leaves.vert\n", options.Media.c_str());
		return EXIT_FAILED;
	}
	const STreeTextures textures = chooseTextures(options, media);

	if (options.View)
	{
		if (media.empty())
		{
			fprintf(stderr, "lunadel-tree: cannot find the media folder with the leaf shaders;"
					" name it with --media DIR\n");
			return EXIT_FAILED;
		}
		SViewOptions view;
		view.Design = absolutePath(options.Design);
		view.Seed = options.Seed;
		// An empty name is kept empty, because SViewOptions takes that as no texture; it must not
		// be turned into a path.
		view.Bark = textures.Bark.empty() ? "" : absolutePath(textures.Bark);
		view.Leaf = textures.Leaf.empty() ? "" : absolutePath(textures.Leaf);
		view.Billboard = textures.Billboard.empty() ? "" : absolutePath(textures.Billboard);
		view.Media = media;
		view.Width = options.Width;
		view.Height = options.Height;
		// Returns before checkFiles() and openDevice(): parseOptions() has already refused output
		// files together with --view.
		return runViewer(view);
	}

	int code = EXIT_OK;
	// Done before the device is opened and the tree grown, so a clash between files is reported
	// without that work.
	if (!checkFiles(options, textures, code))
		return code;

	// Only --png needs a real window. Counts, OBJ and glTF work on the null device and so without
	// a display.
	IrrlichtDevice* device = openDevice(options.HasPng);
	if (!device)
	{
		fprintf(stderr, "lunadel-tree: cannot open an OpenGL window for the preview"
				" (is there an X display? try xvfb-run)\n");
		return EXIT_FAILED;
	}

	std::string problem;
	io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(),
		options.Design.c_str(), &problem);
	if (!xml)
	{
		fprintf(stderr, "lunadel-tree: %s: %s\n", options.Design.c_str(), problem.c_str());
		device->drop();
		return EXIT_FAILED;
	}

	scene::CTreeGenerator* generator = new scene::CTreeGenerator(device->getSceneManager());
	generator->loadFromXML(xml);
	// The reader is needed just for loading; the generator grows both levels of detail later
	// without it.
	xml->drop();

	const std::vector<scene::CTreeGenerator::SDesignProblem>& problems = generator->getLoadProblems();
	// Printed with or without --strict; without it the tree is still grown from what was loaded.
	for (const scene::CTreeGenerator::SDesignProblem& p : problems)
		fprintf(stderr, "%s\n", scene::formatDesignProblem(options.Design, p).c_str());
	if (options.Strict && !problems.empty())
	{
		fprintf(stderr, "lunadel-tree: %s: %zu warning%s; --strict stops here\n", options.Design.c_str(),
			problems.size(), problems.size() == 1 ? "" : "s");
		// The drops come after the message, which still reads the problems obtained from the
		// generator.
		generator->drop();
		device->drop();
		return EXIT_FAILED;
	}

	scene::STreeMesh* tree = scene::CTreeSceneNode::growHighLOD(generator, options.Seed);
	const STreeStats stats = computeStats(tree, generator->getLevels());
	printStats(options, stats);

	int result = EXIT_OK;
	// An empty tree skips writeOutputs() altogether, so the requested files are not touched and
	// the exit code is 3.
	if (stats.empty())
	{
		fprintf(stderr, "lunadel-tree: %s yields an empty tree: no branch segment and no leaf."
				" Check that <root ref=...> names the id of a <branch> whose end tag is there,"
				" and that levels is 1 or more.\n",
			options.Design.c_str());
		result = EXIT_EMPTY_TREE;
	}
	else
		result = writeOutputs(device, options, textures, generator, tree, stats);

	// Reverse order of creation: the generator was made with the device's scene manager, so the
	// device goes last.
	tree->drop();
	generator->drop();
	device->drop();
	return result;
}

} // end anonymous namespace

int main(int argc, char** argv)
{
	// A file size limit makes a write fail with a reason instead of ending
	// the tool half way.
	signal(SIGXFSZ, SIG_IGN);
	// Looks for help before any parsing, so it is shown even when the rest of the command line is
	// wrong. The search does not know which words are values: "--bark -h" prints the help too.
	for (int i = 1; i < argc; ++i)
	{
		// Words after "--" are names, so a design called "--help" can still be opened.
		if (!strcmp(argv[i], "--"))
			break;
		if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
		{
			printUsage(stdout);
			return EXIT_OK;
		}
	}
	SOptions options;
	// parseOptions() has already said what is wrong; the usage follows on stderr, leaving stdout
	// empty for a caller that reads the counts.
	if (!parseOptions(argc, argv, options))
	{
		printUsage(stderr);
		return EXIT_USAGE;
	}
	return run(options, argv[0]);
}
