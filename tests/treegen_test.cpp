// The tree generator: random helpers, the XML loader's cursor rules, the
// generation of branch meshes and leaves, and the guards against absurd designs.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "CTreeGenerator.h"
#include "TreeGeneratorDetail.h"
#include "TreeLeafDraws.h"
#include "NullDevice.h"
#include "TreeDesignText.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace irr;
using namespace irr::scene;
using Gen = CTreeGenerator;

namespace
{

// Shares one quiet null device between the tests of a suite and collects the generators each test
// makes. Googletest runs the static set-up once for each suite, so every fixture derived from this
// one gets a device of its own while its tests run. Generators are built on the device's scene
// manager through fresh(), which load(), loadFile() and the derived helpers all use, and
// TearDown() drops them. A test therefore never drops a generator itself. Trees are locals of the
// test body and are gone before TearDown() runs.
class TreeGenTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		Device = testsupport::createQuietNullDevice();
		ASSERT_NE(Device, nullptr);
	}

	static void TearDownTestSuite()
	{
		// Runs after the last TearDown() of the suite, so no generator made by fresh() still uses
		// the scene manager of this device.
		Device->drop();
		Device = nullptr;
	}

	void TearDown() override
	{
		// Gives back the one reference that fresh() took with new. The list is cleared as well, so
		// it is not left holding dropped pointers.
		for (Gen* g : Generators)
			g->drop();
		Generators.clear();
	}

	// A generator loaded from the given XML text; dropped after the test.
	Gen* load(const std::string& xmlText)
	{
		Gen* gen = fresh();
		read(gen, xmlText);
		return gen;
	}

	// The single place where generators are made: it registers the new one before returning it, so
	// it is dropped even when an ASSERT ends the test early. The caller borrows the pointer and
	// must not drop it.
	Gen* fresh()
	{
		Gen* gen = new Gen(Device->getSceneManager());
		Generators.push_back(gen);
		return gen;
	}

	// Returns nothing because a googletest ASSERT may only be used in a function returning void.
	// It can be called again on a generator that is already loaded, which is how the tests of a
	// second load work.
	static void read(Gen* gen, const std::string& xmlText)
	{
		io::IFileSystem* fs = Device->getFileSystem();
		// The last argument, false, leaves the bytes with xmlText, so the string must live until
		// the reader has been created and used. Both happen inside this call.
		io::IReadFile* file = fs->createMemoryReadFile(const_cast<char*>(xmlText.data()),
			static_cast<s32>(xmlText.size()), "fixture.xml", false);
		io::IXMLReader* xml = fs->createXMLReader(file);
		// Dropped before the check below, so that a failed reader does not leave the file object
		// behind.
		file->drop();
		ASSERT_NE(xml, nullptr);
		gen->loadFromXML(xml);
		xml->drop();
	}

	// Returns a value, so it can only use EXPECT. A missing file marks the test as failed and
	// gives an empty generator instead of null, and the caller can go on without a crash.
	Gen* loadFile(const std::string& relative)
	{
		Gen* gen = fresh();
		io::IXMLReader* xml = Device->getFileSystem()->createXMLReader(
			(std::string(LUNADEL_MEDIA_DIR) + "/" + relative).c_str());
		EXPECT_NE(xml, nullptr) << relative;
		if (xml)
		{
			gen->loadFromXML(xml);
			xml->drop();
		}
		return gen;
	}

	// Copies the branch pointers into a vector so that tests can index them in document order. The
	// generator still owns the branches, so the pointers are good only as long as it is.
	static std::vector<const Gen::SBranch*> branches(const Gen* gen)
	{
		std::vector<const Gen::SBranch*> out;
		for (auto it = gen->getBranches().begin(); it != gen->getBranches().end(); ++it)
			out.push_back(*it);
		return out;
	}

	// Static because it outlives the single test object. Derived fixtures use this same variable;
	// suites run one after another, and each sets it up and clears it for itself.
	static IrrlichtDevice* Device;
	std::vector<Gen*> Generators;
};

IrrlichtDevice* TreeGenTest::Device = nullptr;

// Holds a generated tree for the length of a test.
struct Tree
{
	// Takes over the reference that generateTree() or growByDescription() returns and drops it at
	// the end of the scope. The mesh must not be null, since the destructor and the accessors use
	// it unchecked.
	explicit Tree(STreeMesh* m)
		: Mesh(m) {}
	~Tree() { Mesh->drop(); }
	// Two copies would each drop the one reference held, so copying is forbidden. Code that needs
	// a list of trees keeps them by pointer, as the thread test does.
	Tree(const Tree&) = delete;
	Tree& operator=(const Tree&) = delete;

	const core::array<video::S3DVertex>& vertices() const { return Mesh->MeshBuffer->Vertices; }
	const core::array<u16>& indices() const { return Mesh->MeshBuffer->Indices; }
	const core::array<STreeLeaf>& leaves() const { return Mesh->Leaves; }
	u32 vertexCount() const { return vertices().size(); }

	STreeMesh* Mesh;
};

// One cylinder of a branch mesh, recovered from its index block.
struct Cylinder
{
	// Does not count the repeated vertex that closes each ring: a cylinder of 8 sides has rings of
	// 9 vertices.
	u32 Sides;
	u32 First;	       // index of its first vertex
	core::vector3df Base0; // first vertex of each ring, at angle 0
	core::vector3df Tip0;
	core::vector3df BaseCentre;
	core::vector3df TipCentre;
	bool Pointed; // tip ring collapsed to a point: a level-1 twig
};

// Walks the index buffer block by block and rebuilds each cylinder from it. This rests on the
// layout BuildCylinder() writes: the first index of a block is the first vertex of the base ring,
// and the second is the vertex right above it in the tip ring. A change to that index order breaks
// this helper and the tests that use it.
std::vector<Cylinder> cylinders(const Tree& tree)
{
	std::vector<Cylinder> out;
	const auto& v = tree.vertices();
	const auto& idx = tree.indices();
	u32 i = 0;
	// Two indices are needed to measure a ring, so an empty mesh gives an empty list.
	while (i + 1 < idx.size())
	{
		Cylinder c;
		c.First = idx[i];
		// The tip ring follows the base ring directly, so the distance between the first two
		// indices is the ring length. With 8 sides the indices are 0 and 9, the ring is 9 long and
		// the cylinder holds 18 vertices.
		const u32 ring = idx[i + 1] - idx[i];
		c.Sides = ring - 1;
		c.Base0 = v[c.First].Pos;
		c.Tip0 = v[c.First + ring].Pos;
		c.BaseCentre.set(0, 0, 0);
		c.TipCentre.set(0, 0, 0);
		// Stops before vertex number Sides, which repeats vertex 0 at the seam. Counting it would
		// weight one side double and pull the centres off the axis.
		for (u32 k = 0; k < c.Sides; ++k)
		{
			c.BaseCentre += v[c.First + k].Pos;
			c.TipCentre += v[c.First + ring + k].Pos;
		}
		c.BaseCentre /= static_cast<f32>(c.Sides);
		c.TipCentre /= static_cast<f32>(c.Sides);
		// Two neighbours of the tip ring in the same place mean a tip radius of zero. Level 1 ends
		// this way whatever its radiusEnd says, which lets tests tell twigs from the levels above
		// them.
		c.Pointed = v[c.First + ring].Pos.equals(v[c.First + ring + 1].Pos, 1e-4f);
		out.push_back(c);
		// Each side is two triangles, so six indices, and there are no end caps: 8 sides take 48
		// indices.
		i += 6 * c.Sides;
	}
	return out;
}

// The unit direction from base to tip. It uses the ring centres because a single pair of ring
// vertices also leans inwards where the cylinder tapers.
core::vector3df axisOf(const Cylinder& c)
{
	return (c.TipCentre - c.BaseCentre).normalize();
}

// Compares the raw bytes of both buffers, so a difference in the last bit of a float or between 0
// and -0 counts. Order matters too: the same cylinders appended in another order are a different
// mesh.
bool sameVertices(const Tree& a, const Tree& b)
{
	if (a.vertexCount() != b.vertexCount() || a.indices().size() != b.indices().size())
		return false;
	// Leaves before the memcmp calls, which should not be given the pointers of empty arrays. The
	// index counts are already known to be equal here, so looking at one of them answers for both.
	if (a.vertexCount() == 0)
		return a.indices().size() == 0;
	return std::memcmp(a.vertices().const_pointer(), b.vertices().const_pointer(),
		       a.vertexCount() * sizeof(video::S3DVertex))
		== 0
		&& std::memcmp(a.indices().const_pointer(), b.indices().const_pointer(),
			   a.indices().size() * sizeof(u16))
		== 0;
}

// Compares field by field instead of whole records, so bytes that belong to no field cannot
// matter. Both the number of leaves and their order have to agree.
bool sameLeaves(const Tree& a, const Tree& b)
{
	if (a.leaves().size() != b.leaves().size())
		return false;
	for (u32 i = 0; i < a.leaves().size(); ++i)
	{
		const STreeLeaf& x = a.leaves()[i];
		const STreeLeaf& y = b.leaves()[i];
		// To the bit: the engine's == on vectors allows a rounding error.
		if (std::memcmp(&x.Position, &y.Position, sizeof(x.Position)) != 0 || x.Color != y.Color
			|| std::memcmp(&x.Axis, &y.Axis, sizeof(x.Axis)) != 0 || x.HasAxis != y.HasAxis
			|| std::memcmp(&x.Size, &y.Size, sizeof(x.Size)) != 0
			|| std::memcmp(&x.Roll, &y.Roll, sizeof(x.Roll)) != 0)
			return false;
	}
	return true;
}

// Every index names a vertex of the buffer and every vertex is finite.
void expectValidMesh(const Tree& tree)
{
	// An ASSERT in here ends only this helper and marks the test as failed; the calling test
	// carries on after the call. The vertex limit is checked first because indices are 16 bits
	// wide.
	ASSERT_LE(tree.vertexCount(), Gen::MAX_VERTICES);
	for (u32 i = 0; i < tree.indices().size(); ++i)
		ASSERT_LT(tree.indices()[i], tree.vertexCount()) << "index " << i;
	for (u32 i = 0; i < tree.vertexCount(); ++i)
	{
		const core::vector3df& p = tree.vertices()[i].Pos;
		ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z)) << "vertex " << i;
	}
	ASSERT_EQ(tree.indices().size() % 3, 0u);
	ASSERT_LE(tree.leaves().size(), Gen::MAX_LEAVES);
	for (u32 i = 0; i < tree.leaves().size(); ++i)
	{
		const STreeLeaf& l = tree.leaves()[i];
		ASSERT_TRUE(std::isfinite(l.Position.X) && std::isfinite(l.Position.Y) && std::isfinite(l.Position.Z)
			&& std::isfinite(l.Size.Width) && std::isfinite(l.Size.Height) && std::isfinite(l.Roll))
			<< "leaf " << i;
	}
	// Checked apart from the vertices because it is a separate field of the buffer, which
	// BuildCylinder() is handed along with the arrays. Finite vertices alone do not prove that it
	// is finite.
	const core::aabbox3df& box = tree.Mesh->MeshBuffer->BoundingBox;
	for (f32 e : {box.MinEdge.X, box.MinEdge.Y, box.MinEdge.Z, box.MaxEdge.X, box.MaxEdge.Y, box.MaxEdge.Z})
		ASSERT_TRUE(std::isfinite(e));
}

// Paths below LUNADEL_MEDIA_DIR. A design added here is taken up by the tests for the mid mesh,
// the recursive description, the threads and the scene size. The test for load warnings keeps a
// list of its own and has to be extended separately.
const char* const DESIGNS[] = {"trees/Oak.xml", "trees/Aspen.xml", "trees/Pine.xml", "trees/Willow.xml"};

// ---------------------------------------------------------------- random helpers

TEST(TreeRandom, WorkedValues)
{
	// Pins the hash itself, since every tree depends on it: another value here means that all
	// seeds grow other trees. Seed 0 lies 0.3591 of the way, which between 0 and 100 is 35.91, and
	// the integer draw gives 36, so it rounds to nearest and does not cut off.
	EXPECT_NEAR(treegen::getRandomFloat(0, 0.0f, 1.0f), 0.3591045f, 1e-7f);
	EXPECT_EQ(treegen::getRandomInt(0, 0, 100), 36);
	EXPECT_EQ(treegen::getRandomInt(2, 0, 100), 65);
}

TEST(TreeRandom, BoundsInEitherOrderAndDegenerateIntervals)
{
	// The smallest 32-bit integer is written as a subtraction because its digits alone do not fit
	// an int before the minus sign is applied. The seeds cover both ends of the range, zero and
	// small values of either sign.
	for (s32 seed : {-2147483647 - 1, -7, 0, 1, 2, 12345, 2147483647})
	{
		const f32 up = treegen::getRandomFloat(seed, 2.0f, 8.0f);
		const f32 down = treegen::getRandomFloat(seed, 8.0f, 2.0f);
		EXPECT_GE(up, 2.0f);
		EXPECT_LE(up, 8.0f);
		EXPECT_GE(down, 2.0f);
		EXPECT_LE(down, 8.0f);
		// With equal bounds every seed must give exactly that bound. The float check below uses
		// EXPECT_EQ for the same reason: no rounding may creep in from the interpolation.
		EXPECT_EQ(treegen::getRandomInt(seed, 5, 5), 5);
		// Negative results round to the nearest integer as well.
		EXPECT_EQ(treegen::getRandomInt(seed, -1, -1), -1);
		EXPECT_EQ(treegen::getRandomInt(seed, -2, -2), -2);
		const s32 neg = treegen::getRandomInt(seed, -2, -1);
		EXPECT_TRUE(neg == -2 || neg == -1) << neg;
		EXPECT_EQ(treegen::getRandomFloat(seed, 3.25f, 3.25f), 3.25f);
		// Bounds at the ends of the integer range stay in range.
		const s32 wide = treegen::getRandomInt(seed, -2147483647 - 1, 2147483647);
		(void)wide;
	}
}

TEST(TreeRandom, DrawHelpersReturnFixedValuesWithoutHashing)
{
	// The one-argument constructor makes a fixed value, and the seed 99 has no influence on the
	// result. The two-argument form makes an interval, which must give the same number as calling
	// the random helper directly.
	EXPECT_EQ(treegen::getFloatFromValueRange(Gen::SValueRange<f32>(4.5f), 99), 4.5f);
	EXPECT_EQ(treegen::getIntFromValueRange(Gen::SValueRange<s32>(-3), 99), -3);
	EXPECT_EQ(treegen::getFloatFromValueRange(Gen::SValueRange<f32>(0.0f, 1.0f), 0),
		treegen::getRandomFloat(0, 0.0f, 1.0f));
	EXPECT_EQ(treegen::getIntFromValueRange(Gen::SValueRange<s32>(0, 100), 2), 65);

	EXPECT_TRUE(treegen::isValueInRange(3, Gen::SValueRange<s32>(3)));
	EXPECT_FALSE(treegen::isValueInRange(4, Gen::SValueRange<s32>(3)));
	EXPECT_TRUE(treegen::isValueInRange(2, Gen::SValueRange<s32>(2, 4)));
	EXPECT_TRUE(treegen::isValueInRange(4, Gen::SValueRange<s32>(2, 4)));
	EXPECT_FALSE(treegen::isValueInRange(5, Gen::SValueRange<s32>(2, 4)));
	// A range with its bounds reversed contains nothing, although the random helpers accept bounds
	// in either order. A levelRange written the wrong way round therefore switches its rule off.
	EXPECT_FALSE(treegen::isValueInRange(3, Gen::SValueRange<s32>(4, 2)));
}

TEST(TreeRandom, ParseFloatAndVectors)
{
	struct Case
	{
		const wchar_t* text;
		core::vector3df expected;
	};
	// Spaces, tabs, commas and semicolons all separate, and a run of them counts as one. A word
	// that is no number reads as 0 but still uses up its component, so "abc 2 x" gives (0, 2, 0),
	// while missing components at the end stay 0.
	const Case cases[] = {
		{L"1 2 3", core::vector3df(1, 2, 3)},
		{L"1,2;3", core::vector3df(1, 2, 3)},
		{L" ,;\t1.5,,;  -2\t\t0.25", core::vector3df(1.5f, -2, 0.25f)},
		{L"4 5", core::vector3df(4, 5, 0)},
		{L"", core::vector3df(0, 0, 0)},
		{L"abc 2 x", core::vector3df(0, 2, 0)},
		{L"1e2;-0.5", core::vector3df(100, -0.5f, 0)},
	};
	for (const Case& c : cases)
		EXPECT_EQ(treegen::getVector3DFromString(c.text), c.expected) << std::wstring(c.text).size();

	// The pointer stops on the separator that ended the number.
	const wchar_t* text = L";7.5,rest";
	// The pointer is passed by reference and moves: it skips the leading semicolon, reads 7.5 and
	// stays on the comma. Repeated calls can thus walk through a list of numbers.
	EXPECT_EQ(treegen::parseFloat(text), 7.5f);
	EXPECT_EQ(*text, L',');
}

// ---------------------------------------------------------------- loader

TEST_F(TreeGenTest, NullReaderChangesNothing)
{
	Gen* gen = load("<tree><root ref='3' levels='6'/><branch id='3'></branch></tree>");
	// A real load starts by setting the root id back to -1, as SecondLoadAddsAndResetsRoot shows.
	// The null check has to come before that reset, or the root id 3 would be lost here.
	gen->loadFromXML(nullptr);
	EXPECT_EQ(gen->getRootIdRef(), 3);
	EXPECT_EQ(gen->getLevels(), 6);
	EXPECT_EQ(gen->getBranches().size(), 1u);
}

TEST_F(TreeGenTest, EmptyGeneratorAndDefaults)
{
	Gen* gen = fresh();
	EXPECT_EQ(gen->getRootIdRef(), -1);
	EXPECT_EQ(gen->getLevels(), 4);
	EXPECT_TRUE(gen->getBranches().empty());

	// The defaults are part of the design format: a parameter that a file leaves out keeps them.
	// Changing one changes the trees of every design that relies on it.
	Gen::SBranch b;
	EXPECT_EQ(b.Id, -1);
	EXPECT_EQ(b.Length.Value, 10.0f);
	EXPECT_EQ(b.Radius.Value, 5.0f);
	EXPECT_EQ(b.RadiusEnd.Value, 0.5f);
	Gen::SBranchChild c;
	EXPECT_TRUE(c.RelativeLevel.IsValue);
	EXPECT_EQ(c.RelativeLevel.Value, -1);
	// By default a rule applies to levels up to 100 and not to all of them. Designs with more
	// levels have to write a levelRange, as the 600-level chain further down does.
	EXPECT_FALSE(c.LevelRange.IsValue);
	EXPECT_EQ(c.LevelRange.Max, 100);
	EXPECT_FALSE(c.Orientation.IsValue);
	EXPECT_EQ(c.Orientation.Max, 360.0f);
	EXPECT_EQ(c.LengthScale.Value, 0.6f);
	Gen::SLeaf l;
	EXPECT_EQ(l.Position.Value, 1.0f);
	EXPECT_FALSE(l.Roll.IsValue);
	EXPECT_EQ(l.Red.Value, 255);
	EXPECT_FALSE(l.HasAxis);
}

// The cursor rules, one small document each.
struct LoaderCase
{
	// Becomes the last part of the googletest name, so it must be unique in the table and consist
	// of letters and digits.
	const char* name;
	const char* xml;
	// Gets the loaded generator and its branches in document order. An ASSERT inside leaves only
	// this function, which is harmless because Applies does nothing after calling it.
	std::function<void(const Gen*, const std::vector<const Gen::SBranch*>&)> check;
};

// Adds the table parameter to the shared fixture, so every row of LOADER_CASES runs as a test of
// its own with a fresh generator.
class LoaderTable : public TreeGenTest, public ::testing::WithParamInterface<LoaderCase>
{
};

TEST_P(LoaderTable, Applies)
{
	const LoaderCase& c = GetParam();
	const Gen* gen = load(c.xml);
	c.check(gen, branches(gen));
}

// Copies an engine list into a vector so that rules can be picked by index. The result is a
// temporary, so the cases below store an element with auto, which copies it, before they use it
// further.
template<class T>
std::vector<T> L(const core::list<T>& list)
{
	std::vector<T> out;
	for (auto it = list.begin(); it != list.end(); ++it)
		out.push_back(*it);
	return out;
}

// Each row is a short document and the state it must leave behind. The loader keeps track of one
// open branch, child and leaf at a time, and the rows fix what happens when elements are missing,
// nested, empty or out of place. Existing designs may depend on these rules, including the odd
// ones.
const LoaderCase LOADER_CASES[] = {
	{"NoRootLeavesMinusOne",
		"<tree><branch><length value='3'/></branch></tree>",
		[](const Gen* g, const auto& b) {
			// Without a root element the root id is -1, and a branch without an id gets -1 as
			// well. By id alone the two match, which is the comparison growByDescription() uses to
			// find its trunk.
			EXPECT_EQ(g->getRootIdRef(), -1);
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Id, -1);
			EXPECT_EQ(b[0]->Length.Value, 3.0f);
		}},
	{"RootWithoutRefIsZeroAndLevelsOptional",
		"<tree><root/></tree>",
		[](const Gen* g, const auto&) {
			// A root element without a ref means id 0, which differs from having no root at all. A
			// missing levels attribute leaves the level count the generator already had, here the
			// default of 4.
			EXPECT_EQ(g->getRootIdRef(), 0);
			EXPECT_EQ(g->getLevels(), 4);
		}},
	{"RootInsideBranchIgnored",
		"<tree><root ref='2' levels='7'/><branch id='2'><root ref='9' levels='1'/></branch></tree>",
		[](const Gen* g, const auto&) {
			// A root is read only while no branch is open. The one inside branch 2 would otherwise
			// replace ref 2 and levels 7.
			EXPECT_EQ(g->getRootIdRef(), 2);
			EXPECT_EQ(g->getLevels(), 7);
		}},
	{"LevelMeansRelativeOnChildAndRangeOnLeaf",
		"<branch id='1'><child ref='4' level='-2'></child><leaf level='3'></leaf></branch>",
		[](const Gen*, const auto& b) {
			ASSERT_EQ(b.size(), 1u);
			auto ch = L(b[0]->Children);
			auto lv = L(b[0]->Leaves);
			ASSERT_EQ(ch.size(), 1u);
			ASSERT_EQ(lv.size(), 1u);
			// The same attribute has two meanings: on a child, level is a fixed step relative to
			// the parent; on a leaf it is the one level on which the rule applies.
			EXPECT_EQ(ch[0].IdRef, 4);
			EXPECT_TRUE(ch[0].RelativeLevel.IsValue);
			EXPECT_EQ(ch[0].RelativeLevel.Value, -2);
			EXPECT_FALSE(ch[0].LevelRange.IsValue); // untouched default
			EXPECT_TRUE(lv[0].LevelRange.IsValue);
			EXPECT_EQ(lv[0].LevelRange.Value, 3);
		}},
	{"ChildWithoutRefPointsAtMinusOne",
		"<branch><child></child></branch>",
		[](const Gen*, const auto& b) {
			ASSERT_EQ(b.size(), 1u);
			ASSERT_EQ(b[0]->Children.size(), 1u);
			EXPECT_EQ(L(b[0]->Children)[0].IdRef, -1);
		}},
	{"SharedNamesGoToTheOpenRule",
		"<branch>"
		"<child><position value='0.3'/><count value='5'/><levelRange min='2' max='3'/></child>"
		"<leaf><position value='0.7'/><count min='1' max='9'/><levelRange value='1'/></leaf>"
		"</branch>",
		[](const Gen*, const auto& b) {
			// Position, count and levelRange exist on both kinds of rule, so the loader has to
			// decide by what is open. Different numbers in the two rules show that neither leaks
			// into the other.
			ASSERT_EQ(b.size(), 1u);
			auto ch = L(b[0]->Children)[0];
			auto lv = L(b[0]->Leaves)[0];
			EXPECT_EQ(ch.Position.Value, 0.3f);
			EXPECT_EQ(ch.Count.Value, 5);
			EXPECT_FALSE(ch.LevelRange.IsValue);
			EXPECT_EQ(ch.LevelRange.Min, 2);
			EXPECT_EQ(ch.LevelRange.Max, 3);
			EXPECT_EQ(lv.Position.Value, 0.7f);
			EXPECT_FALSE(lv.Count.IsValue);
			EXPECT_EQ(lv.Count.Max, 9);
			EXPECT_TRUE(lv.LevelRange.IsValue);
			EXPECT_EQ(lv.LevelRange.Value, 1);
		}},
	{"BranchParametersInsideRulesIgnored",
		"<branch><length value='3'/>"
		"<child><length value='50'/><radius value='50'/><pitch value='30'/></child>"
		"<leaf><radiusEnd value='0.1'/><pitch value='99'/><roll value='45'/></leaf>"
		"</branch>",
		[](const Gen*, const auto& b) {
			// A branch parameter inside a rule must not reach the branch: length stays 3 and does
			// not become 50. The leaf's pitch of 99 comes after the child was closed and leaves
			// its 30 alone.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Length.Value, 3.0f);
			EXPECT_EQ(b[0]->Radius.Value, 5.0f);
			EXPECT_EQ(b[0]->RadiusEnd.Value, 0.5f);
			EXPECT_EQ(L(b[0]->Children)[0].Pitch.Value, 30.0f);
			EXPECT_EQ(L(b[0]->Leaves)[0].Roll.Value, 45.0f);
		}},
	{"NestedBranchClosesTheOuterEarly",
		"<tree><branch id='1'><length value='3'/>"
		"<branch id='2'><radius value='7'/></branch>"
		"<radiusEnd value='0.9'/><child ref='1'></child>"
		"</branch></tree>",
		[](const Gen*, const auto& b) {
			// The second branch tag is ignored because one is open, so id 2 is lost and radius 7
			// goes to branch 1. The inner end tag then closes branch 1, and the radiusEnd and
			// child after it find no open branch.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Id, 1);
			EXPECT_EQ(b[0]->Length.Value, 3.0f);
			EXPECT_EQ(b[0]->Radius.Value, 7.0f);
			EXPECT_EQ(b[0]->RadiusEnd.Value, 0.5f); // read with no branch open
			EXPECT_TRUE(b[0]->Children.empty());
		}},
	{"ChildInsideLeafIsIgnoredButLeafNamesApply",
		"<branch><leaf><child ref='3'><position value='0.2'/><pitch value='40'/>"
		"<count value='7'/><levelRange value='2'/></child><width value='4'/></leaf></branch>",
		[](const Gen*, const auto& b) {
			// The child tag is ignored while a leaf is open, but the elements in it are still read
			// as if they stood in the leaf. Names a leaf does not have, such as pitch, are
			// dropped.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_TRUE(b[0]->Children.empty());
			ASSERT_EQ(b[0]->Leaves.size(), 1u);
			auto lv = L(b[0]->Leaves)[0];
			EXPECT_EQ(lv.Position.Value, 0.2f);
			EXPECT_EQ(lv.Count.Value, 7);
			EXPECT_EQ(lv.LevelRange.Value, 2);
			EXPECT_EQ(lv.Width.Value, 4.0f);
		}},
	{"EmptyChildStaysOpenUntilTheNextChildEnd",
		"<branch><child ref='2'/><pitch value='30'/><length value='99'/>"
		"<leaf></leaf><child ref='5'></child></branch>",
		[](const Gen*, const auto& b) {
			// An empty element has no end tag, so the child with ref 2 remains open after it. It
			// takes the pitch, makes the loader ignore the length, the leaf and the second child's
			// start, and is stored when the second child's end tag arrives.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Length.Value, 10.0f);
			EXPECT_TRUE(b[0]->Leaves.empty());
			ASSERT_EQ(b[0]->Children.size(), 1u);
			auto ch = L(b[0]->Children)[0];
			EXPECT_EQ(ch.IdRef, 2);
			EXPECT_EQ(ch.Pitch.Value, 30.0f);
		}},
	{"EmptyBranchMergesWithTheNext",
		"<tree><branch id='1'/><branch id='2'><length value='4'/></branch></tree>",
		[](const Gen*, const auto& b) {
			// The empty form leaves branch 1 open. The next branch tag is ignored with its id, its
			// length goes to branch 1, and its end tag closes branch 1.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Id, 1);
			EXPECT_EQ(b[0]->Length.Value, 4.0f);
		}},
	{"LeafOpenAfterItsBranchBlocksLaterBranches",
		"<tree><branch id='1'><leaf/></branch><branch id='5'></branch><root ref='8'/></tree>",
		[](const Gen* g, const auto& b) {
			// A leaf is stored at its end tag, which never comes here, so branch 1 has no leaves.
			// The leaf also counts as open after its branch has ended, and that keeps later branch
			// and root elements from being read.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Id, 1);
			EXPECT_TRUE(b[0]->Leaves.empty());
			EXPECT_EQ(g->getRootIdRef(), -1); // root blocked too
		}},
	{"ValueElementForms",
		"<branch><length min='5' max='2'/><radius value='3' min='10' max='20'/>"
		"<radiusEnd min='0.25'/>"
		"<leaf><width/><count value='4'/><red min='7' max='1'/></leaf></branch>",
		[](const Gen*, const auto& b) {
			// A value attribute wins over min and max. Without it the element becomes an interval
			// in which a missing bound is 0, and reversed bounds are kept as written. Even an
			// empty width element replaces the default, by the interval 0 to 0.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_FALSE(b[0]->Length.IsValue);
			EXPECT_EQ(b[0]->Length.Min, 5.0f);
			EXPECT_EQ(b[0]->Length.Max, 2.0f);
			EXPECT_TRUE(b[0]->Radius.IsValue);
			EXPECT_EQ(b[0]->Radius.Value, 3.0f);
			EXPECT_FALSE(b[0]->RadiusEnd.IsValue);
			EXPECT_EQ(b[0]->RadiusEnd.Min, 0.25f);
			EXPECT_EQ(b[0]->RadiusEnd.Max, 0.0f);
			auto lv = L(b[0]->Leaves)[0];
			EXPECT_FALSE(lv.Width.IsValue); // the default does not survive
			EXPECT_EQ(lv.Width.Min, 0.0f);
			EXPECT_EQ(lv.Width.Max, 0.0f);
			EXPECT_EQ(lv.Count.Value, 4);
			EXPECT_EQ(lv.Red.Min, 7);
			EXPECT_EQ(lv.Red.Max, 1);
		}},
	{"AxisForms",
		"<branch><leaf><axis value='0,3;4'/></leaf><leaf><axis value='0 0 0'/></leaf>"
		"<leaf><axis/></leaf><leaf></leaf></branch>",
		[](const Gen*, const auto& b) {
			ASSERT_EQ(b.size(), 1u);
			auto lv = L(b[0]->Leaves);
			ASSERT_EQ(lv.size(), 4u);
			// The axis is normalised on loading: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
			// A zero or missing vector cannot be normalised and stays zero, but the element still
			// sets HasAxis.
			EXPECT_TRUE(lv[0].HasAxis);
			EXPECT_NEAR(lv[0].Axis.Y, 0.6f, 1e-6f);
			EXPECT_NEAR(lv[0].Axis.Z, 0.8f, 1e-6f);
			EXPECT_TRUE(lv[1].HasAxis);
			EXPECT_EQ(lv[1].Axis, core::vector3df(0, 0, 0));
			EXPECT_TRUE(lv[2].HasAxis);
			EXPECT_EQ(lv[2].Axis, core::vector3df(0, 0, 0));
			EXPECT_FALSE(lv[3].HasAxis);
		}},
	{"NumbersOutOfRangeCountAsAbsent",
		// Past a float's range, not a number, or an integer past 32 bits: the
		// attribute is treated as not given, so the rule keeps its meaning
		// for a missing one and nothing infinite reaches a tree.
		"<root ref='99999999999' levels='12345678901234567890'/>"
		"<branch id='-3000000000'><length value='1e39'/><radius value='-1e39' min='2' max='3'/>"
		"<radiusEnd min='1e39' max='0.25'/>"
		"<child ref='1' level='4294967296'><count value='2147483648'/><relativeLevel min='-2147483648' max='99999999999'/>"
		"<pitch value='12345678901234567890'/></child>"
		"<leaf level='-2147483649'><axis value='nan 1e39 2'/><width value='inf'/><red value='2147483647'/></leaf>"
		"</branch>",
		[](const Gen* g, const auto& b) {
			// Each number is one that does not fit its type, so the result is that of leaving the
			// attribute out: ref becomes 0 and levels keeps its 4.
			EXPECT_EQ(g->getRootIdRef(), 0);
			EXPECT_EQ(g->getLevels(), 4);
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Id, -1);
			EXPECT_FALSE(b[0]->Length.IsValue); // no value, min and max absent: 0 to 0
			EXPECT_EQ(b[0]->Length.Min, 0.0f);
			// The value -1e39 does not fit a float and counts as missing, so the element falls
			// back to its bounds and becomes the interval 2 to 3.
			EXPECT_FALSE(b[0]->Radius.IsValue);
			EXPECT_EQ(b[0]->Radius.Min, 2.0f);
			EXPECT_EQ(b[0]->RadiusEnd.Min, 0.0f);
			EXPECT_EQ(b[0]->RadiusEnd.Max, 0.25f);
			auto cv = L(b[0]->Children);
			ASSERT_EQ(cv.size(), 1u);
			EXPECT_EQ(cv[0].IdRef, 1);
			EXPECT_FALSE(cv[0].Count.IsValue);
			EXPECT_EQ(cv[0].Count.Max, 0);
			EXPECT_EQ(cv[0].RelativeLevel.Min, -2147483647 - 1); // in range: kept
			EXPECT_EQ(cv[0].RelativeLevel.Max, 0);
			EXPECT_TRUE(cv[0].Pitch.IsValue); // a float holds 20 digits
			EXPECT_FLOAT_EQ(cv[0].Pitch.Value, 12345678901234567890.0f);
			auto lv = L(b[0]->Leaves);
			ASSERT_EQ(lv.size(), 1u);
			EXPECT_FALSE(lv[0].LevelRange.IsValue);		 // "level" ignored: the default range
			EXPECT_EQ(lv[0].Axis, core::vector3df(0, 0, 1)); // bad components read as missing
			EXPECT_EQ(lv[0].Width.Value, 0.0f);		 // the reader takes "inf" for no number
			EXPECT_EQ(lv[0].Red.Value, 2147483647);
		}},
	{"UnfinishedRecordsAreDiscarded",
		"<tree><branch id='1'></branch><branch id='2'><child><leaf>",
		[](const Gen*, const auto& b) {
			// The document stops inside branch 2. Records are stored when they are closed, so the
			// open branch, child and leaf disappear and only the finished branch 1 remains.
			ASSERT_EQ(b.size(), 1u);
			EXPECT_EQ(b[0]->Id, 1);
		}},
	{"RulesKeepDocumentOrderAndAllChildFields",
		"<branch id='0'>"
		"<child ref='1'><lengthScale value='0.5'/><radiusScale value='0.4'/>"
		"<relativeLevel min='-2' max='-1'/><orientation value='137'/><gravity value='0.3'/></child>"
		"<child ref='2'></child>"
		"<leaf><anchor value='1'/><height value='2'/><scale value='3'/>"
		"<green value='4'/><blue value='5'/><alpha value='6'/></leaf>"
		"</branch>",
		[](const Gen*, const auto& b) {
			// The order of the rules has to be kept because growing takes its random draws rule by
			// rule; swapping two rules would give another tree from the same seed.
			ASSERT_EQ(b.size(), 1u);
			auto ch = L(b[0]->Children);
			ASSERT_EQ(ch.size(), 2u);
			EXPECT_EQ(ch[0].IdRef, 1);
			EXPECT_EQ(ch[1].IdRef, 2);
			EXPECT_EQ(ch[0].LengthScale.Value, 0.5f);
			EXPECT_EQ(ch[0].RadiusScale.Value, 0.4f);
			EXPECT_FALSE(ch[0].RelativeLevel.IsValue);
			EXPECT_EQ(ch[0].RelativeLevel.Min, -2);
			EXPECT_EQ(ch[0].Orientation.Value, 137.0f);
			EXPECT_EQ(ch[0].GravityInfluence.Value, 0.3f);
			auto lv = L(b[0]->Leaves)[0];
			EXPECT_EQ(lv.Anchor.Value, 1.0f);
			EXPECT_EQ(lv.Height.Value, 2.0f);
			EXPECT_EQ(lv.Scale.Value, 3.0f);
			EXPECT_EQ(lv.Green.Value, 4);
			EXPECT_EQ(lv.Blue.Value, 5);
			EXPECT_EQ(lv.Alpha.Value, 6);
		}},
};

INSTANTIATE_TEST_SUITE_P(Cursors, LoaderTable, ::testing::ValuesIn(LOADER_CASES),
	[](const ::testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.name); });

TEST_F(TreeGenTest, SecondLoadAddsAndResetsRoot)
{
	// A second load adds its branches to those already held and keeps the levels, but sets the
	// root id back. When a design is spread over several loads, the root has to come with the last
	// one or be set afterwards.
	Gen* gen = load("<root ref='1' levels='6'/><branch id='1'></branch>");
	read(gen, "<branch id='2'></branch>");
	EXPECT_EQ(gen->getBranches().size(), 2u);
	EXPECT_EQ(gen->getRootIdRef(), -1);
	EXPECT_EQ(gen->getLevels(), 6);
}

// ---------------------------------------------------------------- generation

// A small design that exercises every draw: intervals everywhere, three
// levels of children and two leaf rules, one with an axis.
const char* const SMALL_DESIGN =
	"<tree><root ref='1' levels='4'/>"
	"<branch id='1'><length min='80' max='120'/><radius min='8' max='10'/><radiusEnd min='0.5' max='0.7'/>"
	" <child ref='1'><position value='1'/><pitch min='0' max='12'/><lengthScale min='0.7' max='0.9'/>"
	"  <radiusScale value='1'/><levelRange min='3' max='4'/></child>"
	" <child ref='2'><position min='0.3' max='1'/><count min='2' max='4'/><pitch min='30' max='60'/>"
	"  <orientation min='100' max='160'/><gravity min='-0.2' max='0.4'/><radiusScale min='0.5' max='0.7'/></child>"
	"</branch>"
	"<branch id='2'><length min='40' max='60'/><radius value='4'/><radiusEnd value='0.6'/>"
	" <child ref='2'><position value='0.5'/><count min='1' max='2'/><pitch value='70'/><levelRange value='2'/></child>"
	" <child ref='2'><position min='0.2' max='1'/><count min='1' max='3'/><pitch min='20' max='50'/></child>"
	" <leaf><levelRange min='1' max='2'/><count min='1' max='4'/><position min='0.3' max='1'/>"
	"  <width min='4' max='6'/><height min='5' max='8'/><scale min='0.8' max='1.2'/>"
	"  <green min='120' max='200'/><red min='20' max='60'/></leaf>"
	" <leaf level='1'><axis value='0 1 0'/><anchor value='1'/><count value='1'/></leaf>"
	"</branch></tree>";

TEST_F(TreeGenTest, SameSeedSameTreeOtherSeedOtherTree)
{
	// One generator grows all three trees, so the test also shows that a call leaves nothing
	// behind that would change the next. The two size checks keep the comparisons from passing on
	// empty trees.
	Gen* gen = load(SMALL_DESIGN);
	Tree a(gen->generateTree(8, 3, true, 0));
	Tree b(gen->generateTree(8, 3, true, 0));
	Tree c(gen->generateTree(8, 4, true, 0));
	ASSERT_GT(a.vertexCount(), 0u);
	ASSERT_GT(a.leaves().size(), 0u);
	EXPECT_TRUE(sameVertices(a, b));
	EXPECT_TRUE(sameLeaves(a, b));
	EXPECT_FALSE(sameVertices(a, c));
	expectValidMesh(a);
}

TEST_F(TreeGenTest, FirstDrawsComeFromTheSeed)
{
	// One trunk segment: length, radius and tip factor take counter values
	// seed, seed + 1 and seed + 2.
	Gen* gen = load("<root ref='0' levels='1'/><branch id='0'><length min='100' max='200'/>"
			"<radius min='5' max='9'/><radiusEnd min='0.2' max='0.8'/></branch>");
	// With one level and 8 sides the whole mesh is one cylinder: two rings of 9 are 18 vertices,
	// and 8 sides of 6 indices are 48. The third draw, the tip factor, does not show because level
	// 1 ends in a point.
	Tree t(gen->generateTree(8, 7, false, 0));
	auto cyl = cylinders(t);
	ASSERT_EQ(cyl.size(), 1u);
	EXPECT_EQ(cyl[0].Sides, 8u);
	EXPECT_FLOAT_EQ(cyl[0].Tip0.Y, treegen::getRandomFloat(7, 100, 200));
	EXPECT_FLOAT_EQ(cyl[0].Base0.X, treegen::getRandomFloat(8, 5, 9));
	EXPECT_TRUE(cyl[0].Pointed); // level 1 ends in a point
	EXPECT_EQ(t.vertexCount(), 18u);
	EXPECT_EQ(t.indices().size(), 48u);
}

TEST_F(TreeGenTest, FixedValuesUseACounterValueLikeIntervals)
{
	// The same design written with fixed values and with degenerate
	// intervals gives the same tree, so fixed parameters consume draws.
	const std::string fixed =
		"<root ref='1' levels='4'/>"
		"<branch id='1'><length value='100'/><radius value='8'/><radiusEnd value='0.6'/>"
		"<child ref='1'><relativeLevel value='-1'/><count value='3'/><pitch value='40'/>"
		"<orientation value='120'/><lengthScale value='0.7'/><radiusScale value='0.8'/>"
		"<gravity value='0.2'/><position min='0.2' max='1'/></child>"
		"<leaf><count value='2'/><width value='4'/><height value='5'/><scale value='1.5'/>"
		"<position value='0.5'/><roll value='30'/><red value='10'/><green min='0' max='255'/></leaf>"
		"</branch>";
	// Rewrites every fixed value as an interval with equal bounds: value='100' becomes min='100'
	// max='100'. The new text no longer contains the searched words, so the loop ends. The child's
	// position is an interval from the start, because a fixed one takes a draw less, as
	// ReferenceGrowth::branch() shows.
	std::string ranged = fixed;
	for (size_t at; (at = ranged.find("value='")) != std::string::npos;)
	{
		const size_t end = ranged.find('\'', at + 7);
		const std::string v = ranged.substr(at + 7, end - at - 7);
		ranged.replace(at, end - at + 1, "min='" + v + "' max='" + v + "'");
	}
	Tree a(load(fixed)->generateTree(8, 11, true, 0));
	Tree b(load(ranged)->generateTree(8, 11, true, 0));
	// Makes sure there is enough to compare. One leaf draw out of step would shift the green
	// channel, which is a true interval in both designs.
	ASSERT_GT(a.leaves().size(), 10u);
	EXPECT_TRUE(sameVertices(a, b));
	EXPECT_TRUE(sameLeaves(a, b));
}

TEST_F(TreeGenTest, MidMeshHoldsTheUpperLevelsOfTheFullMesh)
{
	// Covers the small design and the shipped ones. The coarser mesh for mid distance must show
	// the same tree, or it would visibly change shape when the level of detail switches.
	std::vector<Gen*> gens = {load(SMALL_DESIGN)};
	for (const char* d : DESIGNS)
		gens.push_back(loadFile(d));
	for (Gen* gen : gens)
	{
		for (s32 seed : {0, 1, 77})
		{
			Tree full(gen->generateTree(8, seed, true, 0));
			Tree mid(gen->generateTree(4, seed, false, 1));
			EXPECT_EQ(mid.leaves().size(), 0u);
			// The pointed cylinders are those of level 1, which a cutoff of 1 leaves out. What
			// remains of the full mesh must match the mid mesh one by one and in the same order.
			std::vector<Cylinder> upper;
			for (const Cylinder& c : cylinders(full))
				if (!c.Pointed)
					upper.push_back(c);
			const auto midCyl = cylinders(mid);
			ASSERT_GT(upper.size(), 0u);
			ASSERT_EQ(midCyl.size(), upper.size()) << "seed " << seed;
			for (size_t i = 0; i < upper.size(); ++i)
			{
				ASSERT_LT(midCyl[i].Sides, upper[i].Sides) << i;
				// The first vertex of a ring lies at angle 0 whatever the number of sides. It can
				// therefore be compared between the two meshes, while the other ring vertices
				// cannot.
				ASSERT_TRUE(midCyl[i].Base0.equals(upper[i].Base0, 1e-3f)) << i;
				ASSERT_TRUE(midCyl[i].Tip0.equals(upper[i].Tip0, 1e-3f)) << i;
			}
		}
	}
}

TEST_F(TreeGenTest, LeavesDoNotChangeTheBranchMesh)
{
	Gen* gen = load(SMALL_DESIGN);
	for (s32 cutoff : {0, 1, 2})
	{
		// Leaves draw from a counter of their own. If they shared the one for branches, switching
		// them on would move every branch grown after the first leaf.
		Tree with(gen->generateTree(8, 5, true, cutoff));
		Tree without(gen->generateTree(8, 5, false, cutoff));
		EXPECT_GT(with.leaves().size(), 0u);
		EXPECT_EQ(without.leaves().size(), 0u);
		EXPECT_TRUE(sameVertices(with, without)) << "cutoff " << cutoff;
	}
}

TEST_F(TreeGenTest, CutoffAtOrAboveLevelsGivesLeavesOnly)
{
	Gen* gen = load(SMALL_DESIGN);
	Tree full(gen->generateTree(8, 2, true, 0));
	// The design has 4 levels and a cylinder is built only where the cutoff is below the level, so
	// a cutoff of 4 already leaves no mesh. The branches are still grown, because the leaves need
	// their transforms.
	for (s32 cutoff : {4, 5, 1000})
	{
		Tree t(gen->generateTree(8, 2, true, cutoff));
		EXPECT_EQ(t.vertexCount(), 0u);
		EXPECT_EQ(t.indices().size(), 0u);
		EXPECT_TRUE(sameLeaves(t, full));
	}
}

TEST_F(TreeGenTest, EmptyDesignsGiveAnEmptyTreeNotNull)
{
	struct Case
	{
		const char* xml;
	};
	const Case cases[] = {
		{""},
		{"<root ref='9'/><branch id='1'></branch>"}, // no such trunk
		{"<root ref='1' levels='0'/><branch id='1'><leaf></leaf></branch>"},
		{"<root ref='1' levels='-3'/><branch id='1'></branch>"},
	};
	for (const Case& c : cases)
	{
		// Callers get a mesh with a buffer in every case and need no null check. A missing trunk
		// and a level count of zero or less both mean that nothing is grown.
		Tree t(load(c.xml)->generateTree(8, 0, true, 0));
		ASSERT_NE(t.Mesh->MeshBuffer, nullptr);
		EXPECT_EQ(t.vertexCount(), 0u) << c.xml;
		EXPECT_EQ(t.leaves().size(), 0u) << c.xml;
		// With no vertex to grow around, the box keeps its starting extent of -1 to 1 on each
		// axis.
		const core::aabbox3df& box = t.Mesh->MeshBuffer->BoundingBox;
		EXPECT_EQ(box.MinEdge, core::vector3df(-1, -1, -1));
		EXPECT_EQ(box.MaxEdge, core::vector3df(1, 1, 1));
	}
}

TEST_F(TreeGenTest, SidesFallWithLevel)
{
	// A chain of four segments straight up, one per level.
	Gen* gen = load("<root ref='1' levels='4'/><branch id='1'><length value='10'/>"
			"<child ref='1'><position value='1'/><pitch value='0'/><lengthScale value='1'/></child></branch>");
	struct Case
	{
		s32 radial;
		s32 cutoff;
		std::vector<u32> sides;
	};
	const Case cases[] = {
		{8, 0, {8, 6, 5, 4}},
		{4, 1, {4, 3, 3}},
		{8, 2, {8, 6}},
		{1, 0, {3, 3, 3, 3}}, // fewer than three sides is raised to three
	};
	// The sides follow (radial - 3) * level / levels + 3 in whole numbers, never below 3. For 8
	// sides and 4 levels that is 8 at level 4, 15 / 4 + 3 = 6 at level 3, 10 / 4 + 3 = 5 at level
	// 2 and 5 / 4 + 3 = 4 at level 1.
	for (const Case& c : cases)
	{
		Tree t(gen->generateTree(c.radial, 0, false, c.cutoff));
		std::vector<u32> sides;
		for (const Cylinder& cyl : cylinders(t))
			sides.push_back(cyl.Sides);
		EXPECT_EQ(sides, c.sides) << c.radial << "/" << c.cutoff;
		expectValidMesh(t);
	}
	Tree t(gen->generateTree(8, 0, false, 0));
	auto cyl = cylinders(t);
	ASSERT_EQ(cyl.size(), 4u);
	// Each segment starts at the tip of the one before, so the bases lie at 0, 10, 20 and 30 and
	// the top at 40. Only the last, at level 1, is pointed.
	for (size_t i = 0; i < 4; ++i)
	{
		EXPECT_NEAR(cyl[i].BaseCentre.Y, 10.0f * i, 1e-3f);
		EXPECT_EQ(cyl[i].Pointed, i == 3);
	}
	// Bounding box grows from the default box around every vertex.
	EXPECT_NEAR(t.Mesh->MeshBuffer->BoundingBox.MaxEdge.Y, 40.0f, 1e-3f);
}

TEST_F(TreeGenTest, ChildPositions)
{
	// Trunk of length 100 along +Y at level 2; the children's bases sit on
	// its axis.
	auto childHeights = [&](const char* position, s32 count) {
		const std::string xml = std::string("<root ref='1' levels='2'/><branch id='1'><length value='100'/>"
						    "<child ref='2'><pitch value='60'/><count value='")
			+ std::to_string(count) + "'/>"
			+ position + "</child></branch><branch id='2'></branch>";
		Tree t(load(xml)->generateTree(8, 0, false, 0));
		std::vector<f32> heights;
		for (const Cylinder& c : cylinders(t))
			heights.push_back(c.BaseCentre.Y);
		// A branch appends its own cylinder before it grows its children, so the trunk comes
		// first. The rest are the children in the order of their index.
		heights.erase(heights.begin()); // the trunk
		return heights;
	};
	// A fixed position puts all children of the rule at the same height, here 0.4 of 100.
	for (f32 y : childHeights("<position value='0.4'/>", 5))
		EXPECT_NEAR(y, 40.0f, 1e-3f);
	// An interval is cut into as many equal slots as there are children, and each child gets a
	// random place in its own slot. With four children on a trunk of 100, child 2 lies between 50
	// and 75.
	const auto spread = childHeights("", 4); // default interval 0 to 1
	ASSERT_EQ(spread.size(), 4u);
	for (size_t i = 0; i < 4; ++i)
	{
		EXPECT_GE(spread[i], 25.0f * i - 1e-3f);
		EXPECT_LE(spread[i], 25.0f * (i + 1) + 1e-3f);
	}
}

TEST_F(TreeGenTest, GravityBendsAChildDownOrUp)
{
	struct Case
	{
		const char* gravity;
		f32 expectedY;
	};
	// A child pitched 45 degrees from the trunk: 135 degrees from straight
	// down and 45 from straight up.
	const Case cases[] = {
		{"1", -1.0f},
		{"-1", 1.0f},
		{"0.5", -std::cos(67.5f * core::DEGTORAD)},
		{"-0.5", std::cos(22.5f * core::DEGTORAD)},
		{"0", std::cos(45.0f * core::DEGTORAD)},
	};
	// The gravity value is the share of the remaining angle that is bent away, towards the ground
	// if positive and upwards if negative. For 0.5, half of 135 degrees leaves 67.5 from straight
	// down, so Y is about -0.38; for -0.5, half of 45 leaves 22.5 from straight up, about 0.92.
	for (const Case& c : cases)
	{
		const std::string xml = std::string("<root ref='1' levels='2'/><branch id='1'><length value='100'/>"
						    "<child ref='2'><pitch value='45'/><position value='1'/><gravity value='")
			+ c.gravity
			+ "'/></child></branch><branch id='2'><length value='50'/></branch>";
		Tree t(load(xml)->generateTree(8, 0, false, 0));
		auto cyl = cylinders(t);
		ASSERT_EQ(cyl.size(), 2u);
		const core::vector3df axis = axisOf(cyl[1]);
		EXPECT_NEAR(axis.Y, c.expectedY, 1e-4f) << "gravity " << c.gravity;
		// Bending turns the child about its base and must not move it: it still starts at the
		// trunk's tip.
		EXPECT_NEAR(cyl[1].BaseCentre.Y, 100.0f, 1e-3f);
	}
}

TEST_F(TreeGenTest, GravityNeverMakesNaN)
{
	// An axis whose up component rounds past 1: the arc cosine would be NaN.
	core::matrix4 mat;
	// Element 5 is the Y part of the branch's own Y axis, the cosine of its angle to straight up.
	// Products of rotations can carry it slightly past 1.
	mat[5] = 1.0000001f;
	treegen::bendTowardsGround(mat, -1.0f);
	for (s32 i = 0; i < 16; ++i)
		EXPECT_TRUE(std::isfinite(mat[i])) << i;
	// Starts again from a clean matrix, since the call above has changed this one. This time the
	// axis points straight down and is bent towards the ground.
	mat.makeIdentity();
	mat[5] = -1.0000001f;
	treegen::bendTowardsGround(mat, 1.0f);
	for (s32 i = 0; i < 16; ++i)
		EXPECT_TRUE(std::isfinite(mat[i])) << i;

	// Vertical and reversed children bent fully both ways, over many seeds.
	Gen* gen = load("<root ref='1' levels='5'/><branch id='1'><length value='30'/>"
			"<child ref='1'><pitch min='0' max='0'/><gravity value='1'/><count value='2'/></child>"
			"<child ref='1'><pitch value='180'/><gravity value='-1'/></child>"
			"<child ref='1'><pitch min='170' max='190'/><gravity min='-1' max='1'/></child></branch>");
	for (s32 seed = 0; seed < 50; ++seed)
	{
		Tree t(gen->generateTree(8, seed, false, 0));
		expectValidMesh(t);
	}
}

TEST_F(TreeGenTest, LeafPlacementAxisAndAnchor)
{
	const char* xml = "<root ref='1' levels='1'/><branch id='1'><length value='100'/>"
			  "<leaf><position value='0.5'/><width value='4'/><height value='6'/><scale value='2'/><roll value='30'/></leaf>"
			  "<leaf><position value='0.5'/><height value='6'/><scale value='2'/><axis value='1 0 0'/><anchor value='1'/></leaf>"
			  "<leaf><position value='0.5'/><height value='6'/><anchor value='1'/></leaf>"
			  "</branch>";
	// The leaf centre lies at half the trunk's length, height 50. The size is the scale times
	// width and height: 2 * 4 and 2 * 6 give 8 by 12.
	Tree t(load(xml)->generateTree(8, 0, true, 0));
	ASSERT_EQ(t.leaves().size(), 3u);
	const STreeLeaf& free = t.leaves()[0];
	EXPECT_FALSE(free.HasAxis);
	EXPECT_EQ(free.Axis, core::vector3df(0, 0, 0));
	EXPECT_TRUE(free.Position.equals(core::vector3df(0, 50, 0)));
	EXPECT_EQ(free.Size, core::dimension2df(8, 12));
	EXPECT_EQ(free.Roll, 30.0f);
	EXPECT_EQ(free.Color, video::SColor(255, 255, 255, 255));

	// The shift is height * scale * anchor / 2 along the axis: 6 * 2 * 1 / 2 = 6, so X goes from 0
	// to 6. The third leaf has the same anchor but no axis to move along.
	const STreeLeaf& bound = t.leaves()[1];
	EXPECT_TRUE(bound.HasAxis);
	EXPECT_EQ(bound.Axis, core::vector3df(1, 0, 0));
	// Anchor 1 moves the centre half the scaled height along the axis.
	EXPECT_TRUE(bound.Position.equals(core::vector3df(6, 50, 0)));

	EXPECT_TRUE(t.leaves()[2].Position.equals(core::vector3df(0, 50, 0))); // no axis: no shift
}

TEST_F(TreeGenTest, LeavesComeAfterTheirDescendants)
{
	// The trunk's leaf sits at its base, the child's at its tip.
	const char* xml = "<root ref='1' levels='2'/>"
			  "<branch id='1'><length value='100'/><child ref='2'><position value='1'/><pitch value='0'/><lengthScale value='1'/></child>"
			  "<leaf><position value='0'/></leaf></branch>"
			  "<branch id='2'><length value='50'/><leaf><position value='1'/></leaf></branch>";
	// The child stands on the trunk's tip, so its leaf lies at 100 + 50 = 150. That leaf comes
	// first in the list although the trunk was grown first, because a branch adds its leaves after
	// all its children.
	Tree t(load(xml)->generateTree(8, 0, true, 0));
	ASSERT_EQ(t.leaves().size(), 2u);
	EXPECT_NEAR(t.leaves()[0].Position.Y, 150.0f, 1e-3f);
	EXPECT_NEAR(t.leaves()[1].Position.Y, 0.0f, 1e-3f);
}

TEST_F(TreeGenTest, ColourChannelsKeepTheirLowEightBits)
{
	Gen* gen = load("<root ref='1' levels='1'/><branch id='1'>"
			"<leaf><count value='40'/><red min='0' max='300'/><green value='-1'/><blue value='300'/>"
			"<alpha min='256' max='511'/></leaf></branch>");
	Tree t(gen->generateTree(8, 0, true, 0));
	ASSERT_EQ(t.leaves().size(), 40u);
	bool wrapped = false;
	// Keeping the low eight bits turns -1 into 255 and 300 into 44. For the two random channels
	// the same draws are repeated here: with seed 0, leaf i uses counter values 1 + 10 * i to 10 +
	// 10 * i.
	for (u32 i = 0; i < 40; ++i)
	{
		// Leaf counter: the count takes value 0, then ten draws per leaf,
		// red being the seventh.
		const s32 red = treegen::getRandomInt(1 + 10 * i + 6, 0, 300);
		const s32 alpha = treegen::getRandomInt(1 + 10 * i + 9, 256, 511);
		const video::SColor& c = t.leaves()[i].Color;
		EXPECT_EQ(c.getRed(), static_cast<u32>(red & 0xff)) << i;
		EXPECT_EQ(c.getGreen(), 255u);
		EXPECT_EQ(c.getBlue(), 44u);
		EXPECT_EQ(c.getAlpha(), static_cast<u32>(alpha & 0xff));
		// Remembers whether any red went past 255. Without one the red check would say nothing
		// about wrapping.
		wrapped = wrapped || red > 255;
	}
	EXPECT_TRUE(wrapped) << "the fixture should draw some red past 255";
}

TEST_F(TreeGenTest, ChildLevelsThatDoNotDescendAreNotGrown)
{
	struct Case
	{
		const char* rule;
		u32 expectedCylinders;
	};
	const Case cases[] = {
		{"<child ref='1' level='0'></child>", 1},
		{"<child ref='1' level='3'></child>", 1},
		{"<child ref='1'><relativeLevel min='0' max='5'/><count value='4'/></child>", 1},
		{"<child ref='1' level='-1'></child>", 3}, // self-similar, ends at level 1
		{"<child ref='1' level='-7'></child>", 1}, // below level 1: nothing
	};
	// A child grows only on a level below its parent's, which is what makes the growth end. With 3
	// levels, a step of -1 gives cylinders on levels 3, 2 and 1, while -7 leads to level -4, where
	// nothing is grown.
	for (const Case& c : cases)
	{
		const std::string xml = std::string("<root ref='1' levels='3'/><branch id='1'>") + c.rule + "</branch>";
		Tree t(load(xml)->generateTree(8, 0, true, 0));
		EXPECT_EQ(cylinders(t).size(), c.expectedCylinders) << c.rule;
	}
}

TEST_F(TreeGenTest, RulesThatDoNotApplyMakeNoDraws)
{
	// A child rule with a missing id or an excluded level, placed first,
	// leaves the rest of the tree exactly as without it.
	const std::string tail = "<child ref='2'><count value='3'/></child></branch><branch id='2'></branch>";
	const std::string base = "<root ref='1' levels='3'/><branch id='1'>";
	// All variants use seed 9 and differ in one extra rule placed first. Any draw that rule took
	// would shift every draw of the rule behind it.
	Tree plain(load(base + tail)->generateTree(8, 9, false, 0));
	Tree missing(load(base + "<child ref='42'></child>" + tail)->generateTree(8, 9, false, 0));
	Tree excluded(load(base + "<child ref='2'><levelRange value='1'/></child>" + tail)->generateTree(8, 9, false, 0));
	EXPECT_TRUE(sameVertices(plain, missing));
	EXPECT_TRUE(sameVertices(plain, excluded));
	// Count 0 makes nothing but uses three draws, so the tree changes.
	Tree zero(load(base + "<child ref='2'><count value='0'/></child>" + tail)->generateTree(8, 9, false, 0));
	// The extra rule grows nothing, so the mesh has the same size. It does draw its level, count
	// and starting angle, which moves the children that follow.
	EXPECT_EQ(zero.vertexCount(), plain.vertexCount());
	EXPECT_FALSE(sameVertices(plain, zero));
}

TEST_F(TreeGenTest, DuplicateIdsFindTheFirst)
{
	Tree t(load("<root ref='1' levels='1'/><branch id='1'><length value='5'/></branch>"
		    "<branch id='1'><length value='500'/></branch>")
			->generateTree(8, 0, false, 0));
	// The lookup goes through the branches in document order and stops at the first match, so the
	// length is 5 and not 500.
	auto cyl = cylinders(t);
	ASSERT_EQ(cyl.size(), 1u);
	EXPECT_NEAR(cyl[0].Tip0.Y, 5.0f, 1e-4f);
}

// ---------------------------------------------------------------- the recursive description

// The generation written as its description reads: one recursive call per
// branch, every draw in place, no shortcuts. The generator grows without
// recursion and leaves out work that cannot show; both must give the same
// tree bit for bit wherever this one ends in reasonable time.
struct ReferenceGrowth
{
	const Gen* G;
	s32 Radial, Cutoff;
	bool AddLeaves;
	// Two counters that start from the same seed, one for branches and one for leaves. Taking leaf
	// draws from Seed would make the branches depend on whether leaves are wanted.
	s32 Seed, LeafSeed;
	CMeshBuffer<video::S3DVertex>* Buffer;
	core::array<STreeLeaf>* Leaves;

	// Each call hands out the next counter value, so the order of the calls is part of the result.
	// The code below takes at most one draw in a full expression, which keeps the order
	// independent of how C++ evaluates operands.
	s32 draw() { return Seed++; }
	s32 leafDraw() { return LeafSeed++; }

	const Gen::SBranch* find(s32 id) const
	{
		for (auto it = G->getBranches().begin(); it != G->getBranches().end(); ++it)
			if ((*it)->Id == id)
				return *it;
		return nullptr;
	}

	s32 sides(s32 level) const
	{
		// Computed in 64 bits because the product can pass 32 bits when a huge radial count is
		// asked for. The division cannot be by zero: growth starts at getLevels() and branch()
		// returns for levels of zero or less.
		const s64 s = (s64(Radial) - 3) * level / G->getLevels() + 3;
		return s32(core::clamp<s64>(s, 3, Gen::MAX_VERTICES));
	}

	// Grows one branch and everything on it: draws its shape, adds its cylinder, recurses into its
	// children and finally adds its leaves. The transform places the branch in the tree, and the
	// two scales carry down what its ancestors have already taken off length and radius.
	void branch(const core::matrix4& transform, const Gen::SBranch* b, f32 lengthScale,
		f32 radiusScale, s32 level)
	{
		if (level <= 0)
			return;
		const f32 length = treegen::getFloatFromValueRange(b->Length, draw()) * lengthScale;
		f32 radius = treegen::getFloatFromValueRange(b->Radius, draw());
		const f32 radiusEndScale = treegen::getFloatFromValueRange(b->RadiusEnd, draw()) * radiusScale;
		// The tip has to be computed before the base is scaled, because radiusEndScale already
		// contains radiusScale. With radius 10, tip factor 0.5 and scale 0.4 the tip is 10 * 0.2 =
		// 2 and the base 4; the other order would scale the tip twice.
		f32 radiusEnd = radius * radiusEndScale;
		radius *= radiusScale;
		if (level == 1)
			radiusEnd = 0.0f;
		// A cylinder needs two rings of sides + 1 vertices. One that no longer fits is left out
		// whole, but growth goes on, so the draws and the leaves stay the same and a smaller
		// cylinder may still fit later.
		if (Cutoff < level && Buffer->Vertices.size() + 2 * (sides(level) + 1) <= Gen::MAX_VERTICES)
			BuildCylinder(Buffer->Vertices, Buffer->Indices, Buffer->BoundingBox, length, radius,
				radiusEnd, sides(level), transform, 0.0f, 1.0f, video::SColor(255, 255, 255, 255),
				video::SColor(255, 255, 255, 255));
		if (level > 1)
		{
			for (auto it = b->Children.begin(); it != b->Children.end(); ++it)
			{
				const Gen::SBranchChild& rule = *it;
				const Gen::SBranch* child = find(rule.IdRef);
				// Placed before the first draw of the rule, so a rule that does not apply uses no
				// counter values.
				if (!child || !treegen::isValueInRange(level, rule.LevelRange))
					continue;
				const s32 childLevel = level + treegen::getIntFromValueRange(rule.RelativeLevel, draw());
				const s32 n = treegen::getIntFromValueRange(rule.Count, draw());
				// The length of one child's slot. A count of 0 makes this infinite or not a
				// number, but the loop then does not run and the value is not used; the same goes
				// for a negative count.
				const f32 positionRange = (rule.Position.Max - rule.Position.Min) / n;
				// One random starting angle for the whole rule. Each child turns on from the angle
				// of the one before it, so an orientation fixed at 120 spreads three children
				// evenly.
				f32 orientation = treegen::getRandomFloat(draw(), 0.0f, 360.0f);
				for (s32 i = 0; i < n; ++i)
				{
					const f32 childLengthScale = treegen::getFloatFromValueRange(rule.LengthScale, draw()) * lengthScale;
					orientation += treegen::getFloatFromValueRange(rule.Orientation, draw());
					// Brings the angle back by one turn at most, not by a full remainder. The
					// result feeds a comparison to the bit, so another way of wrapping could
					// differ in rounding.
					if (orientation < 0.0f)
						orientation += 360.0f;
					else if (orientation > 360.0f)
						orientation -= 360.0f;
					const f32 gravity = treegen::getFloatFromValueRange(rule.GravityInfluence, draw());
					const f32 pitch = treegen::getFloatFromValueRange(rule.Pitch, draw());
					// The value is thrown away, but the counter has to move on. Without this line
					// every later draw would be one too early.
					draw();
					// A fixed position takes no draw of its own, unlike the other parameters. For
					// an interval of 0.2 to 1 and 4 children the slots are 0.2 long, and child 2
					// lies between 0.6 and 0.8.
					const f32 position = rule.Position.IsValue ? rule.Position.Value
										   : rule.Position.Min + i * positionRange
							+ treegen::getRandomFloat(draw(), 0.0f, 1.0f) * positionRange;
					// The child's thickness follows the taper of its parent at the point where it
					// starts. With a scale of 1 at the base and 0.5 at the tip, position 0.4 gives
					// 0.6 + 0.2 = 0.8, which the rule's own factor then multiplies.
					const f32 childRadiusScale = ((1.0f - position) * radiusScale + radiusEndScale * position)
						* treegen::getFloatFromValueRange(rule.RadiusScale, draw());
					core::matrix4 mat;
					mat.setRotationDegrees(core::vector3df(pitch, orientation, 0.0f));
					// Element 13 is the Y translation, so the child is moved along its parent's
					// length. The product with transform on the left then carries it from the
					// parent's space into that of the tree.
					mat[13] = length * position;
					mat = transform * mat;
					if (gravity != 0.0f)
						treegen::bendTowardsGround(mat, gravity);
					// Children that would not descend are not grown.
					if (childLevel < level)
						branch(mat, child, childLengthScale, childRadiusScale, childLevel);
				}
			}
		}
		// Reached after all children have returned, which is why the leaves of descendants come
		// before a branch's own.
		if (!AddLeaves)
			return;
		for (auto it = b->Leaves.begin(); it != b->Leaves.end(); ++it)
		{
			const Gen::SLeaf& rule = *it;
			if (Leaves->size() >= Gen::MAX_LEAVES)
				return;
			if (!treegen::isValueInRange(level, rule.LevelRange))
				continue;
			const s32 n = treegen::getIntFromValueRange(rule.Count, leafDraw());
			// The limit is tested before each leaf, so a rule can be cut off in the middle. A
			// count of zero or less makes no leaf but has used one draw.
			for (s32 i = 0; i < n && Leaves->size() < Gen::MAX_LEAVES; ++i)
			{
				const f32 width = treegen::getFloatFromValueRange(rule.Width, leafDraw());
				const f32 height = treegen::getFloatFromValueRange(rule.Height, leafDraw());
				const f32 scale = treegen::getFloatFromValueRange(rule.Scale, leafDraw());
				const f32 position = treegen::getFloatFromValueRange(rule.Position, leafDraw());
				const f32 roll = treegen::getFloatFromValueRange(rule.Roll, leafDraw());
				const f32 anchor = treegen::getFloatFromValueRange(rule.Anchor, leafDraw());
				core::matrix4 mat;
				mat[13] = length * position;
				mat = transform * mat;
				STreeLeaf leaf;
				leaf.Position = mat.getTranslation();
				// The four channels are drawn into variables first because their order counts:
				// red, green, blue, alpha. The call below takes alpha first, and draws written as
				// its arguments would be evaluated in an unspecified order.
				const s32 red = treegen::getIntFromValueRange(rule.Red, leafDraw());
				const s32 green = treegen::getIntFromValueRange(rule.Green, leafDraw());
				const s32 blue = treegen::getIntFromValueRange(rule.Blue, leafDraw());
				const s32 alpha = treegen::getIntFromValueRange(rule.Alpha, leafDraw());
				leaf.Color.set(u32(alpha), u32(red), u32(green), u32(blue));
				leaf.Size = core::dimension2df(scale * width, scale * height);
				leaf.Roll = roll;
				leaf.HasAxis = rule.HasAxis;
				if (rule.HasAxis)
				{
					// The axis is taken as written and not turned with the branch, so it is a
					// direction in the tree's space. The leaf moves along it by half its scaled
					// height times the anchor.
					leaf.Axis = rule.Axis;
					leaf.Position += rule.Axis * (height * scale * anchor / 2.0f);
				}
				Leaves->push_back(leaf);
			}
		}
	}
};

// Makes the same kind of mesh as generateTree() from the reference code, so that the two can be
// compared byte by byte. Without a branch of the root's id it returns an empty mesh. The caller
// owns the result.
STreeMesh* growByDescription(const Gen* gen, s32 radial, s32 seed, bool addLeaves, s32 cutoff)
{
	STreeMesh* tree = new STreeMesh();
	CMeshBuffer<video::S3DVertex>* buffer = new CMeshBuffer<video::S3DVertex>();
	tree->setMeshBuffer(buffer);
	// The tree holds its own reference after setMeshBuffer(), so the one from new is given back
	// here.
	buffer->drop();
	// Fills the members in the order they are declared, so reordering the struct needs a change
	// here. The seed is given twice, once for each counter.
	ReferenceGrowth g{gen, radial, cutoff, addLeaves, seed, seed, buffer, &tree->Leaves};
	for (auto it = gen->getBranches().begin(); it != gen->getBranches().end(); ++it)
		if ((*it)->Id == gen->getRootIdRef())
		{
			g.branch(core::IdentityMatrix, *it, 1.0f, 1.0f, gen->getLevels());
			break;
		}
	return tree;
}

bool sameBox(const Tree& a, const Tree& b)
{
	// Compares the bytes, as the other two helpers do. The box grows vertex by vertex, so a
	// cylinder missing or out of place can show here too.
	return std::memcmp(&a.Mesh->MeshBuffer->BoundingBox, &b.Mesh->MeshBuffer->BoundingBox,
		       sizeof(core::aabbox3df))
		== 0;
}

// Used both to name the case and to recognise it in the loop, so that its check for the full leaf
// count cannot lose its case through a typing error.
const char* const LEAVES_TO_THE_LIMIT_NAME = "leaves to the limit";
// About 26,000 leaves of 1,641 branches: the limit comes inside a rule.
std::string leavesToTheLimit(const char* widest)
{
	// Three levels of 40 children make 1 + 40 + 1600 = 1641 branches. At about 7 leaves each plus
	// 9 more on each of the 1600 twigs, that is some 11,500 + 14,400 leaves. The parameter is the
	// upper width bound and decides whether width times scale can overflow a float.
	return std::string("<root ref='1' levels='3'/><branch id='1'><length value='100'/><child ref='1'>"
			   "<count value='40'/><pitch min='10' max='80'/></child><leaf><count min='1' max='13'/>"
			   "<width min='1' max='")
		+ widest
		+ "'/><scale min='0.5' max='2'/><height min='-5' max='5'/><anchor min='-1' max='1'/>"
		  "<axis value='1 2 3'/><red min='-300' max='300'/><green min='2147483000' max='2147483647'/>"
		  "<blue min='-2147483648' max='-2147483000'/><alpha min='0' max='300'/></leaf>"
		  "<leaf level='1'><count value='9'/><width value='-0'/><position value='-0'/><roll value='-0'/>"
		  "</leaf></branch>";
}
const std::string LEAVES_TO_THE_LIMIT = leavesToTheLimit("1e30");

TEST_F(TreeGenTest, GrowsExactlyAsTheRecursiveDescription)
{
	struct Case
	{
		const char* name;
		std::string xml;
		// Zero in these two fields means that no fixed count is known; the case is then only
		// compared with the reference growth.
		u32 vertices;
		u32 leaves;
	};
	std::vector<Case> cases = {
		// 600 levels, one child and one leaf on each: deeper than any cap on
		// depth or steps a generator might keep.
		{"600-level chain", "<root ref='1' levels='600'/><branch id='1'><child ref='1'>"
				    "<levelRange min='1' max='600'/></child><leaf><levelRange min='1' max='600'/></leaf></branch>",
			7210, 600},
		// 280,000 twigs: the mesh passes the index limit long before the
		// rare leaves (one twig in 26) are all made.
		{"wide", "<root ref='1' levels='3'/><branch id='1'><length value='300'/>"
			 "<child ref='2'><count value='700'/><pitch min='20' max='80'/></child></branch>"
			 "<branch id='2'><length value='100'/><child ref='3'><count value='400'/><pitch value='45'/></child></branch>"
			 "<branch id='3'><length value='10'/><leaf><count min='-12' max='1'/></leaf></branch>",
			0, 0},
		{"small", SMALL_DESIGN, 0, 0},
		{"interval levels and counts, leaves that may not come",
			"<root ref='1' levels='9'/><branch id='1'><length value='30'/><child ref='1'>"
			"<relativeLevel min='-3' max='-1'/><count min='0' max='3'/><pitch min='10' max='50'/>"
			"<gravity min='-1' max='1'/></child><child ref='2'><count min='1' max='3'/><levelRange min='2' max='5'/>"
			"</child><leaf><count min='-2' max='2'/><levelRange min='1' max='3'/></leaf></branch>"
			"<branch id='2'><leaf level='1'><count value='3'/></leaf><leaf level='2'><count value='0'/></leaf></branch>",
			0, 0},
		{"subtrees without leaves between ones with",
			"<root ref='1' levels='6'/><branch id='1'><child ref='3'><count min='1' max='4'/></child>"
			"<child ref='1'><count value='2'/><pitch value='30'/></child><leaf level='2'><count value='2'/></leaf></branch>"
			"<branch id='3'><child ref='3'><count min='0' max='3'/></child><child ref='3'><count value='2'/></child>"
			"<leaf><count value='0'/></leaf></branch>",
			0, 0},
		// Leaves up to the limit in the middle of a rule, colours past both
		// ends of the integers, and fixed values of minus zero.
		{LEAVES_TO_THE_LIMIT_NAME, LEAVES_TO_THE_LIMIT,
			0, 0},
	};
	for (const char* d : DESIGNS)
	{
		std::ifstream in(std::string(LUNADEL_MEDIA_DIR) + "/" + d);
		std::stringstream text;
		text << in.rdbuf();
		cases.push_back({d, text.str(), 0, 0});
	}
	struct Lod
	{
		s32 radial;
		bool leaves;
		s32 cutoff;
	};
	// Full detail, the mid mesh without leaves, and two cutoffs that drop more of the mesh while
	// keeping the leaves. At cutoff 3 the three-level designs have leaves and no mesh at all.
	const Lod lods[] = {{8, true, 0}, {4, false, 1}, {8, true, 2}, {8, true, 3}};
	// Leaves eight at a time where the processor can, and one by one.
	struct RestoreWideLeaves
	{
		// The switch is not part of a generator and would stay set for later tests. A destructor
		// puts it back even when an ASSERT leaves the test early.
		const bool Was = treegen::usesWideLeaves();
		~RestoreWideLeaves() { treegen::setWideLeaves(Was); }
	} restore;
	// False where the processor cannot make eight leaves at a time. The loop below then runs the
	// plain way twice and never switches on what is not there.
	const bool wideToo = restore.Was;
	for (const Case& c : cases)
	{
		Gen* gen = load(c.xml);
		for (s32 seed : {0, 5, -77})
			for (const Lod& lod : lods)
				for (bool wide : {false, wideToo})
				{
					treegen::setWideLeaves(wide);
					SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ", cutoff "
						+ std::to_string(lod.cutoff) + (wide ? ", eight leaves at a time" : ""));
					Tree grown(gen->generateTree(lod.radial, seed, lod.leaves, lod.cutoff));
					// Grown anew for each setting because the seed, the leaves and the cutoff all
					// change the result. The reference takes no notice of the wide switch, so both
					// ways are held to the same tree.
					Tree described(growByDescription(gen, lod.radial, seed, lod.leaves, lod.cutoff));
					ASSERT_TRUE(sameVertices(grown, described));
					ASSERT_TRUE(sameBox(grown, described));
					ASSERT_TRUE(sameLeaves(grown, described));
					if (c.vertices && seed == 0 && lod.cutoff == 0)
					{
						// For the chain, 5 * level / 600 + 3 gives 3 sides on levels 1 to 119, 4
						// to 7 sides on 120 levels each and 8 on the top one. At 2 * (sides + 1)
						// vertices that is 952 + 1200 + 1440 + 1680 + 1920 + 18 = 7210.
						EXPECT_EQ(grown.vertexCount(), c.vertices);
						EXPECT_EQ(grown.leaves().size(), c.leaves);
					}
					if (std::string(c.name) == LEAVES_TO_THE_LIMIT_NAME && lod.leaves)
					{
						EXPECT_EQ(grown.leaves().size(), Gen::MAX_LEAVES);
					}
					if (std::string(c.name) == "wide" && lod.cutoff == 0)
					{
						// A twig at level 1 of 3 has 5 / 3 + 3 = 4 sides and so 10 vertices. The
						// mesh takes twigs until fewer than 10 vertices are free.
						EXPECT_GT(grown.vertexCount(), Gen::MAX_VERTICES - 10);
						// A count drawn between -12 and 1 rounds to 1 only in the last half of 13
						// units, one time in 26. The 700 * 400 twigs therefore carry about 10,800
						// leaves, most of them after the mesh is full.
						EXPECT_GT(grown.leaves().size(), 9000u);
						EXPECT_LT(grown.leaves().size(), Gen::MAX_LEAVES);
						if (seed == 0)
							std::printf("wide design, seed 0: %u vertices, %u leaves\n",
								grown.vertexCount(), grown.leaves().size());
					}
				}
	}
}

TEST_F(TreeGenTest, LeavesEightAtATimeAreTheLeavesOneByOne)
{
	// Skipped and not passed, so the test log shows that the wide way was not tried on this
	// machine.
	if (!treegen::usesWideLeaves())
		GTEST_SKIP() << "this processor makes its leaves one by one only";
	// About half the leaves too wide for a float, so left out: the lanes of
	// a block are taken in order, the limit still comes inside a rule.
	Gen* gen = load(leavesToTheLimit("3e38"));
	for (s32 seed : {0, 5, -77})
	{
		SCOPED_TRACE("seed " + std::to_string(seed));
		treegen::setWideLeaves(false);
		Tree oneByOne(gen->generateTree(8, seed, true, 0));
		// Also puts the switch back to where it was, since the test gets this far only if wide
		// leaves were on.
		treegen::setWideLeaves(true);
		Tree wide(gen->generateTree(8, seed, true, 0));
		EXPECT_TRUE(sameVertices(wide, oneByOne));
		EXPECT_TRUE(sameLeaves(wide, oneByOne));
		EXPECT_EQ(wide.leaves().size(), Gen::MAX_LEAVES);
		// Widths up to 3e38 times a scale of up to 2 go past the largest float, about 3.4e38.
		// Leaves with such a size must have been left out, and the list must still fill up to the
		// limit.
		for (u32 i = 0; i < wide.leaves().size(); ++i)
			ASSERT_TRUE(std::isfinite(wide.leaves()[i].Size.Width)) << "leaf " << i;
	}
}

// ---------------------------------------------------------------- absurd designs

TEST_F(TreeGenTest, AbsurdDesignsStopInsideTheLimits)
{
	struct Case
	{
		const char* name;
		const char* xml;
	};
	const Case cases[] = {
		{"billion children at level 1",
			"<root ref='1' levels='2'/><branch id='1'><child ref='1'><count value='1000000000'/></child>"
			"<leaf><count value='3'/></leaf></branch>"},
		{"billion twigs without leaves on them",
			"<root ref='1' levels='2'/><branch id='1'><child ref='2'><count value='1000000000'/></child></branch>"
			"<branch id='2'><leaf level='5'></leaf></branch>"},
		{"billion leaves",
			"<root ref='1' levels='1'/><branch id='1'><leaf><count value='1000000000'/></leaf></branch>"},
		{"two billion leaves, every one too wide for a float",
			"<root ref='1' levels='1'/><branch id='1'><leaf><count value='2000000000'/><width value='3e38'/>"
			"<scale value='10'/></leaf></branch>"},
		{"billion children that are not grown",
			"<root ref='1' levels='3'/><branch id='1'><child ref='1' level='0'><count value='2000000000'/></child></branch>"},
		{"thousands of levels",
			"<root ref='1' levels='100000'/><branch id='1'><child ref='1'><position value='1'/></child>"
			"<leaf></leaf></branch>"},
		{"huge level count in a bushy tree",
			"<root ref='1' levels='2000000000'/><branch id='1'><child ref='1'><count value='3'/></child></branch>"},
		{"astronomical branching",
			"<root ref='1' levels='40'/><branch id='1'><child ref='1'><count value='10'/></child>"
			"<leaf><count value='5'/></leaf></branch>"},
		{"branching with leaves on a level never reached",
			"<root ref='1' levels='40'/><branch id='1'><child ref='1'><count value='6'/></child>"
			"<leaf level='100'></leaf></branch>"},
		{"interval level jumps",
			"<root ref='1' levels='30'/><branch id='1'><child ref='1'><relativeLevel min='-3' max='2'/>"
			"<count min='0' max='9'/></child><leaf><count min='-5' max='5'/></leaf></branch>"},
		{"two billion levels in a chain with leaves",
			"<root ref='1' levels='2000000000'/><branch id='1'><child ref='1'><levelRange min='0' max='2000000000'/>"
			"</child><leaf><levelRange min='0' max='2000000000'/></leaf></branch>"},
		{"leaves that almost never come, forever",
			"<root ref='1' levels='60'/><branch id='1'><child ref='1'><count value='3'/></child>"
			"<leaf><levelRange min='0' max='100'/><count min='-1000000' max='1'/></leaf></branch>"},
		{"subtrees that add nothing, random in shape, before ones that do",
			"<root ref='1' levels='40'/><branch id='1'><child ref='2'><count min='1' max='5'/></child>"
			"<child ref='1'><count value='2'/></child><leaf level='1'></leaf></branch>"
			"<branch id='2'><child ref='2'><count min='0' max='4'/></child></branch>"},
		{"numbers that overflow a float as the tree grows",
			"<root ref='1' levels='6'/><branch id='1'><length value='3e38'/><radius value='2e38'/>"
			"<child ref='1'><lengthScale value='1e10'/><position value='1'/><count value='2'/></child>"
			"<leaf><width value='3e38'/><scale value='10'/><axis value='0 1 0'/><anchor value='1e30'/></leaf></branch>"},
		{"huge radial segments",
			"<root ref='1' levels='3'/><branch id='1'><child ref='1'><count value='4'/></child></branch>"},
	};
	// What is tested first of all is that each call returns. Beyond that the result must be a
	// valid mesh within the limits; no particular tree is expected.
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Gen* gen = load(c.xml);
		// The last value belongs to the case of huge radial segments, whose XML is ordinary. By
		// the formula in ReferenceGrowth a count that large is cut to MAX_VERTICES sides, and two
		// such rings can never fit the buffer.
		for (s32 radial : {8, 4, 2000000000})
		{
			Tree full(gen->generateTree(radial, 0, true, 0));
			expectValidMesh(full);
			Tree mid(gen->generateTree(radial, 0, false, 1));
			expectValidMesh(mid);
		}
	}
}

TEST_F(TreeGenTest, MeshStopsAtTheIndexLimitAndKeepsLeaves)
{
	// About 9,000 twigs of 10 vertices and 9,000 leaves: the mesh fills up,
	// the leaves all come.
	Gen* gen = load("<root ref='1' levels='3'/><branch id='1'>"
			"<child ref='2'><count value='95'/></child></branch>"
			"<branch id='2'><child ref='3'><count value='95'/></child></branch>"
			"<branch id='3'><leaf></leaf></branch>");
	// The mesh would need 95 * 95 = 9025 twigs of 10 vertices each, some 90,000, which is more
	// than 16-bit indices can name. The leaves have a limit of their own and must come out
	// complete.
	Tree t(gen->generateTree(8, 0, true, 0));
	expectValidMesh(t);
	EXPECT_GT(t.vertexCount(), Gen::MAX_VERTICES - 100);
	EXPECT_EQ(t.leaves().size(), 95u * 95u);
	// The leaves of the twigs left out still sit where their twigs would be.
	const STreeLeaf& last = t.leaves()[t.leaves().size() - 1];
	EXPECT_TRUE(std::isfinite(last.Position.X));
}

// ---------------------------------------------------------------- threads

TEST_F(TreeGenTest, GrowsTheSameTreesOnOneThreadAndOnEight)
{
	// Each design loaded twice: one generator grows everything on this
	// thread, the other from eight threads at once, from its first tree on.
	std::vector<std::pair<Gen*, Gen*>> gens;
	gens.push_back({load(SMALL_DESIGN), load(SMALL_DESIGN)});
	for (const char* d : DESIGNS)
		gens.push_back({loadFile(d), loadFile(d)});
	struct Job
	{
		u32 design;
		s32 seed;
		bool full;
	};
	std::vector<Job> jobs;
	// Five designs, 24 seeds and two levels of detail make 240 jobs. The seeds run from -50 in
	// steps of 7919, so a negative one is included.
	for (u32 d = 0; d < gens.size(); ++d)
		for (s32 seed = 0; seed < 24; ++seed)
			for (bool full : {true, false})
				jobs.push_back({d, seed * 7919 - 50, full});
	// Both runs go through this one function, so they cannot differ in their arguments.
	auto grow = [&](Gen* gen, const Job& j) {
		return j.full ? gen->generateTree(8, j.seed, true, 0) : gen->generateTree(4, j.seed, false, 1);
	};

	std::vector<std::unique_ptr<Tree>> alone;
	for (const Job& j : jobs)
		alone.emplace_back(new Tree(grow(gens[j.design].first, j)));

	const u32 THREADS = 8;
	// Given its full size before the threads start. Each job number belongs to exactly one thread,
	// which writes only that slot, so no lock is needed.
	std::vector<STreeMesh*> together(jobs.size(), nullptr);
	std::atomic<u32> ready(0);
	std::vector<std::thread> threads;
	for (u32 t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			// Holds every thread until all eight are running. Otherwise the first could finish its
			// share before the last has started, and little would happen at the same time.
			++ready;
			while (ready.load() < THREADS)
				std::this_thread::yield();
			// Interleaved, so that the threads grow different designs and
			// the same design at the same time.
			for (size_t i = t; i < jobs.size(); i += THREADS)
				together[i] = grow(gens[jobs[i].design].second, jobs[i]);
		});
	// All threads must have ended before the results are read. The checks are made afterwards on
	// the main thread, in the order of the jobs.
	for (std::thread& th : threads)
		th.join();

	for (size_t i = 0; i < jobs.size(); ++i)
	{
		SCOPED_TRACE("design " + std::to_string(jobs[i].design) + ", seed " + std::to_string(jobs[i].seed));
		Tree t(together[i]);
		ASSERT_GT(t.vertexCount(), 0u);
		EXPECT_TRUE(sameVertices(t, *alone[i]));
		EXPECT_TRUE(sameBox(t, *alone[i]));
		EXPECT_TRUE(sameLeaves(t, *alone[i]));
	}
}

// ---------------------------------------------------------------- design text guard

// The text in a wide encoding with its byte order mark; ASCII input only.
std::vector<char> wide(const std::string& text, int unit, bool little)
{
	std::vector<char> out;
	auto put = [&](u32 c) {
		// Writes the lowest byte first for little endian and the highest first for big endian. The
		// mark 0xfeff in two bytes is ff fe or fe ff; in four little-endian bytes it is ff fe 00
		// 00.
		for (int k = 0; k < unit; ++k)
			out.push_back(char((c >> (8 * (little ? k : unit - 1 - k))) & 0xff));
	};
	put(0xfeff);
	for (char c : text)
		put(static_cast<unsigned char>(c));
	return out;
}

// Adds loading through createTreeDesignReader(), which checks and converts the text before the XML
// reader sees it. The generator comes from fresh(), so it is dropped with the others.
class DesignText : public TreeGenTest
{
protected:
	// Loads through the guard; null generator when the guard refused.
	Gen* guarded(std::vector<char> text, std::string& problem)
	{
		// The text is moved in and the caller's problem string receives the reason when no reader
		// comes back. A generator is made only after that check, so a refusal leaves nothing to
		// clean up.
		io::IXMLReader* xml = createTreeDesignReader(Device->getFileSystem(), std::move(text),
			"fixture.xml", &problem);
		if (!xml)
			return nullptr;
		Gen* gen = fresh();
		gen->loadFromXML(xml);
		xml->drop();
		return gen;
	}
};

TEST_F(DesignText, WideEncodingsGrowTheSameTree)
{
	std::ifstream in(std::string(LUNADEL_MEDIA_DIR) + "/trees/Oak.xml");
	std::stringstream ss;
	ss << in.rdbuf();
	const std::string oak = ss.str();
	std::string problem;
	Tree plain(guarded(std::vector<char>(oak.begin(), oak.end()), problem)->generateTree(8, 3, true, 0));
	ASSERT_GT(plain.leaves().size(), 0u);
	// The same file in UTF-16 and UTF-32, each in both byte orders, must give the tree of the
	// 8-bit text to the last bit. That holds only if every number came through the conversion
	// unchanged.
	for (int unit : {2, 4})
		for (bool little : {true, false})
		{
			SCOPED_TRACE("unit " + std::to_string(unit) + (little ? " LE" : " BE"));
			Gen* gen = guarded(wide(oak, unit, little), problem);
			ASSERT_NE(gen, nullptr) << problem;
			Tree t(gen->generateTree(8, 3, true, 0));
			EXPECT_TRUE(sameVertices(t, plain));
			EXPECT_TRUE(sameLeaves(t, plain));
		}
}

TEST_F(DesignText, DamagedWideTextFailsClearlyOrReadsToTheCut)
{
	const std::string tree = "<root ref='1' levels='1'/><branch id='1'></branch>";
	struct Case
	{
		const char* name;
		std::vector<char> text;
		const char* problem;
	};
	// One extra byte makes the length odd, so the last two-byte unit is incomplete. The UTF-32
	// text below loses a byte for the same effect.
	std::vector<char> odd = wide(tree, 2, true);
	odd.push_back('x');
	std::vector<char> odd32 = wide(tree, 4, false);
	odd32.pop_back();
	std::vector<char> surrogate = wide(tree, 2, true);
	surrogate.push_back(char(0x00));
	surrogate.push_back(char(0xd8)); // a high surrogate with nothing after it
	std::vector<char> pastUnicode = wide(tree, 4, true);
	// In little-endian order these four bytes are 0x00110000, the first value after U+10FFFF,
	// where Unicode ends.
	pastUnicode.insert(pastUnicode.end(), {char(0), char(0), char(0x11), char(0)});
	const Case cases[] = {
		{"8 bytes holding <!>", wide("<!>", 2, true), "too short to read"},
		{"UTF-32 <!-->", wide("<!-->", 4, true), "too short to read"},
		{"cut in a tag", wide(tree + "<leaf w", 2, true), nullptr},
		{"cut in an attribute", wide(tree + "<leaf width='", 4, false), nullptr},
		{"cut in a comment", wide(tree + "<!-- a comm", 2, false), nullptr},
		{"cut in a processing instruction", wide(tree + "<?xml vers", 4, true), nullptr},
		{"cut after <", wide(tree + "<", 2, true), nullptr},
		{"cut after <!", wide(tree + "<!", 2, true), "too short to read"},
		{"a stray odd byte", odd, "stray byte"},
		{"UTF-32 a byte short", odd32, "stray byte"},
		{"broken surrogate pair", surrogate, "invalid UTF-16"},
		{"past U+10FFFF", pastUnicode, "invalid UTF-32"},
		{"only a mark", wide("", 2, true), nullptr},
	};
	// A case with a problem text must be refused with a message containing it. A cut after the
	// complete branch is no error: what came before it is read, as in 8-bit text.
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string problem;
		Gen* gen = guarded(c.text, problem);
		if (c.problem)
		{
			EXPECT_EQ(gen, nullptr);
			EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
		}
		else if (gen)
		{
			// Read up to the cut, as 8-bit text is: what was complete is there.
			Tree t(gen->generateTree(8, 0, true, 0));
			expectValidMesh(t);
			if (std::string(c.name) != "only a mark")
			{
				// The branch before the cut is one cylinder at level 1 with 8 sides: two rings of
				// 9 vertices. The text with nothing but a mark has no branch and is left out of
				// this check.
				EXPECT_EQ(t.vertexCount(), 18u);
			}
		}
	}
}

TEST_F(DesignText, OnlyRegularFilesOfASaneSizeAreRead)
{
	char dirTemplate[] = "/tmp/lunadel-design-XXXXXX";
	// mkdtemp() writes the final name over the X letters, so the template has to be a writable
	// array and not a string literal.
	ASSERT_NE(mkdtemp(dirTemplate), nullptr);
	const std::string dir = dirTemplate;
	const std::string fifo = dir + "/pipe.xml";
	// Opening a pipe for reading normally waits until something opens it for writing. Nothing does
	// so here, so a reader that did not look at the file type first would hang the test.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string empty = dir + "/empty.xml";
	std::ofstream(empty).close();
	const std::string huge = dir + "/huge.xml";
	std::ofstream(huge).close();
	// One byte past the limit, the smallest size that must be refused.
	ASSERT_EQ(truncate(huge.c_str(), off_t(MAX_DESIGN_BYTES) + 1), 0); // sparse: takes no room
	const std::string fine = dir + "/fine.xml";
	// The stream is a temporary that ends with this statement, so the text is on disk before the
	// file is read.
	std::ofstream(fine) << "<root ref='1' levels='1'/><branch id='1'></branch>";

	struct Case
	{
		std::string path;
		const char* problem;
	};
	const Case cases[] = {
		{dir, "directory"},
		{fifo, "not a regular file"},
		{empty, "empty"},
		{huge, "larger than 16 MB"},
		{dir + "/missing.xml", "cannot open"},
		{fine, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		std::string problem;
		io::IXMLReader* xml = createTreeDesignReader(Device->getFileSystem(), c.path.c_str(), &problem);
		if (c.problem)
		{
			EXPECT_EQ(xml, nullptr);
			EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
		}
		else
		{
			ASSERT_NE(xml, nullptr) << problem;
			xml->drop();
		}
		// Drops a reader that came back although the case expects a refusal. In the other branch
		// it has already been dropped.
		if (xml && c.problem)
			xml->drop();
	}
	// rmdir() removes only an empty directory, so the files have to go first.
	for (const std::string& f : {fifo, empty, huge, fine})
		unlink(f.c_str());
	rmdir(dir.c_str());
}

// ---------------------------------------------------------------- what the loader reports

// A small sound design, one element per line, so that each case below can
// break one line and expect its warning there.
const char* const SOUND_DESIGN =
	"<?xml version=\"1.0\"?>\n"	       // 1
	"<tree>\n"			       // 2
	"\t<root ref=\"1\" levels=\"3\"/>\n"   // 3
	"\t<branch id=\"1\">\n"		       // 4
	"\t\t<length value=\"100\"/>\n"	       // 5
	"\t\t<radius value=\"10\"/>\n"	       // 6
	"\t\t<child ref=\"1\">\n"	       // 7
	"\t\t\t<count value=\"2\"/>\n"	       // 8
	"\t\t</child>\n"		       // 9
	"\t\t<leaf>\n"			       // 10
	"\t\t\t<red min=\"20\" max=\"60\"/>\n" // 11
	"\t\t</leaf>\n"			       // 12
	"\t</branch>\n"			       // 13
	"</tree>\n";			       // 14

// Replaces only the first occurrence, so the searched text has to be long enough to pick the right
// line. If it is not found, the test fails with that text and goes on with the unchanged design.
std::string edited(const std::string& from, const std::string& to)
{
	std::string text = SOUND_DESIGN;
	const size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

// Loads designs given as text and collects what the loader reports about them. It uses the reader
// of the guard, because the engine's own reader gives no line numbers.
class DesignProblems : public DesignText
{
protected:
	// The optional pointer hands out the generator for tests that also grow the design; it still
	// belongs to the fixture. A refused text fails the test and gives an empty list.
	std::vector<Gen::SDesignProblem> problemsOf(const std::string& text, Gen** loaded = nullptr)
	{
		std::string problem;
		Gen* gen = guarded(std::vector<char>(text.begin(), text.end()), problem);
		EXPECT_NE(gen, nullptr) << problem;
		if (loaded)
			*loaded = gen;
		return gen ? gen->getLoadProblems() : std::vector<Gen::SDesignProblem>();
	}

	// Formats the reports as a user would see them, for the messages of failing checks.
	static std::string list(const std::vector<Gen::SDesignProblem>& problems)
	{
		std::string all;
		for (const auto& p : problems)
			all += formatDesignProblem("fixture.xml", p) + "\n";
		return all;
	}
};

TEST_F(DesignProblems, EachMistakeIsNamedOnItsLine)
{
	const struct
	{
		const char* what;
		std::string text;
		u32 line;
		const char* words;
		bool malformed;
	} cases[] = {
		{"misspelt element", edited("<length value", "<lenght value"), 5,
			"unknown element <lenght>, ignored (did you mean <length>?)", false},
		{"letters swapped", edited("<count value", "<cuont value"), 8, "(did you mean <count>?)", false},
		{"wrong case", edited("<radius value", "<Radius value"), 6, "(did you mean <radius>?)", false},
		{"misspelt attribute", edited("<radius value", "<radius vaule"), 6,
			"unknown attribute vaule on <radius>, ignored (did you mean value?)", false},
		{"unit suffix", edited("value=\"100\"", "value=\"100m\""), 5, "<length value=\"100m\"> carries a unit", false},
		{"text for a number", edited("<radius value=\"10\"", "<radius value=\"abc\""), 6,
			"<radius value=\"abc\"> is not a number: read as 0", false},
		{"decimal for a whole number", edited("<count value=\"2\"", "<count value=\"2.5\""), 8,
			"is not a whole number: read as 2", false},
		{"too large to read", edited("<count value=\"2\"", "<count value=\"9999999999\""), 8, "too large", false},
		{"out of range", edited("<count value=\"2\"", "<count value=\"-3\""), 8, "is outside at least 0", false},
		{"colour out of range", edited("max=\"60\"", "max=\"300\""), 11, "<red max=\"300\"> is outside 0 to 255", false},
		{"child not below its parent", edited("<child ref=\"1\">", "<child ref=\"1\" level=\"0\">"), 7,
			"is outside at most -1", false},
		{"min without max", edited("<red min=\"20\" max=\"60\"/>", "<red min=\"20\"/>"), 11,
			"has min but no max: the range ends at 0", false},
		{"element in the wrong place", edited("<count value", "<length value=\"5\"/><count value"), 8,
			"<length> is read only directly in a <branch>; here it is ignored", false},
		{"container written empty", edited("<leaf>", "<leaf/>"), 10, "<leaf/> is written as an empty element", false},
		{"missing id", edited("<child ref=\"1\">", "<child ref=\"2\">"), 7,
			"<child ref=\"2\"> names an id no branch type has", false},
		{"root names a missing id", edited("<root ref=\"1\"", "<root ref=\"5\""), 3,
			"<root> names id 5, which no branch type has: the tree is empty", false},
		{"unreached branch type", edited("</tree>", "<branch id=\"2\"></branch>\n</tree>"), 14,
			"<branch id=\"2\"> is never grown", false},
		{"unclosed element", edited("\t\t</child>\n", "\n"), 13, "</branch> closes <child> of line 7, which is still open",
			true},
		{"truncated in a tag", std::string(SOUND_DESIGN).substr(0, std::string(SOUND_DESIGN).find("<radius") + 9), 6,
			"the file ends inside the tag or comment that starts here: it looks cut short", true},
		{"truncated between tags", std::string(SOUND_DESIGN).substr(0, std::string(SOUND_DESIGN).find("\t\t<leaf>")), 9,
			"the file ends with <tree> of line 2, <branch> of line 4 still open: it looks cut short", true},
		// The engine's reader ends a comment at its first '>': the text after
		// it is no comment, and lines still count right below it.
		{"comment with a '>'", edited("\t<branch id=\"1\">", "<!-- a > b -->\t<branch id=\"1\">\n<lenght/>"), 5,
			"unknown element <lenght>", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::vector<Gen::SDesignProblem> problems = problemsOf(c.text);
		// Looks for the expected words among all reports instead of asking for exactly one, since
		// a single mistake can lead to more than one report.
		const auto found = std::find_if(problems.begin(), problems.end(),
			[&](const Gen::SDesignProblem& p) { return p.Message.find(c.words) != std::string::npos; });
		ASSERT_NE(found, problems.end()) << list(problems);
		EXPECT_EQ(found->Line, c.line) << list(problems);
		// Set where the document itself is broken, by wrong nesting or a cut. A misspelt name or a
		// bad number leaves it false, because the rest can still be read as written.
		EXPECT_EQ(found->Malformed, c.malformed);
	}
}

TEST_F(DesignProblems, ReportingChangesNothingThatGrows)
{
	// A misspelt element is ignored as it always was: the tree is the one of
	// the design without it, and the report says why.
	Gen* misspelt = nullptr;
	Gen* without = nullptr;
	// Both designs end up without a length and use the default of 10. The second edit leaves an
	// empty line, which changes nothing that is read.
	EXPECT_EQ(problemsOf(edited("<length value=\"100\"/>", "<lenght value=\"100\"/>"), &misspelt).size(), 1u);
	EXPECT_TRUE(problemsOf(edited("\t\t<length value=\"100\"/>\n", "\t\t\n"), &without).empty());
	ASSERT_TRUE(misspelt && without);
	Tree a(misspelt->generateTree(8, 4, true, 0));
	Tree b(without->generateTree(8, 4, true, 0));
	EXPECT_TRUE(sameVertices(a, b));
	EXPECT_TRUE(sameLeaves(a, b));

	// The engine's own reader gives the same problems, without lines.
	Gen* plain = fresh();
	read(plain, edited("<length value", "<lenght value"));
	ASSERT_EQ(plain->getLoadProblems().size(), 1u);
	EXPECT_EQ(plain->getLoadProblems()[0].Line, 0u);
	EXPECT_EQ(plain->getLoadProblems()[0].Message, misspelt->getLoadProblems()[0].Message);

	// Each load reports its own problems; a null reader keeps the last ones.
	// A second load adds to the first: its branch type of the same id is
	// never found.
	misspelt->loadFromXML(nullptr);
	EXPECT_EQ(misspelt->getLoadProblems().size(), 1u);
	// The generator still holds branch 1 from its first load, and the lookup finds that one. The
	// new branch of the same id can never be grown, and this is the one report of the second load.
	read(misspelt, SOUND_DESIGN);
	ASSERT_EQ(misspelt->getLoadProblems().size(), 1u) << list(misspelt->getLoadProblems());
	EXPECT_NE(misspelt->getLoadProblems()[0].Message.find("has the same id and is found first"), std::string::npos);
}

TEST_F(DesignProblems, OurDesignsGiveNoWarning)
{
	const std::string source = LUNADEL_SOURCE_DIR;
	// The designs in the documentation are checked along with the shipped ones, because readers
	// copy them as a starting point. A new check in the loader that fires on one of these fails
	// here.
	for (const std::string& file : {source + "/media/trees/Oak.xml", source + "/media/trees/Aspen.xml",
		     source + "/media/trees/Pine.xml", source + "/media/trees/Willow.xml",
		     source + "/docs/designs/sapling.xml", source + "/docs/designs/weeping.xml"})
	{
		SCOPED_TRACE(file);
		std::string problem;
		io::IXMLReader* xml = createTreeDesignReader(Device->getFileSystem(), file.c_str(), &problem);
		ASSERT_NE(xml, nullptr) << problem;
		Gen* gen = fresh();
		gen->loadFromXML(xml);
		xml->drop();
		EXPECT_TRUE(gen->getLoadProblems().empty()) << list(gen->getLoadProblems());
	}
}

TEST_F(DesignProblems, HostileDesignsGiveABoundedReportOfSingleLines)
{
	std::string many = "<tree><root ref=\"1\"/>";
	// Each of these unknown elements is a problem of its own. The list stops at 1000 and one more
	// entry says that there are others, which makes 1001.
	for (int i = 0; i < 3000; ++i)
		many += "<x/>";
	const std::vector<Gen::SDesignProblem> capped = problemsOf(many + "</tree>");
	ASSERT_EQ(capped.size(), 1001u);
	EXPECT_NE(capped.back().Message.find("more problems than the 1000 listed"), std::string::npos);

	// The attribute value contains a line break followed by text that looks like a message with a
	// line number. Copied as it is, it would appear in a log as a second report, so messages must
	// stay on one line.
	const std::vector<Gen::SDesignProblem> problems =
		problemsOf(edited("<length value=\"100\"/>", "<length value=\"1\n2:3: error: x\"/>"));
	ASSERT_FALSE(problems.empty());
	for (const auto& p : problems)
		EXPECT_EQ(p.Message.find('\n'), std::string::npos) << p.Message;
	// The file name is printed too and gets the same treatment.
	EXPECT_EQ(formatDesignProblem("a\nb.xml", problems[0]).find('\n'), std::string::npos);
	EXPECT_EQ(formatDesignProblem("a.xml", {0, "whole", false}), "a.xml: warning: whole");
}

// ---------------------------------------------------------------- misuse

TEST_F(TreeGenTest, MisuseIsRefused)
{
	Gen* gen = fresh();
	gen->addBranch(nullptr);
	EXPECT_TRUE(gen->getBranches().empty());
	// Handed over to the generator by addBranch(), which deletes it later, so the test does not.
	// Adding the same pointer again must not make a second entry.
	Gen::SBranch* branch = new Gen::SBranch();
	branch->Id = 1;
	gen->addBranch(branch);
	gen->addBranch(branch); // held once, deleted once
	EXPECT_EQ(gen->getBranches().size(), 1u);

	std::string problem;
	EXPECT_EQ(createTreeDesignReader(nullptr, io::path(LUNADEL_MEDIA_DIR "/trees/Oak.xml"), &problem), nullptr);
	EXPECT_NE(problem.find("no file system"), std::string::npos) << problem;
	EXPECT_EQ(createTreeDesignReader(nullptr, std::vector<char>{'<', 'a', '/', '>'}, "x.xml", &problem), nullptr);
	std::vector<char> text;
	EXPECT_NE(readDesignFile(nullptr, text), "");
	// Spaces, one byte more than allowed: the size is refused before anything looks at the
	// content.
	EXPECT_EQ(createTreeDesignReader(Device->getFileSystem(), std::vector<char>(MAX_DESIGN_BYTES + 1, ' '), "x.xml",
			  &problem),
		nullptr);
	EXPECT_NE(problem.find("larger than 16 MB"), std::string::npos) << problem;

	// A cylinder past what 16-bit indices reach is not appended.
	core::array<video::S3DVertex> vertices;
	core::array<u16> indices;
	core::aabbox3df box;
	// An 8-sided cylinder takes 18 vertices. With 10 free it must add neither vertices nor
	// indices, so that no half cylinder remains; with exactly 18 free, as below, it fits and fills
	// the buffer to the limit.
	vertices.set_used(Gen::MAX_VERTICES - 10);
	BuildCylinder(vertices, indices, box, 1, 1, 1, 8, core::IdentityMatrix, 0, 1, video::SColor(), video::SColor());
	EXPECT_EQ(vertices.size(), Gen::MAX_VERTICES - 10);
	EXPECT_EQ(indices.size(), 0u);
	vertices.set_used(Gen::MAX_VERTICES - 18);
	BuildCylinder(vertices, indices, box, 1, 1, 1, 8, core::IdentityMatrix, 0, 1, video::SColor(), video::SColor());
	EXPECT_EQ(vertices.size(), Gen::MAX_VERTICES);

	// A leaf made in code is fully defined.
	const STreeLeaf leaf;
	EXPECT_FALSE(leaf.HasAxis);
	EXPECT_EQ(leaf.Roll, 0.0f);
	EXPECT_EQ(leaf.Color.color, 0xffffffffu);
}

TEST_F(TreeGenTest, NotFiniteValuesBuiltInCodeGrowNothingNotFinite)
{
	// Values set in code do not pass through the loader, which treats such numbers as missing. The
	// growth therefore has to cope with them itself.
	const f32 values[] = {NAN, INFINITY, -INFINITY};
	for (f32 bad : values)
	{
		SCOPED_TRACE(bad);
		Gen* gen = fresh();
		Gen::SBranch* branch = new Gen::SBranch();
		branch->Id = 1;
		branch->Length = Gen::SValueRange<f32>(bad);
		// Here only one bound of the interval is not finite, and the position below has it as the
		// other bound, so both ways into the interpolation are tried.
		branch->Radius = Gen::SValueRange<f32>(0.0f, bad);
		Gen::SBranchChild child;
		child.IdRef = 1;
		child.Count = Gen::SValueRange<s32>(3);
		child.Pitch = Gen::SValueRange<f32>(bad);
		child.GravityInfluence = Gen::SValueRange<f32>(bad);
		child.Position = Gen::SValueRange<f32>(bad, 1.0f);
		branch->Children.push_back(child);
		Gen::SLeaf leafRule;
		leafRule.Width = Gen::SValueRange<f32>(bad);
		leafRule.Roll = Gen::SValueRange<f32>(bad);
		leafRule.HasAxis = true;
		leafRule.Axis = core::vector3df(bad, 0, 0);
		branch->Leaves.push_back(leafRule);
		gen->addBranch(branch);
		gen->setRootIdRef(1);
		Tree t(gen->generateTree(8, 0, true, 0));
		// Adding the components tests them together: if one is NaN or infinite, the sum is not
		// finite either. An empty tree passes as well, since growing nothing is an allowed answer.
		for (u32 i = 0; i < t.vertexCount(); ++i)
			ASSERT_TRUE(std::isfinite(t.vertices()[i].Pos.X + t.vertices()[i].Pos.Y + t.vertices()[i].Pos.Z));
		for (u32 i = 0; i < t.leaves().size(); ++i)
		{
			const STreeLeaf& l = t.leaves()[i];
			ASSERT_TRUE(std::isfinite(l.Position.X + l.Position.Y + l.Position.Z + l.Size.Width + l.Size.Height + l.Roll));
		}
	}
}

// ---------------------------------------------------------------- our designs

TEST_F(TreeGenTest, DesignsAreSizedForTheScene)
{
	for (const char* d : DESIGNS)
	{
		SCOPED_TRACE(d);
		Gen* gen = loadFile(d);
		Tree t(gen->generateTree(8, 0, true, 0));
		expectValidMesh(t);
		// Leaves room below the vertex limit, so that no twig of these designs is dropped for lack
		// of space.
		EXPECT_LT(t.vertexCount(), 40000u);
		EXPECT_GE(t.leaves().size(), 200u);
		EXPECT_LE(t.leaves().size(), 5000u);
		// The height counts leaves as well as branches, measured at the leaf centres.
		f32 top = 0.0f;
		for (u32 i = 0; i < t.vertexCount(); ++i)
			top = core::max_(top, t.vertices()[i].Pos.Y);
		for (u32 i = 0; i < t.leaves().size(); ++i)
			top = core::max_(top, t.leaves()[i].Position.Y);
		// Bounds on the height with seed 0. A change to a design, to the default values or to the
		// random draws can push a tree out of them.
		EXPECT_GE(top, 600.0f);
		EXPECT_LE(top, 1500.0f);
	}
}

} // namespace
