// lunadel-look-at OUT.png EYE_X EYE_Z TARGET_X TARGET_Y TARGET_Z [--put-back]
//
// Draws the walk-through's scene from any place (offsets from the terrain's
// centre, the eye on the ground at the walker's height, as the README's
// views are given) into a 640 x 480 PNG, with the scene clock stopped: to
// look at a spot of the scene without walking there. With --put-back the
// walker then leaves the walking area, is put back at the start, and the
// frame shows what the walker sees right after that. OpenGL: run it under a
// display (xvfb-run -a -s "-screen 0 1024x768x24").

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Application.h"
#include "Views.h"

using namespace irr;

namespace
{

int usage()
{
	std::fprintf(stderr,
		"usage: lunadel-look-at OUT.png EYE_X EYE_Z TARGET_X TARGET_Y TARGET_Z [--put-back]\n");
	return 2;
}

bool number(const char* text, f32& out)
{
	char* end = nullptr;
	out = std::strtof(text, &end);
	return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 7 && argc != 8)
		return usage();
	const bool putBack = argc == 8 && !std::strcmp(argv[7], "--put-back");
	if (argc == 8 && !putBack)
		return usage();
	f32 v[5];
	for (int i = 0; i < 5; ++i)
		if (!number(argv[2 + i], v[i]))
			return usage();
	const std::string out = argv[1];
	// The output path is taken before the scene's folder becomes the working one.
	char cwd[4096];
	const std::string path = out[0] == '/' || !getcwd(cwd, sizeof(cwd)) ? out : std::string(cwd) + "/" + out;
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::fprintf(stderr, "lunadel-look-at: no media in %s\n", LUNADEL_MEDIA_DIR);
		return 1;
	}

	Application app;
	if (!views::startScene(app, "lunadel-look-at"))
		return 1;
	views::ViewRenderer renderer(app);
	const views::View view = {"look", "a place of one's own", core::vector3df(v[0], 0, v[1]),
		core::vector3df(v[2], v[3], v[4])};
	views::Frame frame = renderer.show(view);
	if (putBack)
	{
		app.camera->setPosition(app.terrainCenter + core::vector3df(3200, 0, 1500));
		app.camera->updateAbsolutePosition();
		confineCamera(app);
		// Back at the start, some 700 ms later: the renderer lets the walker
		// land for 40 frames of 16 ms.
		frame = renderer.show({"start", "the start", core::vector3df(900, 0, 1800),
			core::vector3df(0, 100, 1500)});
	}
	const bool ok = views::writePng(app.driver, frame, path);
	shutDown(app);
	if (!ok)
	{
		std::fprintf(stderr, "lunadel-look-at: cannot write %s\n", path.c_str());
		return 1;
	}
	std::printf("lunadel-look-at: %s\n", path.c_str());
	return 0;
}
