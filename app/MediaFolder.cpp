/*
 * Builds a list of candidate folders, takes the first that holds a marker file and makes it the
 * working directory, so that relative data paths resolve from there. A folder given by the user is
 * the sole candidate; otherwise the current folder comes before the default, which is worked out
 * from the running binary's own path. On failure the candidates tried are reported on stderr.
 */
#include "MediaFolder.h"
#include "RegularFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The data files the scene opens first; any one of them marks a media folder.
const char* const MARKERS[] = {
	"textures/03heightmap3.bmp",
	"models/luna-delFixed.obj",
	"skybox/topsa2.jpg",
	"trees/Oak.xml",
	"deltaring.mp3",
};

bool isFile(const std::string& path)
{
	return irr::scene::isPlainFile(path.c_str());
}

// A path that cannot be resolved, such as one that does not exist, comes back unchanged, so
// callers still have a name to compare or report.
std::string realPath(const std::string& path)
{
	char resolved[PATH_MAX];
	if (!realpath(path.c_str(), resolved))
		return path;
	return resolved;
}

// "/opt/bin/app" gives "/opt/bin", a bare "app" gives ".", and "/app" gives an empty text, which
// still works once "/" is appended.
std::string folderOf(const std::string& path)
{
	const std::string::size_type slash = path.rfind('/');
	return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

bool holdsMedia(const std::string& dir)
{
	for (const char* marker : MARKERS)
		if (isFile(dir + "/" + marker))
			return true;
	return false;
}

std::string defaultMediaFolder()
{
	const std::string binary = realPath("/proc/self/exe");
	const std::string folder = folderOf(binary);
	// Both sides are resolved first, so a build folder reached through a symbolic link still
	// matches.
	if (folder == realPath(LUNADEL_BUILD_BINARY_DIR))
		return LUNADEL_SOURCE_MEDIA_DIR;
	return realPath(folder + "/" + LUNADEL_INSTALLED_MEDIA_FROM_BINARY);
}

std::string findMedia(const std::vector<std::string>& candidates)
{
	for (const std::string& dir : candidates)
		if (holdsMedia(dir))
			return dir;
	return std::string();
}

namespace
{

std::string currentFolder()
{
	std::vector<char> buffer(4096);
	if (!getcwd(buffer.data(), buffer.size()))
		return ".";
	return buffer.data();
}

} // namespace

bool enterMediaFolder(const char* program, bool haveGiven, const std::string& given)
{
	// Started inside a media folder it uses that one, as it always did;
	// otherwise the one it was installed with.
	std::vector<std::string> candidates;
	if (haveGiven)
		candidates.push_back(given);
	else
		candidates = {currentFolder(), defaultMediaFolder()};
	const std::string media = findMedia(candidates);
	if (!media.empty() && chdir(media.c_str()) == 0)
		return true;
	// Both branches above add at least one candidate, so the first element exists.
	std::string looked = candidates[0];
	for (size_t i = 1; i < candidates.size(); ++i)
		looked += " and " + candidates[i];
	std::fprintf(stderr, "%s: media not found in %s (give the folder with --media DIR)\n", program, looked.c_str());
	return false;
}
