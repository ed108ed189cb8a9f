// lunadel-picture-frame [MEDIA_DIR]
//
// How much of each shipped tree, seen from where its pictures from every side
// are taken (eight sides, the walk-through's thirteen eye heights, at the
// switch distance), falls outside the quad the pictures are framed to: the
// one far picture's quad (getTreePictureFrame) and the larger one of the
// pictures from every side (getTreePicturesFrame). The tree is drawn as the
// picture call draws it (the mid mesh and the leaves, dressed and lit as the
// walk-through does), at the picture's texels per unit, through a frustum
// three times the larger quad's size; a pixel counts as the tree's where its
// alpha is at least half. Prints, per design, the worst side and height and
// the share over all of them, and the span of the tree's pixels over all. OpenGL: run it under a display
// (xvfb-run -a -s "-screen 0 1024x768x24").

#include <irrlicht.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "MediaGuard.h"
#include "PictureProjection.h"
#include "TreeDesignText.h"
#include "TreeDressing.h"
#include "TreePicture.h"

using namespace irr;

namespace
{

const char* const NAMES[NUM_TREE_DESIGNS] = {"Oak", "Aspen", "Pine", "Willow"};
const u32 SIDES = 8;
//! The frustum is this many times the larger quad each way.
const f32 WIDER = 3.0f;

struct SCount
{
	long Tree = 0;
	long OutsideOne = 0;
	long OutsideFramed = 0;
	//! The span of the tree's pixels on the quad's plane.
	f32 Left = 1e30f, Right = -1e30f, Bottom = 1e30f, Top = -1e30f;
};

//! Counts, in the image of the rectangle x0..x1, y0..y1 on the quad's
//! plane, the tree's pixels and those outside the two quads.
SCount count(video::ITexture* target, f32 x0, f32 x1, f32 y0, f32 y1, const scene::STreePictureFrame& one,
	const scene::STreePictureFrame& framed)
{
	SCount c;
	const core::dimension2du size = target->getSize();
	const u8* texels = static_cast<const u8*>(target->lock(video::ETLM_READ_ONLY));
	if (!texels)
		return c;
	const u32 pitch = target->getPitch();
	for (u32 y = 0; y < size.Height; ++y)
		for (u32 x = 0; x < size.Width; ++x)
		{
			const video::SColor p(*reinterpret_cast<const u32*>(texels + y * pitch + 4 * x));
			if (p.getAlpha() < 128)
				continue;
			// The pixel's centre on the quad's plane; rows from the top.
			const f32 px = x0 + (x1 - x0) * (f32(x) + 0.5f) / f32(size.Width);
			const f32 py = y1 - (y1 - y0) * (f32(y) + 0.5f) / f32(size.Height);
			++c.Tree;
			c.Left = std::min(c.Left, px);
			c.Right = std::max(c.Right, px);
			c.Bottom = std::min(c.Bottom, py);
			c.Top = std::max(c.Top, py);
			c.OutsideOne += std::fabs(px) > one.QuadWidth / 2 || py < one.QuadBottom
				|| py > one.QuadBottom + one.QuadHeight;
			c.OutsideFramed += std::fabs(px) > framed.QuadWidth / 2 || py < framed.QuadBottom
				|| py > framed.QuadBottom + framed.QuadHeight;
		}
	target->unlock();
	return c;
}

bool measure(IrrlichtDevice* device, s32 d, s32 leafMaterial)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* own = device->getSceneManager()->createNewSceneManager(false);
	scene::CTreeGenerator* generator = new scene::CTreeGenerator(own);
	const std::string name = NAMES[d];
	io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(), ("trees/" + name + ".xml").c_str());
	generator->loadFromXML(xml);
	if (xml)
		xml->drop();
	scene::CTreeSceneNode* tree = new scene::CTreeSceneNode(own->getRootSceneNode(), own, -1);
	tree->drop();
	tree->setup(generator, 0, nullptr);
	generator->drop();
	scene::dressTree(tree, scene::getTreeDressing(scene::getGuardedTexture(driver, ("textures/" + name + "Bark.png").c_str()), scene::getGuardedTexture(driver, ("textures/leaves/" + name + "Leaf.png").c_str()), leafMaterial));
	tree->setDistances(0.0f, 1e9f);

	const scene::STreePictureView view;
	const scene::STreePictureFrame one = scene::getTreePictureFrame(tree, view);
	const scene::STreePictureFrame framed = scene::getTreePicturesFrame(tree, TREE_PICTURE_EYE_HEIGHTS, TREE_PICTURE_ROWS, view);
	if (!one.Width || !framed.Width)
	{
		std::fprintf(stderr, "lunadel-picture-frame: %s grows no tree\n", name.c_str());
		own->drop();
		return false;
	}
	// The frustum: WIDER times the larger quad, centred on it.
	const f32 cx = 0, cy = framed.QuadBottom + framed.QuadHeight / 2;
	const f32 x0 = cx - WIDER * framed.QuadWidth / 2, x1 = cx + WIDER * framed.QuadWidth / 2;
	const f32 y0 = cy - WIDER * framed.QuadHeight / 2, y1 = cy + WIDER * framed.QuadHeight / 2;
	const core::dimension2du size(u32(WIDER * framed.Width), u32(WIDER * framed.Height));
	video::ITexture* target = driver->addRenderTargetTexture(size, "picture frame measure", video::ECF_A8R8G8B8);
	if (!target)
	{
		std::fprintf(stderr, "lunadel-picture-frame: the driver cannot render to a texture\n");
		own->drop();
		return false;
	}
	scene::ICameraSceneNode* camera = own->addCameraSceneNode();
	scene::addTreePictureLight(own, camera, scene::STreePictureLight());

	SCount all;
	double worstOne = 0, worstFramed = 0;
	u32 worstOneSide = 0, worstOneRow = 0, worstFramedSide = 0, worstFramedRow = 0;
	for (u32 k = 0; k < SIDES; ++k)
		for (u32 r = 0; r < TREE_PICTURE_ROWS; ++r)
		{
			tree->setRotation(core::vector3df(0, 360.0f * f32(k) / f32(SIDES), 0));
			tree->updateAbsolutePosition();
			scene::STreePictureView from = view;
			from.EyeHeight = TREE_PICTURE_EYE_HEIGHTS[r];
			const core::vector3df eye = scene::getTreePictureFrame(tree, from).Eye;
			camera->setPosition(eye);
			camera->setTarget(eye + core::vector3df(0, 0, 1));
			camera->updateAbsolutePosition();
			camera->setProjectionMatrix(
				scene::picture::rectangleProjection(x0, x1, y0 - eye.Y, y1 - eye.Y, -eye.Z, 1.0f, one.SwitchDistance * 4), false);
			driver->setRenderTarget(target, true, true, video::SColor(0, 0, 0, 0));
			own->drawAll();
			driver->setRenderTarget(nullptr, false, false);
			const SCount c = count(target, x0, x1, y0, y1, one, framed);
			all.Tree += c.Tree;
			all.OutsideOne += c.OutsideOne;
			all.OutsideFramed += c.OutsideFramed;
			all.Left = std::min(all.Left, c.Left);
			all.Right = std::max(all.Right, c.Right);
			all.Bottom = std::min(all.Bottom, c.Bottom);
			all.Top = std::max(all.Top, c.Top);
			const double shareOne = c.Tree ? double(c.OutsideOne) / c.Tree : 0;
			const double shareFramed = c.Tree ? double(c.OutsideFramed) / c.Tree : 0;
			if (shareOne > worstOne)
				worstOne = shareOne, worstOneSide = k, worstOneRow = r;
			if (shareFramed > worstFramed)
				worstFramed = shareFramed, worstFramedSide = k, worstFramedRow = r;
		}
	driver->removeTexture(target);

	std::printf("%-6s one quad %5.0f x %4.0f (%3ux%3u texels): outside %5.2f %% of the tree's pixels, worst %5.2f %% "
		    "from %3u deg, eye %4.0f\n",
		name.c_str(), one.QuadWidth, one.QuadHeight, one.Width, one.Height,
		all.Tree ? 100.0 * all.OutsideOne / all.Tree : 0.0, 100.0 * worstOne, 360 * worstOneSide / SIDES,
		TREE_PICTURE_EYE_HEIGHTS[worstOneRow]);
	std::printf("%-6s framed   %5.0f x %4.0f from %4.0f (%3ux%3u texels): outside %5.2f %%, worst %5.2f %% from %3u deg, "
		    "eye %4.0f\n",
		name.c_str(), framed.QuadWidth, framed.QuadHeight, framed.QuadBottom, framed.Width, framed.Height,
		all.Tree ? 100.0 * all.OutsideFramed / all.Tree : 0.0, 100.0 * worstFramed, 360 * worstFramedSide / SIDES,
		TREE_PICTURE_EYE_HEIGHTS[worstFramedRow]);
	// The least quad centred on the axis that would have held every pixel.
	const f32 half = std::max(-all.Left, all.Right);
	std::printf("%-6s the tree's pixels span %5.0f x %4.0f from %4.0f: %.0f %% of the larger quad's area\n", name.c_str(),
		2 * half, all.Top - all.Bottom, all.Bottom,
		100.0 * 2 * half * (all.Top - all.Bottom) / (framed.QuadWidth * framed.QuadHeight));
	own->drop();
	return true;
}

} // namespace

int main(int argc, char** argv)
{
	const char* media = argc > 1 ? argv[1] : LUNADEL_MEDIA_DIR;
	if (argc > 2 || chdir(media) != 0)
	{
		std::fprintf(stderr, "usage: lunadel-picture-frame [MEDIA_DIR]\n");
		return 2;
	}
	IrrlichtDevice* device = createDevice(video::EDT_OPENGL, core::dimension2du(64, 64), 32, false, false, false, nullptr);
	if (!device)
	{
		std::fprintf(stderr, "lunadel-picture-frame: no OpenGL device (run it under a display)\n");
		return 1;
	}
	device->getLogger()->setLogLevel(ELL_NONE);
	video::IVideoDriver* driver = device->getVideoDriver();
	std::string vertexProgram, pixelProgram;
	s32 leafMaterial = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	if (scene::readGuardedText("shaders/leaves.vert", vertexProgram) && scene::readGuardedText("shaders/leaves.frag", pixelProgram))
		leafMaterial = scene::addLeafShaderMaterialFromText(driver, vertexProgram.c_str(), pixelProgram.c_str());
	bool ok = true;
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
		ok = measure(device, d, leafMaterial) && ok;
	device->drop();
	return ok ? 0 : 1;
}
