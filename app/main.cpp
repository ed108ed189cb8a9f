// Lunadel: a walk through one outdoor scene, a building among wind-blown grass
// and a small procedural forest.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "Application.h"
#include "MediaFolder.h"

namespace
{

// Runs the walk-through as a program: it checks the command line, enters the media folder, starts
// the application and draws frames until the device stops. The arguments are read twice, first for
// help and unknown options, then for the folder and stray words. A bad command line ends the run
// with 2, a failed start with 1.
enum EExit
{
	EXIT_OK = 0,
	EXIT_FAILED = 1,
	EXIT_USAGE = 2
};

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel [--media DIR]\n"
		"  Walks through the Lunadel scene in a 640x480 OpenGL window: the mouse\n"
		"  looks around, the arrow keys or W, A, S, D walk; close the window to quit.\n"
		"  --media DIR  reads the scene's data files from DIR (default: the working\n"
		"               directory when it holds them, else %s)\n"
		"  --help       shows this text\n",
		defaultMediaFolder().c_str());
}

} // namespace

int main(int argc, char** argv)
{
	// Options first, so that a mistyped one is named even when another
	// mistake comes before it.
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"))
		{
			printUsage(stdout);
			return EXIT_OK;
		}
		// In `--media --help` the second word is skipped here, so it becomes the folder's name and
		// shows no help.
		if (!std::strcmp(arg, "--media"))
			++i; // its value may start with '-'
		else if (arg[0] == '-')
		{
			std::fprintf(stderr, "lunadel: unknown option %s\n", arg);
			printUsage(stderr);
			return EXIT_USAGE;
		}
	}
	std::string mediaOption;
	bool haveMediaOption = false;
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--media") && i + 1 < argc && !haveMediaOption)
		{
			mediaOption = argv[++i];
			haveMediaOption = true;
			continue;
		}
		// A repeat is tested before a missing folder, so `--media a --media` is reported as given
		// more than once.
		if (!std::strcmp(arg, "--media") && haveMediaOption)
			std::fprintf(stderr, "lunadel: --media given more than once\n");
		else if (!std::strcmp(arg, "--media"))
			std::fprintf(stderr, "lunadel: --media needs one folder\n");
		else
			std::fprintf(stderr, "lunadel: unexpected argument %s\n", arg);
		printUsage(stderr);
		return EXIT_USAGE;
	}

	if (!enterMediaFolder("lunadel", haveMediaOption, mediaOption))
		return EXIT_FAILED;

	Application app;
	if (!startUp(app))
	{
		std::fprintf(stderr, "lunadel: cannot open a 640x480 OpenGL window "
				     "(is a display with OpenGL available?)\n");
		return EXIT_FAILED;
	}

	// run() handles the window's events and returns false once the window is closed, which ends
	// the loop.
	while (app.device->run())
		runFrame(app);

	shutDown(app);
	return EXIT_OK;
}
