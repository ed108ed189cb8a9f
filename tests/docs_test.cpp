// The reference documents against the code: every element and attribute the
// design loader reads is described in docs/tree-designs.md, every name the
// loader's source compares against is in its table, and docs/nodes.md covers
// every public header.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TreeGeneratorDetail.h"

using namespace irr;
using scene::treegen::DESIGN_NAMES;

namespace
{

// A file that cannot be opened comes back as an empty string, not as an error, so the tests assert
// that the text is not empty before they search it.
std::string slurp(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Null gives an empty string. Each character is cut to a char, so only ASCII names survive
// unchanged.
std::string narrow(const wchar_t* text)
{
	std::string out;
	for (; text && *text; ++text)
		out += static_cast<char>(*text);
	return out;
}

std::vector<std::string> lines(const std::string& text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

//! The reference table's row of an element: "| `<element>` in `<parent>` |"
//! (or "| `<element>` |" for one read at any depth).
std::string rowOf(const std::vector<std::string>& doc, const scene::treegen::SDesignName& name)
{
	// The closing bar is part of the match: without it, an element read at any depth would also
	// accept a row that goes on with "in" and a parent.
	std::string start = "| `<" + narrow(name.Element) + ">`";
	if (name.Parent)
		start += " in `<" + narrow(name.Parent) + ">`";
	start += " |";
	// With position 0, rfind tests only the start of the line. The first match wins, and an empty
	// result means no row.
	for (const std::string& line : doc)
		if (line.rfind(start, 0) == 0)
			return line;
	return std::string();
}

TEST(TreeDesignReference, DescribesEveryNameTheLoaderReadsWithItsType)
{
	const std::string text = slurp(LUNADEL_SOURCE_DIR "/docs/tree-designs.md");
	ASSERT_FALSE(text.empty()) << "docs/tree-designs.md is missing";
	const std::vector<std::string> doc = lines(text);

	int rows = 0;
	// An entry with a null Element ends the table.
	for (const scene::treegen::SDesignName* name = DESIGN_NAMES; name->Element; ++name, ++rows)
	{
		const std::string where = narrow(name->Element) + (name->Parent ? " in " + narrow(name->Parent) : "");
		const std::string row = rowOf(doc, *name);
		ASSERT_FALSE(row.empty()) << "no reference row for <" << where << ">";

		// An entry without an attribute of its own stands for a value element: a vector needs only
		// "value" in its row, the other kinds need "min" and "max" too.
		std::vector<std::string> attributes;
		if (name->Attribute)
			attributes = {narrow(name->Attribute)};
		else if (name->Kind == scene::treegen::EDV_VECTOR)
			attributes = {"value"};
		else
			attributes = {"value", "min", "max"};
		for (const std::string& attribute : attributes)
			EXPECT_NE(std::string::npos, row.find("`" + attribute + "`"))
				<< "<" << where << "> does not name its attribute " << attribute << ":\n"
				<< row;

		// Any kind other than these two is expected to read "whole number", so a new kind needs
		// its own case here.
		const char* type = name->Kind == scene::treegen::EDV_FLOAT_RANGE ? "| decimal |"
			: name->Kind == scene::treegen::EDV_VECTOR		 ? "| three numbers |"
										 : "| whole number |";
		EXPECT_NE(std::string::npos, row.find(type)) << "<" << where << "> is not " << type << ":\n"
							     << row;
	}
	EXPECT_GT(rows, 0) << "the loader's table is empty";
}

// A name the loader compares against but its table lacks would go
// undocumented without notice.
TEST(TreeDesignReference, LoaderReadsNoNameOutsideItsTable)
{
	const std::string source = slurp(LUNADEL_SOURCE_DIR "/scene/CTreeGenerator.cpp");
	ASSERT_FALSE(source.empty());
	std::set<std::string> known;
	for (const scene::treegen::SDesignName* name = DESIGN_NAMES; name->Element; ++name)
	{
		known.insert(narrow(name->Element));
		if (name->Parent)
			known.insert(narrow(name->Parent));
		if (name->Attribute)
			known.insert(narrow(name->Attribute));
	}
	// Entries with a null Attribute leave these three names out of the table, so they are added by
	// hand.
	for (const char* rangeAttribute : {"value", "min", "max"})
		known.insert(rangeAttribute);

	// Matches wide literals that are one identifier, wherever they stand in the source, comments
	// included: L"min" yields min, while a literal with a space or dot is passed over.
	const std::regex literal("L\"([A-Za-z][A-Za-z0-9_]*)\"");
	for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it)
		EXPECT_EQ(1u, known.count((*it)[1].str())) << "the loader reads \"" << (*it)[1].str()
							   << "\", which its table of names lacks";
}

TEST(NodeGuide, CoversEveryPublicHeader)
{
	const std::string guide = slurp(LUNADEL_SOURCE_DIR "/docs/nodes.md");
	ASSERT_FALSE(guide.empty()) << "docs/nodes.md is missing";
	// The macro's names are split at whitespace, so a header name must not contain any.
	std::istringstream headers(LUNADEL_PUBLIC_HEADER_NAMES);
	int count = 0;
	for (std::string header; headers >> header; ++count)
		EXPECT_NE(std::string::npos, guide.find("lunadel/" + header)) << header << " is not in docs/nodes.md";
	// With an empty list the loop would check nothing and the test would pass.
	EXPECT_GT(count, 0);
}

} // namespace
