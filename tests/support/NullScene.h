#ifndef LUNADEL_TESTS_NULLSCENE_H
#define LUNADEL_TESTS_NULLSCENE_H

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <string>

#include "CTreeGenerator.h"
#include "NullDevice.h"
#include "TreeDesignText.h"

namespace testsupport
{

//! The scene the library's tests start from: a quiet null device, its scene
//! manager and a camera that sees 100,000 units far. A fixture that needs
//! more calls NullSceneTest::SetUp first and NullSceneTest::TearDown last.
class NullSceneTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = createQuietNullDevice();
		ASSERT_TRUE(device);
		smgr = device->getSceneManager();
		camera = smgr->addCameraSceneNode();
		camera->setFarValue(100000);
	}

	void TearDown() override
	{
		if (device)
			device->drop();
		device = nullptr;
	}

	//! A generator loaded from media/trees/NAME.xml, or null (with a test
	//! failure) when the design cannot be read. The caller drops it.
	irr::scene::CTreeGenerator* loadDesign(const std::string& name)
	{
		const std::string file = std::string(LUNADEL_MEDIA_DIR) + "/trees/" + name + ".xml";
		irr::io::IXMLReader* xml = irr::scene::createTreeDesignReader(device->getFileSystem(), file.c_str());
		EXPECT_TRUE(xml) << file;
		if (!xml)
			return nullptr;
		irr::scene::CTreeGenerator* generator = new irr::scene::CTreeGenerator(smgr);
		generator->loadFromXML(xml);
		xml->drop();
		return generator;
	}

	irr::IrrlichtDevice* device = nullptr;
	irr::scene::ISceneManager* smgr = nullptr;
	irr::scene::ICameraSceneNode* camera = nullptr;
};

} // namespace testsupport

#endif
