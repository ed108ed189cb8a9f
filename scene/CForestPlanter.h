#ifndef LUNADEL_CFORESTPLANTER_H
#define LUNADEL_CFORESTPLANTER_H

#include <irrlicht.h>

#include <map>
#include <utility>

#include "STreeMesh.h"
#include "TreePicture.h"

namespace irr
{
namespace scene
{

class CTreeGenerator;
class CTreeSceneNode;
class IWindGenerator;

//! Plants many trees at once: grows every distinct tree on a pool of threads,
//! then makes the tree nodes on the caller's thread, where the scene graph
//! lives. Trees of the same design and seed share one grown result, so their
//! nodes hold the very same branch meshes.
//!
//! The result does not depend on the number of threads: each distinct tree
//! is grown from its design and seed alone, by exactly one thread.
//!
//! \code
//! CForestPlanter planter;
//! const s32 oak = planter.addDesign(oakGenerator, oakPicture);
//! for (u32 i = 0; i < 1000; ++i)
//! 	planter.addTree(oak, i, core::vector3df(600.0f * (i % 40), 0, 600.0f * (i / 40)));
//! core::array<CTreeSceneNode*> trees;
//! planter.createNodes(smgr->getRootSceneNode(), smgr, &trees);
//! planter.clear(); // the nodes keep what they use
//! // then dress each tree: bark texture, leaf material (getLeafNode may be null)
//! \endcode
//!
//! Or let the planter dress the trees, set their wind and take the far
//! pictures of designs that come without one:
//! \code
//! const s32 mine = planter.addDesign(myGenerator, 0, scene::getTreeDressing(bark, leaf, leafMaterial));
//! ...
//! planter.makePictures(smgr, myLight);   // before createNodes
//! planter.createNodes(smgr->getRootSceneNode(), smgr, &trees);
//! planter.dressNodes(trees, wind);
//! \endcode
class CForestPlanter
{
public:
	//! One tree to plant. `Design` is an index returned by addDesign.
	struct STreePlacement
	{
		s32 Design;
		s32 Seed;
		core::vector3df Position;
		core::vector3df Rotation;
		core::vector3df Scale;
	};

	CForestPlanter();
	~CForestPlanter();

	//! Adds a loaded design and the picture its far trees show; the planter
	//! holds a reference on the generator until it is destroyed. Returns the
	//! design's index, or -1 for a null generator.
	s32 addDesign(CTreeGenerator* generator, video::ITexture* billboardTexture);

	//! The same with the dressing its trees get from dressNodes and its
	//! picture from makePictures.
	s32 addDesign(CTreeGenerator* generator, video::ITexture* billboardTexture, const STreeDressing& dressing);

	//! Gives a design its dressing (or another one); false for an unknown design.
	bool setDressing(s32 design, const STreeDressing& dressing);

	//! The far picture of each design that has none yet, taken with
	//! createTreePicture of the tree grown from the seed of the design's
	//! first tree (0 while it has none), in the design's dressing (the
	//! default STreeDressing for a design given none), under `light` and
	//! seen by `view`. Call it before createNodes: the nodes take the
	//! pictures their design has then. Each picture is a texture of the
	//! driver, which owns it. Returns how many were made; a design whose
	//! picture cannot be made (the null driver, say) keeps none, its trees
	//! stay in the mid band however far they are, and the reason is
	//! appended to `problems` when given.
	u32 makePictures(ISceneManager* manager, const STreePictureLight& light = STreePictureLight(),
		const STreePictureView& view = STreePictureView(), core::array<core::stringc>* problems = nullptr);

	//! The far picture design `design` has now, or null.
	video::ITexture* getPicture(s32 design) const;

	//! Dresses each node with its design's dressing (designs given none are
	//! left as they are) and sets its wind (null: still), on `threadCount`
	//! threads (0: one per core). `nodes` are those createNodes made, in its
	//! order: node i is tree i. The result is exactly that of dressTree and
	//! CTreeSceneNode::setWind node by node. Returns the number of nodes
	//! done: 0 (and nothing done) when `nodes` does not hold one non-null
	//! node per tree.
	u32 dressNodes(const core::array<CTreeSceneNode*>& nodes, IWindGenerator* wind, u32 threadCount = 0);

	//! Adds a tree; false (and nothing added) when the design is unknown.
	bool addTree(s32 design, s32 seed,
		const core::vector3df& position = core::vector3df(0, 0, 0),
		const core::vector3df& rotation = core::vector3df(0, 0, 0),
		const core::vector3df& scale = core::vector3df(1, 1, 1));

	u32 getTreeCount() const { return Trees.size(); }
	//! Tree i; past the last, a placement whose Design is -1.
	const STreePlacement& getTree(u32 i) const;

	//! Grows every distinct tree not grown yet, on `threadCount` threads
	//! (0: one per core; never more than one per few trees). Trees added
	//! later are grown by the next call.
	//! Returns the number of threads that took part.
	u32 grow(u32 threadCount = 0);

	//! Grows what is missing (on every core), then makes one node per tree
	//! as a child of `parent` (the manager's root when null) and returns
	//! how many were made: none without a manager. The scene
	//! graph owns the nodes; when `nodes` is given, they are appended to it
	//! in the order the trees were added.
	u32 createNodes(ISceneNode* parent, ISceneManager* manager,
		core::array<CTreeSceneNode*>* nodes = nullptr);

	//! Puts the trees of each square of ground `size` wide (along X and Z,
	//! from the parent's origin) under a cell node of their own, a child of
	//! the parent, culled as one: the scene's sweeps then never reach the
	//! trees of a cell out of view, so that a frame costs what is in view
	//! however large the forest. 0 (the default) makes each tree a child of
	//! the parent itself. Trees in a cell out of view are not animated
	//! (their animators wait, and run again at the frame the cell comes into
	//! view); the cell's box follows its trees when they move, grow or sway.
	//! Sizes that are not positive and finite mean 0.
	void setCellSize(f32 size);
	f32 getCellSize() const { return CellSize; }

	//! Number of distinct trees (design and seed) grown so far.
	u32 getGrownCount() const { return Grown.size(); }

	//! The full and the mid-distance result of tree i once grown, else null.
	//! Trees with the same design and seed return the same objects.
	const STreeMesh* getHighLOD(u32 tree) const;
	const STreeMesh* getMidLOD(u32 tree) const;

	//! Lets go of every grown result (the nodes keep what they use) and of
	//! the tree list; the designs stay.
	void clear();

private:
	struct SDesign
	{
		CTreeGenerator* Generator;
		video::ITexture* BillboardTexture;
		STreeDressing Dressing;
		bool Dressed;
	};

	//! One distinct tree: a design and a seed, and what growing it gave.
	struct SGrown
	{
		s32 Design;
		s32 Seed;
		STreeMesh* HighLOD;
		STreeMesh* MidLOD;
	};

	// Not copyable: it holds references.
	CForestPlanter(const CForestPlanter&) = delete;
	CForestPlanter& operator=(const CForestPlanter&) = delete;

	void growJob(u32 job);
	//! The parent each tree goes under: `parent`, or its cell.
	void placeInCells(ISceneNode* parent, ISceneManager* manager, core::array<ISceneNode*>& parents) const;

	core::array<SDesign> Designs;
	core::array<STreePlacement> Trees;
	//! For each tree, its entry in Grown.
	core::array<u32> GrownIndex;
	core::array<SGrown> Grown;
	//! (design, seed) to its entry in Grown.
	std::map<std::pair<s32, s32>, u32> GrownLookup;
	f32 CellSize;
};

} // end namespace scene
} // end namespace irr

#endif
