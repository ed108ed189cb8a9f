// lunadel-pictures MEDIA_DIR OUT_DIR [--full] [--all]
//
// Draws the walk-through's fixed views with the program's own scene (640 x
// 480, OpenGL: run it under a display, e.g. xvfb-run), writes them as PNG
// files into OUT_DIR at half size (full size with --full; more views with
// --all) and prints what the
// measured views measure as a Markdown table, also written to
// OUT_DIR/figures.md. With LUNADEL_VIEWS_MASKS=PREFIX set it also writes
// each measured view's masks (red grass, green ground, blue stone) to
// PREFIX<time>.png and prints the mean colours, to see what was measured.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Application.h"
#include "SafeOutput.h"
#include "Views.h"

using namespace irr;

namespace
{

// Views that are only looked at: the bank and the cairns that close the
// walking area; with --all also walking through the meadow, the grass at
// one's feet and the temple's door side.
const views::View EDGE_VIEW = {"edge", "Towards the edge of the walking area",
	core::vector3df(2500, 0, 1200), core::vector3df(3300, 60, 1100)};
const views::View MORE_VIEWS[] = {
	{"in-the-grass", "Walking through the meadow",
		core::vector3df(2300, 0, 900), core::vector3df(1700, 30, 400)},
	{"at-the-feet", "Looking down into the grass",
		core::vector3df(2300, 0, 900), core::vector3df(2260, 0, 860)},
	{"door", "The temple's door side, where the footpath leaves it",
		core::vector3df(730, 0, 1500), core::vector3df(0, 150, 1500)},
};

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-pictures MEDIA_DIR OUT_DIR [--full] [--all]\n"
		"  Draws the walk-through's fixed views (OpenGL: run it under a display, e.g.\n"
		"  xvfb-run) and writes them as PNG files into OUT_DIR, with the figures of\n"
		"  the measured views in OUT_DIR/figures.md. Each file is written whole or\n"
		"  not at all.\n"
		"  --full  the pictures at full size (640 x 480) instead of half\n"
		"  --all   more views: the meadow, the grass at one's feet, the door side\n"
		"  --help  shows this text\n");
}

int usage(const char* problem, const std::string& what)
{
	std::fprintf(stderr, "lunadel-pictures: %s%s\n", problem, what.c_str());
	printUsage(stderr);
	return 2;
}

} // namespace

int main(int argc, char** argv)
{
	bool full = false, all = false, endOfOptions = false;
	std::vector<std::string> folders;
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		if (!endOfOptions && (arg == "--help" || arg == "-h"))
		{
			printUsage(stdout);
			return 0;
		}
		if (!endOfOptions && arg == "--")
			endOfOptions = true;
		else if (!endOfOptions && arg == "--full")
			full = true;
		else if (!endOfOptions && arg == "--all")
			all = true;
		else if (!endOfOptions && arg.size() > 1 && arg[0] == '-')
			return usage("unknown option ", arg);
		else
			folders.push_back(arg);
	}
	if (folders.size() != 2 || folders[0].empty() || folders[1].empty())
		return usage("give the media folder and the output folder", "");
	std::error_code error;
	const std::filesystem::path out = std::filesystem::absolute(folders[1], error);
	std::filesystem::create_directories(out, error);
	if (error)
	{
		std::fprintf(stderr, "lunadel-pictures: cannot make %s: %s\n", folders[1].c_str(),
			error.message().c_str());
		return 1;
	}
	if (chdir(folders[0].c_str()) != 0)
	{
		std::fprintf(stderr, "lunadel-pictures: no media folder %s\n", folders[0].c_str());
		return 1;
	}

	Application app;
	if (!views::startScene(app, "lunadel-pictures"))
		return 1;

	views::ViewRenderer renderer(app);
	bool ok = true;
	auto save = [&](const views::View& view) {
		const views::Frame frame = renderer.show(view);
		const std::string path = (out / (std::string(view.name) + ".png")).string();
		if (!views::writePng(app.driver, full ? frame : views::halfSize(frame), path))
		{
			std::fprintf(stderr, "lunadel-pictures: cannot write %s\n", path.c_str());
			ok = false;
		}
	};

	std::string table =
		"| view | brightness, grass / ground (luma) | grass hue | ground hue | hue difference | stone: deviation of pixels / of texture | leaves / meadow: brightness (luma), saturation |\n"
		"|---|---|---|---|---|---|---|\n";
	for (const views::View& view : views::measuredViews())
	{
		save(view);
		const views::Figures f = renderer.measure();
		char stone[96] = "no stone in view";
		if (f.stone.count)
			std::snprintf(stone, sizeof stone, "%.1f / %.1f (%d px)", f.stone.lumaDeviation,
				f.stoneTexture, f.stone.count);
		char leaves[128] = "no leaves in view";
		if (f.leaves.count)
			std::snprintf(leaves, sizeof leaves, "%.2f (%.1f / %.1f), %.2f (%.2f / %.2f) (%d px)",
				f.leafBrightnessRatio(), f.leaves.luma, f.meadow.luma, f.leafSaturationRatio(),
				f.leaves.saturation(), f.meadow.saturation(), f.leaves.count);
		char line[640];
		std::snprintf(line, sizeof line, "| %s | %.2f (%.1f / %.1f) | %.0f | %.0f | %.0f | %s | %s |\n",
			view.name, f.brightnessRatio(), f.grass.luma, f.ground.luma, f.grass.hue, f.ground.hue,
			f.hueDifference(), stone, leaves);
		table += line;
		if (std::getenv("LUNADEL_VIEWS_MASKS"))
			std::fprintf(stderr, "%s grass %.1f %.1f %.1f ground %.1f %.1f %.1f\n", view.name,
				f.grass.rgb[0], f.grass.rgb[1], f.grass.rgb[2], f.ground.rgb[0], f.ground.rgb[1],
				f.ground.rgb[2]);
	}
	save(EDGE_VIEW);
	if (all)
		for (const views::View& view : MORE_VIEWS)
			save(view);

	std::fputs(table.c_str(), stdout);
	std::string why;
	if (!lunadel::output::writeFileWhole((out / "figures.md").string(), table, why))
	{
		std::fprintf(stderr, "lunadel-pictures: %s\n", why.c_str());
		ok = false;
	}
	shutDown(app);
	return ok ? 0 : 1;
}
