// Not a benchmark: runs a build of the walk-through once per hostile file of
// the damaged-media table and prints, as a Markdown table, how it ended, how
// long it took, its peak memory and what it said on stderr about the file.
//
//   lunadel-hostile-figures PROGRAM [CASE...]
//
// PROGRAM is a lunadel binary (this build's, or an older one for the figures
// before a change). Each run gets its own virtual display; a run that shows a
// frame is closed like a user closes the window, one that shows none within
// 20 s is killed and counted as a hang.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostileMedia.h"
#include "VirtualDisplay.h"

#include <X11/Xlib.h>

using namespace testsupport;

namespace
{

const int FIRST_FRAME_MS = 20000;
const int CLOSE_MS = 15000;

std::string field(const std::string& report, const std::string& name)
{
	const size_t at = report.find(name);
	if (at == std::string::npos)
		return std::string();
	const size_t start = at + name.size();
	return report.substr(start, report.find('\n', start) - start);
}

std::string said(const std::string& err, const std::string& target)
{
	std::istringstream in(err);
	std::string line, found;
	while (std::getline(in, line))
		if (line.find(target) != std::string::npos || line.find("terminate") != std::string::npos
			|| line.find("bad_alloc") != std::string::npos)
			found += (found.empty() ? "" : " / ") + line;
	return found.empty() ? "nothing" : "\"" + found + "\"";
}

void runCase(const std::string& program, const HostileFile& file)
{
	char pattern[] = "/tmp/lunadel-figures-XXXXXX";
	if (!mkdtemp(pattern))
		return;
	const std::string dir = pattern;
	std::system(("cp -rs " LUNADEL_MEDIA_DIR "/. " + dir).c_str());
	placeHostileFile(file, dir, LUNADEL_MEDIA_DIR);

	VirtualDisplay display;
	if (!display.start())
	{
		std::printf("| %s | no display |\n", file.name.c_str());
		return;
	}
	const std::string timeReport = dir + "/time.txt";
	ChildProcess child;
	const long long start = nowMs();
	child.start({"/usr/bin/time", "-v", "-o", timeReport, program}, dir,
		{"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, dir + "/run.log");

	std::string outcome;
	int code = -1;
	long long endMs = 0;
	const Window window = findWindow(display.display(), 640, 480, FIRST_FRAME_MS);
	bool drew = false;
	bool ended = false;
	if (window)
	{
		focusWindow(display.display(), window);
		const long long until = nowMs() + FIRST_FRAME_MS;
		while (nowMs() < until && !drew && !(ended = child.wait(0, code)))
		{
			drew = isFrameRateTitle(windowTitle(display.display(), window));
			if (!drew)
				sleepMs(20);
		}
	}
	endMs = nowMs();
	if (drew)
	{
		sleepMs(500);
		requestClose(display.display(), window);
	}
	if (!ended && !child.wait(drew ? CLOSE_MS : 2000, code))
	{
		// The program runs under time(1): end it, by its id, before time.
		std::ifstream children("/proc/" + std::to_string(child.pid()) + "/task/"
			+ std::to_string(child.pid()) + "/children");
		pid_t program = 0;
		if (children >> program && program > 0)
			::kill(program, SIGKILL);
		child.wait(5000, code);
		child.kill();
		child.wait(5000, code);
		outcome = "hang (killed)";
	}
	if (!drew && outcome.empty())
		endMs = nowMs();
	display.stop();

	std::ifstream in(timeReport);
	std::stringstream report;
	report << in.rdbuf();
	const std::string signal = field(report.str(), "Command terminated by signal ");
	const std::string status = field(report.str(), "Exit status: ");
	const long peakKb = std::atol(field(report.str(), "Maximum resident set size (kbytes): ").c_str());
	if (outcome.empty())
		outcome = !signal.empty() ? "crash (signal " + signal + ")"
			: drew		  ? "draws, closes, exit " + status
					  : "no frame, exit " + status;

	std::ifstream errIn(dir + "/run.log.err");
	std::stringstream err;
	err << errIn.rdbuf();
	std::printf("| %s | %s | %.1f s | %ld MB | %s |\n", file.name.c_str(), outcome.c_str(),
		(endMs - start) / 1000.0, peakKb / 1024, said(err.str(), file.target).c_str());
	std::fflush(stdout);
	std::system(("rm -rf " + dir).c_str());
}

} // namespace

//! A program that dies under our feet leaves its window id dangling; X's
//! default handler would end the harness with it.
int ignoreXError(Display*, XErrorEvent*)
{
	return 0;
}

int main(int argc, char** argv)
{
	XSetErrorHandler(ignoreXError);
	const char* usage =
		"usage: lunadel-hostile-figures PROGRAM [CASE...]\n"
		"  Runs PROGRAM (a lunadel binary) once per hostile file of the damaged-media\n"
		"  table, or only the named CASEs, each on its own virtual display, and prints\n"
		"  a Markdown table of how it ended, its time, its peak memory and what it\n"
		"  said about the file. A run that shows no frame in 20 s counts as a hang.\n"
		"  --help  shows this text\n";
	for (int i = 1; i < argc; ++i)
	{
		if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
		{
			std::fputs(usage, stdout);
			return 0;
		}
		if (argv[i][0] == '-')
		{
			std::fprintf(stderr, "lunadel-hostile-figures: unknown option %s\n%s", argv[i], usage);
			return 2;
		}
	}
	if (argc < 2)
	{
		std::fprintf(stderr, "lunadel-hostile-figures: name the program to run\n%s", usage);
		return 2;
	}
	const std::string program = argv[1][0] == '/' ? argv[1]
						      : std::string(getcwd(nullptr, 0)) + "/" + argv[1];
	std::printf("| case | outcome | time | peak memory | stderr about the file |\n");
	std::printf("|---|---|---|---|---|\n");
	for (const HostileFile& file : hostileFiles())
	{
		bool wanted = argc == 2;
		for (int i = 2; i < argc; ++i)
			wanted = wanted || file.name == argv[i];
		if (wanted)
			runCase(program, file);
	}
	return 0;
}
