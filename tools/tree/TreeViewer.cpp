#include "TreeViewer.h"

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "MediaGuard.h"
#include "SafeOutput.h"
#include "TreeDesignText.h"
#include "TreeExport.h"
#include "TreeDressing.h"
#include "TreeMedia.h"
#include "TreePicture.h"

using namespace irr;
using namespace lunadel::output;

namespace lunadel
{
namespace tree
{

namespace
{

// The walk-through's look: its fog (which the leaf shader always applies),
// its bluish ambient light and the point light its camera carries.
const video::SColor FOG_COLOR(0, 160, 180, 235);
const f32 FOG_START = 10.0f;
const f32 FOG_END = 9000.0f;
const video::SColorf AMBIENT_LIGHT(0.1f, 0.1f, 0.4f, 1.0f);
const core::vector3df CAMERA_LIGHT_OFFSET(0, 20, 0);
const f32 CAMERA_LIGHT_RADIUS = 100.0f;

//! The walker's eye height, the size of the scale figure.
const f32 WALKER_HEIGHT = 55.0f;
const f32 GROUND_TILE = 100.0f;
const s32 GROUND_TILES = 80;
//! How often the design file is looked at.
const u32 POLL_MS = 50;
const f32 MIN_DISTANCE = 20.0f;
const f32 MAX_DISTANCE = 40000.0f;
//! Frames are not drawn faster than this, to leave the processor to others.
const u32 MIN_FRAME_MS = 8;
const char* const KEYS =
	"  drag: orbit the camera around the tree\n"
	"  wheel, Up, Down: zoom in and out\n"
	"  F: frame the tree\n"
	"  N or Right: next seed;  P or Left: previous seed\n"
	"  1: full mesh with leaves (near)\n"
	"  2: mid mesh with leaves\n"
	"  3: far picture\n"
	"  4: all three side by side\n"
	"  0: by distance, as the walk-through does\n"
	"  W: wireframe on/off\n"
	"  L: leaves on/off\n"
	"  B: far picture shipped or baked from this design\n"
	"  S or F12: screenshot to a PNG beside the design\n"
	"  H or F1: show these keys\n"
	"  Q or Escape: quit\n";

enum EShow
{
	SHOW_FULL,
	SHOW_MID,
	SHOW_FAR,
	SHOW_ALL,
	SHOW_AUTO
};

const char* showName(EShow show)
{
	switch (show)
	{
	case SHOW_FULL: return "full";
	case SHOW_MID: return "mid";
	case SHOW_FAR: return "far";
	case SHOW_ALL: return "all three";
	default: return "by distance";
	}
}

const char* bandName(scene::CTreeSceneNode::E_TREE_BAND band)
{
	switch (band)
	{
	case scene::CTreeSceneNode::ETB_NEAR: return "full";
	case scene::CTreeSceneNode::ETB_MID: return "mid";
	case scene::CTreeSceneNode::ETB_IMPOSTOR: return "far picture";
	default: return "none";
	}
}

//! The leaf shader as the walk-through makes it, from the working
//! directory's shaders/, read behind the media guard; plain alpha blending
//! when it cannot be read or does not compile.
s32 makeLeafMaterial(video::IVideoDriver* driver)
{
	std::string vertexProgram, pixelProgram;
	if (!scene::readGuardedText("shaders/leaves.vert", vertexProgram)
		|| !scene::readGuardedText("shaders/leaves.frag", pixelProgram))
		return video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	return scene::addLeafShaderMaterialFromText(driver, vertexProgram.c_str(), pixelProgram.c_str());
}

struct SFileStamp
{
	bool Exists = false;
	long long MTimeNs = 0;
	long long Size = 0;
	unsigned long long Inode = 0;

	bool operator!=(const SFileStamp& o) const
	{
		return Exists != o.Exists || MTimeNs != o.MTimeNs || Size != o.Size || Inode != o.Inode;
	}
};

SFileStamp stampOf(const std::string& path)
{
	SFileStamp s;
	struct stat st;
	if (stat(path.c_str(), &st) == 0)
	{
		s.Exists = true;
		s.MTimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
		s.Size = st.st_size;
		s.Inode = st.st_ino;
	}
	return s;
}

std::string nameOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

core::stringw wide(const std::string& s)
{
	return core::stringw(s.c_str());
}

//! One box of the scale figure, lit by nothing, in one colour.
void addBox(scene::SMeshBuffer* mb, const core::vector3df& lo, const core::vector3df& hi, video::SColor colour)
{
	const u16 first = static_cast<u16>(mb->Vertices.size());
	for (int i = 0; i < 8; ++i)
	{
		const core::vector3df p(i & 1 ? hi.X : lo.X, i & 2 ? hi.Y : lo.Y, i & 4 ? hi.Z : lo.Z);
		// Faces facing the sky are lighter, so that the figure reads as solid.
		const video::SColor c = (i & 2) ? colour : colour.getInterpolated(video::SColor(255, 0, 0, 0), 0.7f);
		mb->Vertices.push_back(video::S3DVertex(p, core::vector3df(0, 1, 0), c, core::vector2df(0, 0)));
	}
	const u16 faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 4, 6}, {0, 6, 2},
		{1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3}};
	for (const auto& f : faces)
		for (u16 k : f)
			mb->Indices.push_back(static_cast<u16>(first + k));
}

class CViewer : public IEventReceiver
{
public:
	explicit CViewer(const SViewOptions& options)
		: Options(options) {}
	~CViewer() override;

	int run();
	bool OnEvent(const SEvent& event) override;

private:
	bool open();
	void buildStage();
	//! Reads the design again; keeps the tree on screen when it fails.
	void reload();
	//! The first few problems of a load as lines for the message box;
	//! `malformed` tells whether the text is no whole design.
	std::string warningText(const std::vector<scene::CTreeGenerator::SDesignProblem>& problems,
		bool& malformed) const;
	//! Grows the current design for `seed` into new tree nodes; false when
	//! it yields an empty tree.
	bool regrow(s32 newSeed, std::string& problem);
	scene::CTreeSceneNode* growNode();
	//! Bark, leaves and their shading as the walk-through dresses its trees.
	scene::STreeDressing dressing() const
	{
		return scene::getTreeDressing(BarkTexture, LeafTexture, LeafMaterial);
	}
	void applyShow();
	void applyLeaves();
	void placeStage();
	void frame();
	void updateCamera();
	void updateOverlay();
	void pollDesign();
	void takeScreenshot();
	//! Shows a message in the window; `echo` prints it to the terminal too.
	void setMessage(const std::string& message, bool problem, bool echo = true);
	//! Draws the current tree into a far picture, as lunadel-impostors does,
	//! and grows the trees again with it. Runs inside a frame.
	void bakeFarPicture();

	SViewOptions Options;
	IrrlichtDevice* Device = nullptr;
	video::IVideoDriver* Driver = nullptr;
	scene::ISceneManager* Smgr = nullptr;
	scene::ICameraSceneNode* Camera = nullptr;
	scene::ILightSceneNode* CameraLight = nullptr;
	scene::ISceneNode* Figure = nullptr;
	scene::ISceneNode* Ground = nullptr;
	gui::IGUIStaticText* Overlay = nullptr;
	gui::IGUIStaticText* Message = nullptr;
	gui::IGUIStaticText* Help = nullptr;

	video::ITexture* BarkTexture = nullptr;
	video::ITexture* LeafTexture = nullptr;
	video::ITexture* BillboardTexture = nullptr;
	//! The given or shipped far picture, and one baked from the design.
	video::ITexture* ShippedBillboard = nullptr;
	video::ITexture* BakedBillboard = nullptr;
	bool Baking = false;
	bool BakePending = false;
	u32 Bakes = 0;

	//! The leaf shader's material, or plain alpha blending without it.
	s32 LeafMaterial = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	scene::CTreeGenerator* Generator = nullptr;
	//! The tree as full, mid and far picture; only [0] outside "all three".
	scene::CTreeSceneNode* Trees[3] = {nullptr, nullptr, nullptr};
	//! Leaf groups taken out of the scene while leaves are off.
	scene::ISceneNode* HiddenLeaves[3] = {nullptr, nullptr, nullptr};
	STreeStats Stats;
	s32 Seed = 0;
	f64 GrowMs = 0;

	EShow Show = SHOW_FULL;
	bool Wireframe = false;
	bool LeavesOn = true;
	bool ShowHelp = false;
	bool Screenshot = false;
	bool Quit = false;

	f32 Yaw = 30.0f, Pitch = 12.0f, Distance = 2000.0f;
	core::vector3df Target;
	bool Dragging = false;
	core::position2di LastMouse;

	SFileStamp Stamp;
	u32 LastPoll = 0;
	std::string ShownMessage;
	bool ShownProblem = false;
	//! A notice (not a problem) goes away by itself at this time.
	u32 NoticeEnds = 0;
	u32 Frames = 0;
	f64 DrawMs = 0;
};

CViewer::~CViewer()
{
	for (int i = 0; i < 3; ++i)
		if (HiddenLeaves[i])
			HiddenLeaves[i]->drop();
	if (Generator)
		Generator->drop();
	if (Device)
		Device->drop();
}

bool CViewer::open()
{
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_OPENGL;
	params.WindowSize = core::dimension2d<u32>(Options.Width, Options.Height);
	params.Bits = 24;
	params.ZBufferBits = 24;
	params.Doublebuffer = true;
	params.LoggingLevel = ELL_ERROR;
	params.EventReceiver = this;
	Device = createDeviceEx(params);
	if (!Device)
		return false;
	Driver = Device->getVideoDriver();
	Smgr = Device->getSceneManager();
	Device->setWindowCaption(wide("lunadel-tree --view " + nameOf(Options.Design)).c_str());
	return true;
}

void CViewer::buildStage()
{
	Driver->setFog(FOG_COLOR, video::EFT_FOG_LINEAR, FOG_START, FOG_END, 0.0f, true, false);
	Smgr->setAmbientLight(AMBIENT_LIGHT);

	Camera = Smgr->addCameraSceneNode();
	Camera->setNearValue(5.0f);
	Camera->setFarValue(100000.0f);
	CameraLight = Smgr->addLightSceneNode(Camera, CAMERA_LIGHT_OFFSET,
		video::SColorf(1.0f, 1.0f, 1.0f, 1.0f), CAMERA_LIGHT_RADIUS, 1);
	CameraLight->getLightData().Type = video::ELT_POINT;

	// The ground: tiles of 100 units in two shades, fading into the fog.
	scene::SMeshBuffer* ground = new scene::SMeshBuffer();
	const f32 half = GROUND_TILE * GROUND_TILES / 2.0f;
	for (s32 x = 0; x < GROUND_TILES; ++x)
		for (s32 z = 0; z < GROUND_TILES; ++z)
		{
			const video::SColor c = (x + z) % 2 ? video::SColor(255, 104, 122, 82) : video::SColor(255, 92, 110, 72);
			const u16 first = static_cast<u16>(ground->Vertices.size());
			for (int k = 0; k < 4; ++k)
			{
				const f32 px = -half + GROUND_TILE * (x + (k == 1 || k == 2));
				const f32 pz = -half + GROUND_TILE * (z + (k >= 2));
				ground->Vertices.push_back(video::S3DVertex(px, 0, pz, 0, 1, 0, c, 0, 0));
			}
			for (u16 q : {0, 2, 1, 0, 3, 2})
				ground->Indices.push_back(static_cast<u16>(first + q));
		}
	ground->recalculateBoundingBox();
	scene::SMesh* groundMesh = new scene::SMesh();
	groundMesh->addMeshBuffer(ground);
	groundMesh->recalculateBoundingBox();
	ground->drop();
	Ground = Smgr->addMeshSceneNode(groundMesh);
	groundMesh->drop();
	Ground->setMaterialFlag(video::EMF_LIGHTING, false);
	Ground->setMaterialFlag(video::EMF_FOG_ENABLE, true);
	Ground->setMaterialFlag(video::EMF_BACK_FACE_CULLING, false);

	// The scale figure: a person of the walker's eye height.
	scene::SMeshBuffer* body = new scene::SMeshBuffer();
	const video::SColor orange(255, 240, 120, 30);
	const f32 h = WALKER_HEIGHT;
	addBox(body, core::vector3df(-5, 0, -3), core::vector3df(-1, h * 0.47f, 3), orange);
	addBox(body, core::vector3df(1, 0, -3), core::vector3df(5, h * 0.47f, 3), orange);
	addBox(body, core::vector3df(-7, h * 0.47f, -4), core::vector3df(7, h * 0.82f, 4), orange);
	addBox(body, core::vector3df(-4, h * 0.84f, -4), core::vector3df(4, h, 4), video::SColor(255, 250, 200, 160));
	body->recalculateBoundingBox();
	scene::SMesh* figureMesh = new scene::SMesh();
	figureMesh->addMeshBuffer(body);
	figureMesh->recalculateBoundingBox();
	body->drop();
	Figure = Smgr->addMeshSceneNode(figureMesh);
	figureMesh->drop();
	Figure->setMaterialFlag(video::EMF_LIGHTING, false);
	Figure->setMaterialFlag(video::EMF_BACK_FACE_CULLING, false);

	gui::IGUIEnvironment* gui = Device->getGUIEnvironment();
	Overlay = gui->addStaticText(L"", core::rect<s32>(8, 8, 420, 96), false, true);
	Overlay->setOverrideColor(video::SColor(255, 255, 255, 255));
	Overlay->setBackgroundColor(video::SColor(150, 0, 0, 0));
	Overlay->setDrawBackground(true);
	Message = gui->addStaticText(L"", core::rect<s32>(8, 100, static_cast<s32>(Options.Width) - 316, 170), false, true);
	Message->setBackgroundColor(video::SColor(190, 0, 0, 0));
	Message->setDrawBackground(true);
	Message->setVisible(false);
	Help = gui->addStaticText(wide(std::string("Keys:\n") + KEYS).c_str(),
		core::rect<s32>(static_cast<s32>(Options.Width) - 300, 8, static_cast<s32>(Options.Width) - 8, 250),
		false, true);
	Help->setOverrideColor(video::SColor(255, 255, 255, 255));
	Help->setBackgroundColor(video::SColor(170, 0, 0, 0));
	Help->setDrawBackground(true);
	Help->setVisible(false);
}

scene::CTreeSceneNode* CViewer::growNode()
{
	// The walk-through's own steps: grow, then dress bark and leaves.
	scene::CTreeSceneNode* node = new scene::CTreeSceneNode(Smgr->getRootSceneNode(), Smgr, -1);
	node->drop();
	node->setup(Generator, Seed, BillboardTexture);
	scene::dressTree(node, dressing());
	return node;
}

bool CViewer::regrow(s32 newSeed, std::string& problem)
{
	const s32 oldSeed = Seed;
	Seed = newSeed;
	scene::STreeMesh* mesh = scene::CTreeSceneNode::growHighLOD(Generator, Seed);
	const STreeStats stats = computeStats(mesh, Generator->getLevels());
	mesh->drop();
	if (stats.empty())
	{
		Seed = oldSeed;
		problem = nameOf(Options.Design) + " yields an empty tree: no branch segment and no leaf."
						   " Check that <root ref=...> names the id of a <branch> whose end tag is there,"
						   " and that levels is 1 or more.";
		return false;
	}

	for (int i = 0; i < 3; ++i)
	{
		if (HiddenLeaves[i])
			HiddenLeaves[i]->drop();
		HiddenLeaves[i] = nullptr;
		if (Trees[i])
			Trees[i]->remove();
		Trees[i] = nullptr;
	}
	const auto start = std::chrono::steady_clock::now();
	Trees[0] = growNode();
	GrowMs = std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count();
	Trees[1] = growNode();
	Trees[2] = growNode();
	Stats = stats;
	if (Baking)
		BakePending = true;
	applyShow();
	applyLeaves();
	placeStage();
	printf("grew %s seed %d: %u vertices, %u triangles, %u leaves, height %.1f, in %.1f ms\n",
		nameOf(Options.Design).c_str(), Seed, Stats.Vertices, Stats.Triangles, Stats.Leaves,
		Stats.height(), GrowMs);
	fflush(stdout);
	return true;
}

void CViewer::reload()
{
	Stamp = stampOf(Options.Design);
	std::string problem = designFileProblem(Options.Design);
	io::IXMLReader* xml = nullptr;
	if (problem.empty())
	{
		xml = scene::createTreeDesignReader(Device->getFileSystem(), Options.Design.c_str(), &problem);
		if (!xml)
			problem = nameOf(Options.Design) + ": " + problem;
	}
	if (!xml)
	{
		// The box is narrow: a long path would push the rest of the line,
		// the file's own name with it, out of sight. The terminal gets the
		// whole path.
		std::string shown = problem;
		const size_t at = shown.find(Options.Design);
		if (at != std::string::npos)
			shown.replace(at, Options.Design.size(), nameOf(Options.Design));
		const std::string tail = Generator ? "\nShowing the last tree that grew." : "";
		fprintf(stderr, "%s%s\n", problem.c_str(), tail.c_str());
		fflush(stderr);
		setMessage(shown + tail, true, false);
		return;
	}

	scene::CTreeGenerator* previous = Generator;
	Generator = new scene::CTreeGenerator(Smgr);
	Generator->loadFromXML(xml);
	xml->drop();
	// Every warning goes to the terminal, the first few into the window.
	bool malformed = false;
	const std::string warnings = warningText(Generator->getLoadProblems(), malformed);
	for (const scene::CTreeGenerator::SDesignProblem& p : Generator->getLoadProblems())
		fprintf(stderr, "%s\n", scene::formatDesignProblem(Options.Design, p).c_str());
	// A file caught half saved, or cut short, grows a stump: the last good
	// tree stays until the file is whole again.
	if ((malformed && previous) || !regrow(Seed, problem))
	{
		Generator->drop();
		Generator = previous;
		const std::string why = malformed ? nameOf(Options.Design) + " is not a whole design (cut short, or an element"
									     " left open):\n"
				+ warnings
						  : problem + (warnings.empty() ? "" : "\n" + warnings);
		setMessage(why + (Generator ? "\nShowing the last tree that grew." : ""), true, !malformed);
		if (malformed && Generator)
			fprintf(stderr, "Showing the last tree that grew.\n");
		fflush(stderr);
		return;
	}
	if (previous)
		previous->drop();
	else
		frame(); // the first tree that grows
	setMessage(warnings, !warnings.empty(), false);
}

std::string CViewer::warningText(const std::vector<scene::CTreeGenerator::SDesignProblem>& problems,
	bool& malformed) const
{
	// The box holds a few lines; the terminal gets them all.
	malformed = std::any_of(problems.begin(), problems.end(),
		[](const scene::CTreeGenerator::SDesignProblem& p) { return p.Malformed; });
	const size_t SHOWN = malformed ? 1 : 2;
	// What makes the text no whole design comes first: it says why the
	// last good tree stays.
	std::vector<const scene::CTreeGenerator::SDesignProblem*> order;
	for (const scene::CTreeGenerator::SDesignProblem& p : problems)
		order.push_back(&p);
	std::stable_partition(order.begin(), order.end(), [](const scene::CTreeGenerator::SDesignProblem* p) {
		return p->Malformed;
	});
	std::string text;
	for (size_t i = 0; i < order.size() && i < SHOWN; ++i)
		text += (i ? "\n" : "") + scene::formatDesignProblem(nameOf(Options.Design), *order[i]);
	if (problems.size() > SHOWN)
		text += "\n... and " + std::to_string(problems.size() - SHOWN) + " more warnings";
	return text;
}

void CViewer::applyShow()
{
	// Each tree is held in its band by its distances: a band whose range is
	// zero beyond the tree's size starts at the tree.
	const f32 NEVER = 1e9f;
	for (int i = 0; i < 3; ++i)
	{
		scene::CTreeSceneNode* t = Trees[i];
		if (!t)
			continue;
		const EShow band = Show == SHOW_ALL ? static_cast<EShow>(i) : Show;
		const f32 size = t->getSize();
		if (band == SHOW_FULL)
			t->setDistances(NEVER, NEVER);
		else if (band == SHOW_MID)
			t->setDistances(-size, NEVER);
		else if (band == SHOW_FAR)
			t->setDistances(-size, -size);
		else
			t->setDistances(500.0f, 1300.0f);
		t->setVisible(i == 0 || Show == SHOW_ALL);
	}
	placeStage();
}

void CViewer::applyLeaves()
{
	// The tree shows or hides its leaf group every frame by distance, so
	// leaves are switched off by taking the group out of the scene.
	for (int i = 0; i < 3; ++i)
	{
		if (!Trees[i])
			continue;
		scene::ISceneNode* leaves = Trees[i]->getLeafNode();
		if (!leaves)
			continue;
		if (!LeavesOn && !HiddenLeaves[i])
		{
			leaves->grab();
			leaves->remove();
			HiddenLeaves[i] = leaves;
		}
		else if (LeavesOn && HiddenLeaves[i])
		{
			Trees[i]->addChild(HiddenLeaves[i]);
			HiddenLeaves[i]->drop();
			HiddenLeaves[i] = nullptr;
		}
	}
}

void CViewer::placeStage()
{
	if (!Stats.HasBounds)
		return;
	const core::vector3df extent = Stats.Bounds.getExtent();
	const f32 spacing = core::max_(extent.X, extent.Z) * 1.15f + 100.0f;
	// Full on the left, mid in the middle, the far picture on the right.
	if (Show == SHOW_ALL)
	{
		for (int i = 0; i < 3; ++i)
			if (Trees[i])
				Trees[i]->setPosition(core::vector3df(spacing * (i - 1), 0, 0));
	}
	else if (Trees[0])
		Trees[0]->setPosition(core::vector3df(0, 0, 0));
	const f32 left = Show == SHOW_ALL ? -spacing : 0.0f;
	Figure->setPosition(core::vector3df(left + Stats.Bounds.MinEdge.X - 60.0f, 0, 0));
}

void CViewer::frame()
{
	if (!Stats.HasBounds)
	{
		Target.set(0, WALKER_HEIGHT, 0);
		Distance = 600.0f;
		return;
	}
	core::aabbox3df box = Stats.Bounds;
	box.addInternalPoint(core::vector3df(box.MinEdge.X, 0, box.MinEdge.Z));
	if (Show == SHOW_ALL && Trees[0] && Trees[2])
	{
		box.MinEdge.X += Trees[0]->getPosition().X;
		box.MaxEdge.X += Trees[2]->getPosition().X;
	}
	Target = box.getCenter();
	const f32 radius = box.getExtent().getLength() / 2.0f;
	const f32 fovY = Camera->getFOV();
	const f32 fov = core::min_(fovY, 2.0f * atanf(tanf(fovY / 2.0f) * Camera->getAspectRatio()));
	Distance = core::clamp(radius / sinf(fov / 2.0f) * 0.85f, MIN_DISTANCE, MAX_DISTANCE);
}

void CViewer::updateCamera()
{
	Pitch = core::clamp(Pitch, -10.0f, 89.0f);
	const f32 yaw = Yaw * core::DEGTORAD, pitch = Pitch * core::DEGTORAD;
	const core::vector3df offset(sinf(yaw) * cosf(pitch), sinf(pitch), -cosf(yaw) * cosf(pitch));
	Camera->setPosition(Target + offset * Distance);
	Camera->setTarget(Target);
	Camera->updateAbsolutePosition();
}

void CViewer::updateOverlay()
{
	char text[512];
	const core::vector3df extent = Stats.HasBounds ? Stats.Bounds.getExtent() : core::vector3df(0, 0, 0);
	std::string band = showName(Show);
	if (Show != SHOW_ALL && Trees[0])
		band += std::string(" (drawn: ") + bandName(Trees[0]->getLastBand()) + ")";
	snprintf(text, sizeof(text),
		"%s   seed %d   band: %s\n"
		"vertices %u   triangles %u   leaves %u\n"
		"height %.1f   width %.1f x %.1f\n"
		"grown in %.1f ms   far picture: %s   %s%s\n"
		"H: keys",
		nameOf(Options.Design).c_str(), Seed, band.c_str(), Stats.Vertices, Stats.Triangles,
		Stats.Leaves, Stats.height(), extent.X, extent.Z, GrowMs,
		Baking ? "baked" : (BillboardTexture ? "shipped" : "none"),
		Wireframe ? "wireframe " : "", LeavesOn ? "" : "leaves off");
	Overlay->setText(wide(text).c_str());
}

void CViewer::setMessage(const std::string& message, bool problem, bool echo)
{
	if (message == ShownMessage && problem == ShownProblem)
		return;
	ShownMessage = message;
	ShownProblem = problem;
	Message->setText(wide(message).c_str());
	Message->setOverrideColor(problem ? video::SColor(255, 255, 90, 70) : video::SColor(255, 190, 255, 190));
	Message->setVisible(!message.empty());
	NoticeEnds = problem || message.empty() ? 0 : Device->getTimer()->getRealTime() + 4000;
	if (!message.empty() && echo)
	{
		fprintf(problem ? stderr : stdout, "%s\n", message.c_str());
		fflush(problem ? stderr : stdout);
	}
}

void CViewer::pollDesign()
{
	const u32 now = Device->getTimer()->getRealTime();
	if (NoticeEnds && now >= NoticeEnds)
		setMessage("", false);
	if (now - LastPoll < POLL_MS)
		return;
	LastPoll = now;
	if (stampOf(Options.Design) != Stamp)
		reload();
}

void CViewer::takeScreenshot()
{
	const core::dimension2d<u32> size = Driver->getScreenSize();
	std::vector<u8> pixels(static_cast<size_t>(size.Width) * size.Height * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, size.Width, size.Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

	// Beside the design, never over an earlier picture.
	std::string stem = nameOf(Options.Design);
	const size_t dot = stem.find_last_of('.');
	if (dot != std::string::npos && dot > 0)
		stem = stem.substr(0, dot);
	const std::string base = folderOf(Options.Design) + "/" + stem + "-seed" + std::to_string(Seed);
	std::string path = base + ".png";
	for (int n = 2; identify(path).Exists && n < 10000; ++n)
		path = base + "-" + std::to_string(n) + ".png";

	video::IImage* image = Driver->createImage(video::ECF_A8R8G8B8, size);
	if (!image)
	{
		setMessage("screenshot: no memory for the picture", true);
		return;
	}
	for (u32 y = 0; y < size.Height; ++y)
	{
		const u8* row = &pixels[static_cast<size_t>(size.Height - 1 - y) * size.Width * 4];
		for (u32 x = 0; x < size.Width; ++x)
			image->setPixel(x, y, video::SColor(255, row[4 * x], row[4 * x + 1], row[4 * x + 2]));
	}
	std::string bytes, why;
	const bool ok = encodeImage(Driver, image, path, bytes, why) && writeFileWhole(path, bytes, why);
	image->drop();
	if (ok)
	{
		printf("screenshot %s\n", path.c_str());
		fflush(stdout);
		setMessage("saved " + path, false);
	}
	else
		setMessage("screenshot: " + why, true);
}

void CViewer::bakeFarPicture()
{
	BakePending = false;
	if (!Generator)
		return;

	// The same picture as lunadel-impostors takes, under the same light.
	// A new name each time: the engine's texture cache goes by name.
	std::string problem;
	video::ITexture* baked = scene::addTreePictureTexture(Smgr,
		("lunadel-tree baked far picture " + std::to_string(++Bakes)).c_str(), Generator, Seed, dressing(),
		scene::STreePictureLight(), scene::STreePictureView(), &problem);
	if (!baked)
	{
		Baking = false;
		setMessage("no far picture baked: " + problem, true);
		return;
	}
	if (BakedBillboard)
		Driver->removeTexture(BakedBillboard);
	BakedBillboard = baked;
	BillboardTexture = BakedBillboard;

	if (!regrow(Seed, problem))
		setMessage(problem, true);
	BakePending = false;
	printf("far picture baked from %s seed %d\n", nameOf(Options.Design).c_str(), Seed);
	fflush(stdout);
}

bool CViewer::OnEvent(const SEvent& event)
{
	if (event.EventType == EET_MOUSE_INPUT_EVENT)
	{
		const SEvent::SMouseInput& m = event.MouseInput;
		const core::position2di at(m.X, m.Y);
		switch (m.Event)
		{
		case EMIE_LMOUSE_PRESSED_DOWN:
			Dragging = true;
			LastMouse = at;
			return true;
		case EMIE_LMOUSE_LEFT_UP:
			Dragging = false;
			return true;
		case EMIE_MOUSE_MOVED:
			if (Dragging)
			{
				Yaw -= (at.X - LastMouse.X) * 0.4f;
				Pitch += (at.Y - LastMouse.Y) * 0.3f;
				LastMouse = at;
			}
			return true;
		case EMIE_MOUSE_WHEEL:
			Distance = core::clamp(Distance * powf(0.88f, m.Wheel), MIN_DISTANCE, MAX_DISTANCE);
			return true;
		default:
			return false;
		}
	}
	if (event.EventType != EET_KEY_INPUT_EVENT || !event.KeyInput.PressedDown)
		return false;

	std::string problem;
	switch (event.KeyInput.Key)
	{
	case KEY_KEY_N:
	case KEY_RIGHT:
	case KEY_KEY_P:
	case KEY_LEFT:
	{
		if (!Generator)
			return true;
		const bool next = event.KeyInput.Key == KEY_KEY_N || event.KeyInput.Key == KEY_RIGHT;
		// Wraps round at the ends of the seed range.
		const s32 seed = static_cast<s32>(static_cast<u32>(Seed) + (next ? 1u : 0xffffffffu));
		if (!regrow(seed, problem))
			setMessage(problem, true);
		return true;
	}
	case KEY_KEY_1:
		Show = SHOW_FULL;
		applyShow();
		return true;
	case KEY_KEY_2:
		Show = SHOW_MID;
		applyShow();
		return true;
	case KEY_KEY_3:
		Show = SHOW_FAR;
		applyShow();
		return true;
	case KEY_KEY_4:
		Show = SHOW_ALL;
		applyShow();
		Yaw = 0.0f;
		frame();
		return true;
	case KEY_KEY_0:
		Show = SHOW_AUTO;
		applyShow();
		return true;
	case KEY_KEY_W:
	{
		Wireframe = !Wireframe;
		video::SOverrideMaterial& o = Driver->getOverrideMaterial();
		o.Material.Wireframe = Wireframe;
		o.EnableFlags = Wireframe ? video::EMF_WIREFRAME : 0;
		o.EnablePasses = Wireframe ? (scene::ESNRP_SOLID | scene::ESNRP_TRANSPARENT | scene::ESNRP_TRANSPARENT_EFFECT) : 0;
		return true;
	}
	case KEY_KEY_L:
		LeavesOn = !LeavesOn;
		applyLeaves();
		return true;
	case KEY_KEY_B:
		if (!ShippedBillboard)
		{
			setMessage("no shipped or given far picture to switch to: this one is baked from the design", false);
			return true;
		}
		Baking = !Baking;
		if (Baking)
			BakePending = true;
		else
		{
			BillboardTexture = ShippedBillboard;
			if (Generator && !regrow(Seed, problem))
				setMessage(problem, true);
		}
		return true;
	case KEY_KEY_F: frame(); return true;
	case KEY_UP: Distance = core::clamp(Distance * 0.88f, MIN_DISTANCE, MAX_DISTANCE); return true;
	case KEY_DOWN: Distance = core::clamp(Distance / 0.88f, MIN_DISTANCE, MAX_DISTANCE); return true;
	case KEY_KEY_S:
	case KEY_F12: Screenshot = true; return true;
	case KEY_KEY_H:
	case KEY_F1:
		ShowHelp = !ShowHelp;
		Help->setVisible(ShowHelp);
		printf("keys:\n%s", KEYS);
		fflush(stdout);
		return true;
	case KEY_KEY_Q:
	case KEY_ESCAPE: Quit = true; return true;
	default: return false;
	}
}

int CViewer::run()
{
	if (!open())
	{
		fprintf(stderr, "lunadel-tree: cannot open an OpenGL window (is there an X display?)\n");
		return 1;
	}
	buildStage();

	// The leaf shader as the walk-through makes it; its programs are named
	// relative to the media folder. Every other path here is absolute.
	char cwd[4096];
	const bool haveCwd = getcwd(cwd, sizeof(cwd)) != nullptr;
	if (chdir(Options.Media.c_str()) == 0)
	{
		LeafMaterial = makeLeafMaterial(Driver);
		if (haveCwd && chdir(cwd) != 0)
			fprintf(stderr, "lunadel-tree: cannot return to %s\n", cwd);
	}
	if (LeafMaterial == video::EMT_TRANSPARENT_ALPHA_CHANNEL)
		fprintf(stderr, "lunadel-tree: the leaf shader did not build; leaves are drawn without it\n");

	struct
	{
		const std::string* Path;
		video::ITexture** Slot;
		const char* What;
	} textures[3] = {{&Options.Bark, &BarkTexture, "bark"}, {&Options.Leaf, &LeafTexture, "leaf"},
		{&Options.Billboard, &BillboardTexture, "far picture"}};
	std::string missing;
	for (auto& t : textures)
	{
		if (t.Path->empty())
			continue;
		*t.Slot = scene::getGuardedTexture(Driver, t.Path->c_str());
		if (!*t.Slot)
			missing += std::string("cannot load the ") + t.What + " texture " + *t.Path + "\n";
	}

	// Without a far picture of its own the design's is baked from it.
	ShippedBillboard = BillboardTexture;
	Baking = !ShippedBillboard;
	Seed = Options.Seed;
	frame();
	reload();
	if (!missing.empty())
		fprintf(stderr, "%s", missing.c_str());
	printf("lunadel-tree: showing %s; the tree grows again whenever the file changes. Keys:\n%s",
		Options.Design.c_str(), KEYS);
	fflush(stdout);

	u32 lastFrame = Device->getTimer()->getRealTime();
	while (!Quit && Device->run())
	{
		pollDesign();
		updateCamera();
		updateOverlay();

		const auto start = std::chrono::steady_clock::now();
		Driver->beginScene(true, true, FOG_COLOR);
		if (BakePending)
			bakeFarPicture();
		Smgr->drawAll();
		if (Screenshot)
		{
			Screenshot = false;
			takeScreenshot();
		}
		Device->getGUIEnvironment()->drawAll();
		Driver->endScene();
		DrawMs += std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count();
		++Frames;

		const u32 now = Device->getTimer()->getRealTime();
		if (now - lastFrame < MIN_FRAME_MS)
			Device->sleep(MIN_FRAME_MS - (now - lastFrame));
		lastFrame = Device->getTimer()->getRealTime();
	}
	if (Frames > 0)
		printf("drew %u frames, %.2f ms each (%.0f per second without the frame limit)\n", Frames,
			DrawMs / Frames, DrawMs > 0 ? 1000.0 * Frames / DrawMs : 0.0);
	return 0;
}

} // end anonymous namespace

const char* viewerKeys()
{
	return KEYS;
}

int runViewer(const SViewOptions& options)
{
	CViewer viewer(options);
	return viewer.run();
}

} // end namespace tree
} // end namespace lunadel
