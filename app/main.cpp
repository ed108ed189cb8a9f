// Lunadel: a walk through one outdoor scene, a building among wind-blown grass
// and a small procedural forest.

#include <cstdio>

#include "Application.h"

int main()
{
	Application app;
	if (!startUp(app))
	{
		std::fprintf(stderr, "lunadel: cannot open a 640x480 OpenGL window "
			"(is a display with OpenGL available?)\n");
		return 1;
	}

	while (app.device->run())
		runFrame(app);

	shutDown(app);
	return 0;
}
