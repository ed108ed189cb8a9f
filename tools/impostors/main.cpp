// lunadel-impostors: renders each tree design as the walk-through plants it
// (seed 0, the same bark, leaves, shading and leaf shader) and writes the
// far-distance impostor textures textures/<Design>Billboard.png.
//
//   lunadel-impostors [--size N] [--supersample N] [MEDIA_DIR]
//
// Needs an OpenGL display (under Xvfb: xvfb-run -a lunadel-impostors media).

#include <irrlicht.h>

#include <GL/gl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "ImpostorImage.h"
#include "MediaGuard.h"

using namespace irr;

namespace
{

const char* const DESIGN_NAMES[NUM_TREE_DESIGNS] = {"Oak", "Aspen", "Pine", "Willow"};

//! The tree node's default far range: the impostor takes over at about this
//! distance, so the tree is captured as it looks there.
const f32 CAPTURE_DISTANCE = 1300.0f;
//! The walk-through's lights: a point light carried by the camera and a
//! bluish ambient light. Bark is lit by them; leaves carry their own shading.
const video::SColorf AMBIENT_LIGHT(0.1f, 0.1f, 0.4f, 1.0f);
const core::vector3df CAMERA_LIGHT_OFFSET(0, 20, 0);
const f32 CAMERA_LIGHT_RADIUS = 100.0f;
//! The far quad is as wide as the horizontal box diagonal times this.
const f32 QUAD_WIDTH_FACTOR = 1.41421356f / 1.4f;

struct SOptions
{
	int size = 256;
	int supersample = 4;
	std::string mediaDir = ".";
};

bool parseCount(const char* text, int& value)
{
	char* end = 0;
	const long parsed = std::strtol(text, &end, 10);
	if (*end || parsed <= 0 || parsed > 4096)
		return false;
	value = (int)parsed;
	return true;
}

bool parseOptions(int argc, char** argv, SOptions& options)
{
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		if (arg == "--size" && i + 1 < argc)
		{
			if (!parseCount(argv[++i], options.size))
				return false;
		}
		else if (arg == "--supersample" && i + 1 < argc)
		{
			if (!parseCount(argv[++i], options.supersample))
				return false;
		}
		else if (arg.empty() || arg[0] == '-')
		{
			std::fprintf(stderr, "lunadel-impostors: unknown option %s\n", arg.c_str());
			return false;
		}
		else
			options.mediaDir = arg;
	}
	return options.size * options.supersample <= 8192;
}

//! Draws the scene into `target` and reads it back, rows from the top.
impostors::RGBAImage capture(IrrlichtDevice* device, video::ITexture* target)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	const core::dimension2du size = target->getSize();
	impostors::RGBAImage image(size.Width, size.Height);

	const video::SColor transparent(0, 0, 0, 0);
	device->run();
	driver->beginScene(true, true, transparent);
	driver->setRenderTarget(target, true, true, transparent);
	device->getSceneManager()->drawAll();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, size.Width, size.Height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
	driver->setRenderTarget(0, false, false);
	driver->endScene();

	impostors::flipRows(image);
	return image;
}

bool writePNG(video::IVideoDriver* driver, const impostors::RGBAImage& image, const char* path)
{
	video::IImage* out = driver->createImage(video::ECF_A8R8G8B8,
		core::dimension2du(image.width, image.height));
	if (!out)
		return false;
	for (int y = 0; y < image.height; ++y)
		for (int x = 0; x < image.width; ++x)
		{
			const uint8_t* p = image.at(x, y);
			out->setPixel(x, y, video::SColor(p[3], p[0], p[1], p[2]));
		}
	const bool written = driver->writeImageToFile(out, path);
	out->drop();
	return written;
}

double coverage(const impostors::RGBAImage& image)
{
	double sum = 0;
	for (size_t i = 3; i < image.rgba.size(); i += 4)
		sum += image.rgba[i];
	return sum / (255.0 * image.width * image.height);
}

//! Plants design d at the origin as the program does, looks at it from the
//! front with an orthographic camera framing exactly the far quad, and
//! writes the image as the quad will show it.
bool renderDesign(IrrlichtDevice* device, s32 d, video::ITexture* target, const SOptions& options)
{
	scene::ISceneManager* smgr = device->getSceneManager();

	tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
	tree->drop();
	currentTreeDesign = d;
	generateNewTree();
	// Always the full tree with its leaves, however far the camera stands.
	tree->setDistances(1e9f, 1e9f);

	const core::aabbox3df& box = tree->getBoundingBox();
	core::vector3df extent = box.MaxEdge - box.MinEdge;
	const f32 height = extent.Y;
	extent.Y = 0;
	const f32 width = extent.getLength() * QUAD_WIDTH_FACTOR;

	// The quad stands on the tree's origin: from y = 0 up to the box height.
	const core::vector3df lookAt(0, height / 2, 0);
	const f32 distance = CAPTURE_DISTANCE + tree->getSize();
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode(0,
		lookAt - core::vector3df(0, 0, distance), lookAt);
	core::matrix4 ortho;
	ortho.buildProjectionMatrixOrthoLH(width, height, 1.0f, distance * 4);
	camera->setProjectionMatrix(ortho, true);
	scene::ILightSceneNode* light = smgr->addLightSceneNode(camera, CAMERA_LIGHT_OFFSET,
		video::SColorf(1, 1, 1, 1), CAMERA_LIGHT_RADIUS);
	light->getLightData().Type = video::ELT_POINT;

	impostors::RGBAImage image = impostors::downsample(capture(device, target), options.supersample);
	impostors::sharpenAlpha(image, 64, 192);
	impostors::mirrorColumns(image);
	impostors::bleedColour(image);

	const std::string path = std::string("textures/") + DESIGN_NAMES[d] + "Billboard.png";
	const bool written = writePNG(device->getVideoDriver(), image, path.c_str());
	std::printf("%s: %dx%d, quad %.0f x %.0f units, %d leaves, coverage %.0f%%%s\n",
		path.c_str(), image.width, image.height, width, height,
		tree->getLeafNode() ? tree->getLeafNode()->getBillboardCount() : 0,
		100.0 * coverage(image), written ? "" : " (NOT WRITTEN)");

	light->remove();
	camera->remove();
	tree->remove();
	tree = 0;
	return written;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-impostors [--size N] [--supersample N] [MEDIA_DIR]\n"
		"  Renders the far-distance pictures of the four tree designs into\n"
		"  MEDIA_DIR/textures/<Design>Billboard.png (MEDIA_DIR defaults to the\n"
		"  working directory). Needs an OpenGL display (e.g. under xvfb-run).\n"
		"  --size N         picture size in pixels (default 256)\n"
		"  --supersample N  rendered at N times the size, then scaled down (default 4)\n"
		"  --help           shows this text\n");
}

} // namespace

int main(int argc, char** argv)
{
	for (int i = 1; i < argc; ++i)
		if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
		{
			printUsage(stdout);
			return 0;
		}
	SOptions options;
	if (!parseOptions(argc, argv, options))
	{
		printUsage(stderr);
		return 2;
	}
	if (chdir(options.mediaDir.c_str()) != 0)
	{
		std::fprintf(stderr, "lunadel-impostors: cannot enter %s\n", options.mediaDir.c_str());
		return 1;
	}

	scene::setMediaGuardProgramName("lunadel-impostors");
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_OPENGL;
	params.WindowSize = core::dimension2du(64, 64);
	params.LoggingLevel = ELL_WARNING;
	IrrlichtDevice* device = createDeviceEx(params);
	if (!device)
	{
		std::fprintf(stderr, "lunadel-impostors: no OpenGL window (is DISPLAY set?)\n");
		return 1;
	}
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();

	const int targetSize = options.size * options.supersample;
	video::ITexture* target = driver->queryFeature(video::EVDF_RENDER_TO_TARGET)
		? driver->addRenderTargetTexture(core::dimension2du(targetSize, targetSize), "impostor", video::ECF_A8R8G8B8)
		: 0;
	if (!target)
	{
		std::fprintf(stderr, "lunadel-impostors: the driver cannot render to a texture\n");
		device->drop();
		return 1;
	}

	// The same designs, textures and leaf material as the walk-through.
	smgr->setAmbientLight(AMBIENT_LIGHT);
	// The leaf shader always applies the driver's linear fog: push it out of reach.
	driver->setFog(video::SColor(0, 0, 0, 0), video::EFT_FOG_LINEAR, 1e6f, 2e6f, 0.0f, true, false);
	setLeafLightDirection();
	loadTreeDesigns(device);
	if (treeShadingEnabled)
		createLeafShader(driver);
	// Impostors drawn without a bark, leaf, shader or design would replace
	// good pictures with wrong ones; the old impostors themselves are only
	// overwritten, so a bad one does not stop us.
	for (const std::string& path : scene::getRefusedMedia())
		if (path.size() < 13 || path.compare(path.size() - 13, 13, "Billboard.png") != 0)
		{
			std::fprintf(stderr, "lunadel-impostors: %s is needed; no impostor written\n",
				path.c_str());
			releaseTreeGenerators();
			device->drop();
			return 1;
		}

	bool ok = true;
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
		ok = renderDesign(device, d, target, options) && ok;

	releaseTreeGenerators();
	device->drop();
	return ok ? 0 : 1;
}
