#include "WalkerCollision.h"

namespace irr
{
namespace scene
{

//! The world as seen from a point of its own: every triangle and query
//! shifted by minus that point. The shift is made on its own, before any
//! scaling, so that the differences of nearby world coordinates come out
//! exact and the sweep works on small numbers.
class CWalkerCollisionAnimator::CLocalSelector : public ITriangleSelector
{
public:
	explicit CLocalSelector(ITriangleSelector* world)
		: World(world) {}

	void setOrigin(const core::vector3df& origin)
	{
		Origin = origin;
		Shift.makeIdentity();
		Shift.setTranslation(-origin);
	}

	s32 getTriangleCount() const override { return World->getTriangleCount(); }

	void getTriangles(core::triangle3df* triangles, s32 arraySize, s32& outTriangleCount,
		const core::matrix4* transform) const override
	{
		World->getTriangles(triangles, arraySize, outTriangleCount, &Shift);
		apply(triangles, outTriangleCount, transform);
	}

	void getTriangles(core::triangle3df* triangles, s32 arraySize, s32& outTriangleCount,
		const core::aabbox3d<f32>& box, const core::matrix4* transform) const override
	{
		const core::aabbox3d<f32> worldBox(box.MinEdge + Origin, box.MaxEdge + Origin);
		World->getTriangles(triangles, arraySize, outTriangleCount, worldBox, &Shift);
		apply(triangles, outTriangleCount, transform);
	}

	void getTriangles(core::triangle3df* triangles, s32 arraySize, s32& outTriangleCount,
		const core::line3d<f32>& line, const core::matrix4* transform) const override
	{
		const core::line3d<f32> worldLine(line.start + Origin, line.end + Origin);
		World->getTriangles(triangles, arraySize, outTriangleCount, worldLine, &Shift);
		apply(triangles, outTriangleCount, transform);
	}

	ISceneNode* getSceneNodeForTriangle(u32 triangleIndex) const override
	{
		return World->getSceneNodeForTriangle(triangleIndex);
	}

	u32 getSelectorCount() const override { return 1; }
	ITriangleSelector* getSelector(u32 index) override { return index == 0 ? this : nullptr; }
	const ITriangleSelector* getSelector(u32 index) const override { return index == 0 ? this : nullptr; }

private:
	static void apply(core::triangle3df* triangles, s32 count, const core::matrix4* transform)
	{
		if (!transform)
			return;
		for (s32 i = 0; i < count; ++i)
		{
			transform->transformVect(triangles[i].pointA);
			transform->transformVect(triangles[i].pointB);
			transform->transformVect(triangles[i].pointC);
		}
	}

	// Not held: the animator that owns this selector holds the world.
	ITriangleSelector* World;
	core::vector3df Origin;
	core::matrix4 Shift;
};

namespace
{

// The shortest time a sweep covers: 8 ms, a step of 2.4 units at walking
// speed, moves the walker at 125 Hz whatever the frame rate.
const u32 SHORTEST_SWEEP_MS = 8;

// Written into the collision triangle before each sweep: the engine leaves it
// alone when nothing was hit.
const core::triangle3df NO_TRIANGLE(core::vector3df(-1e30f), core::vector3df(-1e30f),
	core::vector3df(-1e30f));

} // namespace

CWalkerCollisionAnimator::CWalkerCollisionAnimator(ISceneManager* smgr, ITriangleSelector* world,
	ISceneNode* node, const core::vector3df& ellipsoidRadius,
	const core::vector3df& gravityPerSecond, const core::vector3df& ellipsoidTranslation,
	f32 slidingValue)
	: SceneManager(smgr), World(nullptr), Local(nullptr), Radius(ellipsoidRadius), Gravity(gravityPerSecond),
	  Translation(ellipsoidTranslation), SlidingValue(slidingValue)
{
	setWorld(world);
	setTargetNode(node);
}

CWalkerCollisionAnimator::~CWalkerCollisionAnimator()
{
	if (Local)
		Local->drop();
	if (World)
		World->drop();
	if (Callback)
		Callback->drop();
}

void CWalkerCollisionAnimator::setWorld(ITriangleSelector* newWorld)
{
	if (newWorld)
		newWorld->grab();
	if (Local)
		Local->drop();
	if (World)
		World->drop();
	World = newWorld;
	Local = World ? new CLocalSelector(World) : nullptr;
	FirstUpdate = true;
}

void CWalkerCollisionAnimator::setTargetNode(ISceneNode* node)
{
	Target = node;
	if (Target)
		LastPosition = Target->getPosition();
	FirstUpdate = true;
}

void CWalkerCollisionAnimator::setCollisionCallback(ICollisionCallback* callback)
{
	if (callback)
		callback->grab();
	if (Callback)
		Callback->drop();
	Callback = callback;
}

void CWalkerCollisionAnimator::jump(f32 jumpSpeed)
{
	FallingVelocity = core::vector3df(Gravity).normalize() * -jumpSpeed;
	Falling = true;
}

void CWalkerCollisionAnimator::animateNode(ISceneNode* node, u32 timeMs)
{
	CollisionOccurred = false;
	if (node != Target)
		setTargetNode(node);
	if (!Target || !Local)
		return;

	if (FirstUpdate)
	{
		LastPosition = Target->getPosition();
		LastTime = timeMs;
		Falling = false;
		FallingVelocity.set(0, 0, 0);
		FirstUpdate = false;
	}

	// At hundreds of frames per second a frame's step is a fraction of a
	// unit, and in a fold of the ground such a short step can end where it
	// began: each slide meets the other face within the engine's gap and the
	// sweep gives up, frame after frame. Sweeping at most every few
	// milliseconds, over all the movement since the last sweep, keeps the
	// steps as long as at ordinary frame rates. Each sweep starts where the
	// last one ended, so nothing is passed through in between.
	const u32 elapsedMs = timeMs - LastTime;
	if (elapsedMs < SHORTEST_SWEEP_MS)
		return;
	LastTime = timeMs;
	// What the other animators (the walking camera) moved the node by since
	// the last step; gravity adds up for as long as nothing is underfoot.
	const core::vector3df velocity = Target->getPosition() - LastPosition;
	FallingVelocity += Gravity * (f32)elapsedMs * 0.001f;

	const core::vector3df origin = LastPosition - Translation;
	Local->setOrigin(origin);
	core::triangle3df triangle = NO_TRIANGLE;
	core::vector3df hit;
	bool falling = false;
	ISceneNode* hitNode = nullptr;
	const core::vector3df moved = SceneManager->getSceneCollisionManager()->getCollisionResultPosition(
		Local, core::vector3df(0, 0, 0), Radius, velocity, triangle, hit, falling, hitNode,
		SlidingValue, FallingVelocity);

	CollisionOccurred = !(triangle == NO_TRIANGLE);
	CollisionResultPosition = moved + origin + Translation;
	CollisionNode = CollisionOccurred ? hitNode : nullptr;
	if (CollisionOccurred)
	{
		CollisionPoint = hit + origin;
		CollisionTriangle = core::triangle3df(triangle.pointA + origin, triangle.pointB + origin,
			triangle.pointC + origin);
	}

	Falling = falling;
	if (!Falling)
		FallingVelocity.set(0, 0, 0);

	const bool consumed = CollisionOccurred && Callback && Callback->onCollision(*this);
	if (!consumed)
		Target->setPosition(CollisionResultPosition);

	// A camera keeps looking the same way: its target moves with whatever
	// the collision changed about the step.
	if (AnimateTarget && Target->getType() == ESNT_CAMERA)
	{
		ICameraSceneNode* camera = static_cast<ICameraSceneNode*>(Target);
		const core::vector3df correction = Target->getPosition() - LastPosition - velocity;
		camera->setTarget(camera->getTarget() + correction);
	}

	LastPosition = Target->getPosition();
}

ISceneNodeAnimator* CWalkerCollisionAnimator::createClone(ISceneNode* node,
	ISceneManager* newManager)
{
	CWalkerCollisionAnimator* clone = new CWalkerCollisionAnimator(
		newManager ? newManager : SceneManager, World, node, Radius, Gravity, Translation,
		SlidingValue);
	clone->setAnimateTarget(AnimateTarget);
	clone->setCollisionCallback(Callback);
	return clone;
}

} // namespace scene
} // namespace irr
