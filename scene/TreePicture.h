#ifndef LUNADEL_TREEPICTURE_H
#define LUNADEL_TREEPICTURE_H

// A tree's far picture, taken of the tree itself: grown from a design and a
// seed, dressed with the caller's bark and leaves and lit by the caller's
// light, seen exactly as a tree node frames its far picture at the moment
// the picture takes over. Needs a driver that renders into textures
// (OpenGL); with the null driver every call reports that and makes nothing.

#include <irrlicht.h>

#include <string>

#include "TreeDressing.h"

namespace irr
{
namespace scene
{

class CTreeGenerator;
class CTreeSceneNode;

//! The light a picture is taken under: the scene's ambient light and one
//! light. Bark is lit by both as any engine material is; leaves carry the
//! shading of their dressing (STreeDressing::LightDir and the rest) and are
//! not lit again. The defaults are the walk-through's night: a bluish
//! ambient and a small lamp carried above the walker's eye.
struct STreePictureLight
{
	//! The scene's ambient light (ISceneManager::setAmbientLight).
	video::SColorf Ambient = video::SColorf(0.1f, 0.1f, 0.4f, 1.0f);
	//! ELT_POINT: a lamp `Offset` above the eye with `Radius`, carried by
	//! the camera. ELT_DIRECTIONAL: a sun shining along `Direction`.
	//! ELT_SPOT is taken as ELT_POINT.
	video::E_LIGHT_TYPE Type = video::ELT_POINT;
	video::SColorf Diffuse = video::SColorf(1.0f, 1.0f, 1.0f, 1.0f);
	//! Where the light travels to, for ELT_DIRECTIONAL; need not be unit length.
	core::vector3df Direction = core::vector3df(0, -1, 0);
	core::vector3df Offset = core::vector3df(0, 20, 0);
	f32 Radius = 100.0f;
	//! Whether the one light is there at all (false: ambient only).
	bool Enabled = true;
};

//! Where the picture is seen from, and how finely it is taken. The defaults
//! are a tree node's (its far range) and the walk-through's window.
struct STreePictureView
{
	//! The tree node's far range (CTreeSceneNode::setDistances).
	f32 FarRange = 1300.0f;
	//! The viewer's eye above the tree's foot.
	f32 EyeHeight = 55.0f;
	//! The vertical field of view and the height in pixels of the window
	//! the trees are seen in: they give the picture its size.
	f32 FieldOfView = core::PI / 2.5f;
	f32 WindowHeight = 480.0f;
	//! Texels per window pixel where the picture takes over, 0.25 to 8.
	f32 Scale = 1.0f;
	//! Rendered this many times larger and scaled down, 1 to 8.
	u32 Supersample = 4;
	//! One picture serves every direction a tree is seen from: its colour is
	//! matched to the tree's mean colour as seen from this many directions
	//! round it (0 to 64; 0 keeps the colour seen from in front), so that
	//! no side sees it change at the switch.
	u32 DirectionsAround = 8;
	//! What stands behind far trees where their pictures take over (the
	//! walk-through's hills and the sky low over them by default): a lacy
	//! crown lets some of it through the gaps the quad's filter blends in,
	//! and the matched colour allows for that.
	video::SColor Behind = video::SColor(255, 82, 96, 128);
};

//! How a picture frames its tree; see getTreePictureFrame.
struct STreePictureFrame
{
	//! The far quad: QuadWidth wide and QuadHeight high, centred on the
	//! tree's vertical axis, its lower edge QuadBottom above the tree's foot
	//! (0: it stands on the foot, as the one picture's quad does; below 0
	//! for the pictures from every side, see getTreePicturesFrame).
	f32 QuadWidth = 0;
	f32 QuadHeight = 0;
	f32 QuadBottom = 0;
	//! The distance from the centre of the tree's box at which the picture
	//! takes over: the far range plus the tree's size.
	f32 SwitchDistance = 0;
	//! The eye, relative to the tree's foot: straight in front of it (on -Z)
	//! at EyeHeight, SwitchDistance from the box centre.
	core::vector3df Eye;
	//! The picture's size in texels (before supersampling); 0 for a tree
	//! whose size is no number.
	u32 Width = 0;
	u32 Height = 0;
};

//! The framing rule. A tree node far away shows an upright quad standing on
//! its foot, as high as its box and as wide as the box's horizontal diagonal
//! times sqrt(2) / 1.4, turned to face the camera. The picture is the tree
//! as seen from where a viewer's eye is when it takes over (at the switch
//! distance from the box centre, at eye height above the foot, in front of
//! the tree on -Z), through an off-centre frustum that frames exactly that
//! quad; so seen from there, the picture on the quad covers what the tree
//! covered. It is then stored mirrored left to right, as the quad shows it.
//! The picture has view.Scale texels per window pixel at that distance.
//! `tree` must have a tree (setup called); the frame is all zeros otherwise.
STreePictureFrame getTreePictureFrame(const CTreeSceneNode* tree, const STreePictureView& view = STreePictureView());

//! Grows the tree of `generator` and `seed` as a tree node grows it, dresses
//! it with `dressing` and takes its far picture under `light`. Returns a new
//! A8R8G8B8 image (the caller drops it), or null with the reason in
//! `problem`: no generator, a design that grows nothing, a view out of its
//! range, a picture too large (over 8192 texels a side when supersampled),
//! a driver that cannot render into a texture.
//!
//! May be called inside or outside the caller's frame: it draws into a
//! texture of its own with a scene manager of its own, leaves the caller's
//! scene, camera and lights as they were, and sends drawing back to the
//! window when done. Only the dressing's textures and material are shared
//! with the caller.
video::IImage* createTreePicture(ISceneManager* smgr, CTreeGenerator* generator, s32 seed,
	const STreeDressing& dressing, const STreePictureLight& light = STreePictureLight(),
	const STreePictureView& view = STreePictureView(), std::string* problem = nullptr);

//! The framing rule of the pictures from every side taken from `rows`
//! `eyeHeights` (1 to MAX_TREE_PICTURE_ROWS; createTreePictures). Each
//! is seen from its own height at the switch distance, and from up there
//! or down there the top of a wide crown standing in front of the quad's
//! plane, or the low boughs, stand out above or below the one picture's
//! quad, and its sides out of its width. So this quad is made as large as
//! what any part of the tree's box can cover on the quad's plane, seen
//! from any of those eyes with the tree turned any way about its vertical
//! axis: the box's corners reach at most R from the axis, and a part up to
//! R in front of the plane at height y, seen from an eye at height h and
//! D from the plane, shows at h + (y - h) D / (D - R) at most; sideways
//! it shows R / sqrt(1 - (R / D)^2) from the axis at most. The quad is
//! never smaller than the one picture's (getTreePictureFrame), and has the
//! one picture's texels per unit, so that its size in texels grows with
//! it. An eye less than 2 R from the plane is taken as 2 R away (the
//! quad twice the box's reach at most): nearer, parts may still fall
//! out. Eye, SwitchDistance as getTreePictureFrame's. A tree node showing
//! such pictures (CTreeSceneNode::setDirectionPictures) stands this quad,
//! from the box of its still tree, and the batch draws what the node hands
//! it. All zeros for a tree without one, and for heights missing, too
//! many or of no number.
STreePictureFrame getTreePicturesFrame(const CTreeSceneNode* tree, const f32* eyeHeights, u32 rows,
	const STreePictureView& view = STreePictureView());
//! The same for a still tree of the box `box` (in its own space, the foot
//! at the origin) and the size `size` (CTreeSceneNode::getSize).
STreePictureFrame getTreePicturesFrame(const core::aabbox3df& box, f32 size, const f32* eyeHeights, u32 rows,
	const STreePictureView& view = STreePictureView());

//! The most directions createTreePictures takes.
const u32 MAX_TREE_PICTURE_DIRECTIONS = 32;

//! The far pictures of one tree seen from `directions` places evenly round
//! it (1 to MAX_TREE_PICTURE_DIRECTIONS), side by side in one image: the
//! picture seen from direction k (see getTreePictureDirection) is the k-th
//! from the left, each as wide as createTreePicture's and framed as it is
//! (picture 0 is seen from where it is). Each is matched to the colour its own side shows
//! (when view.DirectionsAround is not 0). Unlike createTreePicture's,
//! whose leaves are cut out at half coverage, each texel keeps how much of
//! it the tree covers as its alpha: shown blended through the quad's
//! filter wherever the quad lies on the pixel grid, the crown's edge and
//! its one-texel gaps keep closer to the tree's. Null with the reason in `problem`
//! as for createTreePicture, and when the pictures side by side would be
//! over 8192 texels wide. CTreeSceneNode::setDirectionPictures takes them.
video::IImage* createTreePictures(ISceneManager* smgr, CTreeGenerator* generator, s32 seed, u32 directions,
	const STreeDressing& dressing, const STreePictureLight& light = STreePictureLight(),
	const STreePictureView& view = STreePictureView(), std::string* problem = nullptr);

//! The most rows of eye heights createTreePictures takes.
const u32 MAX_TREE_PICTURE_ROWS = 16;

//! The same from several heights: for each of `rows` (1 to
//! MAX_TREE_PICTURE_ROWS) `eyeHeights`, each the viewer's eye above the
//! tree's foot as STreePictureView::EyeHeight, a row of the pictures from
//! `directions` places round the tree, the first row at the top: the
//! picture from height r and direction k is the k-th from the left in the
//! r-th row. All have the quad getTreePicturesFrame gives for these
//! heights, which keeps every part of the tree seen from each of them, and
//! its size in texels; each is seen from its own height at the switch
//! distance from the box centre: from there the picture on the quad covers
//! what the tree covers. Null with the reason in `problem` as above, and for
//! heights missing or of no number.
video::IImage* createTreePictures(ISceneManager* smgr, CTreeGenerator* generator, s32 seed, u32 directions,
	const f32* eyeHeights, u32 rows, const STreeDressing& dressing, const STreePictureLight& light = STreePictureLight(),
	const STreePictureView& view = STreePictureView(), std::string* problem = nullptr);

//! Which of the `rows` `eyeHeights` of createTreePictures (taken with the
//! far range `farRange`) saw `tree` from the elevation nearest to that of
//! `localView`, the eye in the tree's own space; 0 for fewer than two
//! rows, no heights or a way of no number. With `nextShare`, and heights
//! that rise from row to row: the row at or below the viewer's elevation
//! instead, and in `nextShare` how far (0 to 1) the viewer is on the way
//! to the next row's (0 outside the rows' span, or heights that do not
//! rise, for which the row is the nearest one).
u32 getTreePictureRow(const CTreeSceneNode* tree, const core::vector3df& localView, const f32* eyeHeights, u32 rows,
	f32 farRange = 1300.0f, f32* nextShare = nullptr);

//! Which of `directions` pictures round a tree shows it as a viewer sees
//! it from `localView`, the way from the tree's foot to the eye in the
//! tree's own space: 0 from in front (on -Z), counting the way the tree's
//! own rotation about +Y counts. 0 for fewer than two directions and for a
//! way that is no number.
u32 getTreePictureDirection(const core::vector3df& localView, u32 directions);

//! The same picture as a texture of the driver named `name`, ready for
//! CTreeSceneNode::setup or CForestPlanter::addDesign. Null, with the
//! reason in `problem`, as above, and when the driver has a texture of that
//! name already (nodes do not hold on to their textures, so one on screen
//! is never replaced). The driver owns the texture.
video::ITexture* addTreePictureTexture(ISceneManager* smgr, const io::path& name, CTreeGenerator* generator,
	s32 seed, const STreeDressing& dressing, const STreePictureLight& light = STreePictureLight(),
	const STreePictureView& view = STreePictureView(), std::string* problem = nullptr);

//! Puts `light` into a scene as the picture is lit by it: sets the scene's
//! ambient light and adds the light node, a child of `camera` for a lamp or
//! of the root for a sun. Returns the node (owned by the scene), or null
//! when the light is not Enabled (the ambient light is set all the same).
//! A program that wants its trees to look as their pictures lights its
//! scene with this.
ILightSceneNode* addTreePictureLight(ISceneManager* smgr, ICameraSceneNode* camera, const STreePictureLight& light);

} // end namespace scene
} // end namespace irr

#endif
