// Every program we ship on its command line: --help prints the usage on stdout
// and exits 0, an unknown option prints it on stderr and exits 2, and no
// option ever ends up as the name of a file or folder. The walk-through also
// says in one line where it looked when it finds no media.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

struct SRun
{
	int code = -1;
	std::string out;
	std::string err;
};

std::string slurp(const fs::path& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

int lineCount(const std::string& text)
{
	int lines = 0;
	for (char c : text)
		lines += c == '\n';
	return lines;
}

class CommandLine : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string pattern = (fs::path(::testing::TempDir()) / "lunadel-cli-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		Dir = pattern;
		Work = Dir / "work";
		fs::create_directory(Work);
	}

	void TearDown() override { fs::remove_all(Dir); }

	//! Runs `program args` (shell words) in the empty work folder, without a
	//! display and without sound, and with a time limit: a program that goes
	//! on to do real work where it should have stopped does not hang the test.
	SRun run(const std::string& program, const std::string& args)
	{
		const std::string command = "cd '" + Work.string() + "' && env -u DISPLAY SDL_AUDIODRIVER=dummy"
								     " timeout 60 '"
			+ program + "' " + args + " >'" + (Dir / "out").string() + "' 2>'"
			+ (Dir / "err").string() + "'";
		const int status = std::system(command.c_str());
		SRun r;
		r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		r.out = slurp(Dir / "out");
		r.err = slurp(Dir / "err");
		return r;
	}

	//! What the program left in its working folder.
	std::string leftBehind() const
	{
		std::string names;
		for (const fs::directory_entry& entry : fs::directory_iterator(Work))
			names += entry.path().filename().string() + " ";
		return names;
	}

	fs::path Dir;
	fs::path Work;
};

struct STool
{
	const char* name;
	const char* path;	// below the build folder
	const char* skipReason; // non-null: the row is skipped on this branch, see there
};

void PrintTo(const STool& tool, std::ostream* os)
{
	*os << tool.name;
}

class EveryTool : public CommandLine, public ::testing::WithParamInterface<STool>
{
protected:
	std::string binary() const { return std::string(LUNADEL_BINARY_DIR) + "/" + GetParam().path; }
	void SetUp() override
	{
		if (GetParam().skipReason)
			GTEST_SKIP() << GetParam().skipReason;
		CommandLine::SetUp();
	}
};

TEST_P(EveryTool, HelpGoesToStdoutAndExitsZero)
{
	const std::string usage = std::string("usage: ") + GetParam().name;
	for (const char* help : {"--help", "-h"})
	{
		const SRun r = run(binary(), help);
		EXPECT_EQ(0, r.code) << help << "\n"
				     << r.err;
		EXPECT_EQ(0u, r.out.rfind(usage, 0)) << help << ": " << r.out;
		EXPECT_EQ("", r.err) << help;
		EXPECT_EQ("", leftBehind()) << help;
	}
}

TEST_P(EveryTool, UnknownOptionGoesToStderrWithTheUsageAndExitsTwo)
{
	const std::string usage = std::string("usage: ") + GetParam().name;
	// Alone, and where a file or a folder name would go.
	const struct
	{
		const char* args;
		const char* option;
	} cases[] = {
		{"--no-such-option", "--no-such-option"},
		{"-q", "-q"},
		{"--no-such-option out", "--no-such-option"},
		{"out --no-such-option", "--no-such-option"},
	};
	for (const auto& c : cases)
	{
		const SRun r = run(binary(), c.args);
		EXPECT_EQ(2, r.code) << c.args << "\n"
				     << r.err;
		EXPECT_NE(std::string::npos, r.err.find(usage)) << c.args << ": " << r.err;
		EXPECT_NE(std::string::npos, r.err.find(c.option)) << c.args << ": names the option: " << r.err;
		EXPECT_EQ("", r.out) << c.args;
		EXPECT_EQ("", leftBehind()) << c.args;
	}
}

INSTANTIATE_TEST_SUITE_P(Shipped, EveryTool,
	::testing::Values(STool{"lunadel", "app/lunadel", nullptr}, STool{"lunadel-bake", "tools/bake/lunadel-bake", nullptr},
		STool{"lunadel-impostors", "tools/impostors/lunadel-impostors", nullptr},
		STool{"lunadel-tree", "tools/tree/lunadel-tree", nullptr},
		STool{"lunadel-pictures", "tools/pictures/lunadel-pictures", nullptr},
		STool{"lunadel-perf", "bench/lunadel-perf", nullptr}, STool{"lunadel-grass-perf", "bench/lunadel-grass-perf", nullptr},
		STool{"lunadel-living-perf", "bench/lunadel-living-perf", nullptr},
		STool{"lunadel-treeview-perf", "bench/lunadel-treeview-perf", nullptr},
		STool{"forest-bench", "bench/forest-bench", nullptr},
		STool{"lunadel-hostile-figures", "bench/lunadel-hostile-figures", nullptr},
		STool{"lunadel-grass-stream-perf", "bench/lunadel-grass-stream-perf", nullptr},
		STool{"lunadel-valley", "app/valley/lunadel-valley", nullptr}),
	[](const ::testing::TestParamInfo<STool>& info) {
		std::string name = info.param.name;
		for (char& c : name)
			if (c == '-')
				c = '_';
		return name;
	});

const std::string LUNADEL = LUNADEL_BINARY_DIR "/app/lunadel";

TEST_F(CommandLine, LunadelWithoutMediaSaysWhereItLookedAndExitsOne)
{
	fs::create_directory(Dir / "empty");
	fs::create_directory(Dir / "unrelated");
	std::ofstream(Dir / "unrelated" / "notes.txt") << "no media here\n";
	for (const fs::path& media : {Dir / "empty", Dir / "unrelated", Dir / "missing"})
	{
		const SRun r = run(LUNADEL, "--media '" + media.string() + "'");
		EXPECT_EQ(1, r.code) << media;
		EXPECT_EQ(1, lineCount(r.err)) << r.err;
		EXPECT_EQ(0u, r.err.rfind("lunadel: media not found in " + media.string(), 0)) << r.err;
		EXPECT_EQ("", r.out);
	}
}

// Started outside media/ without --media, the build's program takes the
// source tree's media: it gets as far as the missing display.
TEST_F(CommandLine, LunadelFindsItsOwnMediaFromAnywhere)
{
	const SRun r = run(LUNADEL, "");
	EXPECT_EQ(1, r.code);
	EXPECT_EQ(std::string::npos, r.err.find("media not found")) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("cannot open a 640x480 OpenGL window")) << r.err;
}

TEST_F(CommandLine, LunadelTakesOnlyOneMediaFolder)
{
	const SRun twice = run(LUNADEL, "--media '" LUNADEL_MEDIA_DIR "' --media '" LUNADEL_MEDIA_DIR "'");
	EXPECT_EQ(2, twice.code) << twice.err;
	EXPECT_NE(std::string::npos, twice.err.find("--media given more than once")) << twice.err;
	const SRun bare = run(LUNADEL, "--media");
	EXPECT_EQ(2, bare.code) << bare.err;
	EXPECT_NE(std::string::npos, bare.err.find("--media needs one folder")) << bare.err;
}

const std::string VALLEY = LUNADEL_BINARY_DIR "/app/valley/lunadel-valley";

// The whole valley, a hundred thousand trees and the streamed grass, built
// and walked without a window; it ends well and says what it measured.
TEST_F(CommandLine, ValleyWithoutWindowWalksAndPrintsItsFigures)
{
	const SRun r = run(VALLEY, "--null --frames 30");
	ASSERT_EQ(0, r.code) << r.err;
	EXPECT_NE(std::string::npos, r.out.find("trees: 100000 in ")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("start-up: ")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("first frame: ")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("frames: 30, median ")) << r.out;
	EXPECT_EQ("", leftBehind());
}

TEST_F(CommandLine, ValleyRefusesFrameCountsItCannotUse)
{
	const struct
	{
		const char* args;
		const char* says;
	} cases[] = {
		{"--null --frames", "--frames needs a whole number"},
		{"--null --frames 0", "--frames needs a whole number"},
		{"--null --frames -3", "--frames needs a whole number"},
		{"--null --frames 12x", "--frames needs a whole number"},
		{"--null --frames 99999999999999999999", "--frames needs a whole number"},
		{"--null --frames 5 --frames 5", "--frames given more than once"},
		{"--frames 5", "--frames goes with --null"},
		{"--media", "--media needs one folder"},
	};
	for (const auto& c : cases)
	{
		const SRun r = run(VALLEY, c.args);
		EXPECT_EQ(2, r.code) << c.args << "\n"
				     << r.err;
		EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.args << ": " << r.err;
		EXPECT_EQ("", r.out) << c.args;
	}
	const SRun missing = run(VALLEY, "--null --media '" + (Dir / "missing").string() + "'");
	EXPECT_EQ(1, missing.code);
	EXPECT_EQ(0u, missing.err.rfind("lunadel-valley: media not found in ", 0)) << missing.err;
}

// The tree tool tells a file that is not a design from one that is not there.
TEST_F(CommandLine, TreeToolTellsANonDesignFromAMissingFile)
{
	const std::string tool = LUNADEL_BINARY_DIR "/tools/tree/lunadel-tree";
	std::ofstream(Dir / "empty.xml").close();
	std::ofstream(Dir / "text.xml") << "just some words, no XML\n";
	for (const char* name : {"empty.xml", "text.xml"})
	{
		const std::string file = (Dir / name).string();
		const SRun r = run(tool, "'" + file + "'");
		EXPECT_NE(0, r.code) << name;
		EXPECT_NE(std::string::npos, r.err.find("not a tree design: " + file)) << r.err;
	}
	const std::string missing = (Dir / "missing.xml").string();
	const SRun r = run(tool, "'" + missing + "'");
	EXPECT_NE(0, r.code);
	EXPECT_EQ(std::string::npos, r.err.find("not a tree design")) << r.err;
	EXPECT_NE(std::string::npos, r.err.find(missing)) << r.err;
}

} // namespace

namespace
{

// The Google Benchmarks keep the library's own help; an option it does not
// know is a wrong command line there too.
TEST_F(CommandLine, BenchmarksTakeHelpAndRefuseUnknownOptions)
{
	for (const char* name : {"billboard-bench", "wind-bench", "grass-bench", "treegen_bench"})
	{
		SCOPED_TRACE(name);
		const std::string binary = std::string(LUNADEL_BINARY_DIR) + "/bench/" + name;
		const SRun help = run(binary, "--help");
		EXPECT_EQ(0, help.code) << help.err;
		EXPECT_NE(std::string::npos, help.out.find("--benchmark_filter")) << help.out;
		const SRun unknown = run(binary, "--no-such-option");
		EXPECT_EQ(2, unknown.code) << unknown.err;
		EXPECT_NE(std::string::npos, unknown.err.find("--no-such-option")) << unknown.err;
		EXPECT_EQ("", leftBehind());
	}
}

} // namespace

namespace
{

// Without a display the tree tool's picture fails in one line of its own,
// without the engine's lines about the X server, and writes nothing.
TEST_F(CommandLine, TreeToolWithoutADisplaySaysSoInOneLine)
{
	const SRun r = run(LUNADEL_BINARY_DIR "/tools/tree/lunadel-tree",
		"'" LUNADEL_MEDIA_DIR "/trees/Aspen.xml' --png x.png");
	EXPECT_EQ(1, r.code);
	EXPECT_EQ(1, lineCount(r.err)) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("lunadel-tree: cannot open an OpenGL window")) << r.err;
	EXPECT_EQ("", r.out) << "the engine's log goes to stdout";
	EXPECT_EQ("", leftBehind());
}

} // namespace
