// lunadel-bake OUTDIR: makes every data file of the walk-through's scene.

#include <cstdio>

#include "Bake.h"

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: lunadel-bake OUTDIR\n");
		return 2;
	}
	std::vector<std::string> written;
	const bool ok = bake::bakeAll(argv[1], &written);
	std::printf("lunadel-bake: %zu files written to %s\n", written.size(), argv[1]);
	return ok ? 0 : 1;
}
