// A tree in the wind drawn by the real OpenGL driver (under Xvfb): still
// without wind, bit for bit; moving with it, except at its foot.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CWindGenerator.h"
#include "FrameCapture.h"
#include "OpenGLScene.h"
#include "TreeDesignText.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::Frame;

namespace
{

const int WIDTH = 320;
const int HEIGHT = 320;

class TreeWindGLTest : public testsupport::OpenGLSceneTest
{
protected:
	TreeWindGLTest()
		: OpenGLSceneTest(WIDTH, HEIGHT)
	{
	}

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(OpenGLSceneTest::SetUp());

		generator = new scene::CTreeGenerator(smgr);
		io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(), "trees/Oak.xml");
		ASSERT_TRUE(xml);
		generator->loadFromXML(xml);
		xml->drop();
		wind = scene::createWindGenerator(30, 3);

		tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
		tree->drop();
		tree->setup(generator, 3, nullptr);
		tree->setMaterialTexture(0, driver->getTexture("textures/OakBark.png"));
		tree->setMaterialFlag(video::EMF_LIGHTING, false);
		tree->getLeafNode()->setMaterialTexture(0, driver->getTexture("textures/leaves/OakLeaf.png"));
		tree->getLeafNode()->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF);

		// The whole tree in view, its foot at the bottom of the frame.
		const core::aabbox3df& box = tree->getBoundingBox();
		const f32 height = box.MaxEdge.Y;
		camera = smgr->addCameraSceneNode(nullptr, core::vector3df(0, height * 0.5f, -height * 1.1f),
			core::vector3df(0, height * 0.5f, 0));
	}

	void TearDown() override
	{
		if (wind)
			wind->drop();
		if (generator)
			generator->drop();
		OpenGLSceneTest::TearDown();
	}

	Frame frameAt(u32 t) { return drawAt(t, video::SColor(255, 20, 30, 60)); }

	static int count(const std::vector<bool>& differ, int fromRow, int toRow)
	{
		int n = 0;
		for (int y = fromRow; y < toRow; ++y)
			for (int x = 0; x < WIDTH; ++x)
				n += differ[y * WIDTH + x];
		return n;
	}

	scene::ICameraSceneNode* camera = nullptr;
	scene::CTreeGenerator* generator = nullptr;
	scene::IWindGenerator* wind = nullptr;
	CTreeSceneNode* tree = nullptr;
};

TEST_F(TreeWindGLTest, MovesInTheWindExceptAtItsFootAndIsStillWithout)
{
	const Frame still = frameAt(1000);
	const Frame stillLater = frameAt(1300);
	EXPECT_EQ(still.rgb, stillLater.rgb) << "without wind time changes nothing";

	tree->setWind(wind);
	const Frame a = frameAt(1000);
	const Frame b = frameAt(1300);
	const std::vector<bool> moved = testsupport::differences(a, b, 0);
	if (getenv("LUNADEL_KEEP_FRAMES"))
	{
		testsupport::writeFrame(driver, a, "/tmp/treewind-a.png");
		testsupport::writeFrame(driver, b, "/tmp/treewind-b.png");
		for (u32 t = 0; t < 8; ++t)
			testsupport::writeFrame(driver, frameAt(3000 + 400 * t),
				"/tmp/treewind-" + std::to_string(t) + ".png");
	}
	// The crown, in the upper half, moves; the foot of the trunk, its lowest
	// rows in the frame, does not.
	EXPECT_GT(count(moved, 0, HEIGHT / 2), 200);
	int lowest = -1;
	for (int y = 0; y < HEIGHT; ++y)
		for (int x = 0; x < WIDTH; ++x)
			if (!(a.colour(x, y) == video::SColor(255, 20, 30, 60)))
				lowest = y;
	ASSERT_GT(lowest, HEIGHT / 2);
	// Edge pixels of the trunk's lowest segment may flip as it tilts; where
	// the foot stands, measured over its lowest rows, stays put.
	auto footAt = [&](const Frame& f) {
		double sum = 0;
		int n = 0;
		for (int y = lowest - 4; y <= lowest; ++y)
			for (int x = 0; x < WIDTH; ++x)
				if (!(f.colour(x, y) == video::SColor(255, 20, 30, 60)))
					sum += x, ++n;
		return n ? sum / n : -1.0;
	};
	EXPECT_NEAR(footAt(a), footAt(b), 0.25) << "foot at row " << lowest;

	tree->setWind(nullptr);
	const Frame again = frameAt(1300);
	EXPECT_EQ(again.rgb, still.rgb) << "wind off draws the still tree bit for bit";
}

} // namespace
