#ifndef LUNADEL_TESTS_NULLSCENE_H
#define LUNADEL_TESTS_NULLSCENE_H

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <string>

#include "CTreeGenerator.h"
#include "CWindGenerator.h"
#include "NullDeviceTest.h"
#include "TreeDesignText.h"

namespace testsupport
{

//! The scene the library's tree tests start from: a null device and a camera
//! that sees 100,000 units far. A fixture that needs more calls
//! NullSceneTest::SetUp first and NullSceneTest::TearDown last.
class NullSceneTest : public NullDeviceTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(NullDeviceTest::SetUp());
		camera = smgr->addCameraSceneNode();
		camera->setFarValue(100000);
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

	irr::scene::ICameraSceneNode* camera = nullptr;
};

//! That scene with the walk-through's oak design loaded and a wind to sway
//! trees in, for the tree node's tests.
class OakInWindTest : public NullSceneTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(NullSceneTest::SetUp());
		generator = loadDesign("Oak");
		ASSERT_TRUE(generator);
		wind = irr::scene::createWindGenerator(30, 3);
	}

	void TearDown() override
	{
		if (wind)
			wind->drop();
		if (generator)
			generator->drop();
		NullSceneTest::TearDown();
	}

	irr::scene::CTreeGenerator* generator = nullptr;
	irr::scene::IWindGenerator* wind = nullptr;
};

} // namespace testsupport

#endif
