#include "CImpostorBatchSceneNode.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace irr
{
namespace scene
{

namespace
{

//! The batch of each live scene manager. Batches enter when first asked
//! for and leave in their destructor.
std::map<ISceneManager*, CImpostorBatchSceneNode*>& batches()
{
	static std::map<ISceneManager*, CImpostorBatchSceneNode*> all;
	return all;
}

std::mutex& batchesLock()
{
	static std::mutex lock;
	return lock;
}

// The corners of a quad as the tree's own impostor buffer orders them.
const u32 QUAD_INDICES[6] = {2, 1, 0, 0, 3, 2};

} // namespace

CImpostorBatchSceneNode* CImpostorBatchSceneNode::grabBatch(ISceneManager* manager)
{
	if (!manager)
		return 0;
	std::lock_guard<std::mutex> lock(batchesLock());
	CImpostorBatchSceneNode*& batch = batches()[manager];
	if (batch)
		batch->grab();
	else
		batch = new CImpostorBatchSceneNode(manager);
	return batch;
}

CImpostorBatchSceneNode::CImpostorBatchSceneNode(ISceneManager* manager)
	: ISceneNode(0, manager, -1), LastGroup(0), Frame(1), Registered(false),
	  FarthestSQ(0), LastFarthestSQ(0), Box(-1, -1, -1, 1, 1, 1)
{
#ifdef _DEBUG
	setDebugName("CImpostorBatchSceneNode");
#endif
	// Its trees are culled one by one before they hand in their quads.
	setAutomaticCulling(EAC_OFF);
}

CImpostorBatchSceneNode::~CImpostorBatchSceneNode()
{
	{
		std::lock_guard<std::mutex> lock(batchesLock());
		std::map<ISceneManager*, CImpostorBatchSceneNode*>::iterator it = batches().find(SceneManager);
		if (it != batches().end() && it->second == this)
			batches().erase(it);
	}
	for (u32 i = 0; i < Groups.size(); ++i)
		delete Groups[i];
}

CImpostorBatchSceneNode::SGroup* CImpostorBatchSceneNode::groupFor(const video::SMaterial& material)
{
	// Neighbouring trees mostly share a design: try the last group first.
	if (LastGroup < Groups.size() && !(Groups[LastGroup]->Material != material))
		return Groups[LastGroup];
	for (u32 i = 0; i < Groups.size(); ++i)
		if (!(Groups[i]->Material != material))
		{
			LastGroup = i;
			return Groups[i];
		}

	SGroup* group = new SGroup;
	group->Material = material;
	Groups.push_back(group);
	LastGroup = Groups.size() - 1;
	return group;
}

namespace
{
//! Makes room for `more` elements at the end, growing by half again at
//! least, so that a frame allocates nothing once the forest has been seen.
template<class T>
T* grow(core::array<T>& array, u32 more)
{
	const u32 used = array.size();
	if (used + more > array.allocated_size())
		array.reallocate(core::max_(used + more, array.allocated_size() + array.allocated_size() / 2 + 64));
	array.set_used(used + more);
	return array.pointer() + used;
}
} // namespace

void CImpostorBatchSceneNode::addQuad(const video::SMaterial& material,
	const video::S3DVertex* corners, f32 distanceSQ, u32& stamp, u32& groupHint)
{
	if (stamp == Frame)
		return;
	stamp = Frame;

	if (!Registered)
	{
		// The scene manager orders the transparent nodes by the distance of
		// their position, taken now: stand as far away as the farthest quad
		// of the last frame (or this one, if farther), so that the pictures
		// are drawn before nearer transparent things, as they would be one
		// by one.
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		const core::vector3df eye = camera ? camera->getAbsolutePosition() : core::vector3df(0, 0, 0);
		const f32 distance = sqrtf(core::max_(LastFarthestSQ, distanceSQ));
		AbsoluteTransformation.setTranslation(eye + core::vector3df(distance, 0, 0));
		SceneManager->registerNodeForRendering(this, ESNRP_TRANSPARENT);
		Registered = true;
	}

	// Comparing whole materials for every tree is the dearest part of the
	// sweep; the caller remembers its group until its material changes.
	SGroup* group;
	if (groupHint > 0 && groupHint <= Groups.size())
		group = Groups[groupHint - 1];
	else
	{
		group = groupFor(material);
		groupHint = LastGroup + 1;
	}
	SQuad* quad = grow(group->Quads, 1);
	quad->DistanceSQ = distanceSQ;
	quad->FirstVertex = group->Vertices.size();
	video::S3DVertex* vertices = grow(group->Vertices, 4);
	for (u32 i = 0; i < 4; ++i)
		vertices[i] = corners[i];
	if (distanceSQ > FarthestSQ)
		FarthestSQ = distanceSQ;
}

u32 CImpostorBatchSceneNode::getQuadCount() const
{
	u32 quads = 0;
	for (u32 i = 0; i < Groups.size(); ++i)
		quads += Groups[i]->Quads.size();
	return quads;
}

u32 CImpostorBatchSceneNode::getGroupCount() const
{
	return Groups.size();
}

void CImpostorBatchSceneNode::OnRegisterSceneNode()
{
	// Registered by its trees, never by a sweep.
}

void CImpostorBatchSceneNode::render()
{
	// Each group back to front, the farthest quad first; then the groups in
	// the order of their farthest quads (they are few: insertion sort).
	Order.set_used(0);
	for (u32 i = 0; i < Groups.size(); ++i)
	{
		SGroup* group = Groups[i];
		if (group->Quads.empty())
			continue;
		std::sort(group->Quads.pointer(), group->Quads.pointer() + group->Quads.size());

		group->Indices.set_used(0);
		u32* index = grow(group->Indices, group->Quads.size() * 6);
		for (u32 q = 0; q < group->Quads.size(); ++q)
			for (u32 k = 0; k < 6; ++k)
				*index++ = group->Quads[q].FirstVertex + QUAD_INDICES[k];

		u32 at = Order.size();
		Order.push_back(group);
		for (; at > 0 && Order[at - 1]->Quads[0].DistanceSQ < group->Quads[0].DistanceSQ; --at)
			Order[at] = Order[at - 1];
		Order[at] = group;
	}

	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	for (u32 i = 0; i < Order.size(); ++i)
	{
		const SGroup* group = Order[i];
		driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
		driver->setMaterial(group->Material);
		driver->drawVertexPrimitiveList(group->Vertices.const_pointer(), group->Vertices.size(),
			group->Indices.const_pointer(), group->Quads.size() * 2,
			video::EVT_STANDARD, EPT_TRIANGLES, video::EIT_32BIT);
	}
	clearQuads();
}

void CImpostorBatchSceneNode::clearQuads()
{
	for (u32 i = 0; i < Groups.size(); ++i)
	{
		Groups[i]->Quads.set_used(0);
		Groups[i]->Vertices.set_used(0);
		Groups[i]->Indices.set_used(0);
	}
	LastFarthestSQ = FarthestSQ;
	FarthestSQ = 0;
	Registered = false;
	if (++Frame == 0)
		Frame = 1;
}

const core::aabbox3df& CImpostorBatchSceneNode::getBoundingBox() const
{
	return Box;
}

u32 CImpostorBatchSceneNode::getMaterialCount() const
{
	return 0;
}

} // end namespace scene
} // end namespace irr
