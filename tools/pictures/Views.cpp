/*
 * Draws the scene from chosen places at a clock held by hand and turns the frames into colour
 * figures for grass, ground, stone and leaves. It finds what covers a pixel by drawing the same
 * moment with one thing hidden or repainted and comparing the frames. show() must come first: it
 * settles the camera and sets the moment, and measure() then works from wherever the camera
 * stands. The hiding and repainting methods put the scene back before they return, except
 * showGrass(), whose caller does so. Frames are stored with the top row first, three bytes per
 * pixel.
 */
#include "Views.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Application.h"
#include "CBillboardGroupSceneNode.h"
#include "CGrassPatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "SafeOutput.h"

using namespace irr;

namespace views
{

namespace
{

// The eye stands this high above the ground once the walker has landed.
const f32 EYE_HEIGHT = 56.0f;
// Grass and ground are compared tile by tile, so that each blade is set
// against the ground beside it, at its own distance and in its own light;
// a tile counts when it shows enough of both.
const int TILE = 16;
// Both sets must reach this count. Of the 256 pixels in a full tile, 11 of grass beside 200 of
// ground are too few, while 12 beside 12 are enough.
const int TILE_MIN_PIXELS = 12;

//! The walk-through's grass: the patches it plants as children of the
//! terrain, found in the scene as any program would find them.
std::vector<scene::CGrassPatchSceneNode*> grassPatches(const Application& app)
{
	// Stays empty without a terrain, so loops over the patches then do nothing.
	std::vector<scene::CGrassPatchSceneNode*> patches;
	if (app.terrain)
		for (scene::ISceneNode* child : app.terrain->getChildren())
			if (scene::CGrassPatchSceneNode* patch = dynamic_cast<scene::CGrassPatchSceneNode*>(child))
				patches.push_back(patch);
	return patches;
}

//! Mean of the largest channel of the grass colour map, 0..1.
double colourMapLevel(video::IImage* map)
{
	// Without a map the level is 1, which gives measure() its highest grass threshold.
	if (!map)
		return 1;
	const core::dimension2du size = map->getDimension();
	double sum = 0;
	for (u32 y = 0; y < size.Height; ++y)
		for (u32 x = 0; x < size.Width; ++x)
		{
			const video::SColor c = map->getPixel(x, y);
			sum += std::max(c.getRed(), std::max(c.getGreen(), c.getBlue())) / 255.0;
		}
	// A map with no pixels also counts as 1, which avoids dividing by zero.
	return size.getArea() ? sum / size.getArea() : 1;
}

// Must run between drawing and endScene(): once the buffers are swapped, the back buffer's content
// is no longer defined.
Frame readBackBuffer(int width, int height)
{
	Frame frame;
	frame.width = width;
	frame.height = height;
	frame.rgb.resize(size_t(3) * width * height);
	// Rows are packed without padding. With OpenGL's default alignment of 4, a row of 5 pixels
	// would take 16 bytes instead of 15 and the read would run past the buffer.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
	// OpenGL starts at the bottom row.
	const size_t row = size_t(3) * width;
	// Each swap settles two rows, so half the height is enough. With 5 rows, 0 swaps with 4 and 1
	// with 3, and row 2 stays.
	for (int y = 0; y < height / 2; ++y)
		std::swap_ranges(frame.rgb.begin() + row * y, frame.rgb.begin() + row * (y + 1),
			frame.rgb.begin() + row * (height - 1 - y));
	return frame;
}

//! Largest channel difference per pixel.
std::vector<int> difference(const Frame& a, const Frame& b)
{
	// The size comes from a alone, so b must have at least as many pixels.
	std::vector<int> out(size_t(a.width) * a.height);
	for (size_t i = 0; i < out.size(); ++i)
	{
		int d = 0;
		for (int c = 0; c < 3; ++c)
			d = std::max(d, std::abs(int(a.rgb[3 * i + c]) - int(b.rgb[3 * i + c])));
		out[i] = d;
	}
	return out;
}

// Hue in degrees, from 0 up to 360. (200, 100, 50) gives 60 * 50 / 150 = 20; (200, 50, 100) gives
// -20, which wraps to 340.
double hueOf(const double rgb[3])
{
	const double r = rgb[0], g = rgb[1], b = rgb[2];
	const double hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
	// A grey has no hue. It counts as 0, and the divisions below never meet a zero range.
	if (hi - lo < 1e-9)
		return 0;
	double h;
	if (hi == r)
		h = 60.0 * (g - b) / (hi - lo);
	else if (hi == g)
		h = 60.0 * (2.0 + (b - r) / (hi - lo));
	else
		h = 60.0 * (4.0 + (r - g) / (hi - lo));
	return h < 0 ? h + 360.0 : h;
}

// Turns the sums gathered in set into means; sum2 is the sum of the squared lumas. An empty set
// comes back as it is, since there is no count to divide by.
PixelSet finish(PixelSet set, double sum2)
{
	if (set.count == 0)
		return set;
	for (int c = 0; c < 3; ++c)
		set.rgb[c] /= set.count;
	set.luma /= set.count;
	// The mean of the squares less the square of the mean: lumas 10 and 20 give 250 - 225 = 25, a
	// deviation of 5. Rounding can take an even surface slightly below zero, hence the max before
	// the root.
	set.lumaDeviation = std::sqrt(std::max(0.0, sum2 / set.count - set.luma * set.luma));
	set.hue = hueOf(set.rgb);
	return set;
}

// i counts pixels, not bytes. The weights add up to 1, so the result stays within 0..255.
double lumaAt(const Frame& frame, size_t i)
{
	const u8* p = &frame.rgb[3 * i];
	return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// mask holds one entry per pixel in the frame's order and must not be longer than the frame.
PixelSet measureSet(const Frame& frame, const std::vector<bool>& mask)
{
	PixelSet set;
	double sum2 = 0;
	for (size_t i = 0; i < mask.size(); ++i)
	{
		if (!mask[i])
			continue;
		const double luma = lumaAt(frame, i);
		for (int c = 0; c < 3; ++c)
			set.rgb[c] += frame.rgb[3 * i + c];
		set.luma += luma;
		sum2 += luma * luma;
		++set.count;
	}
	return finish(set, sum2);
}

//! Mean colours of a and b over the tiles that show enough of both, each
//! tile weighted by the smaller of its two counts.
void measurePaired(const Frame& frame, const std::vector<bool>& a, const std::vector<bool>& b,
	PixelSet& outA, PixelSet& outB)
{
	const int w = frame.width, h = frame.height;
	PixelSet sa, sb;
	double weightSum = 0;
	for (int ty = 0; ty < h; ty += TILE)
		for (int tx = 0; tx < w; tx += TILE)
		{
			// Sums for this tile: red, green, blue, then luma.
			double ma[4] = {0, 0, 0, 0}, mb[4] = {0, 0, 0, 0};
			int na = 0, nb = 0;
			for (int y = ty; y < std::min(h, ty + TILE); ++y)
				for (int x = tx; x < std::min(w, tx + TILE); ++x)
				{
					const size_t i = size_t(y) * w + x;
					// A pixel in both masks counts for a only.
					double* m = a[i] ? ma : (b[i] ? mb : nullptr);
					if (!m)
						continue;
					for (int c = 0; c < 3; ++c)
						m[c] += frame.rgb[3 * i + c];
					m[3] += lumaAt(frame, i);
					++(a[i] ? na : nb);
				}
			if (na < TILE_MIN_PIXELS || nb < TILE_MIN_PIXELS)
				continue;
			// Both sets get the same weight from a tile, so a tile with 200 pixels of grass and 20
			// of ground adds 20 to each side. Otherwise grass and ground would be averaged over
			// differently lit parts of the picture.
			const double weight = std::min(na, nb);
			for (int c = 0; c < 3; ++c)
			{
				sa.rgb[c] += weight * ma[c] / na;
				sb.rgb[c] += weight * mb[c] / nb;
			}
			sa.luma += weight * ma[3] / na;
			sb.luma += weight * mb[3] / nb;
			// The counts are plain pixel numbers, kept for information. The means are divided by
			// weightSum, so finish() must not be applied to these sets.
			sa.count += na;
			sb.count += nb;
			weightSum += weight;
		}
	// When no tile qualifies there is nothing to divide, and both counts show that nothing was
	// measured.
	if (weightSum > 0)
	{
		for (int c = 0; c < 3; ++c)
		{
			sa.rgb[c] /= weightSum;
			sb.rgb[c] /= weightSum;
		}
		sa.luma /= weightSum;
		sb.luma /= weightSum;
		sa.hue = hueOf(sa.rgb);
		sb.hue = hueOf(sb.rgb);
	}
	outA = sa;
	outB = sb;
}

//! Standard deviation over the masked pixels of the luma of `textured`
//! less that of `flat`: what the texture adds to the surface's shading.
double textureDeviation(const Frame& textured, const Frame& flat, const std::vector<bool>& mask)
{
	// An even change of brightness drops out: differences of 4 and 4 give 0, while -3 and 3 give
	// 3.
	double sum = 0, sum2 = 0;
	int n = 0;
	for (size_t i = 0; i < mask.size(); ++i)
	{
		if (!mask[i])
			continue;
		const double d = lumaAt(textured, i) - lumaAt(flat, i);
		sum += d;
		sum2 += d * d;
		++n;
	}
	if (!n)
		return 0;
	const double mean = sum / n;
	return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

} // namespace

bool startScene(Application& app, const char* program)
{
	StartOptions options;
	options.music = false;
	if (startUp(app, options))
		return true;
	std::fprintf(stderr, "%s: no OpenGL window (run it under a display)\n", program);
	return false;
}

// Offsets are from the terrain's centre. show() takes only X and Z of the eye and stands it on the
// ground; the target's Y is its height above the ground at that point.
const std::vector<View>& measuredViews()
{
	static const std::vector<View> list = {
		{"start", "The first view: from the knoll towards the temple",
			core::vector3df(900, 0, 1800), core::vector3df(0, 100, 1500)},
		{"grass-to-tree", "Across the meadow towards an oak",
			core::vector3df(1700, 0, 100), core::vector3df(800, 120, 900)},
		{"temple", "The temple's long side from 300 units",
			core::vector3df(0, 0, 900), core::vector3df(0, 150, 1500)},
		{"willows", "Willows across the meadow, the far one as its picture",
			core::vector3df(-1400, 0, -700), core::vector3df(-2800, 250, -150)},
	};
	return list;
}

// The range of the channels over the largest one: (200, 150, 100) gives 0.5. Black gives 0 instead
// of dividing by zero.
double PixelSet::saturation() const
{
	const double hi = std::max(rgb[0], std::max(rgb[1], rgb[2]));
	const double lo = std::min(rgb[0], std::min(rgb[1], rgb[2]));
	return hi > 0 ? (hi - lo) / hi : 0;
}

// 0 means there is no ratio: no leaves were measured, or the meadow is empty or grey.
double Figures::leafSaturationRatio() const
{
	return leaves.count && meadow.saturation() > 0 ? leaves.saturation() / meadow.saturation() : 0;
}

// The shorter way round the circle: hues 350 and 10 are 20 apart, not 340.
double Figures::hueDifference() const
{
	const double d = std::fabs(grass.hue - ground.hue);
	return std::min(d, 360.0 - d);
}

// With the timer stopped, the scene's time is what draw() sets from Time. show() advances it and
// measure() does not, so the frames measure() compares belong to the same moment.
ViewRenderer::ViewRenderer(Application& app)
	: App(app)
{
	App.device->getTimer()->stop();
	Time = App.device->getTimer()->getTime() + 1000;
}

Frame ViewRenderer::draw()
{
	// The clock is set before the scene is drawn, so that whatever moves by time sees the same
	// Time on repeated calls.
	App.device->getTimer()->setTime(Time);
	App.device->run();
	drawScene(App);
	const core::dimension2du size = App.driver->getScreenSize();
	Frame frame = readBackBuffer(int(size.Width), int(size.Height));
	App.driver->endScene();
	return frame;
}

void ViewRenderer::showGrass(bool visible)
{
	for (scene::CGrassPatchSceneNode* patch : grassPatches(App))
		patch->setVisible(visible);
}

Frame ViewRenderer::drawFlatStone()
{
	// The building's texture replaced by a plain one of its mean colour.
	video::ITexture* stone = App.building ? App.building->getMaterial(0).getTexture(0) : nullptr;
	// The driver keeps textures by name, so one made earlier under this name is found again
	// instead of being built twice.
	if (!FlatStone)
		FlatStone = App.driver->findTexture("lunadel-views-flat-stone");
	if (!FlatStone && stone)
	{
		video::IImage* image = App.driver->createImage(stone, core::position2di(0, 0), stone->getSize());
		if (image)
		{
			const core::dimension2du size = image->getDimension();
			double sum[3] = {0, 0, 0};
			for (u32 y = 0; y < size.Height; ++y)
				for (u32 x = 0; x < size.Width; ++x)
				{
					const video::SColor c = image->getPixel(x, y);
					sum[0] += c.getRed();
					sum[1] += c.getGreen();
					sum[2] += c.getBlue();
				}
			// At least 1, so an empty image does not divide by zero. The 0.5 added below rounds
			// the mean to the nearest level: 127.6 becomes 128.
			const double n = std::max(1u, size.getArea());
			const video::SColor mean(255, u32(sum[0] / n + 0.5), u32(sum[1] / n + 0.5), u32(sum[2] / n + 0.5));
			for (u32 y = 0; y < size.Height; ++y)
				for (u32 x = 0; x < size.Width; ++x)
					image->setPixel(x, y, mean);
			FlatStone = App.driver->addTexture("lunadel-views-flat-stone", image);
			// The driver owns the new texture; only the image made here has to be released.
			image->drop();
		}
	}
	// With no plain texture to put on, the ordinary scene is drawn, and comparing it with the full
	// frame shows no change of texture.
	if (!FlatStone)
		return draw();
	App.building->setMaterialTexture(0, FlatStone);
	const Frame frame = draw();
	App.building->setMaterialTexture(0, stone);
	return frame;
}

Frame ViewRenderer::drawMarkedGrass(bool white)
{
	// The grass texture with its own alpha, every colour white or black.
	const std::vector<scene::CGrassPatchSceneNode*> patches = grassPatches(App);
	// The first patch speaks for all of them: its texture is put back on every patch after the
	// drawing, with lighting switched on. Patches must therefore share one texture and normally be
	// lit.
	video::ITexture* grassTexture = patches.empty() ? nullptr : patches.front()->getMaterial(0).getTexture(0);
	video::ITexture*& marker = Markers[white ? 1 : 0];
	const char* name = white ? "lunadel-views-white-grass" : "lunadel-views-black-grass";
	if (!marker)
		marker = App.driver->findTexture(name);
	if (!marker && grassTexture)
	{
		video::IImage* image =
			App.driver->createImage(grassTexture, core::position2di(0, 0), grassTexture->getSize());
		if (image)
		{
			const core::dimension2du size = image->getDimension();
			const u32 level = white ? 255 : 0;
			// Keeping the alpha gives the blades the same outline in both marked frames, so they
			// differ only in colour.
			for (u32 y = 0; y < size.Height; ++y)
				for (u32 x = 0; x < size.Width; ++x)
					image->setPixel(x, y, video::SColor(image->getPixel(x, y).getAlpha(), level, level, level));
			marker = App.driver->addTexture(name, image);
			image->drop();
		}
	}
	for (scene::CGrassPatchSceneNode* patch : patches)
	{
		patch->setMaterialTexture(0, marker);
		patch->setMaterialFlag(video::EMF_LIGHTING, false);
	}
	const Frame frame = draw();
	for (scene::CGrassPatchSceneNode* patch : patches)
	{
		patch->setMaterialTexture(0, grassTexture);
		patch->setMaterialFlag(video::EMF_LIGHTING, true);
	}
	return frame;
}

Frame ViewRenderer::drawWithoutLeaves()
{
	// Only leaves that were visible are noted, so those already hidden stay hidden afterwards.
	std::vector<scene::ISceneNode*> hidden;
	for (scene::ISceneNode* child : App.smgr->getRootSceneNode()->getChildren())
		if (scene::CTreeSceneNode* tree = dynamic_cast<scene::CTreeSceneNode*>(child))
			if (scene::CBillboardGroupSceneNode* leaves = tree->getLeafNode())
				if (leaves->isVisible())
				{
					leaves->setVisible(false);
					hidden.push_back(leaves);
				}
	const Frame frame = draw();
	for (scene::ISceneNode* leaves : hidden)
		leaves->setVisible(true);
	return frame;
}

Frame ViewRenderer::show(const View& view)
{
	scene::ICameraSceneNode* camera = App.camera;
	const core::vector3df centre = App.terrainCenter;
	auto ground = [&](const core::vector3df& offset) {
		const f32 x = centre.X + offset.X, z = centre.Z + offset.Z;
		return core::vector3df(x, App.terrain ? App.terrain->getHeight(x, z) : centre.Y, z);
	};
	const core::vector3df eye = ground(view.eye) + core::vector3df(0, EYE_HEIGHT, 0);
	const core::vector3df target = ground(view.target) + core::vector3df(0, view.target.Y, 0);

	// Let the walker land where it stands, as the program's own animators do.
	camera->setPosition(eye);
	camera->setTarget(target);
	camera->updateAbsolutePosition();
	if (App.collision)
	{
		App.collision->setTargetNode(nullptr);
		App.collision->setTargetNode(camera);
	}
	// 40 steps of 16 ms give the walker 640 ms to fall and settle. One long step would not run the
	// animators in between.
	for (int i = 0; i < 40; ++i)
	{
		Time += 16;
		draw();
	}

	// Then hold it still, looking exactly at the target, with the grass
	// rebuilt once for this place.
	const core::vector3df landed = camera->getAbsolutePosition();
	// removeAnimators() drops the camera's references, and an animator held by nobody else would
	// be destroyed. The grab keeps each alive until addAnimator() has taken its own reference and
	// the drop below gives this one back.
	core::list<scene::ISceneNodeAnimator*> animators = camera->getAnimators();
	for (scene::ISceneNodeAnimator* animator : animators)
		animator->grab();
	camera->removeAnimators();
	camera->setPosition(landed);
	camera->setTarget(target);
	camera->updateAbsolutePosition();
	Time += 40;
	// This frame lets the scene catch up with the new place and time; the next, at the same Time,
	// is the one kept.
	draw();
	Shown = draw();
	for (scene::ISceneNodeAnimator* animator : animators)
	{
		camera->addAnimator(animator);
		animator->drop();
	}
	return Shown;
}

// Draws eight frames from the camera's present place, builds a mask for each material from their
// differences, and measures the full frame through the masks.
Figures ViewRenderer::measure()
{
	// The camera's animators would move it between the frames: hold them off.
	scene::ICameraSceneNode* camera = App.camera;
	const core::vector3df position = camera->getAbsolutePosition();
	const core::vector3df target = camera->getTarget();
	core::list<scene::ISceneNodeAnimator*> animators = camera->getAnimators();
	for (scene::ISceneNodeAnimator* animator : animators)
		animator->grab();
	camera->removeAnimators();

	const Frame full = draw();
	const Frame noLeaves = drawWithoutLeaves();
	const Frame white = drawMarkedGrass(true);
	const Frame black = drawMarkedGrass(false);
	showGrass(false);
	const Frame noGrass = draw();
	if (App.terrain)
		App.terrain->setVisible(false);
	// Drawn while the grass is still hidden and compared with noGrass, so the difference is the
	// ground alone. Compared with the full frame, blades would count as ground.
	const Frame noTerrain = draw();
	if (App.terrain)
		App.terrain->setVisible(true);
	showGrass(true);
	const Frame flatStone = drawFlatStone();
	if (App.building)
		App.building->setVisible(false);
	const Frame noBuilding = draw();
	if (App.building)
		App.building->setVisible(true);

	camera->setPosition(position);
	camera->setTarget(target);
	for (scene::ISceneNodeAnimator* animator : animators)
	{
		camera->addAnimator(animator);
		animator->drop();
	}

	const int w = full.width, h = full.height;
	const size_t n = size_t(w) * h;
	const std::vector<int> byGrass = difference(full, noGrass);
	const std::vector<int> byTerrain = difference(noGrass, noTerrain);
	const std::vector<int> byBuilding = difference(full, noBuilding);
	const std::vector<int> byLeaves = difference(full, noLeaves);
	// A pixel is grass where the blades cover at least half of it. Unlit, the
	// blades take the colour map's colour: white blades over black ones
	// differ by their cover times that colour's largest channel (taken as
	// its mean over the map).
	const int covered = int(0.5 * 255 * colourMapLevel(App.grassImages.colour) + 0.5);
	std::vector<bool> grassMask(n), touched(n), groundMask(n), stoneMask(n), leafMask(n);
	for (size_t i = 0; i < n; ++i)
	{
		// Starting at 0 treats a negative difference as no cover. The threshold is 128 for a
		// colour map level of 1 and 64 for a level of 0.5.
		int cover = 0;
		for (int c = 0; c < 3; ++c)
			cover = std::max(cover, int(white.rgb[3 * i + c]) - int(black.rgb[3 * i + c]));
		grassMask[i] = cover >= covered;
		// Wider than grassMask: a pixel that blades cover only thinly is not grass, but its colour
		// is mixed, so the masks below leave it out too.
		touched[i] = byGrass[i] > 0;
	}
	for (size_t i = 0; i < n; ++i)
	{
		groundMask[i] = byTerrain[i] > 0 && !touched[i];
		stoneMask[i] = byBuilding[i] > 0 && !touched[i];
		leafMask[i] = byLeaves[i] > 0 && !touched[i];
	}

	// The variable is a path prefix, to which Time is added: "out/m" at 5000 writes out/m5000.png.
	// Grass shows red, ground green and stone blue.
	if (const char* dump = std::getenv("LUNADEL_VIEWS_MASKS"))
	{
		Frame masks = full;
		for (size_t i = 0; i < n; ++i)
		{
			masks.rgb[3 * i] = grassMask[i] ? 255 : 0;
			masks.rgb[3 * i + 1] = groundMask[i] ? 255 : 0;
			masks.rgb[3 * i + 2] = stoneMask[i] ? 255 : 0;
		}
		writePng(App.driver, masks, std::string(dump) + std::to_string(Time) + ".png");
	}

	Figures figures;
	measurePaired(full, grassMask, groundMask, figures.grass, figures.ground);
	figures.stone = measureSet(full, stoneMask);
	figures.stoneTexture = textureDeviation(full, flatStone, stoneMask);
	figures.leaves = measureSet(full, leafMask);
	// The same mask as figures.grass, but over every grass pixel, including tiles without enough
	// ground. The leaves are compared with this wider mean.
	figures.meadow = measureSet(full, grassMask);
	return figures;
}

// Averages blocks of 2 by 2 pixels. An odd last column or row is left out: a width of 5 gives 2.
Frame halfSize(const Frame& frame)
{
	Frame out;
	out.width = frame.width / 2;
	out.height = frame.height / 2;
	out.rgb.resize(size_t(3) * out.width * out.height);
	for (int y = 0; y < out.height; ++y)
		for (int x = 0; x < out.width; ++x)
			for (int c = 0; c < 3; ++c)
			{
				const int sum = frame.at(2 * x, 2 * y)[c] + frame.at(2 * x + 1, 2 * y)[c]
					+ frame.at(2 * x, 2 * y + 1)[c] + frame.at(2 * x + 1, 2 * y + 1)[c];
				// Adding 2 rounds to the nearest level: a sum of 10 gives 3 and 9 gives 2. The
				// largest sum, 1020, gives 255 and fits the byte.
				out.rgb[3 * (size_t(y) * out.width + x) + c] = u8((sum + 2) / 4);
			}
	return out;
}

bool writePng(video::IVideoDriver* driver, const Frame& frame, const std::string& path)
{
	video::IImage* image =
		driver->createImage(video::ECF_R8G8B8, core::dimension2du(frame.width, frame.height));
	if (!image)
		return false;
	for (int y = 0; y < frame.height; ++y)
		for (int x = 0; x < frame.width; ++x)
		{
			const u8* p = frame.at(x, y);
			image->setPixel(x, y, video::SColor(255, p[0], p[1], p[2]));
		}
	std::string bytes, why;
	// The file is touched only after the encoding has succeeded, and why holds the reason of
	// whichever step failed.
	const bool written = lunadel::output::encodeImage(driver, image, path, bytes, why)
		&& lunadel::output::writeFileWhole(path, bytes, why);
	image->drop();
	if (!written)
		std::fprintf(stderr, "lunadel-pictures: %s\n", why.c_str());
	return written;
}

} // namespace views
