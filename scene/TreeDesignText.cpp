#include "TreeDesignText.h"

#include <algorithm>

namespace irr
{
namespace scene
{

namespace
{

bool hasWideByteOrderMark(const std::vector<char>& text)
{
	if (text.size() < 2)
		return false;
	const unsigned char a = static_cast<unsigned char>(text[0]);
	const unsigned char b = static_cast<unsigned char>(text[1]);
	return (a == 0xff && b == 0xfe) || (a == 0xfe && b == 0xff)
		|| (text.size() >= 4 && a == 0 && b == 0);
}

size_t lineOf(const std::vector<char>& text, size_t at)
{
	return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

} // end anonymous namespace

std::string findReaderHazard(const std::vector<char>& text)
{
	if (hasWideByteOrderMark(text))
		return std::string();
	for (size_t i = 0; i + 1 < text.size(); ++i)
	{
		if (text[i] != '<' || text[i + 1] != '!')
			continue;
		const size_t end = std::min(text.size(), i + 6);
		for (size_t k = i + 2; k < end; ++k)
		{
			if (text[k] == '>')
				return "line " + std::to_string(lineOf(text, i))
					+ ": a comment or declaration too short to read (\"<!\" closed by '>' right away)";
		}
	}
	return std::string();
}

void padForReader(std::vector<char>& text)
{
	if (hasWideByteOrderMark(text))
		return;
	const size_t opens = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));
	text.push_back('\n');
	text.insert(text.end(), opens + 1, '>');
}

io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, std::vector<char> text,
	const io::path& name, std::string* problem)
{
	// Padding first: a "<!" cut off at the end must meet the padding's '>'.
	padForReader(text);
	const std::string hazard = findReaderHazard(text);
	if (!hazard.empty())
	{
		if (problem)
			*problem = hazard;
		return 0;
	}
	// The memory file owns its copy, so the reader never outlives its text.
	c8* copy = new c8[text.size()];
	std::copy(text.begin(), text.end(), copy);
	io::IReadFile* file = fileSystem->createMemoryReadFile(copy, s32(text.size()), name, true);
	io::IXMLReader* xml = fileSystem->createXMLReader(file);
	file->drop();
	if (!xml && problem)
		*problem = "cannot read design";
	return xml;
}

io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, const io::path& file,
	std::string* problem)
{
	// Designs are a few kilobytes; anything of no size or of gigabytes (a
	// folder reports such sizes) is not one.
	const long MAX_DESIGN_BYTES = 1L << 30;
	io::IReadFile* in = fileSystem->createAndOpenFile(file);
	const long size = in ? in->getSize() : 0;
	std::vector<char> text;
	if (size > 0 && size < MAX_DESIGN_BYTES)
	{
		text.resize(size_t(size));
		const s32 got = in->read(text.data(), u32(size));
		text.resize(size_t(got > 0 ? got : 0));
	}
	if (in)
		in->drop();
	if (text.empty())
	{
		if (problem)
			*problem = "cannot open design";
		return 0;
	}
	return createTreeDesignReader(fileSystem, std::move(text), file, problem);
}

} // end namespace scene
} // end namespace irr
