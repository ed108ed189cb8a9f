/* Preloaded into sanitizer and valgrind runs of the program: keeps every shared
 * library loaded until the process ends, so that leak reports from inside
 * OpenGL and X11 libraries that the program unloads at exit still name their
 * library and can be told apart from leaks in our own code. */

int dlclose(void* handle)
{
	(void)handle;
	return 0;
}
