#ifndef LUNADEL_CFORESTPLANTER_H
#define LUNADEL_CFORESTPLANTER_H

#include <irrlicht.h>

#include <map>
#include <utility>

#include "STreeMesh.h"

namespace irr
{
namespace scene
{

class CTreeGenerator;
class CTreeSceneNode;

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
		core::array<CTreeSceneNode*>* nodes = 0);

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

	core::array<SDesign> Designs;
	core::array<STreePlacement> Trees;
	//! For each tree, its entry in Grown.
	core::array<u32> GrownIndex;
	core::array<SGrown> Grown;
	//! (design, seed) to its entry in Grown.
	std::map<std::pair<s32, s32>, u32> GrownLookup;
};

} // end namespace scene
} // end namespace irr

#endif
