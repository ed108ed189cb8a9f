/*
 * Finds the media folder and the textures that belong to a shipped design, and tests whether a
 * file can be a design at all. Each lookup checks that the files are really there and answers with
 * an empty string for what it cannot find. designFileProblem turns this round: its empty string
 * means that no problem was found.
 */
#include "TreeMedia.h"
#include "RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>


namespace lunadel
{
namespace tree
{

namespace
{

bool isFile(const std::string& path)
{
	return irr::scene::isPlainFile(path.c_str());
}

std::string lower(std::string s)
{
	for (char& c : s)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return s;
}

std::string nameOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

//! The shipped designs, whose textures are named after them.
const char* const SHIPPED_DESIGNS[] = {"Oak", "Aspen", "Pine", "Willow"};

std::string folderOfExecutable(const char* argv0)
{
	char buffer[4096];
	const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
	// readlink adds no terminating zero, so the string is built from the returned length. Where
	// the link cannot be read, argv0 stands in.
	std::string exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
	const size_t slash = exe.find_last_of('/');
	return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

} // end anonymous namespace

std::string absolutePath(const std::string& path)
{
	// An empty path stays empty, since callers take that to mean "not given".
	if (path.empty() || path[0] == '/')
		return path;
	char buffer[4096];
	if (!getcwd(buffer, sizeof(buffer)))
		return path;
	return std::string(buffer) + "/" + path;
}

std::string findMediaFolder(const char* argv0, const std::string& given)
{
	std::vector<std::string> candidates;
	// A given folder is the sole candidate: when it lacks the shaders the search fails instead of
	// quietly using another folder.
	if (!given.empty())
		candidates.push_back(absolutePath(given));
	else
	{
		const std::string bin = folderOfExecutable(argv0);
		candidates.push_back(bin + "/../share/lunadel/media");
		candidates.push_back(bin + "/../share/lunadel");
#ifdef LUNADEL_TREE_MEDIA_DIR
		candidates.push_back(LUNADEL_TREE_MEDIA_DIR);
#endif
	}
	for (const std::string& folder : candidates)
		if (isFile(folder + "/shaders/leaves.vert") && isFile(folder + "/shaders/leaves.frag"))
			return folder;
	return std::string();
}

STreeTextures shippedTextures(const std::string& designPath, const std::string& media)
{
	STreeTextures textures;
	if (media.empty())
		return textures;
	const std::string name = lower(nameOf(designPath));
	for (const char* design : SHIPPED_DESIGNS)
	{
		// The whole file name must match, in any case: OAK.XML is Oak, Oak2.xml is not. The paths
		// below use the spelling from the list, as file names may be case-sensitive.
		if (lower(design) + ".xml" != name)
			continue;
		const std::string files[3] = {std::string("textures/") + design + "Bark.png",
			std::string("textures/leaves/") + design + "Leaf.png", std::string("textures/") + design + "Billboard.png"};
		std::string* slots[3] = {&textures.Bark, &textures.Leaf, &textures.Billboard};
		for (int k = 0; k < 3; ++k)
		{
			const std::string path = media + "/" + files[k];
			// Slots are filled one by one, so a missing billboard does not cost the design its
			// bark and leaf.
			if (isFile(path))
				*slots[k] = path;
		}
	}
	return textures;
}

std::string designFileProblem(const std::string& path)
{
	// Inspected before fopen, which would block on a named pipe that nobody writes to.
	const irr::scene::SFileCheck check = irr::scene::inspectFile(path.c_str());
	if (check.Kind == irr::scene::EFC_UNOPENABLE)
		return "cannot open design " + path + ": " + std::strerror(check.Error);
	if (check.Kind == irr::scene::EFC_FOLDER)
		return "cannot open design " + path + ": it is a folder";
	if (check.Kind != irr::scene::EFC_REGULAR)
		return "cannot open design " + path + ": not a regular file";
	FILE* f = fopen(path.c_str(), "rb");
	if (!f)
		return "cannot open design " + path + ": " + std::strerror(errno);
	unsigned char head[4096];
	const size_t n = fread(head, 1, sizeof(head), f);
	fclose(f);

	// The first character that is not white space must open a tag, in any
	// of the encodings the reader takes (told by the byte order mark).
	size_t i = 0, step = 1, offset = 0;
	// `step` is the size of a character in bytes and `offset` the place of its low byte. The
	// four-byte marks must be tested before the two-byte ones, because ff fe 00 00 also begins
	// with ff fe.
	if (n >= 3 && head[0] == 0xef && head[1] == 0xbb && head[2] == 0xbf)
		i = 3;
	else if (n >= 4 && !std::memcmp(head, "\xff\xfe\0\0", 4))
		i = 4, step = 4, offset = 0;
	else if (n >= 4 && !std::memcmp(head, "\0\0\xfe\xff", 4))
		i = 4, step = 4, offset = 3;
	else if (n >= 2 && head[0] == 0xff && head[1] == 0xfe)
		i = 2, step = 2, offset = 0;
	else if (n >= 2 && head[0] == 0xfe && head[1] == 0xff)
		i = 2, step = 2, offset = 1;
	for (; i + step <= n; i += step)
	{
		bool zeros = true;
		// A wide character is plain ASCII when its other bytes are zero. In big-endian UTF-16 '<'
		// is 00 3c: offset 1 holds the character and byte 0 must be zero.
		for (size_t k = 0; k < step; ++k)
			if (k != offset && head[i + k] != 0)
				zeros = false;
		const unsigned char c = head[i + offset];
		if (zeros && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
			continue;
		if (zeros && c == '<')
			return std::string();
		// Leaves i + step within n, so the white-space case below cannot apply and the file is
		// refused.
		break;
	}
	// Only white space in the part read: let the reader see the rest.
	if (i + step > n && n == sizeof(head))
		return std::string();
	return "not a tree design: " + path + " (" + (n == 0 ? "the file is empty" : "it is not XML") + ")";
}

} // end namespace tree
} // end namespace lunadel
