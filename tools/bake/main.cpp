// lunadel-bake OUTDIR: makes every data file of the walk-through's scene.

#include <cstdio>
#include <cstring>

#include "Bake.h"

namespace
{

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-bake OUTDIR\n"
		"  Makes every data file of the Lunadel scene (heightmap, textures, sky box,\n"
		"  the temple model, grass maps, music) in OUTDIR, the same bytes every time.\n"
		"  --help  shows this text\n");
}

} // namespace

int main(int argc, char** argv)
{
	if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
	{
		printUsage(stdout);
		return 0;
	}
	// A folder whose name starts with '-' is given as ./-name.
	for (int i = 1; i < argc; ++i)
		if (argv[i][0] == '-')
		{
			std::fprintf(stderr, "lunadel-bake: unknown option %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
	if (argc != 2 || argv[1][0] == '\0')
	{
		std::fprintf(stderr, "lunadel-bake: give one output folder\n");
		printUsage(stderr);
		return 2;
	}
	std::vector<std::string> written;
	const bool ok = bake::bakeAll(argv[1], &written);
	std::printf("lunadel-bake: %zu files written to %s\n", written.size(), argv[1]);
	return ok ? 0 : 1;
}
