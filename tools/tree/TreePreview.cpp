/*
 * Draws a side view of a tree and returns it as an encoded picture. buildBranches and buildLeaves
 * copy the tree into temporary mesh buffers with the shading baked into vertex colours, as the
 * materials switch lighting off. renderPreview fits an orthographic camera to the bounds in
 * `stats`, which must come from the same tree, draws ground, branches and leaves, and reads the
 * pixels back through OpenGL. That needs an OpenGL driver whose context is current on the calling
 * thread.
 */
#include "TreePreview.h"

#include <GL/gl.h>
#include <vector>

#include "SafeOutput.h"

using namespace irr;

namespace lunadel
{
namespace tree
{

namespace
{

const video::SColor BACKGROUND(255, 214, 228, 240);
const video::SColor GROUND(255, 120, 134, 92);
const video::SColorf BARK(0.45f, 0.33f, 0.22f);
// Leaf colours in designs tint a texture; without one, tint a mid green.
const video::SColorf LEAF_BASE(0.42f, 0.62f, 0.28f);
// Widens the view by 8 percent, so the tree fills at most about 93 percent of the picture either
// way.
const f32 MARGIN = 1.08f;

video::SColor shadeBark(const core::vector3df& normal)
{
	// Points from the tree towards the light: left, up and towards the viewer. Bark turned away
	// from it keeps 0.45 of its colour, and bark facing it squarely gets all of it.
	core::vector3df light(-0.5f, 0.6f, -0.6f);
	light.normalize();
	const f32 lit = 0.45f + 0.55f * core::max_(0.0f, normal.dotProduct(light));
	return video::SColorf(BARK.r * lit, BARK.g * lit, BARK.b * lit).toSColor();
}

void buildBranches(const scene::STreeMesh* tree, scene::SMeshBuffer& out)
{
	const scene::CMeshBuffer<video::S3DVertex>* mb = tree->MeshBuffer;
	if (!mb)
		return;
	// Copied because the colours are overwritten below and the tree is const.
	out.Vertices = mb->Vertices;
	out.Indices = mb->Indices;
	for (u32 i = 0; i < out.Vertices.size(); ++i)
		out.Vertices[i].Color = shadeBark(out.Vertices[i].Normal);
}

void buildLeaves(const scene::STreeMesh* tree, bool textured, scene::SMeshBuffer& out)
{
	// With a texture the base is white, so that the leaf's tint alone colours it.
	const video::SColorf base = textured ? video::SColorf(1.0f, 1.0f, 1.0f) : LEAF_BASE;
	const core::vector2df corner[4] = {core::vector2df(0, 0), core::vector2df(1, 0),
		core::vector2df(1, 1), core::vector2df(0, 1)};
	for (u32 i = 0; i < tree->Leaves.size(); ++i)
	{
		const scene::STreeLeaf& leaf = tree->Leaves[i];
		core::vector3df corners[4];
		getLeafCorners(leaf, corners);
		const video::SColorf tint(leaf.Color);
		// A little variation by depth, so that the crown does not read flat.
		const f32 depth = 0.85f + 0.15f * ((i * 2654435761u) % 1000) / 1000.0f;
		const video::SColor c = video::SColorf(base.r * tint.r * depth,
			base.g * tint.g * depth, base.b * tint.b * depth)
						.toSColor();
		const u16 first = static_cast<u16>(out.Vertices.size());
		for (s32 k = 0; k < 4; ++k)
			out.Vertices.push_back(video::S3DVertex(corners[k], core::vector3df(0, 0, -1), c, corner[k]));
		const u16 quad[6] = {0, 1, 2, 2, 3, 0};
		for (u16 q : quad)
			out.Indices.push_back(static_cast<u16>(first + q));
	}
}

} // end anonymous namespace

bool renderPreview(IrrlichtDevice* device, const scene::STreeMesh* tree, const STreeStats& stats,
	const std::string& nameForFormat, video::ITexture* leafTexture, std::string& bytes, std::string& why)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	const core::dimension2d<u32> size = driver->getScreenSize();
	const s32 w = static_cast<s32>(size.Width);
	const s32 h = static_cast<s32>(size.Height);

	// Fit the tree and its foot on the ground into the picture.
	core::aabbox3df box = stats.Bounds;
	// Stretches the box in height alone, down or up to Y = 0. It must come before the centre and
	// extent are taken.
	box.addInternalPoint(core::vector3df(box.MinEdge.X, 0.0f, box.MinEdge.Z));
	const core::vector3df centre = box.getCenter();
	const core::vector3df extent = box.getExtent();
	// One scale for both axes keeps the proportions, and the tighter axis decides: 300 by 600
	// units in 400 by 600 pixels give 0.75 and 1, so 1 is used, times the margin. The small
	// constant prevents a view of zero size.
	const f32 unitsPerPixel = core::max_(extent.X / w, extent.Y / h, 1e-3f) * MARGIN;

	core::matrix4 projection;
	projection.buildProjectionMatrixOrthoLH(w * unitsPerPixel, h * unitsPerPixel, 1.0f, extent.Z + 2000.0f);
	core::matrix4 view;
	// The eye shares X and Y with the centre, so the view runs along +Z, as getLeafCorners
	// assumes. The tree begins 1000 units away and ends 1000 before the far plane.
	view.buildCameraLookAtMatrixLH(core::vector3df(centre.X, centre.Y, box.MinEdge.Z - 1000.0f),
		centre, core::vector3df(0.0f, 1.0f, 0.0f));

	scene::SMeshBuffer* branches = new scene::SMeshBuffer();
	scene::SMeshBuffer* leaves = new scene::SMeshBuffer();
	buildBranches(tree, *branches);
	buildLeaves(tree, leafTexture != nullptr, *leaves);

	video::SMaterial material;
	material.Lighting = false;
	material.BackfaceCulling = false;
	video::SMaterial leafMaterial = material;
	if (leafTexture)
	{
		leafMaterial.setTexture(0, leafTexture);
		// Leaf pixels are kept or dropped by alpha without blending, so the leaves need no
		// sorting.
		leafMaterial.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF;
	}

	// The centre falls on the middle row and rows count downwards. With h = 600, a centre at Y =
	// 250 and 1 unit per pixel, the ground starts at row 550.
	const s32 groundY = core::clamp(static_cast<s32>(h / 2 + centre.Y / unitsPerPixel), 0, h);

	device->run();
	driver->beginScene(true, true, BACKGROUND);
	// Drawn first, so that the tree covers it.
	driver->draw2DRectangle(GROUND, core::rect<s32>(0, groundY, w, h));
	driver->setTransform(video::ETS_PROJECTION, projection);
	driver->setTransform(video::ETS_VIEW, view);
	driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
	driver->setMaterial(material);
	driver->drawMeshBuffer(branches);
	driver->setMaterial(leafMaterial);
	driver->drawMeshBuffer(leaves);

	// The engine's own screenshot is black under a virtual display: read the
	// back buffer before it is swapped.
	std::vector<u8> pixels(static_cast<size_t>(w) * h * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	driver->endScene();

	branches->drop();
	leaves->drop();

	video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, size);
	if (!image)
	{
		why = "no memory for the picture";
		return false;
	}
	for (s32 y = 0; y < h; ++y)
	{
		// OpenGL delivers the bottom row first, so the picture's row 0 is read from row h - 1.
		const u8* row = &pixels[static_cast<size_t>(h - 1 - y) * w * 4];
		for (s32 x = 0; x < w; ++x)
			image->setPixel(x, y, video::SColor(255, row[4 * x], row[4 * x + 1], row[4 * x + 2]));
	}
	const bool encoded = output::encodeImage(driver, image, nameForFormat, bytes, why);
	// Released whether or not the encoding worked; the result is passed on after that.
	image->drop();
	return encoded;
}

} // end namespace tree
} // end namespace lunadel
