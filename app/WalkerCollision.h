#pragma once

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! Walks a node over a triangle world with gravity, as the engine's collision
//! response animator does, but sweeps the ellipsoid in a frame centred on the
//! node. The engine keeps the ellipsoid a tiny gap (the sliding value, in
//! ellipsoid units) off every surface; thousands of units from the origin
//! that gap is only a few float steps of the world coordinates, rounding
//! pushes the ellipsoid into the ground, and the engine's sliding then finds
//! a contact at distance zero on every pass and gives back the start point:
//! the walker stops dead on open ground. Near the origin the same sweep keeps
//! its gap. At very high frame rates the sweep also runs at most every 8 ms,
//! over all the movement since the last one (see animateNode).
class CWalkerCollisionAnimator : public ISceneNodeAnimatorCollisionResponse
{
public:
	//! The arguments of ISceneManager::createCollisionResponseAnimator.
	CWalkerCollisionAnimator(ISceneManager* smgr, ITriangleSelector* world, ISceneNode* node,
		const core::vector3df& ellipsoidRadius, const core::vector3df& gravityPerSecond,
		const core::vector3df& ellipsoidTranslation, f32 slidingValue);
	~CWalkerCollisionAnimator() override;

	void animateNode(ISceneNode* node, u32 timeMs) override;
	ISceneNodeAnimator* createClone(ISceneNode* node, ISceneManager* newManager = nullptr) override;
	ESCENE_NODE_ANIMATOR_TYPE getType() const override { return ESNAT_COLLISION_RESPONSE; }

	bool isFalling() const override { return Falling; }
	void setEllipsoidRadius(const core::vector3df& radius) override { Radius = radius; }
	core::vector3df getEllipsoidRadius() const override { return Radius; }
	void setGravity(const core::vector3df& gravity) override { Gravity = gravity; }
	core::vector3df getGravity() const override { return Gravity; }
	void jump(f32 jumpSpeed) override;
	void setAnimateTarget(bool enable) override { AnimateTarget = enable; }
	bool getAnimateTarget() const override { return AnimateTarget; }
	void setEllipsoidTranslation(const core::vector3df& translation) override { Translation = translation; }
	core::vector3df getEllipsoidTranslation() const override { return Translation; }
	void setWorld(ITriangleSelector* newWorld) override;
	ITriangleSelector* getWorld() const override { return World; }
	//! Also starts afresh: the next step begins where the node then stands.
	void setTargetNode(ISceneNode* node) override;
	ISceneNode* getTargetNode() const override { return Target; }
	bool collisionOccurred() const override { return CollisionOccurred; }
	const core::vector3df& getCollisionPoint() const override { return CollisionPoint; }
	const core::triangle3df& getCollisionTriangle() const override { return CollisionTriangle; }
	const core::vector3df& getCollisionResultPosition() const override { return CollisionResultPosition; }
	ISceneNode* getCollisionNode() const override { return CollisionNode; }
	void setCollisionCallback(ICollisionCallback* callback) override;

private:
	class CLocalSelector;

	ISceneManager* SceneManager;
	ITriangleSelector* World;
	CLocalSelector* Local;
	ISceneNode* Target = nullptr;
	ICollisionCallback* Callback = nullptr;
	core::vector3df Radius;
	core::vector3df Gravity;
	core::vector3df Translation;
	f32 SlidingValue;
	bool AnimateTarget = true;

	bool FirstUpdate = true;
	bool Falling = false;
	u32 LastTime = 0;
	core::vector3df LastPosition;
	core::vector3df FallingVelocity;

	bool CollisionOccurred = false;
	core::vector3df CollisionPoint;
	core::triangle3df CollisionTriangle;
	core::vector3df CollisionResultPosition;
	ISceneNode* CollisionNode = nullptr;
};

} // namespace scene
} // namespace irr
