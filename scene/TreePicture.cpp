#include "TreePicture.h"

#include <algorithm>
#include <cmath>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "PictureProjection.h"
#include "TreePictureImage.h"

namespace irr
{
namespace scene
{

namespace
{

//! The far quad is as wide as the horizontal box diagonal times this.
const f32 QUAD_WIDTH_FACTOR = 1.41421356f / 1.4f;
//! The largest render target asked of the driver, per side.
const u32 MAX_TARGET_SIZE = 8192;

void tell(std::string* problem, const std::string& text)
{
	if (problem)
		*problem = text;
}

//! A length in texels, at least 1; 0 for one that is no number, and a
//! million for one beyond that, so that no conversion overflows.
u32 texels(f32 length)
{
	if (!(length >= 0))
		return 0;
	return length > 1e6f ? 1000000u : (u32)std::max(1.0f, std::ceil(length));
}

bool viewInRange(const STreePictureView& view, std::string* problem)
{
	const bool ok = view.Scale >= 0.25f && view.Scale <= 8.0f && view.Supersample >= 1 && view.Supersample <= 8
		&& view.FarRange >= 0 && view.FarRange < 1e7f && std::fabs(view.EyeHeight) < 1e7f
		&& view.FieldOfView > 0.01f && view.FieldOfView < 3.1f && view.WindowHeight >= 1
		&& view.WindowHeight <= 16384 && view.DirectionsAround <= 64;
	if (!ok)
		tell(problem,
			"the view is out of range (scale 0.25 to 8, supersample 1 to 8, far range 0 or more, "
			"field of view 0.01 to 3.1, window height 1 to 16384, directions around 0 to 64)");
	return ok;
}

//! Draws `smgr` into `target` and reads it back, rows from the top.
picture::RGBAImage capture(video::IVideoDriver* driver, ISceneManager* smgr, video::ITexture* target)
{
	const core::dimension2du size = target->getSize();
	picture::RGBAImage image(size.Width, size.Height);

	// Wireframe or other overrides of the caller's view are not the tree's.
	video::SOverrideMaterial& override = driver->getOverrideMaterial();
	const u16 passes = override.EnablePasses;
	override.EnablePasses = 0;

	const video::SColor transparent(0, 0, 0, 0);
	driver->setRenderTarget(target, true, true, transparent);
	smgr->drawAll();
	driver->setRenderTarget(nullptr, false, false);
	override.EnablePasses = passes;

	// The engine hands a render target's texels over rows from the top.
	if (target->getColorFormat() != video::ECF_A8R8G8B8)
		return picture::RGBAImage();
	const u8* texels = static_cast<const u8*>(target->lock(video::ETLM_READ_ONLY));
	if (!texels)
		return picture::RGBAImage();
	const u32 pitch = target->getPitch();
	for (u32 y = 0; y < size.Height; ++y)
		for (u32 x = 0; x < size.Width; ++x)
		{
			const video::SColor c(*reinterpret_cast<const u32*>(texels + y * pitch + 4 * x));
			u8* p = image.at(x, y);
			p[0] = (u8)c.getRed();
			p[1] = (u8)c.getGreen();
			p[2] = (u8)c.getBlue();
			p[3] = (u8)c.getAlpha();
		}
	target->unlock();
	return image;
}

video::IImage* toImage(video::IVideoDriver* driver, const picture::RGBAImage& image)
{
	video::IImage* out = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(image.width, image.height));
	if (!out)
		return nullptr;
	for (int y = 0; y < image.height; ++y)
		for (int x = 0; x < image.width; ++x)
		{
			const u8* p = image.at(x, y);
			out->setPixel(x, y, video::SColor(p[3], p[0], p[1], p[2]));
		}
	return out;
}

//! The mean colour `camera` shows of `tree` at one texel per window pixel
//! (the window's texture levels, the leaves cut out as the window cuts
//! them), from `directions` places round the tree's vertical axis at the
//! distance and height of `eye`, the place straight in front of it. The
//! camera already frames the quad from `eye`, and is put back there.
bool meanColourAround(video::IVideoDriver* driver, ISceneManager* smgr, CTreeSceneNode* tree,
	ICameraSceneNode* camera, const core::vector3df& eye, const core::dimension2du& size, u32 directions,
	double out[3])
{
	video::ITexture* target = driver->addRenderTargetTexture(size, "lunadel tree picture around", video::ECF_A8R8G8B8);
	if (!target)
		return false;
	video::SMaterialLayer& bark = tree->getMaterial(0).TextureLayer[0];
	video::SMaterialLayer* leaves = tree->getLeafNode() ? &tree->getLeafNode()->getMaterial(0).TextureLayer[0] : nullptr;
	const s8 barkBias = bark.LODBias, leafBias = leaves ? leaves->LODBias : 0;
	bark.LODBias = 0;
	if (leaves)
		leaves->LODBias = 0;

	double sum[3] = {0, 0, 0};
	u32 seen = 0;
	for (u32 k = 0; k < directions; ++k)
	{
		const f32 angle = 2.0f * core::PI * f32(k) / f32(directions);
		const f32 s = std::sin(angle), c = std::cos(angle);
		const core::vector3df at(eye.X * c + eye.Z * s, eye.Y, -eye.X * s + eye.Z * c);
		camera->setPosition(at);
		camera->setTarget(at + core::vector3df(s, 0, c));
		camera->updateAbsolutePosition();
		double mean[3];
		if (picture::meanCoveredColour(capture(driver, smgr, target), mean))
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

//! Takes the picture of the dressed `tree`, planted at the origin of its
//! own scene manager `smgr`. With `coverageAlpha` each texel keeps how much
//! of it the tree covers as its alpha instead of being cut out at half.
//! `framed`, when given, is the quad and the eye to take it with instead of
//! the one picture's (seen from another place, a picture keeps its size and
//! its quad).
video::IImage* takePicture(ISceneManager* smgr, CTreeSceneNode* tree, const STreePictureLight& light,
	const STreePictureView& view, std::string* problem, const STreePictureFrame* framed = nullptr,
	bool coverageAlpha = false)
{
	video::IVideoDriver* driver = smgr->getVideoDriver();
	const STreePictureFrame frame = framed ? *framed : getTreePictureFrame(tree, view);
	if (!frame.Width || !frame.Height)
	{
		tell(problem, "the tree's size is no number");
		return nullptr;
	}
	const core::dimension2du targetSize(frame.Width * view.Supersample, frame.Height * view.Supersample);
	if (targetSize.Width > MAX_TARGET_SIZE || targetSize.Height > MAX_TARGET_SIZE)
	{
		tell(problem, "a picture of " + std::to_string(frame.Width) + "x" + std::to_string(frame.Height) + " is too large");
		return nullptr;
	}
	video::ITexture* target = driver->addRenderTargetTexture(targetSize, "lunadel tree picture", video::ECF_A8R8G8B8);
	if (!target)
	{
		tell(problem, "the driver cannot render to a texture");
		return nullptr;
	}

	// Supersampled, textures would be read from finer mipmap levels than the
	// window reads them: thin needles and leaf tips that fade out of the tree
	// there would stay in its picture. Bias them back to the window's level.
	const s8 bias = (s8)core::round32(8.0f * std::log2((f32)view.Supersample));
	tree->getMaterial(0).TextureLayer[0].LODBias = bias;
	if (tree->getLeafNode())
		tree->getLeafNode()->getMaterial(0).TextureLayer[0].LODBias = bias;

	const core::vector3df eye = frame.Eye;
	ICameraSceneNode* camera = smgr->addCameraSceneNode(nullptr, eye, eye + core::vector3df(0, 0, 1));
	// The quad stands in the plane z = 0, centred on the tree's axis, from
	// QuadBottom above its foot (0 for the one picture) up.
	camera->setProjectionMatrix(picture::rectangleProjection(-frame.QuadWidth / 2, frame.QuadWidth / 2,
					    frame.QuadBottom - eye.Y, frame.QuadBottom + frame.QuadHeight - eye.Y,
					    -eye.Z, 1.0f, frame.SwitchDistance * 4),
		false);
	addTreePictureLight(smgr, camera, light);

	picture::RGBAImage image = picture::downsample(capture(driver, smgr, target), view.Supersample);
	driver->removeTexture(target);
	if (image.rgba.empty())
	{
		camera->remove();
		tell(problem, "the driver cannot read back what it drew");
		return nullptr;
	}
	// Leaves are cut out at half coverage, not blended: so is the picture,
	// unless it keeps the coverage (see takePictures).
	if (!coverageAlpha)
		picture::sharpenAlpha(image, 127, 128);
	double around[3];
	if (view.DirectionsAround > 0
		&& meanColourAround(driver, smgr, tree, camera, eye, core::dimension2du(frame.Width, frame.Height),
			view.DirectionsAround, around))
	{
		const double behind[3] = {(double)view.Behind.getRed(), (double)view.Behind.getGreen(),
			(double)view.Behind.getBlue()};
		picture::matchShownColour(image, around, behind);
	}
	// The camera goes with its lamp: the pictures of a tree from every side
	// are taken one after another in one scene, and each one's lamp left
	// behind would light the next ones too (up to the driver's eight
	// lights, which lit their bark three times as brightly as the scene's
	// one lamp does).
	camera->remove();
	picture::mirrorColumns(image);
	picture::bleedColour(image);

	video::IImage* out = toImage(driver, image);
	if (!out)
		tell(problem, "no memory for the picture");
	return out;
}

} // namespace

namespace
{

//! The eye at `eyeHeight` above the foot of a tree of `box`, straight in
//! front of it at `switchDistance` from the centre of its box.
core::vector3df pictureEye(const core::aabbox3df& box, f32 switchDistance, f32 eyeHeight)
{
	const core::vector3df centre = box.getCenter();
	const f32 rise = centre.Y - eyeHeight;
	const f32 ahead = std::sqrt(std::max(switchDistance * switchDistance - rise * rise, 1.0f));
	return core::vector3df(0, eyeHeight, centre.Z - ahead);
}

//! The picture's size in texels: the quad's size in the window at the eye's
//! distance, times the scale.
void pictureTexels(STreePictureFrame& frame, const STreePictureView& view)
{
	const f32 texelsPerUnit = view.Scale * view.WindowHeight / (2.0f * std::tan(view.FieldOfView / 2.0f) * -frame.Eye.Z);
	frame.Width = texels(frame.QuadWidth * texelsPerUnit);
	frame.Height = texels(frame.QuadHeight * texelsPerUnit);
}

//! The one picture's quad: standing on the foot, as high as the box and as
//! wide as its horizontal diagonal times QUAD_WIDTH_FACTOR.
STreePictureFrame onePictureFrame(const core::aabbox3df& box, f32 size, const STreePictureView& view)
{
	STreePictureFrame frame;
	core::vector3df extent = box.MaxEdge - box.MinEdge;
	frame.QuadHeight = extent.Y;
	extent.Y = 0;
	frame.QuadWidth = extent.getLength() * QUAD_WIDTH_FACTOR;
	frame.SwitchDistance = view.FarRange + size;
	frame.Eye = pictureEye(box, frame.SwitchDistance, view.EyeHeight);
	pictureTexels(frame, view);
	return frame;
}

} // namespace

STreePictureFrame getTreePicturesFrame(const core::aabbox3df& box, f32 size, const f32* eyeHeights, u32 rows,
	const STreePictureView& view)
{
	STreePictureFrame frame;
	if (!eyeHeights || rows < 1 || rows > MAX_TREE_PICTURE_ROWS)
		return frame;
	for (u32 r = 0; r < rows; ++r)
		if (!(std::fabs(eyeHeights[r]) < 1e7f))
			return frame;
	frame = onePictureFrame(box, size, view);
	if (!frame.Width || !frame.Height)
		return STreePictureFrame();

	// How far the box's corners reach from the tree's vertical axis: turned
	// any way, every part of the tree stands within that of the axis.
	const f32 reachX = std::max(std::fabs(box.MinEdge.X), std::fabs(box.MaxEdge.X));
	const f32 reachZ = std::max(std::fabs(box.MinEdge.Z), std::fabs(box.MaxEdge.Z));
	const f32 reach = std::sqrt(reachX * reachX + reachZ * reachZ);
	f32 bottom = 0, top = frame.QuadHeight, half = frame.QuadWidth / 2;
	for (u32 r = 0; reach > 0 && r < rows; ++r)
	{
		const f32 h = eyeHeights[r];
		const f32 away = std::max(-pictureEye(box, frame.SwitchDistance, h).Z, 2.0f * reach);
		// A part nearer than the plane looks larger, one beyond it
		// smaller: the top and the bottom that stand out farthest.
		const f32 nearer = away / (away - reach), farther = away / (away + reach);
		top = std::max(top, h + (box.MaxEdge.Y - h) * (box.MaxEdge.Y > h ? nearer : farther));
		bottom = std::min(bottom, h + (box.MinEdge.Y - h) * (box.MinEdge.Y < h ? nearer : farther));
		const f32 slant = reach / away;
		half = std::max(half, reach / std::sqrt(1.0f - slant * slant));
	}
	frame.QuadBottom = bottom;
	frame.QuadHeight = top - bottom;
	frame.QuadWidth = 2 * half;
	// The one picture's texels per unit, over the larger quad.
	pictureTexels(frame, view);
	return frame;
}

STreePictureFrame getTreePicturesFrame(const CTreeSceneNode* tree, const f32* eyeHeights, u32 rows,
	const STreePictureView& view)
{
	if (!tree || !CTreeSceneNodeAccess::hasTree(tree))
		return STreePictureFrame();
	return getTreePicturesFrame(tree->getBoundingBox(), tree->getSize(), eyeHeights, rows, view);
}

STreePictureFrame getTreePictureFrame(const CTreeSceneNode* tree, const STreePictureView& view)
{
	if (!tree || !CTreeSceneNodeAccess::hasTree(tree))
		return STreePictureFrame();
	return onePictureFrame(tree->getBoundingBox(), tree->getSize(), view);
}

ILightSceneNode* addTreePictureLight(ISceneManager* smgr, ICameraSceneNode* camera, const STreePictureLight& light)
{
	if (!smgr)
		return nullptr;
	smgr->setAmbientLight(light.Ambient);
	if (!light.Enabled)
		return nullptr;

	ILightSceneNode* node = nullptr;
	if (light.Type == video::ELT_DIRECTIONAL)
	{
		node = smgr->addLightSceneNode(nullptr, core::vector3df(0, 0, 0), light.Diffuse);
		// A light node shines along its +Z, turned by its rotation.
		core::vector3df direction = light.Direction;
		if (direction.getLengthSQ() == 0)
			direction.set(0, -1, 0);
		node->setRotation(direction.getHorizontalAngle());
		node->getLightData().Type = video::ELT_DIRECTIONAL;
	}
	else
	{
		node = smgr->addLightSceneNode(camera, light.Offset, light.Diffuse, light.Radius);
		node->getLightData().Type = video::ELT_POINT;
	}
	return node;
}

namespace
{

//! The checks every picture call makes before it draws anything.
bool canTakePictures(ISceneManager* smgr, CTreeGenerator* generator, const STreePictureView& view, std::string* problem)
{
	if (!smgr || !smgr->getVideoDriver())
	{
		tell(problem, "no scene manager");
		return false;
	}
	if (!generator)
	{
		tell(problem, "no design");
		return false;
	}
	if (!viewInRange(view, problem))
		return false;
	if (!smgr->getVideoDriver()->queryFeature(video::EVDF_RENDER_TO_TARGET))
	{
		tell(problem, "the driver cannot render to a texture");
		return false;
	}
	return true;
}

//! The pictures of one tree seen from `directions` places round it (1:
//! from in front only), side by side in one image from the left; with
//! `elevations`, a run of them for each of `rows` elevations. With
//! `coverageAlpha` (the pictures from several places, see below) each
//! texel keeps its coverage as its alpha.
video::IImage* takePictures(ISceneManager* smgr, CTreeGenerator* generator, s32 seed, const STreeDressing& dressing,
	const STreePictureLight& light, const STreePictureView& view, u32 directions, std::string* problem,
	const f32* eyeHeights = nullptr, u32 rows = 1, bool coverageAlpha = false)
{
	// A scene of its own: the caller's nodes, camera and lights stay as
	// they are, and none of them shows in the picture.
	ISceneManager* own = smgr->createNewSceneManager(false);
	CTreeSceneNode* tree = new CTreeSceneNode(own->getRootSceneNode(), own, -1);
	tree->drop();
	tree->setup(generator, seed, nullptr);
	dressTree(tree, dressing);
	// The tree as it is drawn just before its picture takes over: the mid
	// mesh (without the thinnest twigs) and the leaves, however far the
	// camera stands.
	tree->setDistances(0.0f, 1e9f);

	video::IImage* image = nullptr;
	const bool grown = tree->getVertexCount() > 0
		|| (tree->getLeafNode() && tree->getLeafNode()->getBillboardCount() > 0);
	if (!grown)
		tell(problem, "the design grows no tree (no branch and no leaf)");
	else if (directions == 1 && !eyeHeights)
		image = takePicture(own, tree, light, view, problem, nullptr, coverageAlpha);
	else
	{
		// Seen from each place round it: the tree turned the other way
		// before a viewer in front. A picture seen from one side only is
		// matched to what that side shows. Such pictures keep each
		// texel's coverage as its alpha: the quad lies anywhere on the
		// pixel grid, and where it lies half a pixel off the texels, its
		// filter blends a covered and an empty texel of a cut-out picture
		// into a half covered pixel all along the crown's edges and across
		// its one-texel gaps. Blended from the coverage, the edge keeps
		// closer to the tree's: the pine's pictures from eight sides
		// overlap the tree by 0.002 to 0.014 more at the switch.
		STreePictureView one = view;
		one.DirectionsAround = std::min(view.DirectionsAround, 1u);
		// From given heights, a quad that keeps all of the tree seen from
		// each (see getTreePicturesFrame); else the one picture's.
		const STreePictureFrame frame = eyeHeights ? getTreePicturesFrame(tree, eyeHeights, rows, view) : getTreePictureFrame(tree, view);
		if ((u64)frame.Width * directions > MAX_TARGET_SIZE || (u64)frame.Height * rows > MAX_TARGET_SIZE)
			tell(problem, std::to_string(directions) + " x " + std::to_string(rows) + " pictures of " + std::to_string(frame.Width) + "x" + std::to_string(frame.Height) + " texels are too large");
		else
			image = own->getVideoDriver()->createImage(
				video::ECF_A8R8G8B8, core::dimension2du(frame.Width * directions, frame.Height * rows));
		for (u32 i = 0; image && i < directions * rows; ++i)
		{
			const u32 k = i % directions, r = i / directions;
			tree->setRotation(core::vector3df(0, 360.0f * f32(k) / f32(directions), 0));
			tree->updateAbsolutePosition();
			STreePictureView from = one;
			if (eyeHeights)
				from.EyeHeight = eyeHeights[r];
			STreePictureFrame seen = frame;
			seen.Eye = getTreePictureFrame(tree, from).Eye;
			video::IImage* cell = takePicture(own, tree, light, one, problem, &seen, coverageAlpha);
			if (!cell || cell->getDimension() != core::dimension2du(frame.Width, frame.Height))
			{
				if (cell)
					tell(problem, "the pictures round the tree came out in different sizes");
				image->drop();
				image = nullptr;
			}
			else
				cell->copyTo(image, core::position2di(s32(k * frame.Width), s32(r * frame.Height)));
			if (cell)
				cell->drop();
		}
	}
	own->drop();
	return image;
}

} // namespace

video::IImage* createTreePicture(ISceneManager* smgr, CTreeGenerator* generator, s32 seed,
	const STreeDressing& dressing, const STreePictureLight& light, const STreePictureView& view, std::string* problem)
{
	if (!canTakePictures(smgr, generator, view, problem))
		return nullptr;
	return takePictures(smgr, generator, seed, dressing, light, view, 1, problem);
}

u32 getTreePictureDirection(const core::vector3df& localView, u32 directions)
{
	if (directions < 2 || !(localView.X == localView.X) || !(localView.Z == localView.Z))
		return 0;
	// The tree turned by a about its vertical axis shows a viewer in front
	// the side a viewer at (sin a, -cos a) sees.
	const f32 angle = std::atan2(localView.X, -localView.Z);
	if (!std::isfinite(angle))
		return 0;
	const f32 step = 2.0f * core::PI / f32(directions);
	const s32 k = core::round32(angle / step);
	return u32(((k % s32(directions)) + s32(directions)) % s32(directions));
}

video::IImage* createTreePictures(ISceneManager* smgr, CTreeGenerator* generator, s32 seed, u32 directions,
	const STreeDressing& dressing, const STreePictureLight& light, const STreePictureView& view, std::string* problem)
{
	if (directions < 1 || directions > MAX_TREE_PICTURE_DIRECTIONS)
	{
		tell(problem, "the number of directions is out of range (1 to " + std::to_string(MAX_TREE_PICTURE_DIRECTIONS) + ")");
		return nullptr;
	}
	if (!canTakePictures(smgr, generator, view, problem))
		return nullptr;
	return takePictures(smgr, generator, seed, dressing, light, view, directions, problem, nullptr, 1, true);
}

video::IImage* createTreePictures(ISceneManager* smgr, CTreeGenerator* generator, s32 seed, u32 directions,
	const f32* eyeHeights, u32 rows, const STreeDressing& dressing, const STreePictureLight& light,
	const STreePictureView& view, std::string* problem)
{
	if (directions < 1 || directions > MAX_TREE_PICTURE_DIRECTIONS)
	{
		tell(problem, "the number of directions is out of range (1 to " + std::to_string(MAX_TREE_PICTURE_DIRECTIONS) + ")");
		return nullptr;
	}
	if (!eyeHeights || rows < 1 || rows > MAX_TREE_PICTURE_ROWS)
	{
		tell(problem, "the eye heights are missing or their number is out of range (1 to " + std::to_string(MAX_TREE_PICTURE_ROWS) + ")");
		return nullptr;
	}
	for (u32 r = 0; r < rows; ++r)
		if (!(std::fabs(eyeHeights[r]) < 1e7f))
		{
			tell(problem, "an eye height is no number or out of range");
			return nullptr;
		}
	if (!canTakePictures(smgr, generator, view, problem))
		return nullptr;
	return takePictures(smgr, generator, seed, dressing, light, view, directions, problem, eyeHeights, rows, true);
}

u32 getTreePictureRow(const CTreeSceneNode* tree, const core::vector3df& localView, const f32* eyeHeights, u32 rows,
	f32 farRange, f32* nextShare)
{
	if (nextShare)
		*nextShare = 0;
	if (!tree || !eyeHeights || rows < 2 || rows > MAX_TREE_PICTURE_ROWS)
		return 0;
	// Each row's eye stands at the switch distance from the box centre:
	// the sines of the elevations compare as the elevations do.
	const core::vector3df centre = tree->getBoundingBox().getCenter();
	const f32 away = localView.getDistanceFrom(centre);
	const f32 switchDistance = farRange + tree->getSize();
	if (!(away > 0) || !(switchDistance > 0) || !std::isfinite(away) || !std::isfinite(switchDistance))
		return 0;
	const f32 sine = (localView.Y - centre.Y) / away;
	f32 sines[MAX_TREE_PICTURE_ROWS];
	bool rising = true;
	for (u32 r = 0; r < rows; ++r)
	{
		sines[r] = core::clamp((eyeHeights[r] - centre.Y) / switchDistance, -1.0f, 1.0f);
		rising = rising && (r == 0 || sines[r] > sines[r - 1]);
	}
	// Between two rows of rising heights: the lower one and the share of
	// the next one.
	if (rising && nextShare)
	{
		if (!(sine > sines[0]))
			return 0;
		for (u32 r = 0; r + 1 < rows; ++r)
			if (sine < sines[r + 1])
			{
				*nextShare = (sine - sines[r]) / (sines[r + 1] - sines[r]);
				return r;
			}
		return rows - 1;
	}
	u32 nearest = 0;
	for (u32 r = 1; r < rows; ++r)
		if (std::fabs(sines[r] - sine) < std::fabs(sines[nearest] - sine))
			nearest = r;
	return nearest;
}

video::ITexture* addTreePictureTexture(ISceneManager* smgr, const io::path& name, CTreeGenerator* generator,
	s32 seed, const STreeDressing& dressing, const STreePictureLight& light, const STreePictureView& view,
	std::string* problem)
{
	// The driver's textures go by name, and nodes do not hold on to theirs:
	// a texture of that name may be on screen, and is never replaced.
	if (smgr && smgr->getVideoDriver() && smgr->getVideoDriver()->findTexture(name))
	{
		tell(problem, std::string("the driver has a texture named ") + name.c_str() + " already");
		return nullptr;
	}
	video::IImage* image = createTreePicture(smgr, generator, seed, dressing, light, view, problem);
	if (!image)
		return nullptr;
	video::IVideoDriver* driver = smgr->getVideoDriver();
	video::ITexture* texture = driver->addTexture(name, image);
	image->drop();
	if (!texture)
		tell(problem, "the driver cannot make a texture of the picture");
	return texture;
}

} // end namespace scene
} // end namespace irr
