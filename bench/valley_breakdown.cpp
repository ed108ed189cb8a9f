// What the first view of the valley and of the walk-through cost, part by
// part: each part of the scene is hidden in turn and the frame measured
// again, so that what a part costs is the frame with it less the frame
// without it. Per frame (median of the frames after a few to settle): wall
// time to the end of the drawing on the graphics side, the main thread's
// processor time (the scene's work and, under a software renderer, its
// vertex work), the whole process's (with the renderer's rasteriser
// threads), the primitives the driver was given, and where the driver
// counts them, the fragments shaded and the samples that passed the depth
// test. The terrain's patches are listed by detail level and by distance
// against the fog's end. Run under a display:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-valley-breakdown [FRAMES]
// With --profile walk|valley FRAMES it only draws that program's first view
// FRAMES times, for a profiler.

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Application.h"
#include "CForestCellSceneNode.h"
#include "CGrassFieldSceneNode.h"
#include "CGrassPatchSceneNode.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "SceneLook.h"
#include "Valley.h"

using namespace irr;

namespace
{

using Clock = std::chrono::steady_clock;

// Queries, taken from the driver: the engine's headers do not declare them.
typedef void (*GenQueries)(GLsizei, GLuint*);
typedef void (*QueryFn)(GLenum, GLuint);
typedef void (*EndQueryFn)(GLenum);
typedef void (*GetQueryObject)(GLuint, GLenum, GLuint64*);
const GLenum SAMPLES_PASSED = 0x8914;
const GLenum FRAGMENT_SHADER_INVOCATIONS = 0x82F4;
const GLenum CLIPPING_INPUT_PRIMITIVES = 0x82F6;
const GLenum QUERY_RESULT = 0x8866;

struct Queries
{
	GenQueries gen = nullptr;
	QueryFn begin = nullptr;
	EndQueryFn end = nullptr;
	GetQueryObject get = nullptr;
	bool stats = false;
	GLuint ids[3] = {0, 0, 0};

	void load()
	{
		gen = reinterpret_cast<GenQueries>(glXGetProcAddress((const GLubyte*)"glGenQueries"));
		begin = reinterpret_cast<QueryFn>(glXGetProcAddress((const GLubyte*)"glBeginQuery"));
		end = reinterpret_cast<EndQueryFn>(glXGetProcAddress((const GLubyte*)"glEndQuery"));
		get = reinterpret_cast<GetQueryObject>(glXGetProcAddress((const GLubyte*)"glGetQueryObjectui64v"));
		const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
		stats = ext && std::strstr(ext, "GL_ARB_pipeline_statistics_query");
		if (gen && begin && end && get)
			gen(3, ids);
		else
			gen = nullptr;
	}
	void start()
	{
		if (!gen)
			return;
		begin(SAMPLES_PASSED, ids[0]);
		if (stats)
		{
			begin(FRAGMENT_SHADER_INVOCATIONS, ids[1]);
			begin(CLIPPING_INPUT_PRIMITIVES, ids[2]);
		}
	}
	void stop(double& samples, double& fragments, double& clipped)
	{
		samples = fragments = clipped = -1;
		if (!gen)
			return;
		end(SAMPLES_PASSED);
		if (stats)
		{
			end(FRAGMENT_SHADER_INVOCATIONS);
			end(CLIPPING_INPUT_PRIMITIVES);
		}
		GLuint64 v = 0;
		get(ids[0], QUERY_RESULT, &v);
		samples = double(v);
		if (stats)
		{
			get(ids[1], QUERY_RESULT, &v);
			fragments = double(v);
			get(ids[2], QUERY_RESULT, &v);
			clipped = double(v);
		}
	}
};

double cpuMs(clockid_t clock)
{
	timespec t;
	clock_gettime(clock, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Row
{
	double wall = 0, mainCpu = 0, allCpu = 0, prims = 0, samples = 0, fragments = 0, clipped = 0;
};

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

//! The median figures of `frames` frames of the first view.
Row measure(IrrlichtDevice* device, Queries& q, int frames, const std::function<void()>& draw)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	std::vector<double> wall, mainCpu, allCpu, prims, samples, fragments, clipped;
	// The scene's clock only goes forward: the walker's animators take a
	// step back in time for a fall of days.
	static u32 now = 1000;
	for (int i = 0; i < frames + 3; ++i)
	{
		now += 16;
		device->getTimer()->setTime(now);
		device->run();
		const Clock::time_point start = Clock::now();
		const double m0 = cpuMs(CLOCK_THREAD_CPUTIME_ID), a0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
		q.start();
		draw();
		glFinish();
		double s, f, c;
		q.stop(s, f, c);
		const double a1 = cpuMs(CLOCK_PROCESS_CPUTIME_ID), m1 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
		const double w = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
		if (i < 3)
			continue; // textures loaded, grass planted, wind settled
		wall.push_back(w);
		mainCpu.push_back(m1 - m0);
		allCpu.push_back(a1 - a0);
		prims.push_back(driver->getPrimitiveCountDrawn());
		samples.push_back(s);
		fragments.push_back(f);
		clipped.push_back(c);
	}
	Row r;
	r.wall = median(wall);
	r.mainCpu = median(mainCpu);
	r.allCpu = median(allCpu);
	r.prims = median(prims);
	r.samples = median(samples);
	r.fragments = median(fragments);
	r.clipped = median(clipped);
	return r;
}

void printHeader()
{
	std::printf("%-28s %8s %8s %8s %9s %8s %8s %8s\n", "", "wall ms", "main ms", "all ms", "prims", "shaded", "passed",
		"clipin");
	std::printf("%-28s %8s %8s %8s %9s %8s %8s %8s\n", "", "", "cpu", "cpu", "", "kfrag", "ksample", "kprim");
}

void printRow(const char* name, const Row& r)
{
	std::printf("%-28s %8.2f %8.2f %8.2f %9.0f %8.0f %8.0f %8.1f\n", name, r.wall, r.mainCpu, r.allCpu, r.prims,
		r.fragments / 1e3, r.samples / 1e3, r.clipped / 1e3);
}

void printCost(const char* name, const Row& whole, const Row& without)
{
	Row d;
	d.wall = whole.wall - without.wall;
	d.mainCpu = whole.mainCpu - without.mainCpu;
	d.allCpu = whole.allCpu - without.allCpu;
	d.prims = whole.prims - without.prims;
	d.samples = whole.samples - without.samples;
	d.fragments = whole.fragments - without.fragments;
	d.clipped = whole.clipped - without.clipped;
	std::string label = "  ";
	label += name;
	printRow(label.c_str(), d);
}

//! The scene's parts, as the two programs build them.
struct Parts
{
	std::vector<scene::ISceneNode*> sky, terrain, grass, trees, building;
};

void collect(scene::ISceneNode* node, Parts& p)
{
	for (scene::ISceneNode* child : node->getChildren())
	{
		const scene::ESCENE_NODE_TYPE type = child->getType();
		if (type == scene::ESNT_SKY_BOX)
			p.sky.push_back(child);
		else if (type == scene::ESNT_TERRAIN)
			p.terrain.push_back(child);
		else if (type == scene::CGrassFieldSceneNode::TYPE || dynamic_cast<scene::CGrassPatchSceneNode*>(child))
			p.grass.push_back(child);
		else if (type == scene::CForestCellSceneNode::TYPE || type == scene::CTreeSceneNode::TYPE)
			p.trees.push_back(child);
		else if (type == scene::ESNT_ANIMATED_MESH || type == scene::ESNT_MESH || type == scene::ESNT_OCTREE)
			p.building.push_back(child);
		if (type != scene::CForestCellSceneNode::TYPE && type != scene::CTreeSceneNode::TYPE)
			collect(child, p);
	}
}

void show(const std::vector<scene::ISceneNode*>& nodes, bool visible)
{
	for (scene::ISceneNode* n : nodes)
		n->setVisible(visible);
}

//! The terrain's patches by detail level, and how many lie wholly beyond
//! the fog's end.
void describeTerrain(scene::ITerrainSceneNode* terrain, scene::ICameraSceneNode* camera)
{
	if (!terrain)
		return;
	core::array<s32> lods;
	const s32 patches = terrain->getCurrentLODOfPatches(lods);
	s32 count[8] = {0};
	s32 culled = 0, beyondFog = 0;
	const core::vector3df eye = camera->getAbsolutePosition();
	const s32 side = static_cast<s32>(std::sqrt(double(patches)) + 0.5);
	const core::aabbox3df box = terrain->getBoundingBox();
	const f32 dx = (box.MaxEdge.X - box.MinEdge.X) / side, dz = (box.MaxEdge.Z - box.MinEdge.Z) / side;
	for (s32 i = 0; i < patches; ++i)
	{
		if (lods[i] < 0)
		{
			++culled;
			continue;
		}
		if (lods[i] < 8)
			++count[lods[i]];
		// The patch's nearest point on the ground plane.
		const s32 px = i / side, pz = i % side;
		const f32 x0 = box.MinEdge.X + px * dx, z0 = box.MinEdge.Z + pz * dz;
		const f32 nx = core::clamp(eye.X, x0, x0 + dx), nz = core::clamp(eye.Z, z0, z0 + dz);
		if (std::hypot(nx - eye.X, nz - eye.Z) > sceneLook::FOG_END)
			++beyondFog;
	}
	std::printf("  terrain: %d patches, %d culled; drawn at LOD 0..4: %d %d %d %d %d; %d drawn lie past the fog's "
		    "end; %u indices; camera far %.0f\n",
		patches, culled, count[0], count[1], count[2], count[3], count[4], beyondFog, terrain->getIndexCount(),
		camera->getFarValue());
}

//! Whether a box in the world lies wholly outside one of the view's planes.
bool outsideView(const scene::SViewFrustum& view, const core::aabbox3df& box)
{
	for (u32 i = 0; i < scene::SViewFrustum::VF_PLANE_COUNT; ++i)
		if (box.classifyPlaneRelation(view.planes[i]) == core::ISREL3D_FRONT)
			return true;
	return false;
}

//! The forest's cells in view, the trees they hold and those of them whose
//! boxes meet the view's planes.
void describeForest(scene::ISceneManager* smgr, scene::ICameraSceneNode* camera)
{
	u32 cells = 0, inView = 0, trees = 0, treesInView = 0, treesInPlanes = 0, beyondFog = 0;
	const scene::SViewFrustum& view = *camera->getViewFrustum();
	for (scene::ISceneNode* node : smgr->getRootSceneNode()->getChildren())
	{
		if (node->getType() != scene::CForestCellSceneNode::TYPE)
			continue;
		++cells;
		const bool seen = static_cast<scene::CForestCellSceneNode*>(node)->wasInView();
		inView += seen;
		for (scene::ISceneNode* tree : node->getChildren())
		{
			++trees;
			if (!seen)
				continue;
			++treesInView;
			core::aabbox3df box = tree->getBoundingBox();
			tree->getAbsoluteTransformation().transformBoxEx(box);
			const bool inPlanes = !outsideView(view, box);
			treesInPlanes += inPlanes;
			beyondFog += inPlanes && box.getCenter().getDistanceFrom(camera->getAbsolutePosition()) > sceneLook::FOG_END;
		}
	}
	if (cells)
		std::printf("  forest: %u cells, %u in view, holding %u of %u trees; %u of those inside the view's planes, %u "
			    "of them past the fog's end\n",
			cells, inView, treesInView, trees, treesInPlanes, beyondFog);
}

void breakdown(const char* title, IrrlichtDevice* device, Queries& q, int frames, scene::ITerrainSceneNode* terrain,
	scene::ICameraSceneNode* camera, scene::CImpostorBatchSceneNode* batch, const std::function<void()>& draw)
{
	Parts p;
	collect(device->getSceneManager()->getRootSceneNode(), p);
	std::printf("%s\n", title);
	const Row whole = measure(device, q, frames, draw);
	printRow(" whole first view", whole);
	describeTerrain(terrain, camera);
	describeForest(device->getSceneManager(), camera);
	struct Part
	{
		const char* name;
		std::vector<scene::ISceneNode*>* nodes;
	} parts[] = {{"sky", &p.sky}, {"grass", &p.grass}, {"terrain and grass", &p.terrain}, {"trees, all", &p.trees},
		{"building", &p.building}};
	Row without[5];
	for (int i = 0; i < 5; ++i)
	{
		if (parts[i].nodes->empty())
			continue;
		show(*parts[i].nodes, false);
		without[i] = measure(device, q, frames, draw);
		show(*parts[i].nodes, true);
		printCost(parts[i].name, whole, without[i]);
	}
	if (!p.terrain.empty() && !p.grass.empty())
	{
		// The terrain alone: what hiding it saves beyond the grass it carries,
		// as the row of a frame that lacks only that.
		const Row& noGrass = without[1];
		const Row& noGround = without[2];
		Row t;
		t.wall = whole.wall - (noGrass.wall - noGround.wall);
		t.mainCpu = whole.mainCpu - (noGrass.mainCpu - noGround.mainCpu);
		t.allCpu = whole.allCpu - (noGrass.allCpu - noGround.allCpu);
		t.prims = whole.prims - (noGrass.prims - noGround.prims);
		t.samples = whole.samples - (noGrass.samples - noGround.samples);
		t.fragments = whole.fragments - (noGrass.fragments - noGround.fragments);
		t.clipped = whole.clipped - (noGrass.clipped - noGround.clipped);
		printCost("terrain alone", whole, t);
	}
	if (batch && batch->getCutout())
	{
		const f32 start = batch->getFadeStart(), end = batch->getFadeEnd();
		batch->setFadeDistances(0, 0);
		const Row noPictures = measure(device, q, frames, draw);
		batch->setFadeDistances(start, end);
		printCost("far pictures", whole, noPictures);
	}
	// Nothing at all but the clear and the text: what a frame costs anyway.
	std::vector<scene::ISceneNode*> all;
	for (auto* v : {&p.sky, &p.terrain, &p.trees, &p.building})
		all.insert(all.end(), v->begin(), v->end());
	show(all, false);
	printRow(" empty frame", measure(device, q, frames, draw));
	show(all, true);
}

} // namespace

int main(int argc, char** argv)
{
	int frames = 15;
	std::string profile;
	if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
	{
		std::printf("usage: lunadel-valley-breakdown [FRAMES] | --profile walk|valley FRAMES\n"
			    "  Measures the first view of the walk-through and of the valley part by\n"
			    "  part (FRAMES frames each, default 15) in OpenGL windows.\n");
		return 0;
	}
	if (argc == 4 && !std::strcmp(argv[1], "--profile"))
	{
		profile = argv[2];
		frames = std::atoi(argv[3]);
		if (profile != "walk" && profile != "valley")
			frames = 0;
	}
	else if (argc == 2)
		frames = std::atoi(argv[1]);
	else if (argc != 1)
		frames = 0;
	if (frames < 1 || frames > 10000)
	{
		std::fprintf(stderr, "usage: lunadel-valley-breakdown [FRAMES] | --profile walk|valley FRAMES\n");
		return 2;
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-valley-breakdown: media folder");
		return 1;
	}
	Display* keepDisplay = XOpenDisplay(nullptr);
	StartOptions options;
	options.music = false;
	Queries q;
	if (profile.empty() || profile == "walk")
	{
		Application app;
		if (!startUp(app, options))
		{
			std::fprintf(stderr, "lunadel-valley-breakdown: no OpenGL window (run under a display)\n");
			return 1;
		}
		q.load();
		app.device->getTimer()->stop();
		const auto draw = [&app]() { drawFrame(app); };
		if (profile.empty())
		{
			printHeader();
			scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(app.smgr);
			breakdown("walk-through", app.device, q, frames, app.terrain, app.camera, batch, draw);
			batch->drop();
		}
		else
			measure(app.device, q, frames, draw);
		shutDown(app);
	}
	if (profile.empty() || profile == "valley")
	{
		Valley v;
		if (!startValley(v, options))
		{
			std::fprintf(stderr, "lunadel-valley-breakdown: no OpenGL window (run under a display)\n");
			return 1;
		}
		q.load();
		v.device->getTimer()->stop();
		const auto draw = [&v]() { drawValleyFrame(v); };
		if (profile.empty())
			breakdown("valley", v.device, q, frames, v.terrain, v.camera, v.farTrees, draw);
		else
			measure(v.device, q, frames, draw);
		shutDownValley(v);
	}
	if (keepDisplay)
		XCloseDisplay(keepDisplay);
	std::printf("(each part's row: the whole view less the view without it; shaded and passed: thousands of\n"
		    " fragments shaded and of samples past the depth test, as the driver counts them)\n");
	return 0;
}
