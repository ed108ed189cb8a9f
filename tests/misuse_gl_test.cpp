// Wrong turns a program may take with the real OpenGL driver (under Xvfb):
// a far picture removed from the driver once its trees are gone, while the
// far trees of another design still share a draw call with it.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include "CImpostorBatchSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "FrameCapture.h"
#include "OpenGLScene.h"
#include "TreeDesignText.h"

using namespace irr;
using scene::CTreeSceneNode;

namespace
{

const int WIDTH = 320;
const int HEIGHT = 240;

video::ITexture* solidPicture(video::IVideoDriver* driver, const char* name, video::SColor colour)
{
	video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(32, 32));
	image->fill(colour);
	video::ITexture* texture = driver->addTexture(name, image);
	image->drop();
	return texture;
}

int pixelsOf(const testsupport::Frame& frame, u32 red, u32 green, u32 blue)
{
	int n = 0;
	for (int y = 0; y < frame.height; ++y)
		for (int x = 0; x < frame.width; ++x)
		{
			const video::SColor c = frame.colour(x, y);
			n += c.getRed() == red && c.getGreen() == green && c.getBlue() == blue;
		}
	return n;
}

class MisuseGL : public testsupport::OpenGLSceneTest
{
protected:
	MisuseGL()
		: OpenGLSceneTest(WIDTH, HEIGHT)
	{
	}
};

TEST_F(MisuseGL, FarPictureRemovedFromTheDriverAfterItsTrees)
{
	scene::CTreeGenerator* generator = new scene::CTreeGenerator(smgr);
	io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(), LUNADEL_MEDIA_DIR "/trees/Oak.xml");
	ASSERT_TRUE(xml);
	generator->loadFromXML(xml);
	xml->drop();

	// Two far trees whose pictures differ only in the texture: one call
	// draws both, with both textures bound.
	video::ITexture* green = solidPicture(driver, "green-picture", video::SColor(255, 0, 255, 0));
	video::ITexture* red = solidPicture(driver, "red-picture", video::SColor(255, 255, 0, 0));
	CTreeSceneNode* trees[2];
	video::ITexture* pictures[2] = {green, red};
	for (int i = 0; i < 2; ++i)
	{
		trees[i] = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1, core::vector3df(i ? 1500.0f : -1500.0f, 0, 0));
		trees[i]->drop();
		trees[i]->setup(generator, 5, pictures[i]);
		trees[i]->setDistances(0, 0);
	}
	generator->drop();
	smgr->addCameraSceneNode(nullptr, core::vector3df(0, 400, -6000), core::vector3df(0, 400, 0))->setFarValue(100000);

	auto frame = [&]() { return drawOn(video::SColor(255, 20, 30, 60)); };
	const testsupport::Frame both = frame();
	ASSERT_EQ(CTreeSceneNode::ETB_IMPOSTOR, trees[1]->getLastBand());
	EXPECT_GT(pixelsOf(both, 0, 255, 0), 100);
	EXPECT_GT(pixelsOf(both, 255, 0, 0), 100);

	// The green tree goes, then its picture: nothing the scene draws uses it.
	trees[0]->remove();
	driver->removeTexture(green);
	const testsupport::Frame after = frame();
	EXPECT_EQ(0, pixelsOf(after, 0, 255, 0));
	EXPECT_EQ(pixelsOf(both, 255, 0, 0), pixelsOf(after, 255, 0, 0));
}

} // namespace
