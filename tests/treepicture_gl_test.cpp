// Far pictures taken by the library's own call, of a design that ships
// without one (the Linden of examples/), under the walk-through's night and
// under a sun: at the switch distance the picture must cover what the live
// tree covers, in the tree's colours. The shipped oak is measured the same
// way for comparison. Frames are left in the build folder to look at.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CForestPlanter.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "FrameCapture.h"
#include "NullDevice.h"
#include "TreeDesignText.h"
#include "TreeDressing.h"
#include "TreePicture.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::Frame;

namespace
{

const int WIDTH = 640;
const int HEIGHT = 480;
const std::string MEDIA = LUNADEL_MEDIA_DIR;
const std::string LINDEN = LUNADEL_SOURCE_DIR "/examples/Linden.xml";
const std::string TOOL = LUNADEL_BINARY_DIR "/tools/impostors/lunadel-impostors";

//! A sun from the front left, warm light and a bright sky's ambient.
scene::STreePictureLight sunLight()
{
	scene::STreePictureLight light;
	light.Type = video::ELT_DIRECTIONAL;
	light.Direction.set(0.4f, -1.0f, 0.6f);
	light.Diffuse = video::SColorf(1.0f, 0.95f, 0.85f, 1.0f);
	light.Ambient = video::SColorf(0.45f, 0.45f, 0.5f, 1.0f);
	return light;
}

struct SMatch
{
	long pixels = 0;
	double overlap = 0;
	double gap[3] = {0, 0, 0};
};

class TreePictureGLTest : public ::testing::Test
{
protected:
	// One window for all the tests of a run: a virtual display resets when
	// its last client leaves, and may refuse the next one meanwhile.
	static void SetUpTestSuite() { Device = testsupport::createOpenGLDevice(WIDTH, HEIGHT); }

	static void TearDownTestSuite()
	{
		if (Device)
			Device->drop();
		Device = nullptr;
	}

	void SetUp() override
	{
		ASSERT_NE(Device, nullptr) << "no OpenGL window: run under a display (Xvfb)";
		Driver = Device->getVideoDriver();
		Smgr = Device->getSceneManager();
		Bark = Driver->getTexture((MEDIA + "/textures/OakBark.png").c_str());
		Leaf = Driver->getTexture((MEDIA + "/textures/leaves/OakLeaf.png").c_str());
		LeafMaterial = scene::addLeafShaderMaterial(Driver, (MEDIA + "/shaders/leaves.vert").c_str(),
			(MEDIA + "/shaders/leaves.frag").c_str());
		ASSERT_TRUE(Bark && Leaf);
		ASSERT_NE(LeafMaterial, (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL) << "the leaf shader did not build";
	}

	void TearDown() override
	{
		for (scene::CTreeGenerator* g : Generators)
			g->drop();
		// Nothing of one test is left for the next: no node, no texture.
		if (Device)
		{
			Smgr->clear();
			Driver->removeAllTextures();
		}
	}

	scene::CTreeGenerator* load(const std::string& path)
	{
		scene::CTreeGenerator* generator = new scene::CTreeGenerator(Smgr);
		Generators.push_back(generator);
		std::string problem;
		io::IXMLReader* xml = scene::createTreeDesignReader(Device->getFileSystem(), path.c_str(), &problem);
		EXPECT_NE(xml, nullptr) << path << ": " << problem;
		if (xml)
		{
			generator->loadFromXML(xml);
			xml->drop();
		}
		return generator;
	}

	scene::STreeDressing dressing(const scene::STreePictureLight& light) const
	{
		scene::STreeDressing d = scene::getTreeDressing(Bark, Leaf, LeafMaterial);
		if (light.Type == video::ELT_DIRECTIONAL)
			d.LightDir = core::vector3df(light.Direction).normalize();
		return d;
	}

	//! The scene's frame on a plain background.
	Frame draw(const video::SColor& background)
	{
		Driver->beginScene(true, true, background);
		Smgr->drawAll();
		Frame frame = testsupport::readBackBuffer(WIDTH, HEIGHT);
		Driver->endScene();
		return frame;
	}

	//! How much of each pixel the scene's content covers, told from its
	//! frames on black and on white, and its colour there unblended.
	void coverage(std::vector<float>& alpha, std::vector<float>& colour, Frame& onBlack)
	{
		onBlack = draw(video::SColor(255, 0, 0, 0));
		const Frame onWhite = draw(video::SColor(255, 255, 255, 255));
		alpha.assign(WIDTH * HEIGHT, 0.0f);
		colour.assign(3 * WIDTH * HEIGHT, 0.0f);
		for (int i = 0; i < WIDTH * HEIGHT; ++i)
		{
			float a = 0;
			for (int c = 0; c < 3; ++c)
				a += 1.0f - (int(onWhite.rgb[3 * i + c]) - int(onBlack.rgb[3 * i + c])) / 255.0f;
			alpha[i] = std::min(1.0f, std::max(0.0f, a / 3));
			for (int c = 0; c < 3; ++c)
				colour[3 * i + c] = alpha[i] > 0 ? onBlack.rgb[3 * i + c] / alpha[i] : 0;
		}
	}

	//! Plants the tree of `generator` with `picture`, lit by `light` as a
	//! program would light its own scene, and compares its picture at the
	//! switch distance with the live tree just before it.
	SMatch compare(scene::CTreeGenerator* generator, video::ITexture* picture, const scene::STreePictureLight& light,
		const scene::STreeDressing& dress, const std::string& name)
	{
		SMatch match;
		const core::vector3df foot(1500, 40, 2500);
		CTreeSceneNode* tree = new CTreeSceneNode(Smgr->getRootSceneNode(), Smgr, -1, foot);
		tree->drop();
		tree->setup(generator, 0, picture);
		scene::dressTree(tree, dress);
		tree->updateAbsolutePosition();

		// Straight in front of the foot, at eye height, just beyond the switch
		// distance from the centre of the tree's box.
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		const f32 distance = 1300.0f + tree->getSize() + 1.0f;
		const f32 rise = centre.Y - (foot.Y + 55.0f);
		const core::vector3df eye(foot.X, foot.Y + 55.0f, centre.Z - std::sqrt(distance * distance - rise * rise));
		scene::ICameraSceneNode* camera = Smgr->addCameraSceneNode(nullptr, eye, centre);
		camera->setAspectRatio((f32)WIDTH / HEIGHT);
		camera->setFarValue(20000);

		Smgr->setAmbientLight(light.Ambient);
		scene::ILightSceneNode* lamp = nullptr;
		if (light.Type == video::ELT_DIRECTIONAL)
		{
			lamp = Smgr->addLightSceneNode(nullptr, core::vector3df(), light.Diffuse);
			lamp->getLightData().Type = video::ELT_DIRECTIONAL;
			lamp->setRotation(light.Direction.getHorizontalAngle());
		}
		else
		{
			lamp = Smgr->addLightSceneNode(camera, light.Offset, light.Diffuse, light.Radius);
			lamp->getLightData().Type = video::ELT_POINT;
		}

		std::vector<float> farAlpha, farColour, liveAlpha, liveColour;
		Frame farFrame, liveFrame;
		coverage(farAlpha, farColour, farFrame);
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR) << name;
		tree->setDistances(500.0f, 1e9f);
		coverage(liveAlpha, liveColour, liveFrame);
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID) << name;
		testsupport::writeFrame(Driver, farFrame, LUNADEL_BINARY_DIR "/picture-" + name + "-far.png");
		testsupport::writeFrame(Driver, liveFrame, LUNADEL_BINARY_DIR "/picture-" + name + "-live.png");

		// The tree's pixels: those it covers at least half.
		long both = 0, either = 0, farCount = 0;
		double farSum[3] = {0, 0, 0}, liveSum[3] = {0, 0, 0};
		for (int i = 0; i < WIDTH * HEIGHT; ++i)
		{
			const bool inFar = farAlpha[i] >= 0.5f;
			const bool inLive = liveAlpha[i] >= 0.5f;
			both += inFar && inLive;
			either += inFar || inLive;
			match.pixels += inLive;
			farCount += inFar;
			for (int c = 0; c < 3; ++c)
			{
				farSum[c] += inFar ? farColour[3 * i + c] : 0;
				liveSum[c] += inLive ? liveColour[3 * i + c] : 0;
			}
		}
		match.overlap = either ? double(both) / either : 0;
		for (int c = 0; c < 3; ++c)
			match.gap[c] = match.pixels && farCount ? std::fabs(farSum[c] / farCount - liveSum[c] / match.pixels) : 255;
		std::printf("%-12s %ld pixels, silhouette overlap %.3f, colour gap (%.1f, %.1f, %.1f), mean tree "
			    "(%.1f, %.1f, %.1f)\n",
			name.c_str(), match.pixels, match.overlap, match.gap[0], match.gap[1], match.gap[2],
			match.pixels ? liveSum[0] / match.pixels : 0, match.pixels ? liveSum[1] / match.pixels : 0,
			match.pixels ? liveSum[2] / match.pixels : 0);

		lamp->remove();
		camera->remove();
		tree->remove();
		return match;
	}

	static IrrlichtDevice* Device;
	video::IVideoDriver* Driver = nullptr;
	scene::ISceneManager* Smgr = nullptr;
	video::ITexture* Bark = nullptr;
	video::ITexture* Leaf = nullptr;
	s32 LeafMaterial = -1;
	std::vector<scene::CTreeGenerator*> Generators;
};

IrrlichtDevice* TreePictureGLTest::Device = nullptr;

} // namespace

TEST_F(TreePictureGLTest, ANewDesignsPictureMatchesItsTreeByNightAndByDay)
{
	scene::CTreeGenerator* linden = load(LINDEN);
	const struct
	{
		const char* name;
		scene::STreePictureLight light;
	} lights[] = {{"night", scene::STreePictureLight()}, {"day", sunLight()}};
	// Seen from the front, as framed: a colour matched to the tree's mean
	// round it (the default) would be measured here as a gap wherever a
	// low sun lights one side more than the others.
	scene::STreePictureView front;
	front.DirectionsAround = 0;
	for (const auto& l : lights)
	{
		SCOPED_TRACE(l.name);
		std::string problem;
		video::ITexture* picture = scene::addTreePictureTexture(Smgr, (std::string("linden ") + l.name).c_str(),
			linden, 0, dressing(l.light), l.light, front, &problem);
		ASSERT_NE(picture, nullptr) << problem;
		const SMatch m = compare(linden, picture, l.light, dressing(l.light), std::string("linden-") + l.name);
		ASSERT_GT(m.pixels, 2000) << "the tree is hardly on screen";
		EXPECT_GE(m.overlap, 0.9);
		for (int c = 0; c < 3; ++c)
			EXPECT_LE(m.gap[c], 8.0) << "channel "
						 << "RGB"[c];
	}

	// For comparison: the shipped oak and its shipped picture, by night.
	const SMatch oak = compare(load(MEDIA + "/trees/Oak.xml"),
		Driver->getTexture((MEDIA + "/textures/OakBillboard.png").c_str()), scene::STreePictureLight(),
		dressing(scene::STreePictureLight()), "oak-shipped");
	EXPECT_GT(oak.pixels, 2000);
}

// The tool takes the very picture the call takes.
TEST_F(TreePictureGLTest, TheToolWritesThePictureTheCallMakes)
{
	const std::string out = LUNADEL_BINARY_DIR "/picture-linden-tool.png";
	std::remove(out.c_str());
	const std::string command = "'" + TOOL + "' '" + LINDEN + "' --seed 3 --light 0.4,-1,0.6,1,0.95,0.85 "
		+ "--ambient 0.45,0.45,0.5 -o '" + out + "' >/dev/null";
	const int status = std::system(command.c_str());
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

	video::IImage* fromTool = Driver->createImageFromFile(out.c_str());
	ASSERT_NE(fromTool, nullptr);
	std::string problem;
	const scene::STreePictureLight light = sunLight();
	video::IImage* fromCall = scene::createTreePicture(Smgr, load(LINDEN), 3, dressing(light), light, scene::STreePictureView(), &problem);
	ASSERT_NE(fromCall, nullptr) << problem;
	ASSERT_EQ(fromTool->getDimension(), fromCall->getDimension());
	long differ = 0;
	for (u32 y = 0; y < fromCall->getDimension().Height; ++y)
		for (u32 x = 0; x < fromCall->getDimension().Width; ++x)
			differ += fromTool->getPixel(x, y).color != fromCall->getPixel(x, y).color;
	EXPECT_EQ(differ, 0);
	fromTool->drop();
	fromCall->drop();
}

// The planter takes the pictures its designs lack, of its first tree of
// each, in its dressing: the very picture the call takes.
TEST_F(TreePictureGLTest, ThePlanterTakesThePicturesItsDesignsLack)
{
	scene::CTreeGenerator* linden = load(LINDEN);
	const scene::STreePictureLight light = sunLight();
	video::ITexture* shipped = Driver->getTexture((MEDIA + "/textures/OakBillboard.png").c_str());
	scene::CForestPlanter planter;
	const s32 oak = planter.addDesign(load(MEDIA + "/trees/Oak.xml"), shipped, dressing(light));
	const s32 mine = planter.addDesign(linden, nullptr, dressing(light));
	planter.addTree(oak, 1);
	planter.addTree(mine, 5);
	planter.addTree(mine, 6);
	core::array<core::stringc> problems;
	EXPECT_EQ(planter.makePictures(Smgr, light, scene::STreePictureView(), &problems), 1u);
	EXPECT_EQ(problems.size(), 0u);
	EXPECT_EQ(planter.getPicture(oak), shipped);
	video::ITexture* picture = planter.getPicture(mine);
	ASSERT_NE(picture, nullptr);
	// Once made, a picture stays.
	EXPECT_EQ(planter.makePictures(Smgr, light), 0u);
	EXPECT_EQ(planter.getPicture(mine), picture);

	video::IImage* expected = scene::createTreePicture(Smgr, linden, 5, dressing(light), light);
	ASSERT_NE(expected, nullptr);
	ASSERT_EQ(picture->getSize(), expected->getDimension());
	const u32* texels = static_cast<const u32*>(picture->lock(video::ETLM_READ_ONLY));
	ASSERT_NE(texels, nullptr);
	long differ = 0;
	const u32 pitch = picture->getPitch() / 4;
	for (u32 y = 0; y < expected->getDimension().Height; ++y)
		for (u32 x = 0; x < expected->getDimension().Width; ++x)
			differ += texels[y * pitch + x] != expected->getPixel(x, y).color;
	picture->unlock();
	expected->drop();
	EXPECT_EQ(differ, 0);

	core::array<CTreeSceneNode*> nodes;
	planter.createNodes(nullptr, Smgr, &nodes);
	ASSERT_EQ(nodes.size(), 3u);
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getBillboardMaterial(nodes[1]).getTexture(0), picture);
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getBillboardMaterial(nodes[0]).getTexture(0), shipped);
}

// Misuse is told, never drawn: each case gets a reason and no picture, and
// the caller's scene stays as it was.
TEST_F(TreePictureGLTest, MisuseGetsAReasonAndNoPicture)
{
	scene::CTreeGenerator* linden = load(LINDEN);
	scene::CTreeGenerator* empty = new scene::CTreeGenerator(Smgr);
	Generators.push_back(empty);
	scene::STreePictureView tooFine;
	tooFine.Scale = 8;
	tooFine.Supersample = 8;
	scene::STreePictureView zeroScale;
	zeroScale.Scale = 0;
	scene::STreePictureView nanRange;
	nanRange.FarRange = std::nanf("");
	scene::STreePictureView noSupersample;
	noSupersample.Supersample = 0;
	const struct
	{
		const char* name;
		scene::CTreeGenerator* generator;
		scene::STreePictureView view;
		const char* says;
	} cases[] = {
		{"no design", nullptr, scene::STreePictureView(), "no design"},
		{"a design that grows nothing", empty, scene::STreePictureView(), "grows no tree"},
		{"a picture too large", linden, tooFine, "too large"},
		{"no scale", linden, zeroScale, "out of range"},
		{"a far range that is no number", linden, nanRange, "out of range"},
		{"no supersampling", linden, noSupersample, "out of range"},
	};
	const u32 nodes = Smgr->getRootSceneNode()->getChildren().size();
	const u32 textures = Driver->getTextureCount();
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string problem;
		EXPECT_EQ(scene::createTreePicture(Smgr, c.generator, 0, dressing(scene::STreePictureLight()),
				  scene::STreePictureLight(), c.view, &problem),
			nullptr);
		EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
		EXPECT_EQ(Smgr->getRootSceneNode()->getChildren().size(), nodes);
		EXPECT_EQ(Driver->getTextureCount(), textures) << "a render target was left behind";
	}
	EXPECT_EQ(scene::createTreePicture(nullptr, linden, 0, dressing(scene::STreePictureLight())), nullptr);

	// A name in use is never replaced: a node may show that texture.
	std::string problem;
	video::ITexture* first = scene::addTreePictureTexture(Smgr, "taken", linden, 0, dressing(scene::STreePictureLight()));
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(scene::addTreePictureTexture(Smgr, "taken", linden, 1, dressing(scene::STreePictureLight()),
			  scene::STreePictureLight(), scene::STreePictureView(), &problem),
		nullptr);
	EXPECT_NE(problem.find("already"), std::string::npos) << problem;
	EXPECT_EQ(Driver->findTexture("taken"), first);

	// The null driver draws into no texture, and says so.
	IrrlichtDevice* null = testsupport::createQuietNullDevice();
	ASSERT_NE(null, nullptr);
	scene::CTreeGenerator* onNull = new scene::CTreeGenerator(null->getSceneManager());
	onNull->loadFromXML(nullptr);
	EXPECT_EQ(scene::createTreePicture(null->getSceneManager(), onNull, 0, scene::STreeDressing(),
			  scene::STreePictureLight(), scene::STreePictureView(), &problem),
		nullptr);
	EXPECT_NE(problem.find("cannot render to a texture"), std::string::npos) << problem;
	onNull->drop();
	null->drop();
}
