#include "CImpostorBatchSceneNode.h"

#include "MisuseReport.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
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


//! Pictures one call can pick from.
const u32 MAX_SLOTS = 4 < video::MATERIAL_MAX_TEXTURES ? 4 : video::MATERIAL_MAX_TEXTURES;

//! Each quad's slot rides in its vertices' alpha, which this material's
//! fixed pipeline ignores (the picture's alpha replaces it): slot k is
//! alpha 85 k. The rest is what the fixed pipeline does for a blended
//! picture: the picture's colour times the vertex colour, the picture's
//! alpha. Only a fragment program: the vertices go through the fixed
//! pipeline, exactly as for a picture drawn alone, and the picture is read
//! with the same projective lookup the fixed pipeline makes (plain lookups
//! differ in the last bit on some pixels). The slot is the same over a
//! whole triangle, so each 2 x 2 block of pixels takes one branch and the
//! pictures' mipmap levels come out as the fixed pipeline's.
//!
//! Only the pictures of two heights ask for more (their vertices are not
//! white then): red is 1 less the share of the pixels that show the next
//! row down of the texture, green the number of rows. Those pixels are
//! picked by the ordered 32 x 32 pattern fixed to the window that a tree
//! fading into its picture shares its pixels by (ScreenDither), from the
//! pattern's first place on, so that the picture a tree draws itself in
//! the band and the batch's beyond it show the same pixels of each row.
//! Both rows are read at every pixel, so that the mipmap levels stay the
//! ones the fixed pipeline picks.
const c8 PICKER_PROGRAM[] = "uniform sampler2D Picture0;\n"
			    "uniform sampler2D Picture1;\n"
			    "uniform sampler2D Picture2;\n"
			    "uniform sampler2D Picture3;\n"
			    "vec4 pick(sampler2D picture, vec4 at, float next)\n"
			    "{\n"
			    "	vec4 here = texture2DProj(picture, at);\n"
			    "	if (next <= 0.0)\n"
			    "		return here;\n"
			    "	vec4 below = texture2DProj(picture, at + vec4(0.0, at.w / floor(gl_Color.g * 255.0 + 0.5), 0.0, 0.0));\n"
			    "	vec2 p = mod(floor(gl_FragCoord.xy), 32.0);\n"
			    "	float level = 0.0;\n"
			    "	for (int bit = 0; bit < 5; ++bit)\n"
			    "	{\n"
			    "		vec2 b = mod(p, 2.0);\n"
			    "		level = level * 4.0 + abs(b.x - b.y) * 2.0 + b.y;\n"
			    "		p = floor(p / 2.0);\n"
			    "	}\n"
			    "	return (level + 0.5) / 1024.0 < next ? below : here;\n"
			    "}\n"
			    "void main()\n"
			    "{\n"
			    "	float slot = floor(gl_Color.a * 3.0 + 0.5);\n"
			    "	float next = 1.0 - gl_Color.r;\n"
			    "	vec4 texel;\n"
			    "	if (slot < 0.5)\n"
			    "		texel = pick(Picture0, gl_TexCoord[0], next);\n"
			    "	else if (slot < 1.5)\n"
			    "		texel = pick(Picture1, gl_TexCoord[0], next);\n"
			    "	else if (slot < 2.5)\n"
			    "		texel = pick(Picture2, gl_TexCoord[0], next);\n"
			    "	else\n"
			    "		texel = pick(Picture3, gl_TexCoord[0], next);\n"
			    "	gl_FragColor = vec4(next > 0.0 ? texel.rgb : texel.rgb * gl_Color.rgb, texel.a);\n"
			    "}\n";

//! Cut-out pictures, one picture a call: kept where the picture's alpha is
//! at least half, opaque, in the fog of its depth (1 / w is the eye
//! distance along the view, the depth the fixed pipeline fogs by). The
//! vertices' red carries how much of the picture is left as its tree
//! fades out: a fixed 4 x 4 pattern keeps that share of its pixels, so
//! that a tree dissolves over a few frames instead of vanishing at once.
//! The fog's kind is chosen by uniforms, and a branch on them costs every
//! pixel all its sides: linear and exponential share one exp.
const c8 CUTOUT_PROGRAM[] = "uniform sampler2D Picture;\n"
			    "uniform float FogMode;\n"
			    "uniform vec4 FogColour;\n"
			    "uniform vec3 FogRange;\n"
			    "float bayer2(vec2 p)\n"
			    "{\n"
			    "	return mod(2.0 * p.x + 3.0 * p.y, 4.0);\n"
			    "}\n"
			    "void main()\n"
			    "{\n"
			    "	vec4 texel = texture2DProj(Picture, gl_TexCoord[0]);\n"
			    "	vec2 cell = mod(floor(gl_FragCoord.xy), 4.0);\n"
			    "	float pattern = 4.0 * bayer2(mod(cell, 2.0)) + bayer2(floor(cell * 0.5));\n"
			    "	if (texel.a < 0.5 || gl_Color.r * 16.0 < pattern + 0.5)\n"
			    "		discard;\n"
			    "	float depth = 1.0 / gl_FragCoord.w;\n"
			    "	float linear = (FogRange.y - depth) / max(FogRange.y - FogRange.x, 1e-6);\n"
			    "	float x = FogRange.z * depth;\n"
			    "	float curve = exp(-(FogMode > 2.5 ? x * x : x));\n"
			    "	float clear = FogMode < 0.5 ? 1.0 : FogMode < 1.5 ? linear : curve;\n"
			    "	gl_FragColor = vec4(mix(FogColour.rgb, texel.rgb, clamp(clear, 0.0, 1.0)), 1.0);\n"
			    "}\n";

const u8 SLOT_ALPHA[4] = {0, 85, 170, 255};

//! The group of a call that draws a set.
const u32 NO_CALL_GROUP = ~0u;

detail::SMisuseOnce badQuad, tooManyMaterials, badFade;

//! A quad names its group in 16 bits.
const u32 MAX_GROUPS = 0xffff;

const core::vector2df PICTURE_TCOORDS[4] = {
	core::vector2df(0, 1), core::vector2df(0, 0), core::vector2df(1, 0), core::vector2df(1, 1)};

//! Whether two materials differ only in their picture, and so can share a
//! call: a blended picture without fog (the program draws none), with
//! nothing in the other layers.
bool samePictureMaterial(const video::SMaterial& a, const video::SMaterial& b)
{
	if (a.MaterialType != video::EMT_TRANSPARENT_ALPHA_CHANNEL || a.FogEnable)
		return false;
	for (u32 i = 1; i < video::MATERIAL_MAX_TEXTURES; ++i)
		if (a.TextureLayer[i].Texture || b.TextureLayer[i].Texture)
			return false;
	video::SMaterial c = b;
	c.TextureLayer[0].Texture = a.TextureLayer[0].Texture;
	return !(c != a);
}

} // namespace

const u16 CImpostorBatchSceneNode::PICTURE_INDICES[6] = {2, 1, 0, 0, 3, 2};

video::S3DVertex CImpostorBatchSceneNode::pictureCorner(u32 k, const core::vector3df& position)
{
	return video::S3DVertex(position, core::vector3df(0, 1, 0), video::SColor(255, 255, 255, 255), PICTURE_TCOORDS[k & 3]);
}

//! Tells the picking program which texture unit holds which picture.
class CImpostorBatchSceneNode::CPickerConstants : public video::IShaderConstantSetCallBack
{
public:
	void OnSetConstants(video::IMaterialRendererServices* services, s32) override
	{
		static const c8* const names[4] = {"Picture0", "Picture1", "Picture2", "Picture3"};
		for (s32 i = 0; i < 4; ++i)
			services->setPixelShaderConstant(names[i], &i, 1);
	}
};

//! The cut-out program's pictures, and the driver's fog when the batch
//! draws in it.
class CImpostorBatchSceneNode::CCutoutConstants : public video::IShaderConstantSetCallBack
{
public:
	explicit CCutoutConstants(const CImpostorBatchSceneNode& batch)
		: Batch(batch) {}

	void OnSetConstants(video::IMaterialRendererServices* services, s32) override
	{
		const s32 unit = 0;
		services->setPixelShaderConstant("Picture", &unit, 1);
		video::SColor colour;
		video::E_FOG_TYPE type = video::EFT_FOG_LINEAR;
		f32 start = 0, end = 1, density = 0;
		bool pixel = false, range = false;
		services->getVideoDriver()->getFog(colour, type, start, end, density, pixel, range);
		const f32 mode = !Batch.CutoutFog ? 0.0f : type == video::EFT_FOG_LINEAR ? 1.0f
			: type == video::EFT_FOG_EXP					 ? 2.0f
											 : 3.0f;
		const video::SColorf c(colour);
		const f32 fogColour[4] = {c.r, c.g, c.b, 1.0f};
		const f32 fogRange[3] = {core::max_(start, Batch.FogClearDistance), end, density};
		services->setPixelShaderConstant("FogMode", &mode, 1);
		services->setPixelShaderConstant("FogColour", fogColour, 4);
		services->setPixelShaderConstant("FogRange", fogRange, 3);
	}

private:
	const CImpostorBatchSceneNode& Batch;
};

CImpostorBatchSceneNode* CImpostorBatchSceneNode::grabBatch(ISceneManager* manager)
{
	if (!manager)
		return nullptr;
	std::lock_guard<std::mutex> lock(batchesLock());
	CImpostorBatchSceneNode*& batch = batches()[manager];
	if (batch)
		batch->grab();
	else
		batch = new CImpostorBatchSceneNode(manager);
	return batch;
}

CImpostorBatchSceneNode::CImpostorBatchSceneNode(ISceneManager* manager)
	: ISceneNode(nullptr, manager, -1), PickerTried(false), PickerMaterialType(-1), PickerConstants(nullptr),
	  CutoutTried(false), CutoutMaterialType(-1), CutoutConstants(nullptr), NextRunId(1),
	  LastGroup(0), Frame(1), LastCallCount(0),
	  HasCamera(false), Registered(false), StrictOrder(true), Cutout(false), CutoutFog(false), FogClearDistance(0),
	  FadeStart(std::numeric_limits<f32>::infinity()), FadeEnd(std::numeric_limits<f32>::infinity()), FarthestSQ(0), LastFarthestSQ(0), Box(-1, -1, -1, 1, 1, 1)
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
	{
		for (u32 t = 0; t < video::MATERIAL_MAX_TEXTURES; ++t)
			if (Groups[i]->Material.TextureLayer[t].Texture)
				Groups[i]->Material.TextureLayer[t].Texture->drop();
		delete Groups[i];
	}
	for (u32 i = 0; i < Sets.size(); ++i)
		delete Sets[i];
	if (PickerConstants)
		PickerConstants->drop();
	if (CutoutConstants)
		CutoutConstants->drop();
}

void CImpostorBatchSceneNode::setFadeDistances(f32 start, f32 end)
{
	if (!(start >= 0.0f) || !(end >= start))
	{
		detail::reportMisuse(badFade,
			"far pictures fade between two distances of 0 or more, the first not beyond the second; the old ones stay");
		return;
	}
	FadeStart = start;
	FadeEnd = end;
}

void CImpostorBatchSceneNode::setCutoutFog(bool fog, f32 clearDistance)
{
	CutoutFog = fog;
	// A distance that is not a number, or below 0, leaves the driver's start.
	FogClearDistance = clearDistance > 0.0f ? clearDistance : 0.0f;
}

void CImpostorBatchSceneNode::prepareCutouts()
{
	if (CutoutTried)
		return;
	CutoutTried = true;
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	video::IGPUProgrammingServices* gpu = driver->getGPUProgrammingServices();
	if (!gpu || driver->getDriverType() != video::EDT_OPENGL || !driver->queryFeature(video::EVDF_ARB_GLSL))
		return;
	CutoutConstants = new CCutoutConstants(*this);
	CutoutMaterialType = gpu->addHighLevelShaderMaterial(nullptr, "main", video::EVST_VS_1_1, CUTOUT_PROGRAM,
		"main", video::EPST_PS_2_0, CutoutConstants, video::EMT_SOLID, 0);
}

const video::SMaterial& CImpostorBatchSceneNode::callMaterial(const SCall& call)
{
	if (call.Group == NO_CALL_GROUP)
	{
		// Pictures with rows of eye heights always blend two rows, which
		// only the picking program can.
		const SSet* set = Sets[call.Set];
		if (!set->SharesRows || set->Material.MaterialType == PickerMaterialType)
			return set->Material;
		CallMaterial = set->Material;
		CallMaterial.MaterialType = (video::E_MATERIAL_TYPE)PickerMaterialType;
		CallMaterial.BlendOperation = video::EBO_ADD;
		return CallMaterial;
	}
	// A cut-out: one picture, opaque where it is drawn, writing depth.
	CallMaterial = Groups[call.Group]->Material;
	if (CutoutMaterialType >= 0)
	{
		CallMaterial.MaterialType = (video::E_MATERIAL_TYPE)CutoutMaterialType;
		CallMaterial.FogEnable = false; // the program fogs
	}
	else
	{
		CallMaterial.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF;
		CallMaterial.FogEnable = CutoutFog;
	}
	CallMaterial.BlendOperation = video::EBO_NONE;
	CallMaterial.ZWriteEnable = true;
	return CallMaterial;
}

bool CImpostorBatchSceneNode::canPickPictures()
{
	if (PickerTried)
		return PickerMaterialType >= 0 || SceneManager->getVideoDriver()->getDriverType() == video::EDT_NULL;
	PickerTried = true;
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	// The null driver draws nothing: its sets are drawn with their first
	// material, so that its frames do the work of a real one.
	if (driver->getDriverType() == video::EDT_NULL)
		return true;
	video::IGPUProgrammingServices* gpu = driver->getGPUProgrammingServices();
	if (!gpu || driver->getDriverType() != video::EDT_OPENGL || !driver->queryFeature(video::EVDF_ARB_GLSL)
		|| driver->getDriverAttributes().getAttributeAsInt("MaxTextures") < (s32)MAX_SLOTS)
		return false;
	PickerConstants = new CPickerConstants;
	PickerMaterialType = gpu->addHighLevelShaderMaterial(nullptr, "main", video::EVST_VS_1_1,
		PICKER_PROGRAM, "main", video::EPST_PS_2_0, PickerConstants, video::EMT_TRANSPARENT_ALPHA_CHANNEL, 0);
	return PickerMaterialType >= 0;
}

u32 CImpostorBatchSceneNode::setFor(const video::SMaterial& material, u32& slot)
{
	for (u32 i = 0; i < Sets.size(); ++i)
	{
		SSet* set = Sets[i];
		// Every group of a set has its first group's material but for the
		// picture.
		if (set->Slots == MAX_SLOTS || !samePictureMaterial(Groups[set->FirstGroup]->Material, material)
			|| !canPickPictures())
			continue;
		slot = set->Slots++;
		set->Material.TextureLayer[slot] = material.TextureLayer[0];
		if (PickerMaterialType >= 0)
		{
			set->Material.MaterialType = (video::E_MATERIAL_TYPE)PickerMaterialType;
			// The program's renderer sets the base states again after the
			// fixed pipeline's blending; a blend operation of its own keeps
			// blending on whatever material came before.
			set->Material.BlendOperation = video::EBO_ADD;
		}
		return i;
	}

	SSet* set = new SSet;
	set->Material = material;
	set->Slots = 1;
	set->FirstGroup = Groups.size();
	set->RunId = 0;
	set->QuadCount = 0;
	set->SharesRows = false;
	Sets.push_back(set);
	slot = 0;
	return Sets.size() - 1;
}

CImpostorBatchSceneNode::SGroup* CImpostorBatchSceneNode::groupFor(const video::SMaterial& material)
{
	for (u32 i = 0; i < Groups.size(); ++i)
		if (!(Groups[i]->Material != material))
		{
			LastGroup = i;
			return Groups[i];
		}

	if (Groups.size() >= MAX_GROUPS)
		return nullptr;
	SGroup* group = new SGroup;
	group->Material = material;
	// Groups and sets outlive the trees that brought their pictures: a
	// picture removed from the driver once its trees are gone must stay
	// valid for the sets that still draw with it.
	for (u32 t = 0; t < video::MATERIAL_MAX_TEXTURES; ++t)
		if (material.TextureLayer[t].Texture)
			material.TextureLayer[t].Texture->grab();
	group->Set = setFor(material, group->Slot);
	group->Trimmed = false;
	group->U0 = group->V0 = 0;
	group->U1 = group->V1 = 1;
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

//! The screen is cut into this many cells each way to tell which quads of
//! different pictures may overlap.
const s32 GRID = 32;
//! Clip-space w where a quad reaching behind the eye is cut; any near
//! plane lies farther out.
const f32 MIN_W = 1e-3f;
//! Screen rectangles grow by this much (in normalised device units, a
//! thousandth of a pixel at 640 x 480) against rounding.
const f32 CELL_MARGIN = 1e-5f;
//! Run ids start at 1 each frame; cells start at 0.
const u32 NO_RUN = ~0u;

//! The column (or row) of the grid a normalised device coordinate lies in.
u8 cell(f32 ndc)
{
	return (u8)core::clamp(floorf((ndc + 1) * 0.5f * GRID), 0.0f, (f32)(GRID - 1));
}
} // namespace

void CImpostorBatchSceneNode::addQuad(const video::SMaterial& material,
	const core::vector3df* corners, f32 distanceSQ, u32& stamp, u32& groupHint)
{
	addQuad(material, corners, distanceSQ, stamp, groupHint, 0, 0);
}

void CImpostorBatchSceneNode::addQuad(const video::SMaterial& material,
	const core::vector3df* corners, f32 distanceSQ, u32& stamp, u32& groupHint, u32 cell, u32 cells, u32 row, u32 rows,
	f32 nextRowShare)
{
	if (stamp == Frame)
		return;
	// x - x is 0 for a finite x and no number otherwise; one sum tests all.
	f32 notFinite = distanceSQ - distanceSQ;
	for (u32 i = 0; corners && i < 4; ++i)
		notFinite += (corners[i].X - corners[i].X) + (corners[i].Y - corners[i].Y) + (corners[i].Z - corners[i].Z);
	if (!corners || notFinite != 0.0f || !(distanceSQ >= 0.0f))
	{
		detail::reportMisuse(badQuad,
			"a far picture needs four finite corners and a finite distance of 0 or more; it is left out");
		return;
	}
	// Faded out: not drawn, nor sorted. Nor stamped: a frame whose every
	// picture has faded never draws the batch, whose frame then stays, and
	// the stamp would turn the tree away when it comes back within the fade.
	if (Cutout && distanceSQ > FadeEnd * FadeEnd)
		return;
	stamp = Frame;

	// Comparing whole materials for every tree is the dearest part of the
	// sweep; the caller remembers its group until its material changes.
	if (groupHint == 0 || groupHint > Groups.size())
	{
		if (!groupFor(material))
		{
			detail::reportMisuse(tooManyMaterials,
				"far pictures of more than 65535 materials; the pictures of the rest are left out");
			return;
		}
		groupHint = LastGroup + 1;
	}

	if (!Registered)
	{
		// The scene manager orders the transparent nodes by the distance of
		// their position, taken now: stand as far away as the farthest quad
		// of the last frame (or this one, if farther), so that the pictures
		// are drawn before nearer transparent things, as they would be one
		// by one.
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		const core::vector3df eye = camera ? camera->getAbsolutePosition() : core::vector3df(0, 0, 0);
		// The scene manager has set the camera up for this frame before
		// any node registers.
		HasCamera = camera != nullptr;
		if (camera)
			ViewProjection = camera->getProjectionMatrix() * camera->getViewMatrix();
		const f32 distance = sqrtf(core::max_(LastFarthestSQ, distanceSQ));
		AbsoluteTransformation.setTranslation(eye + core::vector3df(distance, 0, 0));
		SceneManager->registerNodeForRendering(this, ESNRP_TRANSPARENT);
		Registered = true;
	}

	SQuad* quad = grow(Quads, 1);
	quad->DistanceSQ = distanceSQ;
	quad->Group = (u16)(groupHint - 1);
	quad->FirstVertex = Vertices.size();
	const bool part = cells >= 1 && cells <= 255 && cell < cells;
	quad->Cell = part ? (u8)cell : 0;
	quad->Cells = part ? (u8)cells : 0;
	const bool inRow = rows >= 2 && rows <= 255 && row < rows;
	quad->Row = inRow ? (u8)row : 0;
	quad->Rows = inRow ? (u8)rows : 0;
	quad->NextRowShare = inRow && row + 1 < rows && nextRowShare > 0
		? (u8)core::clamp(core::round32(nextRowShare * 255.0f), 0, 255)
		: 0;
	SSet* set = Sets[Groups[quad->Group]->Set];
	++set->QuadCount;
	// Two rows share the pixels only through the picking program, which a
	// set of one picture then draws with too.
	if (quad->NextRowShare && canPickPictures() && PickerMaterialType >= 0)
		set->SharesRows = true;
	core::vector3df* vertices = grow(Vertices, 4);
	for (u32 i = 0; i < 4; ++i)
		vertices[i] = corners[i];
	if (distanceSQ > FarthestSQ)
		FarthestSQ = distanceSQ;
}

void CImpostorBatchSceneNode::OnRegisterSceneNode()
{
	// Registered by its trees, never by a sweep.
}

void CImpostorBatchSceneNode::coverCells(const core::vector3df* corners, SQuad& quad) const
{
	quad.X0 = quad.Y0 = 0;
	quad.X1 = quad.Y1 = GRID - 1;
	if (!HasCamera || !StrictOrder)
		return;

	f32 clip[4][4];
	bool allInFront = true;
	for (u32 i = 0; i < 4; ++i)
	{
		ViewProjection.transformVect(clip[i], corners[i]);
		allInFront = allInFront && clip[i][3] >= MIN_W;
	}

	// The part of the quad in front of the eye, as a polygon: a quad that
	// reaches behind the eye (a tree beside the camera) is cut where w is
	// MIN_W, which lies nearer than any near plane.
	f32 points[8][2];
	u32 count = 0;
	for (u32 i = 0; i < 4; ++i)
	{
		const f32* a = clip[i];
		const f32* b = clip[(i + 1) % 4];
		if (a[3] >= MIN_W)
		{
			points[count][0] = a[0] / a[3];
			points[count][1] = a[1] / a[3];
			++count;
		}
		if (!allInFront && (a[3] >= MIN_W) != (b[3] >= MIN_W))
		{
			const f32 t = (MIN_W - a[3]) / (b[3] - a[3]);
			points[count][0] = (a[0] + t * (b[0] - a[0])) / MIN_W;
			points[count][1] = (a[1] + t * (b[1] - a[1])) / MIN_W;
			++count;
		}
	}

	f32 minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
	for (u32 i = 0; i < count; ++i)
	{
		minX = core::min_(minX, points[i][0]);
		maxX = core::max_(maxX, points[i][0]);
		minY = core::min_(minY, points[i][1]);
		maxY = core::max_(maxY, points[i][1]);
	}
	// Widened a little, so that rounding here never loses a pixel.
	minX -= CELL_MARGIN;
	minY -= CELL_MARGIN;
	maxX += CELL_MARGIN;
	maxY += CELL_MARGIN;
	if (count == 0 || maxX < -1 || minX > 1 || maxY < -1 || minY > 1)
	{
		// Behind the eye or off the screen: it overlaps nothing.
		quad.X0 = 1;
		quad.X1 = 0;
		return;
	}
	// Clamped before the conversion: a quad reaching far off the screen
	// lies beyond the integers.
	quad.X0 = cell(minX);
	quad.X1 = cell(maxX);
	quad.Y0 = cell(minY);
	quad.Y1 = cell(maxY);
}

void CImpostorBatchSceneNode::flushRun(u32 s)
{
	SSet* set = Sets[s];
	SCall* call = grow(Calls, 1);
	call->Set = s;
	call->Group = NO_CALL_GROUP;
	call->FirstVertex = DrawVertices.size();
	call->QuadCount = set->Run.size();
	video::S3DVertex* out = grow(DrawVertices, 4 * set->Run.size());
	const u32* run = set->Run.const_pointer();
	const SQuad* quads = SortedQuads.const_pointer();
	const core::vector3df* corners = Vertices.const_pointer();
	for (u32 i = 0; i < set->Run.size(); ++i)
	{
		const SQuad& quad = quads[run[i]];
		const core::vector3df* in = corners + quad.FirstVertex;
		// Each quad's picture, for the picking program.
		const u8 alpha = set->Slots > 1 || set->SharesRows ? SLOT_ALPHA[Groups[quad.Group]->Slot] : 255;
		// The picking program shares the pixels between two rows; without
		// it the quad shows the nearer one.
		const bool picked = PickerMaterialType >= 0 && (set->Material.MaterialType == PickerMaterialType || set->SharesRows);
		const bool shared = picked && quad.NextRowShare > 0;
		const u32 row = quad.Row + (!picked && quad.NextRowShare >= 128 ? 1 : 0);
		for (u32 k = 0; k < 4; ++k, ++out)
		{
			*out = pictureCorner(k, in[k]);
			out->Color.setAlpha(alpha);
			if (shared)
			{
				out->Color.setRed(255 - quad.NextRowShare);
				out->Color.setGreen(quad.Rows);
			}
			if (quad.Cells)
				out->TCoords.X = (f32(quad.Cell) + out->TCoords.X) / f32(quad.Cells);
			if (quad.Rows)
				out->TCoords.Y = (f32(row) + out->TCoords.Y) / f32(quad.Rows);
		}
	}
	set->Run.set_used(0);
	set->RunId = NextRunId++;
	WaitingRuns[s] = NO_RUN;
}

void CImpostorBatchSceneNode::trim(SGroup& group)
{
	group.Trimmed = true;
	video::ITexture* picture = group.Material.TextureLayer[0].Texture;
	if (!picture || picture->getColorFormat() != video::ECF_A8R8G8B8)
		return;
	const core::dimension2d<u32> size = picture->getSize();
	const u32 pitch = picture->getPitch();
	const u8* texels = static_cast<const u8*>(picture->lock(video::ETLM_READ_ONLY));
	if (!texels || size.Width == 0 || size.Height == 0 || pitch < 4 * size.Width)
	{
		if (texels)
			picture->unlock();
		return;
	}
	u32 x0 = size.Width, y0 = size.Height, x1 = 0, y1 = 0;
	for (u32 y = 0; y < size.Height; ++y)
	{
		const u32* row = reinterpret_cast<const u32*>(texels + y * pitch);
		for (u32 x = 0; x < size.Width; ++x)
			if ((row[x] >> 24) >= 0x40)
			{
				x0 = core::min_(x0, x);
				x1 = core::max_(x1, x);
				y0 = core::min_(y0, y);
				y1 = core::max_(y1, y);
			}
	}
	picture->unlock();
	if (x0 > x1)
		return; // transparent all over: drawn whole, it shows nothing anyway
	// Smaller mipmap levels spread the alpha a little: a margin of a few
	// texels and a share of the size keeps every pixel the cut-out shows.
	const f32 marginX = 2.0f + 0.03f * size.Width, marginY = 2.0f + 0.03f * size.Height;
	group.U0 = core::max_(0.0f, (x0 - marginX) / size.Width);
	group.U1 = core::min_(1.0f, (x1 + 1 + marginX) / size.Width);
	group.V0 = core::max_(0.0f, (y0 - marginY) / size.Height);
	group.V1 = core::min_(1.0f, (y1 + 1 + marginY) / size.Height);
}

void CImpostorBatchSceneNode::gatherCutouts()
{
	// One call per picture, each near to far: the quads, sorted, go to
	// their group's call in the order they come.
	const u32 groupCount = Groups.size();
	GroupStarts.set_used(0);
	std::fill_n(grow(GroupStarts, groupCount + 1), groupCount + 1, 0u);
	const u32 count = SortedQuads.size();
	const SQuad* quads = SortedQuads.const_pointer();
	for (u32 q = 0; q < count; ++q)
		++GroupStarts[quads[q].Group + 1];
	for (u32 g = 0; g < groupCount; ++g)
		GroupStarts[g + 1] += GroupStarts[g];
	for (u32 g = 0; g < groupCount; ++g)
	{
		const u32 n = GroupStarts[g + 1] - GroupStarts[g];
		if (!n)
			continue;
		if (!Groups[g]->Trimmed)
			trim(*Groups[g]);
		SCall* call = grow(Calls, 1);
		call->Set = Groups[g]->Set;
		call->Group = g;
		call->FirstVertex = 4 * GroupStarts[g];
		call->QuadCount = n;
	}
	DrawVertices.set_used(0);
	grow(DrawVertices, 4 * count);
	// Each quad's fade rides in its vertices' red, for the program.
	const bool fades = CutoutMaterialType >= 0 && FadeStart < FadeEnd && FadeEnd < std::numeric_limits<f32>::infinity();
	const core::vector3df* corners = Vertices.const_pointer();
	for (u32 q = 0; q < count; ++q)
	{
		const SQuad& quad = quads[q];
		video::S3DVertex* out = DrawVertices.pointer() + 4 * GroupStarts[quad.Group]++;
		const core::vector3df* in = corners + quad.FirstVertex;
		const u32 left = fades
			? (u32)(core::clamp((FadeEnd - sqrtf(quad.DistanceSQ)) / (FadeEnd - FadeStart), 0.0f, 1.0f) * 255.0f + 0.5f)
			: 255;
		const SGroup& group = *Groups[quad.Group];
		for (u32 k = 0; k < 4; ++k, ++out)
		{
			*out = pictureCorner(k, in[k]);
			out->Color.setRed(left);
			if (quad.Cells)
			{
				// A cut-out shows one row: the nearer of the two.
				out->TCoords.X = (f32(quad.Cell) + out->TCoords.X) / f32(quad.Cells);
				if (quad.Rows)
					out->TCoords.Y = (f32(quad.Row + (quad.NextRowShare >= 128 ? 1 : 0)) + out->TCoords.Y) / f32(quad.Rows);
			}
			else
			{
				// The corner at the trimmed part's own corner: corners 0
				// and 3 stand at the bottom (V = 1), 1 and 2 at the top,
				// 0 and 1 on the left (U = 0).
				const f32 u = out->TCoords.X == 0 ? group.U0 : group.U1;
				const f32 v = out->TCoords.Y == 0 ? group.V0 : group.V1;
				const core::vector3df top = in[1] + (in[2] - in[1]) * u;
				const core::vector3df bottom = in[0] + (in[3] - in[0]) * u;
				out->Pos = top + (bottom - top) * v;
				out->TCoords.set(u, v);
			}
		}
	}
}

void CImpostorBatchSceneNode::sortQuads(bool nearFirst)
{
	// Far to near over all pictures, as the scene manager orders nodes (or
	// near to far for cut-outs): a radix sort on the distance's bits (a
	// non-negative float orders as its bit pattern does), least significant
	// digit first, which keeps quads at equal distances in the order they
	// came.
	const u32 flip = nearFirst ? 0u : ~0u;
	const u32 count = Quads.size();
	SortedQuads.set_used(0);
	grow(SortedQuads, count);
	SQuad* from = Quads.pointer();
	SQuad* to = SortedQuads.pointer();
	const u32 DIGIT_BITS = 11;
	const u32 DIGITS = 1u << DIGIT_BITS;
	u32 counts[DIGITS];
	for (u32 shift = 0; shift < 32; shift += DIGIT_BITS)
	{
		std::fill_n(counts, DIGITS, 0u);
		for (u32 i = 0; i < count; ++i)
		{
			u32 key;
			std::memcpy(&key, &from[i].DistanceSQ, sizeof(key));
			++counts[((key ^ flip) >> shift) & (DIGITS - 1)];
		}
		u32 start = 0;
		for (u32 d = 0; d < DIGITS; ++d)
		{
			const u32 n = counts[d];
			counts[d] = start;
			start += n;
		}
		for (u32 i = 0; i < count; ++i)
		{
			u32 key;
			std::memcpy(&key, &from[i].DistanceSQ, sizeof(key));
			to[counts[((key ^ flip) >> shift) & (DIGITS - 1)]++] = from[i];
		}
		std::swap(from, to);
	}
	// Three passes: the sorted quads ended in the other array.
	if (from != SortedQuads.pointer())
		std::copy(from, from + count, SortedQuads.pointer());
}

void CImpostorBatchSceneNode::render()
{
	// Registered twice in a frame (by hand, outside the scene's drawing),
	// the second time finds nothing left.
	if (Quads.empty())
		return;
	const bool cutouts = Cutout;
	if (cutouts)
		prepareCutouts();
	sortQuads(cutouts);

	// Each set gathers a run of quads for one call. Only where quads of
	// different sets may overlap on screen does the order between calls
	// matter: a quad that may cover a cell where another set's waiting run
	// lies must be drawn after that run, so the other run goes out first.
	// Waiting runs of different sets then never overlap, and their order
	// does not matter. A cell need only remember the last run that covered
	// it: when a quad of another set covers it later, that run goes out, so
	// no waiting run of a third set can lie under it.
	const u32 setCount = Sets.size();
	u32 setsInUse = 0;
	for (u32 i = 0; i < setCount; ++i)
		setsInUse += Sets[i]->QuadCount != 0;
	// Cut-outs write depth, which orders them whatever the calls' order.
	const bool ordered = StrictOrder && !cutouts && setsInUse > 1;
	if (ordered)
	{
		const SCell empty = {0, 0};
		CellRuns.set_used(0);
		std::fill_n(grow(CellRuns, GRID * GRID), GRID * GRID, empty);
	}
	NextRunId = 1;
	WaitingRuns.set_used(0);
	std::fill_n(grow(WaitingRuns, setCount), setCount, NO_RUN);
	for (u32 i = 0; i < setCount; ++i)
	{
		Sets[i]->Run.set_used(0);
		Sets[i]->RunId = NextRunId++;
	}
	DrawVertices.set_used(0);
	Calls.set_used(0);

	for (u32 q = 0; !cutouts && q < SortedQuads.size(); ++q)
	{
		SQuad& quad = SortedQuads[q];
		const u32 s = Groups[quad.Group]->Set;
		SSet* set = Sets[s];
		if (!ordered)
		{
			*grow(set->Run, 1) = q;
			continue;
		}
		coverCells(Vertices.const_pointer() + quad.FirstVertex, quad);
		const s32 x0 = quad.X0, x1 = quad.X1;
		// Wholly off the screen, it draws no pixel.
		if (x1 < x0)
			continue;
		// WaitingRuns holds the id of each set's run while it has quads,
		// else NO_RUN, which no cell ever holds.
		const u32* waiting = WaitingRuns.const_pointer();
		for (s32 y = quad.Y0; y <= quad.Y1; ++y)
		{
			SCell* cell = CellRuns.pointer() + y * GRID + x0;
			for (s32 x = x0; x <= x1; ++x, ++cell)
			{
				if (cell->Set != s && cell->Run == waiting[cell->Set])
					flushRun(cell->Set);
				cell->Set = s;
				cell->Run = set->RunId;
			}
		}
		*grow(set->Run, 1) = q;
		WaitingRuns[s] = set->RunId;
	}
	for (u32 i = 0; i < setCount; ++i)
		if (!Sets[i]->Run.empty())
			flushRun(i);
	if (cutouts)
		gatherCutouts();

	u32 mostQuads = 0;
	for (u32 c = 0; c < Calls.size(); ++c)
		mostQuads = core::max_(mostQuads, Calls[c].QuadCount);
	for (u32 i = Indices.size() / 6; i < mostQuads; ++i)
	{
		u32* index = grow(Indices, 6);
		for (u32 k = 0; k < 6; ++k)
			index[k] = 4 * i + PICTURE_INDICES[k];
	}

	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	// Loosely ordered, the pictures write depth, so that a nearer one drawn
	// first still hides a farther one of another design.
	if (!StrictOrder)
		driver->setAllowZWriteOnTransparent(true);
	driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
	for (u32 c = 0; c < Calls.size(); ++c)
	{
		const SCall& call = Calls[c];
		driver->setMaterial(callMaterial(call));
		driver->drawVertexPrimitiveList(DrawVertices.const_pointer() + call.FirstVertex,
			4 * call.QuadCount, Indices.const_pointer(), 2 * call.QuadCount,
			video::EVT_STANDARD, EPT_TRIANGLES, video::EIT_32BIT);
	}
	if (!StrictOrder)
		driver->setAllowZWriteOnTransparent(
			SceneManager->getParameters()->getAttributeAsBool(ALLOW_ZWRITE_ON_TRANSPARENT));
	LastCallCount = Calls.size();
	clearQuads();
}

void CImpostorBatchSceneNode::clearQuads()
{
	Quads.set_used(0);
	Vertices.set_used(0);
	for (u32 i = 0; i < Sets.size(); ++i)
	{
		Sets[i]->QuadCount = 0;
		Sets[i]->SharesRows = false;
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
