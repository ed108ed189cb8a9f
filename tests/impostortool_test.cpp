// lunadel-impostors as a developer runs it after changing a design: the same
// pictures again on an unchanged copy of the media, and clear failures that
// leave the old pictures as they were.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace
{

// Starts the built tool through the shell and judges it by its exit code, its messages and the
// files it leaves. SetUp gives each test a fresh temporary copy of the media, so the damage done
// to designs, textures and shaders stays out of the committed files. Two tests run the tool on the
// whole copy and compare pictures byte for byte; the third passes single designs with options.
// Paths are wrapped in single quotes for the shell and so must not contain one.
const std::string TOOL = std::string(LUNADEL_BINARY_DIR) + "/tools/impostors/lunadel-impostors";
const std::string MEDIA = LUNADEL_MEDIA_DIR;
// The order matters. The first four are the pictures SetUp copies: its pattern *Billboard.png does
// not match the names ending in Billboards8.png. The failure test therefore compares entries 0 to
// 3, and its directory case expects entry 0 to be the oak.
const char* const PICTURES[] = {"textures/OakBillboard.png", "textures/AspenBillboard.png",
	"textures/PineBillboard.png", "textures/WillowBillboard.png", "textures/OakBillboards8.png",
	"textures/AspenBillboards8.png", "textures/PineBillboards8.png", "textures/WillowBillboards8.png"};

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, which the tests
// use to show that no picture was written.
std::string slurp(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

class ImpostorToolTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-impostors-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		Dir = pattern;
		// What the tool reads and writes: designs, tree textures, shaders.
		ASSERT_EQ(std::system(("mkdir -p '" + Dir + "/textures' && cp -r '" + MEDIA + "/trees' '" + MEDIA
				  + "/shaders' '" + Dir + "/' && cp -r '" + MEDIA + "/textures/leaves' '" + Dir
				  + "/textures/' && cp '" + MEDIA + "'/textures/*Bark.png '" + MEDIA + "'/textures/*Billboard.png '"
				  + Dir + "/textures/'")
					      .c_str()),
			0);
	}

	void TearDown() override
	{
		// SetUp makes a new folder and sets Dir again, so the pair can also be called in the
		// middle of a test to start afresh.
		std::system(("rm -rf '" + Dir + "'").c_str());
	}

	//! Runs the tool on the copy; returns its exit code, stderr in `err`.
	int run(std::string& err)
	{
		const int status = std::system(("'" + TOOL + "' '" + Dir + "' >'" + Dir + "/stdout' 2>'" + Dir
			+ "/stderr'")
						       .c_str());
		err = slurp(Dir + "/stderr");
		// std::system returns a wait status, not the exit code: on Linux, exit code 1 arrives as
		// 256. A tool ended by a signal gives -1, which matches no expected code.
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	std::string Dir;
};

} // namespace

TEST_F(ImpostorToolTest, RendersTheCommittedPicturesAgain)
{
	std::string err;
	ASSERT_EQ(run(err), 0) << err;
	for (const char* picture : PICTURES)
		EXPECT_TRUE(slurp(Dir + "/" + picture) == slurp(MEDIA + "/" + picture))
			<< picture << " differs: run lunadel-impostors on media after changing a design or texture";
}

TEST_F(ImpostorToolTest, BadInputSaysWhatIsWrongAndKeepsTheOldPictures)
{
	const struct
	{
		const char* name;
		// Spoils the fresh copy in one way before the tool runs.
		std::function<void(const std::string& dir)> damage;
		const char* message;
	} cases[] = {
		{"leaf shader that does not compile",
			[](const std::string& dir) { std::ofstream(dir + "/shaders/leaves.frag", std::ios::app) << "garbage(\n"; },
			"leaf shader"},
		{"leaf texture missing",
			[](const std::string& dir) { std::remove((dir + "/textures/leaves/PineLeaf.png").c_str()); },
			"cannot load textures/leaves/PineLeaf.png"},
		{"design that is not XML",
			[](const std::string& dir) { std::ofstream(dir + "/trees/Willow.xml") << "<!>"; },
			"trees/Willow.xml"},
		{"directory where a picture goes",
			[](const std::string& dir) {
				std::remove((dir + "/" + PICTURES[0]).c_str());
				// A file cannot take the place of a directory, so this fails even for a user whom
				// file permissions do not stop.
				ASSERT_EQ(mkdir((dir + "/" + PICTURES[0]).c_str(), 0755), 0);
			},
			"cannot replace textures/OakBillboard.png"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Each case needs an undamaged copy, or the damage of the previous one would still be
		// there. The last copy is removed by the regular TearDown.
		TearDown();
		SetUp();
		c.damage(Dir);
		// Read after the damage, so that only changes made by the tool count.
		std::string before[4];
		for (int i = 0; i < 4; ++i)
			before[i] = slurp(Dir + "/" + PICTURES[i]);

		std::string err;
		EXPECT_EQ(run(err), 1);
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
		for (int i = 0; i < 4; ++i)
			EXPECT_TRUE(slurp(Dir + "/" + PICTURES[i]) == before[i]) << PICTURES[i] << " changed";
		// grep succeeds when a name contains "part", so a status other than 0 means that no such
		// file is left.
		EXPECT_NE(std::system(("ls '" + Dir + "/textures' | grep -q part").c_str()), 0) << "a half written file is left";
	}
}

// One design of any name: a wrong command line exits 2 before anything is
// drawn, a design or texture that cannot be used exits 1; neither leaves a
// picture or a part of one behind. A good one writes a PNG.
TEST_F(ImpostorToolTest, OneDesignOfAnyName)
{
	const std::string design = Dir + "/Mine.xml";
	ASSERT_EQ(std::system(("cp '" + MEDIA + "/trees/Aspen.xml' '" + design + "'").c_str()), 0);
	// Well-formed XML, but its root refers to a branch 9 that the design does not define.
	std::ofstream(Dir + "/Stump.xml") << "<tree><root ref=\"9\" levels=\"3\"/></tree>\n";
	const std::string out = Dir + "/out.png";
	const struct
	{
		const char* name;
		// Goes into the command line as it is, so each path brings its own quotes.
		std::string args;
		int code;
		const char* says;
	} cases[] = {
		{"no output", "'" + design + "'", 2, "-o PICTURE.png"},
		{"output that is no PNG", "'" + design + "' -o '" + Dir + "/out.jpg'", 2, "-o PICTURE.png"},
		{"a light that is no direction", "'" + design + "' --light 0,0,0 -o '" + out + "'", 2, "--light"},
		{"a light with text in it", "'" + design + "' --light 1,-1,x -o '" + out + "'", 2, "--light"},
		{"a negative colour", "'" + design + "' --ambient 0.1,-0.2,0.3 -o '" + out + "'", 2, "--ambient"},
		{"a seed that is no number", "'" + design + "' --seed 4x -o '" + out + "'", 2, "--seed"},
		{"-o with a media folder", "'" + Dir + "' -o '" + out + "'", 2, "no design file"},
		{"two designs", "'" + design + "' '" + design + "' -o '" + out + "'", 2, "one design"},
		{"a design that grows nothing", "'" + Dir + "/Stump.xml' -o '" + out + "'", 1, "grows no tree"},
		{"a design that is not XML", "'" + Dir + "/textures/OakBark.png' -o '" + out + "'", 1, "OakBark.png"},
		{"a missing leaf texture", "'" + design + "' --leaf '" + Dir + "/none.png' -o '" + out + "'", 1,
			"cannot load"},
		{"media without the leaf shader", "'" + design + "' --media '" + Dir + "/textures' -o '" + out + "'", 1,
			"leaf shader"},
	};
	// The cases share one folder, since none of them may write a picture; one that did would also
	// fail the checks after it.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const int status = std::system(("'" + TOOL + "' " + c.args + " >'" + Dir + "/stdout' 2>'" + Dir + "/stderr'").c_str());
		const std::string err = slurp(Dir + "/stderr");
		EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << err;
		EXPECT_NE(err.find(c.says), std::string::npos) << err;
		EXPECT_EQ(slurp(out), "");
		EXPECT_NE(std::system(("ls '" + Dir + "' | grep -q part").c_str()), 0) << "a half written file is left";
	}

	const int status = std::system(("'" + TOOL + "' '" + design + "' --seed 7 --light 1,-2,1,1,1,0.9 -o '" + out
		+ "' >'" + Dir + "/stdout' 2>'" + Dir + "/stderr'")
					       .c_str());
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(Dir + "/stderr");
	// A PNG file begins with byte 0x89 and the letters PNG. The hex escape ends before the P,
	// which is no hex digit.
	EXPECT_EQ(slurp(out).substr(0, 4), "\x89PNG");
	EXPECT_NE(slurp(Dir + "/stdout").find("out.png: "), std::string::npos) << slurp(Dir + "/stdout");
}
