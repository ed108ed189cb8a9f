// lunadel-impostors: renders each tree design as the walk-through plants it
// (seed 0, the same bark, leaves, shading, leaf shader and lights, no fog)
// and writes the far-distance impostor textures textures/<Design>Billboard.png.
// Each picture is taken from where a walker stands when the tree turns into
// its picture: at the switch distance, at eye height above the tree's foot.
//
//   lunadel-impostors [--scale N] [--supersample N] [MEDIA_DIR]
//
// A picture has N texels (default 1) per pixel of the walk-through's window
// where it takes over, so that it shows the tree as sharp, and as thin in its
// fine leaves and twigs, as the window showed the tree itself. Finer
// pictures are read from a coarser mipmap level there and come out softer.
//
// Needs an OpenGL display (under Xvfb: xvfb-run -a lunadel-impostors media).

#include <irrlicht.h>

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "ImpostorImage.h"
#include "TreeDesignText.h"
#include "TreeDressing.h"
#include "MediaGuard.h"

using namespace irr;

namespace
{

const int NUM_DESIGNS = 4;
//! Designs live in trees/<Name>.xml, their textures in textures/.
const char* const DESIGN_NAMES[NUM_DESIGNS] = {"Oak", "Aspen", "Pine", "Willow"};

//! The tree node's default far range: beyond it (plus the tree's own size,
//! from the centre of its box) the picture takes over.
const f32 FAR_RANGE = 1300.0f;
//! The walker's eye above the ground; trees stand with their foot on it.
const f32 EYE_HEIGHT = 55.0f;
//! The walk-through's view: the engine camera's default vertical field of
//! view in a window 480 pixels high.
const f32 VIEW_FOV = core::PI / 2.5f;
const f32 VIEW_HEIGHT = 480.0f;
//! The walk-through's lights: a point light carried by the camera and a
//! bluish ambient light. Bark is lit by them; leaves carry their own shading.
const video::SColorf AMBIENT_LIGHT(0.1f, 0.1f, 0.4f, 1.0f);
const core::vector3df CAMERA_LIGHT_OFFSET(0, 20, 0);
const f32 CAMERA_LIGHT_RADIUS = 100.0f;
//! The leaves' light, as the walk-through sets it.
const core::vector3df LEAF_LIGHT_DIRECTION(-0.12f, -1, -0.12f);
const f32 LEAF_LIGHT_INTENSITY = 1.0f;
const f32 LEAF_AMBIENT = 0.25f;
//! The far quad is as wide as the horizontal box diagonal times this.
const f32 QUAD_WIDTH_FACTOR = 1.41421356f / 1.4f;
//! The picture takes its colour from the tree as seen from this many
//! directions round it.
const int DIRECTIONS_AROUND = 8;
//! What stands behind a tree where its picture takes over, as the
//! walk-through shows it: the hills and the sky low over them.
const double BEHIND_FAR_TREES[3] = {82, 96, 128};

//! One design's generator and textures, loaded as the walk-through loads them.
struct SDesign
{
	scene::CTreeGenerator* Generator = 0;
	scene::STreeDressing Dressing;
};

struct SOptions
{
	f32 scale = 1.0f;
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
		if (arg == "--scale" && i + 1 < argc)
		{
			char* end = 0;
			options.scale = std::strtof(argv[++i], &end);
			if (*end || !(options.scale >= 0.25f && options.scale <= 8.0f))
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
	return options.supersample <= 8;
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

//! Writes beside `path` first and puts the file in place only when it is
//! complete, so that a failed write leaves the old picture as it was.
bool writePNG(video::IVideoDriver* driver, const impostors::RGBAImage& image, const std::string& path)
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
	// The engine picks the format by the extension: keep ".png" last.
	const std::string part = path.substr(0, path.size() - 4) + ".part.png";
	bool written = driver->writeImageToFile(out, part.c_str());
	out->drop();
	if (written && std::rename(part.c_str(), path.c_str()) != 0)
	{
		std::fprintf(stderr, "lunadel-impostors: cannot replace %s: %s\n", path.c_str(), std::strerror(errno));
		written = false;
	}
	else if (!written)
		std::fprintf(stderr, "lunadel-impostors: cannot write %s\n", part.c_str());
	if (!written)
		std::remove(part.c_str());
	return written;
}

double coverage(const impostors::RGBAImage& image)
{
	double sum = 0;
	for (size_t i = 3; i < image.rgba.size(); i += 4)
		sum += image.rgba[i];
	return sum / (255.0 * image.width * image.height);
}

//! An off-centre perspective projection from the eye at the origin, looking
//! along +Z, whose view fills the rectangle x0..x1, y0..y1 at depth `depth`.
core::matrix4 rectangleProjection(f32 x0, f32 x1, f32 y0, f32 y1, f32 depth, f32 zNear, f32 zFar)
{
	core::matrix4 m(core::matrix4::EM4CONST_NOTHING);
	m.makeIdentity();
	m[0] = 2 * depth / (x1 - x0);
	m[5] = 2 * depth / (y1 - y0);
	m[8] = -(x1 + x0) / (x1 - x0);
	m[9] = -(y1 + y0) / (y1 - y0);
	m[10] = zFar / (zFar - zNear);
	m[11] = 1;
	m[14] = -zNear * zFar / (zFar - zNear);
	m[15] = 0;
	return m;
}

//! The mean colour the window shows of `tree` where its picture takes over,
//! over DIRECTIONS_AROUND directions round the tree's vertical axis: drawn
//! at one texel per window pixel, with the window's texture levels, the
//! leaves cut out as the window cuts them. `eye` is the place straight in
//! front of the tree, the camera already frames the quad from there.
bool meanColourAround(IrrlichtDevice* device, scene::CTreeSceneNode* tree, scene::ICameraSceneNode* camera,
	const core::vector3df& eye, const core::dimension2du& size, double out[3])
{
	video::IVideoDriver* driver = device->getVideoDriver();
	video::ITexture* target = driver->addRenderTargetTexture(size, "impostor-around", video::ECF_A8R8G8B8);
	if (!target)
		return false;
	video::SMaterialLayer& bark = tree->getMaterial(0).TextureLayer[0];
	video::SMaterialLayer* leaves = tree->getLeafNode() ? &tree->getLeafNode()->getMaterial(0).TextureLayer[0] : 0;
	const s8 barkBias = bark.LODBias, leafBias = leaves ? leaves->LODBias : 0;
	bark.LODBias = 0;
	if (leaves)
		leaves->LODBias = 0;

	double sum[3] = {0, 0, 0};
	int seen = 0;
	for (int k = 0; k < DIRECTIONS_AROUND; ++k)
	{
		const f32 angle = 2.0f * core::PI * f32(k) / f32(DIRECTIONS_AROUND);
		const f32 s = std::sin(angle), c = std::cos(angle);
		const core::vector3df at(eye.X * c + eye.Z * s, eye.Y, -eye.X * s + eye.Z * c);
		camera->setPosition(at);
		camera->setTarget(at + core::vector3df(s, 0, c));
		camera->updateAbsolutePosition();
		double mean[3];
		if (impostors::meanCoveredColour(capture(device, target), mean))
		{
			for (int ch = 0; ch < 3; ++ch)
				sum[ch] += mean[ch];
			++seen;
		}
	}

	camera->setPosition(eye);
	camera->setTarget(eye + core::vector3df(0, 0, 1));
	camera->updateAbsolutePosition();
	bark.LODBias = barkBias;
	if (leaves)
		leaves->LODBias = leafBias;
	driver->removeTexture(target);
	for (int ch = 0; ch < 3; ++ch)
		out[ch] = seen ? sum[ch] / seen : 0.0;
	return seen > 0;
}

//! Plants design d at the origin as the program does and looks at it from
//! -Z, from where the walker's eye is when the picture takes over, through a
//! frustum framing exactly the far quad: seen from there, the picture on the
//! quad covers what the tree covered. Writes the image as the quad shows it.
bool renderDesign(IrrlichtDevice* device, s32 d, const SDesign& design, const SOptions& options)
{
	scene::ISceneManager* smgr = device->getSceneManager();

	scene::CTreeSceneNode* tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
	tree->drop();
	tree->setup(design.Generator, 0, 0);
	scene::dressTree(tree, design.Dressing);
	// The tree as it is drawn just before its picture takes over: the mid
	// mesh (without the thinnest twigs) and the leaves, however far the
	// camera stands.
	tree->setDistances(0.0f, 1e9f);

	const core::aabbox3df& box = tree->getBoundingBox();
	core::vector3df extent = box.MaxEdge - box.MinEdge;
	const f32 height = extent.Y;
	extent.Y = 0;
	const f32 width = extent.getLength() * QUAD_WIDTH_FACTOR;

	// The eye straight in front of the tree's foot, at the switch distance
	// from the centre of its box.
	const core::vector3df centre = box.getCenter();
	const f32 switchDistance = FAR_RANGE + tree->getSize();
	const f32 rise = centre.Y - EYE_HEIGHT;
	const f32 ahead = std::sqrt(std::max(switchDistance * switchDistance - rise * rise, 1.0f));
	const core::vector3df eye(0, EYE_HEIGHT, centre.Z - ahead);

	// The picture's size: the quad's size in the window there, times the scale.
	video::IVideoDriver* driver = device->getVideoDriver();
	const f32 texelsPerUnit = options.scale * VIEW_HEIGHT / (2.0f * std::tan(VIEW_FOV / 2.0f) * -eye.Z);
	const int pictureWidth = std::max(1, (int)std::ceil(width * texelsPerUnit));
	const int pictureHeight = std::max(1, (int)std::ceil(height * texelsPerUnit));
	const core::dimension2du targetSize(pictureWidth * options.supersample, pictureHeight * options.supersample);
	if (targetSize.Width > 8192 || targetSize.Height > 8192)
	{
		std::fprintf(stderr, "lunadel-impostors: %s: a picture of %dx%d is too large\n", DESIGN_NAMES[d],
			pictureWidth, pictureHeight);
		tree->remove();
		return false;
	}
	video::ITexture* target = driver->addRenderTargetTexture(targetSize, "impostor", video::ECF_A8R8G8B8);
	if (!target)
	{
		std::fprintf(stderr, "lunadel-impostors: the driver cannot render to a texture\n");
		tree->remove();
		return false;
	}

	// Supersampled, textures would be read from finer mipmap levels than the
	// window reads them: thin needles and leaf tips that fade out of the tree
	// there would stay in its picture. Bias them back to the window's level.
	const s8 bias = (s8)core::round32(8.0f * std::log2((f32)options.supersample));
	tree->getMaterial(0).TextureLayer[0].LODBias = bias;
	if (tree->getLeafNode())
		tree->getLeafNode()->getMaterial(0).TextureLayer[0].LODBias = bias;

	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode(0, eye, eye + core::vector3df(0, 0, 1));
	// The quad stands on the tree's origin, from y = 0 up to the box height,
	// in the plane z = 0.
	camera->setProjectionMatrix(rectangleProjection(-width / 2, width / 2,
					    -EYE_HEIGHT, height - EYE_HEIGHT, -eye.Z, 1.0f, switchDistance * 4),
		false);
	scene::ILightSceneNode* light = smgr->addLightSceneNode(camera, CAMERA_LIGHT_OFFSET,
		video::SColorf(1, 1, 1, 1), CAMERA_LIGHT_RADIUS);
	light->getLightData().Type = video::ELT_POINT;

	impostors::RGBAImage image = impostors::downsample(capture(device, target), options.supersample);
	// Leaves are cut out at half coverage, not blended: so is the picture.
	impostors::sharpenAlpha(image, 127, 128);
	// One picture serves every direction: it takes the colour the tree shows
	// on average round it, so that no side sees it change at the switch.
	double around[3];
	if (meanColourAround(device, tree, camera, eye, core::dimension2du(pictureWidth, pictureHeight), around))
		impostors::matchShownColour(image, around, BEHIND_FAR_TREES);
	impostors::mirrorColumns(image);
	impostors::bleedColour(image);

	const std::string path = std::string("textures/") + DESIGN_NAMES[d] + "Billboard.png";
	const bool written = writePNG(driver, image, path);
	std::printf("%s: %dx%d, quad %.0f x %.0f units, seen from %.0f units, %d leaves, coverage %.0f%%%s\n",
		path.c_str(), image.width, image.height, width, height, switchDistance,
		tree->getLeafNode() ? tree->getLeafNode()->getBillboardCount() : 0,
		100.0 * coverage(image), written ? "" : " (NOT WRITTEN)");

	light->remove();
	camera->remove();
	tree->remove();
	driver->removeTexture(target);
	return written;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-impostors [--scale N] [--supersample N] [MEDIA_DIR]\n"
		"  Renders the far-distance pictures of the four tree designs into\n"
		"  MEDIA_DIR/textures/<Design>Billboard.png (MEDIA_DIR defaults to the\n"
		"  working directory). Needs an OpenGL display (e.g. under xvfb-run).\n"
		"  --scale N        texels per window pixel where the picture takes over,\n"
		"                   0.25 to 8 (default 1)\n"
		"  --supersample N  rendered at N times the size, then scaled down, up to 8\n"
		"                   (default 4)\n"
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

	if (!driver->queryFeature(video::EVDF_RENDER_TO_TARGET))
	{
		std::fprintf(stderr, "lunadel-impostors: the driver cannot render to a texture\n");
		device->drop();
		return 1;
	}

	// The same designs, textures, leaf material and lights as the walk-through.
	smgr->setAmbientLight(AMBIENT_LIGHT);
	// The leaf programs are read behind the media guard.
	std::string vertexProgram, pixelProgram;
	const bool programs = scene::readGuardedText("shaders/leaves.vert", vertexProgram)
		&& scene::readGuardedText("shaders/leaves.frag", pixelProgram);
	const s32 leafMaterial = programs
		? scene::addLeafShaderMaterialFromText(driver, vertexProgram.c_str(), pixelProgram.c_str())
		: (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	if (leafMaterial == video::EMT_TRANSPARENT_ALPHA_CHANNEL)
	{
		// The walk-through would fall back to unshaded leaves; pictures of
		// those would not match its trees once the shader is mended.
		std::fprintf(stderr, "lunadel-impostors: the leaf shader (shaders/leaves.vert, shaders/leaves.frag) "
				     "cannot be read or did not compile; no picture written\n");
		device->drop();
		return 1;
	}

	bool ok = true;
	SDesign designs[NUM_DESIGNS];
	for (s32 d = 0; d < NUM_DESIGNS; ++d)
	{
		const std::string name = DESIGN_NAMES[d];
		SDesign& design = designs[d];
		design.Generator = new scene::CTreeGenerator(smgr);
		std::string problem;
		io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(),
			("trees/" + name + ".xml").c_str(), &problem);
		if (xml)
		{
			design.Generator->loadFromXML(xml);
			xml->drop();
		}
		else
		{
			std::fprintf(stderr, "lunadel-impostors: trees/%s.xml: %s\n", name.c_str(), problem.c_str());
			ok = false;
		}

		const std::string bark = "textures/" + name + "Bark.png";
		const std::string leaf = "textures/leaves/" + name + "Leaf.png";
		design.Dressing.BarkTexture = scene::getGuardedTexture(driver, bark.c_str());
		design.Dressing.LeafTexture = scene::getGuardedTexture(driver, leaf.c_str());
		const struct
		{
			const std::string& file;
			const video::ITexture* texture;
		} loaded[2] = {{bark, design.Dressing.BarkTexture}, {leaf, design.Dressing.LeafTexture}};
		for (const auto& texture : loaded)
			if (!texture.texture)
			{
				std::fprintf(stderr, "lunadel-impostors: cannot load %s\n", texture.file.c_str());
				ok = false;
			}
		design.Dressing.LightDir = LEAF_LIGHT_DIRECTION;
		design.Dressing.LightDir.normalize();
		design.Dressing.LightIntensity = LEAF_LIGHT_INTENSITY;
		design.Dressing.LightAmbient = LEAF_AMBIENT;
		design.Dressing.LeafMaterialType = leafMaterial;
	}

	if (!ok)
		std::fprintf(stderr, "lunadel-impostors: no picture written\n");
	for (s32 d = 0; d < NUM_DESIGNS && ok; ++d)
		ok = renderDesign(device, d, designs[d], options) && ok;

	for (SDesign& design : designs)
		design.Generator->drop();
	device->drop();
	return ok ? 0 : 1;
}
