// Walking through the program's own scene with the null driver: W held down,
// the clock stepped 16 ms a frame, as at 60 frames per second.

#include <gtest/gtest.h>

#include <cmath>

#include "Application.h"
#include "WalkThrough.h"

using namespace irr;

namespace
{

const u32 WALK_MS = 3000;

class Walk : public testsupport::WalkThroughTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::SetUp());
		options.driverType = video::EDT_NULL;
		ASSERT_NO_FATAL_FAILURE(start());
		ASSERT_NE(nullptr, app.terrain);
		ASSERT_NE(nullptr, app.building);
		ASSERT_NE(nullptr, app.collision);
		app.building->updateAbsolutePosition();
		timer = app.device->getTimer();
		timer->stop();
		timer->setTime(1000);
		for (scene::ISceneNodeAnimator* animator : app.camera->getAnimators())
			if (animator->getType() == scene::ESNAT_CAMERA_FPS)
				moveSpeed = static_cast<scene::ISceneNodeAnimatorCameraFPS*>(animator)->getMoveSpeed();
		ASSERT_GT(moveSpeed, 0.0f);
	}

	void frame()
	{
		timer->setTime(timer->getTime() + frameMs);
		app.smgr->drawAll();
	}

	void pressW(bool down)
	{
		SEvent event;
		event.EventType = EET_KEY_INPUT_EVENT;
		event.KeyInput.Key = KEY_KEY_W;
		event.KeyInput.PressedDown = down;
		event.KeyInput.Char = 0;
		event.KeyInput.Shift = false;
		event.KeyInput.Control = false;
		app.device->postEventFromUser(event);
	}

	//! Stands the camera on the ground at (x, z) looking along `heading`
	//! (degrees from +X towards +Z) and lets it settle.
	void standAt(f32 x, f32 z, f32 heading, f32 groundY)
	{
		const f32 a = heading * core::DEGTORAD;
		const core::vector3df pos(x, groundY + 56, z);
		app.camera->setPosition(pos);
		app.camera->setTarget(pos + core::vector3df(std::cos(a), 0, std::sin(a)) * 1000);
		app.camera->updateAbsolutePosition();
		app.collision->setTargetNode(app.camera);
		for (int i = 0; i < 30; ++i)
			frame();
	}

	struct Result
	{
		core::vector3df start, end;
		bool putBack = false;
		f32 horizontal() const { return core::vector2df(end.X - start.X, end.Z - start.Z).getLength(); }
	};

	//! Holds W for `ms`, with the loop's confinement after every frame.
	Result walk(u32 ms, core::vector3df* furthest = nullptr, const core::vector3df& along = core::vector3df())
	{
		Result r;
		r.start = app.camera->getAbsolutePosition();
		f32 best = -1e30f;
		pressW(true);
		for (u32 t = 0; t < ms && !r.putBack; t += frameMs)
		{
			frame();
			r.end = app.camera->getAbsolutePosition();
			r.putBack = confineCamera(app);
			if (furthest && r.end.dotProduct(along) > best)
			{
				best = r.end.dotProduct(along);
				*furthest = r.end;
			}
		}
		pressW(false);
		frame();
		if (!r.putBack)
			r.end = app.camera->getAbsolutePosition();
		return r;
	}

	f32 flatWay(u32 ms) const { return moveSpeed * f32(ms); }

	ITimer* timer = nullptr;
	f32 moveSpeed = 0;
	//! Scene time per frame: 16 ms is 60 frames per second.
	u32 frameMs = 16;
};

// From the start and three places on open ground, in 16 directions, three
// seconds of walking get at least 80 % as far as on flat ground, unless the
// building is in the way or the walker reaches the rectangle's edge; from the
// start also at 1000 frames per second, where each frame's step is short.
TEST_F(Walk, NeverSticksOnOpenGround)
{
	const core::vector3df b = app.building->getAbsolutePosition();
	core::aabbox3df building = app.building->getTransformedBoundingBox();
	const core::vector3df start = app.camera->getPosition();
	const struct
	{
		const char* what;
		f32 x, z;
		u32 frameMs;
	} places[] = {
		{"start", start.X, start.Z, 16},
		{"west of the building", b.X - 2500, b.Z - 1500, 16},
		{"far south", b.X - 1000, b.Z - 4500, 16},
		{"south-east", b.X + 1500, b.Z - 3000, 16},
		{"start, 1 ms a frame", start.X, start.Z, 1},
	};
	const f32 way = flatWay(WALK_MS);
	// Near the building's box counts as stopped by the building.
	core::aabbox3df nearBuilding(building.MinEdge - core::vector3df(60, 1e4f, 60),
		building.MaxEdge + core::vector3df(60, 1e4f, 60));

	for (const auto& place : places)
	{
		SCOPED_TRACE(place.what);
		frameMs = place.frameMs;
		// The places other than the start are chosen on open ground, well
		// inside the rectangle: a walk from them meets neither.
		if (place.x != start.X || place.z != start.Z)
		{
			const f32 reach = way + 300;
			ASSERT_LT(place.x + reach, b.X + 3000);
			ASSERT_GT(place.x - reach, b.X - 5000);
			ASSERT_LT(place.z + reach, b.Z + 1800);
			ASSERT_GT(place.z - reach, b.Z - 7000);
			ASSERT_GT(core::vector2df(place.x - b.X, place.z - b.Z).getLength(),
				reach + building.getExtent().getLength());
		}
		for (int d = 0; d < 16; ++d)
		{
			SCOPED_TRACE(d * 22.5f);
			standAt(place.x, place.z, d * 22.5f, app.terrain->getHeight(place.x, place.z));
			const Result r = walk(WALK_MS);
			if (r.putBack || nearBuilding.isPointInside(r.end))
				continue;
			EXPECT_GE(r.horizontal(), 0.8f * way)
				<< "stopped at " << r.end.X << ", " << r.end.Y << ", " << r.end.Z;
		}
	}
}

// A ramp of 30 degrees, put where the scene's coordinates are as large as at
// the start, is walked up at close to full speed.
TEST_F(Walk, ClimbsASlopeOfThirtyDegrees)
{
	const core::vector3df start = app.camera->getPosition();
	const f32 x0 = start.X, z0 = start.Z, y0 = start.Y - 100;
	const f32 rise = std::tan(30.0f * core::DEGTORAD);
	const f32 length = 2000;

	scene::SMeshBuffer* buffer = new scene::SMeshBuffer();
	const video::SColor white(255, 255, 255, 255);
	const f32 xs[] = {x0 - 400, x0, x0 + length};
	const f32 ys[] = {y0, y0, y0 + length * rise};
	for (int i = 0; i < 3; ++i)
	{
		buffer->Vertices.push_back(video::S3DVertex(xs[i], ys[i], z0 - 300, 0, 1, 0, white, 0, 0));
		buffer->Vertices.push_back(video::S3DVertex(xs[i], ys[i], z0 + 300, 0, 1, 0, white, 0, 0));
	}
	// Two quads, wound to face up.
	const u16 indices[] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
	for (u16 index : indices)
		buffer->Indices.push_back(index);
	buffer->recalculateBoundingBox();
	scene::SMesh* mesh = new scene::SMesh();
	mesh->addMeshBuffer(buffer);
	buffer->drop();
	mesh->recalculateBoundingBox();
	scene::IMeshSceneNode* ramp = app.smgr->addMeshSceneNode(mesh);
	mesh->drop();
	ramp->updateAbsolutePosition();
	scene::ITriangleSelector* selector = app.smgr->createTriangleSelector(mesh, ramp);
	app.collision->setWorld(selector);
	selector->drop();

	standAt(x0 - 200, z0, 0, y0);
	ASSERT_NEAR(y0 + 55, app.camera->getAbsolutePosition().Y, 2.0f) << "not standing on the ramp";
	const Result r = walk(WALK_MS);
	ASSERT_FALSE(r.putBack);
	EXPECT_GE(r.horizontal(), 0.8f * flatWay(WALK_MS));
	// On the ramp's surface, neither in the air nor sunk into it.
	const f32 expectedY = y0 + (r.end.X - x0) * rise + 55;
	EXPECT_NEAR(expectedY, r.end.Y, 10.0f) << "ended at x " << r.end.X;
}

// Walking straight at the building from each side never gets the walker
// beyond it: the walls hold, whichever side the door is on.
TEST_F(Walk, BuildingCannotBeWalkedThrough)
{
	const core::aabbox3df building = app.building->getTransformedBoundingBox();
	const core::vector3df centre = building.getCenter();
	const core::vector3df half = building.getExtent() * 0.5f;
	for (int side = 0; side < 4; ++side)
	{
		SCOPED_TRACE(side * 90);
		const core::vector3df along(side == 0 ? 1.f : side == 2 ? -1.f
									: 0.f,
			0,
			side == 1 ? 1.f : side == 3 ? -1.f
						    : 0.f);
		const f32 halfAlong = std::fabs(along.X) * half.X + std::fabs(along.Z) * half.Z;
		const core::vector3df from = centre - along * (halfAlong + 600);
		standAt(from.X, from.Z, side * 90.0f, app.terrain->getHeight(from.X, from.Z));
		// Long enough to cross the building twice over.
		core::vector3df furthest;
		const Result r = walk(u32((4 * halfAlong + 1200) / moveSpeed), &furthest, along);
		ASSERT_FALSE(r.putBack);
		EXPECT_LT((furthest - centre).dotProduct(along), halfAlong)
			<< "got to " << furthest.X << ", " << furthest.Y << ", " << furthest.Z;
		// It did reach the building: the test walks into it, not short of it.
		EXPECT_GT((furthest - centre).dotProduct(along), -halfAlong);
	}
}

} // namespace
