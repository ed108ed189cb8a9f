// lunadel-impostors: the far pictures of tree designs, taken with the
// library's own picture call (see TreePicture.h for how it frames a tree).
//
//   lunadel-impostors [--scale N] [--supersample N] [MEDIA_DIR]
//     renders each shipped design as the walk-through plants it (seed 0,
//     the same bark, leaves, shading, leaf shader and lights) into
//     MEDIA_DIR/textures/<Design>Billboard.png, and the pictures of each
//     from eight directions round it, side by side, into
//     MEDIA_DIR/textures/<Design>Billboards8.png (for smooth switches), a
//     row of them for each of thirteen eye heights.
//   lunadel-impostors DESIGN.xml [--seed N] [--light ...] [--ambient ...] -o PICTURE.png
//     renders one design of any name, under the walk-through's night or a
//     sun of the caller's.
//
// A picture has N texels (default 1) per pixel of the walk-through's window
// where it takes over, so that it shows the tree as sharp, and as thin in its
// fine leaves and twigs, as the window showed the tree itself.
//
// Needs an OpenGL display (under Xvfb: xvfb-run -a lunadel-impostors media).

#include <irrlicht.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "MediaGuard.h"
#include "TreeDesignText.h"
#include "TreeDressing.h"
#include "SafeOutput.h"
#include "TreePicture.h"

using namespace irr;

namespace
{

const int NUM_DESIGNS = 4;
//! Designs live in trees/<Name>.xml, their textures in textures/.
const char* const DESIGN_NAMES[NUM_DESIGNS] = {"Oak", "Aspen", "Pine", "Willow"};

struct SOptions
{
	scene::STreePictureView view;
	scene::STreePictureLight light;
	s32 seed = 0;
	//! The folder of the shipped media, or the design to render.
	std::string input;
	std::string output;
	std::string media;
	std::string bark;
	std::string leaf;
	bool lightGiven = false;
	bool ambientGiven = false;
};

bool isRegular(const std::string& path)
{
	struct stat st;
	return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool parseInt(const char* text, long low, long high, long& value)
{
	char* end = nullptr;
	errno = 0;
	value = std::strtol(text, &end, 10);
	return *text && !*end && errno == 0 && value >= low && value <= high;
}

//! Up to `most` numbers separated by commas, at least `least` of them.
bool parseFloats(const char* text, int least, int most, std::vector<f32>& values)
{
	values.clear();
	std::string s = text;
	size_t start = 0;
	while (start <= s.size())
	{
		const size_t comma = s.find(',', start);
		const std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
		char* end = nullptr;
		const f32 v = std::strtof(part.c_str(), &end);
		if (part.empty() || *end || !(v >= -1e6f && v <= 1e6f))
			return false;
		values.push_back(v);
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return (int)values.size() >= least && (int)values.size() <= most;
}

bool unitColour(const std::vector<f32>& v, size_t from)
{
	for (size_t i = from; i < v.size(); ++i)
		if (v[i] < 0 || v[i] > 4)
			return false;
	return true;
}

bool parseLight(const char* text, SOptions& options)
{
	options.lightGiven = true;
	if (!std::strcmp(text, "night"))
		return true;
	if (!std::strcmp(text, "none"))
	{
		options.light.Enabled = false;
		return true;
	}
	std::vector<f32> v;
	if (!parseFloats(text, 3, 6, v) || v.size() == 4 || v.size() == 5 || !unitColour(v, 3))
		return false;
	const core::vector3df direction(v[0], v[1], v[2]);
	if (direction.getLengthSQ() == 0)
		return false;
	options.light.Type = video::ELT_DIRECTIONAL;
	options.light.Direction = direction;
	if (v.size() == 6)
		options.light.Diffuse = video::SColorf(v[3], v[4], v[5], 1.0f);
	return true;
}

//! False with the reason on stderr when an argument is wrong.
bool parseOptions(int argc, char** argv, SOptions& options)
{
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		const bool hasValue = i + 1 < argc;
		long n = 0;
		std::vector<f32> v;
		bool ok = true;
		if (arg == "--scale" && hasValue)
		{
			char* end = nullptr;
			options.view.Scale = std::strtof(argv[++i], &end);
			ok = !*end && options.view.Scale >= 0.25f && options.view.Scale <= 8.0f;
		}
		else if (arg == "--supersample" && hasValue)
		{
			ok = parseInt(argv[++i], 1, 8, n);
			options.view.Supersample = (u32)n;
		}
		else if (arg == "--seed" && hasValue)
		{
			ok = parseInt(argv[++i], -2147483647L - 1, 2147483647L, n);
			options.seed = (s32)n;
		}
		else if (arg == "--light" && hasValue)
			ok = parseLight(argv[++i], options);
		else if (arg == "--ambient" && hasValue)
		{
			ok = parseFloats(argv[++i], 3, 3, v) && unitColour(v, 0);
			if (ok)
				options.light.Ambient = video::SColorf(v[0], v[1], v[2], 1.0f);
			options.ambientGiven = true;
		}
		else if ((arg == "-o" || arg == "--output") && hasValue)
			options.output = argv[++i];
		else if (arg == "--media" && hasValue)
			options.media = argv[++i];
		else if (arg == "--bark" && hasValue)
			options.bark = argv[++i];
		else if (arg == "--leaf" && hasValue)
			options.leaf = argv[++i];
		else if (arg.empty() || arg[0] == '-')
		{
			std::fprintf(stderr, "lunadel-impostors: unknown option %s\n", arg.c_str());
			return false;
		}
		else if (!options.input.empty())
		{
			std::fprintf(stderr, "lunadel-impostors: one design or media folder at a time (%s and %s)\n",
				options.input.c_str(), arg.c_str());
			return false;
		}
		else
			options.input = arg;
		if (!ok)
		{
			std::fprintf(stderr, "lunadel-impostors: bad value for %s: %s\n", arg.c_str(), argv[i]);
			return false;
		}
	}
	return true;
}

//! Writes the picture whole or not at all: encoded in memory, then staged
//! beside `path` and put in place only when every byte is on disk, so that
//! a full disk or a size limit leaves the old picture as it was.
bool writePNG(video::IVideoDriver* driver, video::IImage* image, const std::string& path)
{
	std::string bytes, why;
	if (lunadel::output::encodeImage(driver, image, path, bytes, why) && lunadel::output::writeFileWhole(path, bytes, why))
		return true;
	std::fprintf(stderr, "lunadel-impostors: %s\n", why.c_str());
	return false;
}

double coverage(video::IImage* image)
{
	const core::dimension2du size = image->getDimension();
	double sum = 0;
	for (u32 y = 0; y < size.Height; ++y)
		for (u32 x = 0; x < size.Width; ++x)
			sum += image->getPixel(x, y).getAlpha();
	return sum / (255.0 * size.Width * size.Height);
}

//! Takes the picture of one design and writes it to `path`.
bool renderDesign(IrrlichtDevice* device, const char* name, scene::CTreeGenerator* generator,
	const scene::STreeDressing& dressing, const SOptions& options, const std::string& path)
{
	scene::ISceneManager* smgr = device->getSceneManager();
	video::IVideoDriver* driver = device->getVideoDriver();
	std::string problem;
	video::IImage* image = scene::createTreePicture(smgr, generator, options.seed, dressing, options.light, options.view, &problem);
	if (!image)
	{
		std::fprintf(stderr, "lunadel-impostors: %s: %s\n", name, problem.c_str());
		return false;
	}
	const bool written = writePNG(driver, image, path);

	// What the picture stands for, told as the tree node frames it.
	scene::CTreeSceneNode* tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
	tree->drop();
	tree->setup(generator, options.seed, nullptr);
	scene::STreePictureView view = options.view;
	const scene::STreePictureFrame frame = scene::getTreePictureFrame(tree, view);
	std::printf("%s: %ux%u, quad %.0f x %.0f units, seen from %.0f units, %d leaves, coverage %.0f%%%s\n",
		path.c_str(), image->getDimension().Width, image->getDimension().Height, frame.QuadWidth,
		frame.QuadHeight, frame.SwitchDistance, tree->getLeafNode() ? tree->getLeafNode()->getBillboardCount() : 0,
		100.0 * coverage(image), written ? "" : " (NOT WRITTEN)");
	tree->remove();
	image->drop();
	return written;
}

//! The pictures of one design from DIRECTIONS sides, side by side, in a
//! row for each of the walk-through's EYE_HEIGHTS above the tree's foot, to
//! `path`. The heights span the walker's eye where a tree switches, 46.25
//! units apart: seen from a height up to 35 units off, as with ten rows,
//! the pine's crown, far in front of and behind its quad, stood a pixel or
//! two off its picture.
const u32 DIRECTIONS = 8;
const u32 ROWS = 13;
const f32 EYE_HEIGHTS[ROWS] = {-175.00f, -128.75f, -82.50f, -36.25f, 10.00f, 56.25f, 102.50f, 148.75f, 195.00f, 241.25f, 287.50f, 333.75f, 380.00f};

bool renderDirections(IrrlichtDevice* device, const char* name, scene::CTreeGenerator* generator,
	const scene::STreeDressing& dressing, const SOptions& options, const std::string& path)
{
	std::string problem;
	video::IImage* image = scene::createTreePictures(device->getSceneManager(), generator, options.seed,
		DIRECTIONS, EYE_HEIGHTS, ROWS, dressing, options.light, options.view, &problem);
	if (!image)
	{
		std::fprintf(stderr, "lunadel-impostors: %s from %u directions: %s\n", name, DIRECTIONS, problem.c_str());
		return false;
	}
	const bool written = writePNG(device->getVideoDriver(), image, path);

	// The quad they are framed to, which holds the tree seen from each height.
	scene::ISceneManager* smgr = device->getSceneManager();
	scene::CTreeSceneNode* tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
	tree->drop();
	tree->setup(generator, options.seed, nullptr);
	const scene::STreePictureFrame frame = scene::getTreePicturesFrame(tree, EYE_HEIGHTS, ROWS, options.view);
	tree->remove();
	std::printf("%s: %ux%u, %u directions from %u heights, quad %.0f x %.0f units from %.0f, coverage %.0f%%%s\n",
		path.c_str(), image->getDimension().Width, image->getDimension().Height, DIRECTIONS, ROWS, frame.QuadWidth,
		frame.QuadHeight, frame.QuadBottom, 100.0 * coverage(image), written ? "" : " (NOT WRITTEN)");
	image->drop();
	return written;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-impostors [--scale N] [--supersample N] [MEDIA_DIR]\n"
		"       lunadel-impostors DESIGN.xml [--seed N] [--light L] [--ambient R,G,B]\n"
		"                         [--bark PNG] [--leaf PNG] [--media DIR] -o PICTURE.png\n"
		"  The first form renders the far-distance pictures of the four shipped\n"
		"  designs into MEDIA_DIR/textures/<Design>Billboard.png, and from eight\n"
		"  directions round each, from thirteen heights, into <Design>Billboards8.png (MEDIA_DIR\n"
		"  defaults to the working directory). The second renders one design of\n"
		"  any name into PICTURE.png, dressed with the shipped oak's bark and\n"
		"  leaves unless --bark and --leaf name others. Needs an OpenGL display\n"
		"  (e.g. under xvfb-run).\n"
		"  --scale N        texels per window pixel where the picture takes over,\n"
		"                   0.25 to 8 (default 1)\n"
		"  --supersample N  rendered at N times the size, then scaled down, 1 to 8\n"
		"                   (default 4)\n"
		"  --seed N         the tree of the design grown from seed N (default 0)\n"
		"  --light L        night: the walk-through's lamp (default); none: ambient\n"
		"                   only; X,Y,Z[,R,G,B]: a sun shining along X,Y,Z in the\n"
		"                   colour R,G,B (0 to 4, default 1,1,1), which shades the\n"
		"                   leaves too\n"
		"  --ambient R,G,B  the ambient light, 0 to 4 (default 0.1,0.1,0.4)\n"
		"  --media DIR      where shaders/ and the oak's textures are (default:\n"
		"                   the installed media; in a build tree the source\n"
		"                   tree's; else the working directory)\n"
		"  -o, --output F   the picture to write (a .png)\n"
		"  --help           shows this text\n");
}

//! The leaf shader as the walk-through makes it, from `media`; -1 when it
//! cannot be read or does not compile.
s32 makeLeafMaterial(video::IVideoDriver* driver, const std::string& media)
{
	// The leaf programs are read behind the media guard.
	std::string vertexProgram, pixelProgram;
	const bool programs = scene::readGuardedText((media + "shaders/leaves.vert").c_str(), vertexProgram)
		&& scene::readGuardedText((media + "shaders/leaves.frag").c_str(), pixelProgram);
	const s32 material = programs
		? scene::addLeafShaderMaterialFromText(driver, vertexProgram.c_str(), pixelProgram.c_str())
		: (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	if (material != video::EMT_TRANSPARENT_ALPHA_CHANNEL)
		return material;
	// The walk-through would fall back to unshaded leaves; pictures of
	// those would not match its trees once the shader is mended.
	std::fprintf(stderr, "lunadel-impostors: the leaf shader (%sshaders/leaves.vert, %sshaders/leaves.frag) "
			     "cannot be read or did not compile; no picture written\n",
		media.c_str(), media.c_str());
	return -1;
}

//! Loads a design through the safe reader; false with the reason on stderr.
bool loadDesign(IrrlichtDevice* device, scene::CTreeGenerator* generator, const std::string& path)
{
	std::string problem;
	io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(), path.c_str(), &problem);
	if (!xml)
	{
		std::fprintf(stderr, "lunadel-impostors: %s: %s\n", path.c_str(), problem.c_str());
		return false;
	}
	generator->loadFromXML(xml);
	xml->drop();
	return true;
}

video::ITexture* loadTexture(video::IVideoDriver* driver, const std::string& path)
{
	video::ITexture* texture = scene::getGuardedTexture(driver, path.c_str());
	if (!texture)
		std::fprintf(stderr, "lunadel-impostors: cannot load %s\n", path.c_str());
	return texture;
}

//! The four shipped designs, from the working directory.
int renderShipped(IrrlichtDevice* device, const SOptions& options)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	const s32 leafMaterial = makeLeafMaterial(driver, "");
	if (leafMaterial < 0)
		return 1;

	bool ok = true;
	scene::CTreeGenerator* generators[NUM_DESIGNS];
	scene::STreeDressing dressings[NUM_DESIGNS];
	for (s32 d = 0; d < NUM_DESIGNS; ++d)
	{
		const std::string name = DESIGN_NAMES[d];
		generators[d] = new scene::CTreeGenerator(device->getSceneManager());
		ok = loadDesign(device, generators[d], "trees/" + name + ".xml") && ok;
		video::ITexture* bark = loadTexture(driver, "textures/" + name + "Bark.png");
		video::ITexture* leaf = loadTexture(driver, "textures/leaves/" + name + "Leaf.png");
		ok = bark && leaf && ok;
		dressings[d] = scene::getTreeDressing(bark, leaf, leafMaterial);
	}

	if (!ok)
		std::fprintf(stderr, "lunadel-impostors: no picture written\n");
	for (s32 d = 0; d < NUM_DESIGNS && ok; ++d)
		ok = renderDesign(device, DESIGN_NAMES[d], generators[d], dressings[d], options,
			     std::string("textures/") + DESIGN_NAMES[d] + "Billboard.png")
			&& renderDirections(device, DESIGN_NAMES[d], generators[d], dressings[d], options,
				std::string("textures/") + DESIGN_NAMES[d] + "Billboards8.png")
			&& ok;

	for (scene::CTreeGenerator* generator : generators)
		generator->drop();
	return ok ? 0 : 1;
}

//! The installed media beside the tool, else the source tree's (in a build
//! tree), else the working directory.
std::string defaultMedia()
{
	std::vector<std::string> candidates;
	char buffer[4096];
	const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
	if (n > 0)
	{
		const std::string exe(buffer, (size_t)n);
		candidates.push_back(exe.substr(0, exe.find_last_of('/')) + "/../share/lunadel/media/");
	}
#ifdef LUNADEL_IMPOSTORS_MEDIA_DIR
	candidates.push_back(LUNADEL_IMPOSTORS_MEDIA_DIR "/");
#endif
	for (const std::string& media : candidates)
		if (isRegular(media + "shaders/leaves.vert"))
			return media;
	return "";
}

//! One design of the caller's into options.output.
int renderOne(IrrlichtDevice* device, SOptions options)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	std::string media = options.media.empty() ? defaultMedia() : options.media;
	if (!media.empty() && media.back() != '/')
		media += '/';
	const s32 leafMaterial = makeLeafMaterial(driver, media);
	if (leafMaterial < 0)
		return 1;

	scene::CTreeGenerator* generator = new scene::CTreeGenerator(device->getSceneManager());
	bool ok = loadDesign(device, generator, options.input);
	video::ITexture* bark = loadTexture(driver, options.bark.empty() ? media + "textures/OakBark.png" : options.bark);
	video::ITexture* leaf = loadTexture(driver, options.leaf.empty() ? media + "textures/leaves/OakLeaf.png" : options.leaf);
	ok = ok && bark && leaf;
	scene::STreeDressing dressing = scene::getTreeDressing(bark, leaf, leafMaterial);
	// A sun shades the leaves from where it shines, as a program lit by it
	// would dress its trees.
	if (options.light.Enabled && options.light.Type == video::ELT_DIRECTIONAL)
		dressing.LightDir = options.light.Direction.normalize();

	if (ok)
		ok = renderDesign(device, options.input.c_str(), generator, dressing, options, options.output);
	else
		std::fprintf(stderr, "lunadel-impostors: no picture written\n");
	generator->drop();
	return ok ? 0 : 1;
}

bool endsWith(const std::string& s, const char* tail)
{
	const size_t n = std::strlen(tail);
	return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

int main(int argc, char** argv)
{
	for (int i = 1; i < argc; ++i)
		if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
		{
			printUsage(stdout);
			return 0;
		}
	SOptions options;
	if (!parseOptions(argc, argv, options))
	{
		printUsage(stderr);
		return 2;
	}
	// A file names a design; anything else is the media folder.
	const bool oneDesign = !options.input.empty() && isRegular(options.input);
	const bool designOptions = !options.output.empty() || options.lightGiven || options.ambientGiven
		|| !options.bark.empty() || !options.leaf.empty() || !options.media.empty() || options.seed != 0;
	if (!oneDesign && designOptions)
	{
		std::fprintf(stderr, "lunadel-impostors: %s is no design file: -o, --seed, --light, --ambient, "
				     "--bark, --leaf and --media go with one\n",
			options.input.empty() ? "(none given)" : options.input.c_str());
		printUsage(stderr);
		return 2;
	}
	if (oneDesign && (options.output.empty() || !endsWith(options.output, ".png")))
	{
		std::fprintf(stderr, "lunadel-impostors: a design needs -o PICTURE.png\n");
		printUsage(stderr);
		return 2;
	}
	if (!oneDesign && !options.input.empty() && chdir(options.input.c_str()) != 0)
	{
		std::fprintf(stderr, "lunadel-impostors: cannot enter %s\n", options.input.c_str());
		return 1;
	}

	scene::setMediaGuardProgramName("lunadel-impostors");
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_OPENGL;
	params.WindowSize = core::dimension2du(64, 64);
	params.LoggingLevel = ELL_WARNING;
	IrrlichtDevice* device = createDeviceEx(params);
	if (!device)
	{
		std::fprintf(stderr, "lunadel-impostors: no OpenGL window (is DISPLAY set?)\n");
		return 1;
	}
	if (!device->getVideoDriver()->queryFeature(video::EVDF_RENDER_TO_TARGET))
	{
		std::fprintf(stderr, "lunadel-impostors: the driver cannot render to a texture\n");
		device->drop();
		return 1;
	}

	const int code = oneDesign ? renderOne(device, options) : renderShipped(device, options);
	device->drop();
	return code;
}
