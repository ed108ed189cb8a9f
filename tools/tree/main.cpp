// lunadel-tree: grows one tree from a design file and tells its designer
// what came out: counts, a Wavefront OBJ file and a side-view picture.

#include <irrlicht.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CTreeGenerator.h"
#include "MediaGuard.h"
#include "TreeDesignText.h"
#include "TreeExport.h"
#include "TreePreview.h"

using namespace irr;

namespace
{

const u32 PREVIEW_WIDTH = 480;
const u32 PREVIEW_HEIGHT = 600;

enum EExit
{
	EXIT_OK = 0,
	EXIT_FAILED = 1,
	EXIT_USAGE = 2,
	EXIT_EMPTY_TREE = 3
};

struct SOptions
{
	std::string Design;
	s32 Seed = 0;
	std::string Obj;
	std::string Png;
	std::string LeafTexture;
};

void printUsage(FILE* out)
{
	fprintf(out,
		"usage: lunadel-tree DESIGN.xml [--seed N] [--obj FILE] [--png FILE [--leaf IMAGE]]\n"
		"  Grows the tree of DESIGN.xml for seed N (default 0) as the walk-through\n"
		"  grows its nearest trees, and prints its counts.\n"
		"  --obj FILE  writes branches and leaf quads as Wavefront OBJ\n"
		"  --png FILE  draws a side view (needs an X display, e.g. under xvfb-run)\n"
		"  --leaf IMAGE  draws the leaves of the side view with this texture\n");
}

bool parseSeed(const char* text, s32& seed)
{
	errno = 0;
	char* end = 0;
	const long value = strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX)
		return false;
	seed = static_cast<s32>(value);
	return true;
}

// False on a malformed command line, after saying what is wrong.
bool parseOptions(int argc, char** argv, SOptions& options)
{
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		const bool hasValue = i + 1 < argc;
		if (arg == "--seed" || arg == "--obj" || arg == "--png" || arg == "--leaf")
		{
			if (!hasValue)
			{
				fprintf(stderr, "lunadel-tree: %s needs a value\n", arg.c_str());
				return false;
			}
			const char* value = argv[++i];
			if (arg == "--seed" && !parseSeed(value, options.Seed))
			{
				fprintf(stderr, "lunadel-tree: --seed wants a whole number, not '%s'\n", value);
				return false;
			}
			if (arg == "--obj")
				options.Obj = value;
			if (arg == "--png")
				options.Png = value;
			if (arg == "--leaf")
				options.LeafTexture = value;
		}
		else if (!arg.empty() && arg[0] == '-')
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
	if (options.Design.empty())
	{
		fprintf(stderr, "lunadel-tree: no design file given\n");
		return false;
	}
	if (!options.LeafTexture.empty() && options.Png.empty())
	{
		fprintf(stderr, "lunadel-tree: --leaf only colours the --png picture\n");
		return false;
	}
	return true;
}

IrrlichtDevice* openDevice(bool preview)
{
	SIrrlichtCreationParameters params;
	params.DriverType = preview ? video::EDT_OPENGL : video::EDT_NULL;
	params.WindowSize = core::dimension2d<u32>(PREVIEW_WIDTH, PREVIEW_HEIGHT);
	params.Bits = 24;
	params.ZBufferBits = 24;
	params.Doublebuffer = true;
	params.LoggingLevel = ELL_ERROR;
	return createDeviceEx(params);
}

void printStats(const SOptions& options, const lunadel::tree::STreeStats& stats)
{
	printf("design: %s\n", options.Design.c_str());
	printf("seed: %d\n", options.Seed);
	printf("vertices: %u\n", stats.Vertices);
	printf("triangles: %u\n", stats.Triangles);
	printf("leaves: %u\n", stats.Leaves);
	printf("levels: %d\n", stats.Levels);
	printf("height: %.1f\n", stats.height());
	if (stats.HasBounds)
	{
		const core::vector3df extent = stats.Bounds.getExtent();
		printf("width: %.1f x %.1f\n", extent.X, extent.Z);
	}
}

int run(const SOptions& options)
{
	IrrlichtDevice* device = openDevice(!options.Png.empty());
	if (!device)
	{
		fprintf(stderr, "lunadel-tree: cannot open an OpenGL window for the preview"
			" (is there an X display? try xvfb-run)\n");
		return EXIT_FAILED;
	}

	int result = EXIT_OK;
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
	xml->drop();

	// The nearest level of detail: every level, leaves on.
	scene::STreeMesh* tree = generator->generateTree(8, options.Seed, true, 0);
	const lunadel::tree::STreeStats stats = lunadel::tree::computeStats(tree, generator->getLevels());
	printStats(options, stats);

	if (stats.empty())
	{
		fprintf(stderr, "lunadel-tree: %s yields an empty tree: no branch segment and no leaf."
			" Check that <root ref=...> names the id of a <branch> whose end tag is there,"
			" and that levels is 1 or more.\n", options.Design.c_str());
		result = EXIT_EMPTY_TREE;
	}
	else
	{
		const std::string title = "lunadel-tree " + options.Design + " seed " + std::to_string(options.Seed);
		if (!options.Obj.empty() && !lunadel::tree::writeObj(options.Obj, tree, title))
		{
			fprintf(stderr, "lunadel-tree: cannot write %s\n", options.Obj.c_str());
			result = EXIT_FAILED;
		}
		video::ITexture* leafTexture = 0;
		if (!options.LeafTexture.empty())
		{
			scene::setMediaGuardProgramName("lunadel-tree");
			leafTexture = scene::getGuardedTexture(device->getVideoDriver(), options.LeafTexture.c_str());
			if (!leafTexture)
			{
				fprintf(stderr, "lunadel-tree: cannot load leaf texture %s\n", options.LeafTexture.c_str());
				result = EXIT_FAILED;
			}
		}
		if (result == EXIT_OK && !options.Png.empty()
			&& !lunadel::tree::renderPreview(device, tree, stats, options.Png, leafTexture))
		{
			fprintf(stderr, "lunadel-tree: cannot write %s\n", options.Png.c_str());
			result = EXIT_FAILED;
		}
	}

	tree->drop();
	generator->drop();
	device->drop();
	return result;
}

} // end anonymous namespace

int main(int argc, char** argv)
{
	for (int i = 1; i < argc; ++i)
	{
		if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
		{
			printUsage(stdout);
			return EXIT_OK;
		}
	}
	SOptions options;
	if (!parseOptions(argc, argv, options))
	{
		printUsage(stderr);
		return EXIT_USAGE;
	}
	return run(options);
}
