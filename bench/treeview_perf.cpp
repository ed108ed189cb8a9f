// Not a Google Benchmark: the design workbench (lunadel-tree --view) timed as
// a designer feels it, on a private X display. Prints, for each shipped
// design, the time from saving a changed design to the changed tree on
// screen (median and range of ten saves), and the frame rate of the window
// at 640 x 480 with the full tree.
//
//   lunadel-treeview-perf [SAVES]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "VirtualDisplay.h"

using namespace testsupport;

namespace
{

const std::string TOOL = LUNADEL_BINARY_DIR "/tools/tree/lunadel-tree";
const std::string MEDIA = LUNADEL_MEDIA_DIR;

std::string slurp(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Writes beside the target and renames over it, which replaces the file in one step, so a program
// watching the path meets the old design or the new one whole, not half of one. The unnamed stream
// is destroyed at the end of its statement, which flushes and closes the file before the rename.
void save(const std::string& path, const std::string& text)
{
	const std::string temp = path + ".saving";
	std::ofstream(temp, std::ios::binary) << text;
	std::rename(temp.c_str(), path.c_str());
}

//! The design with its first <length> (the trunk's) twice as long.
std::string longerTrunk(const std::string& design)
{
	std::string out = design;
	const size_t at = out.find("<length");
	// If no tag was found, this search starts at npos and gives npos too, so the one check below
	// covers both.
	const size_t end = out.find("/>", at);
	if (at == std::string::npos || end == std::string::npos)
		return out;
	std::string tag = out.substr(at, end - at);
	std::string doubled;
	for (size_t i = 0; i < tag.size();)
	{
		// A quote followed by a digit or a point opens a number: value="50" becomes value="100".
		// Other text, including single-quoted or negative values, is copied as it stands.
		if (tag[i] == '"' && i + 1 < tag.size() && (isdigit((unsigned char)tag[i + 1]) || tag[i + 1] == '.'))
		{
			const size_t close = tag.find('"', i + 1);
			const double value = std::atof(tag.substr(i + 1, close - i - 1).c_str());
			char number[32];
			std::snprintf(number, sizeof(number), "\"%g\"", value * 2);
			doubled += number;
			i = close + 1;
		}
		else
			doubled += tag[i++];
	}
	return out.replace(at, end - at, doubled);
}

// Gives the share of pixels where some colour channel differs by more than 24 of 255. The loop
// takes its bounds from the first image, so the second must be at least as large.
double changed(const Image& a, const Image& b)
{
	// Only below the text boxes: the counts change with every tree.
	long differ = 0, all = 0;
	for (int y = 180; y < a.height; ++y)
		for (int x = 0; x < a.width; ++x, ++all)
		{
			const unsigned char* p = a.pixel(x, y);
			const unsigned char* q = b.pixel(x, y);
			differ += std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24;
		}
	return double(differ) / double(all);
}

} // namespace

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-treeview-perf [SAVES]\n"
		"  Times the design workbench (lunadel-tree --view) on a private X display:\n"
		"  for each shipped design the time from saving a changed design to the\n"
		"  changed tree on screen over SAVES saves (default 10, 1 to 1000), and the\n"
		"  window's frame rate at 640 x 480 with the full tree.\n"
		"  --help  shows this text\n");
}

int main(int argc, char** argv)
{
	int saves = 10;
	// Help is looked for in a pass of its own, so it wins even beside a wrong option or count.
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		if (arg == "--help" || arg == "-h")
		{
			printUsage(stdout);
			return 0;
		}
	}
	// A negative count such as -5 is refused here as an unknown option, while a lone dash goes on
	// to be refused as a count.
	for (int i = 1; i < argc; ++i)
		if (argv[i][0] == '-' && argv[i][1] != '\0')
		{
			std::fprintf(stderr, "lunadel-treeview-perf: unknown option %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
	for (int i = 1; i < argc; ++i)
	{
		char* end = nullptr;
		const long value = std::strtol(argv[i], &end, 10);
		// Refuses a second argument, text without digits, trailing characters as in 10x, and
		// values out of range; strtol clamps an overflow to the limits of long, so that fails too.
		if (i > 1 || end == argv[i] || *end != '\0' || value < 1 || value > 1000)
			std::fprintf(stderr, "lunadel-treeview-perf: SAVES is a count from 1 to 1000, not '%s'\n", argv[i]);
		else
		{
			saves = static_cast<int>(value);
			continue;
		}
		printUsage(stderr);
		return 2;
	}
	// mkdtemp writes the unique name over the X's, so this must be a writable array.
	char pattern[] = "/tmp/lunadel-treeview-perf-XXXXXX";
	if (!mkdtemp(pattern))
		return 1;
	const std::string dir = pattern;

	std::printf("%-8s %12s %12s %12s   %s\n", "design", "median ms", "fastest ms", "slowest ms", "frame (640x480, full tree)");
	for (const char* name : {"Oak", "Aspen", "Pine", "Willow"})
	{
		VirtualDisplay screen;
		if (!screen.start(1024, 768))
		{
			std::fprintf(stderr, "no Xvfb\n");
			return 1;
		}
		const std::string design = dir + "/" + name + ".xml";
		const std::string original = slurp(MEDIA + "/trees/" + name + ".xml");
		const std::string longer = longerTrunk(original);
		save(design, original);

		ChildProcess tool;
		tool.start({TOOL, "--view", design, "--window", "640x480"}, dir, {"DISPLAY=" + screen.name()},
			dir + "/" + name + ".log");
		const Window win = findWindow(screen.display(), 640, 480, 15000);
		if (!win)
		{
			std::fprintf(stderr, "%s: no window\n", name);
			return 1;
		}
		focusWindow(screen.display(), win);
		sleepMs(1500);

		std::vector<long long> times;
		Image before = grabWindow(screen.display(), win);
		for (int i = 0; i < saves; ++i)
		{
			// Even rounds save the longer trunk and odd ones the original, so each save differs
			// from the one before it; the original is on screen at the start.
			save(design, i % 2 ? original : longer);
			// The clock starts once the rename is done, so writing the file is not counted, but
			// the grabs and comparisons below are.
			const long long start = nowMs();
			Image now;
			long long took = -1;
			while (nowMs() - start < 5000)
			{
				now = grabWindow(screen.display(), win);
				// At 640 x 480 the compared area is 640 x 300 pixels, so more than 3840 of them
				// must differ.
				if (changed(before, now) > 0.02)
				{
					took = nowMs() - start;
					break;
				}
			}
			times.push_back(took);
			// Lets the drawing settle, so that the tail of this change is not taken for the next
			// one.
			sleepMs(300);
			before = grabWindow(screen.display(), win);
		}

		// A few seconds of drawing, then the window's own count of its frames.
		sleepMs(4000);
		sendKey(screen.display(), "q", true);
		sendKey(screen.display(), "q", false);
		int code = 0;
		// The log is read after this wait, so that it includes what the tool writes as it quits.
		tool.wait(5000, code);
		const std::string log = slurp(dir + "/" + name + ".log");
		const size_t drew = log.find("drew ");
		std::string frames = drew == std::string::npos ? "?" : log.substr(drew, log.find('\n', drew) - drew);

		std::sort(times.begin(), times.end());
		// With ten saves the median is element 5, the sixth smallest, without averaging the middle
		// two.
		std::printf("%-8s %12lld %12lld %12lld   %s\n", name, times[times.size() / 2], times.front(), times.back(),
			frames.c_str());
		std::fflush(stdout);
		screen.stop();
	}
	std::system(("rm -rf '" + dir + "'").c_str());
	return 0;
}
