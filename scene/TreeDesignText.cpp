/*
 * Turns the bytes of a tree design into an XML reader that can also name the line of the tag it
 * stands on. The overload taking a path loads the bytes and hands them to the overload taking
 * text, which decodes, pads and checks them in that order before the engine's reader sees them.
 * That reader is then wrapped in one that steps through a separately scanned list of tags in
 * parallel. The helpers report failure as a message, with an empty string for success; the two
 * factory functions return null and pass the message on through `problem`.
 */
#include "TreeDesignText.h"
#include "RegularFile.h"
#include "TreeDesignCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>


namespace irr
{
namespace scene
{

namespace
{

// The byte order marks the engine's reader looks for, in its order: UTF-32
// before UTF-16, since FF FE 00 00 begins both.
enum EWideText
{
	TEXT_8BIT,
	TEXT_UTF32_LE,
	TEXT_UTF32_BE,
	TEXT_UTF16_LE,
	TEXT_UTF16_BE
};

// Each size test comes before the bytes it guards, so an empty or very short text is never indexed
// past its end and falls through to TEXT_8BIT. A UTF-8 mark also counts as 8-bit.
EWideText wideTextOf(const std::vector<char>& text)
{
	const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
	if (text.size() >= 4 && b(0) == 0xff && b(1) == 0xfe && b(2) == 0 && b(3) == 0)
		return TEXT_UTF32_LE;
	if (text.size() >= 4 && b(0) == 0 && b(1) == 0 && b(2) == 0xfe && b(3) == 0xff)
		return TEXT_UTF32_BE;
	if (text.size() >= 2 && b(0) == 0xff && b(1) == 0xfe)
		return TEXT_UTF16_LE;
	if (text.size() >= 2 && b(0) == 0xfe && b(1) == 0xff)
		return TEXT_UTF16_BE;
	return TEXT_8BIT;
}

// Expects a code point of at most 0x10ffff that is no surrogate; decodeWideDesign rejects the
// others first. U+20AC takes the three-byte branch: 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c give E2 82
// AC.
void appendUtf8(std::vector<char>& out, u32 c)
{
	if (c < 0x80)
		out.push_back(static_cast<char>(c));
	else if (c < 0x800)
	{
		out.push_back(static_cast<char>(0xc0 | (c >> 6)));
		out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
	}
	else if (c < 0x10000)
	{
		out.push_back(static_cast<char>(0xe0 | (c >> 12)));
		out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
		out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
	}
	else
	{
		out.push_back(static_cast<char>(0xf0 | (c >> 18)));
		out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
		out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
		out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
	}
}

} // end anonymous namespace

std::string decodeWideDesign(std::vector<char>& text)
{
	const EWideText kind = wideTextOf(text);
	if (kind == TEXT_8BIT)
		return std::string();
	const bool utf32 = kind == TEXT_UTF32_LE || kind == TEXT_UTF32_BE;
	const bool little = kind == TEXT_UTF32_LE || kind == TEXT_UTF16_LE;
	const size_t unit = utf32 ? 4 : 2;
	const char* const name = utf32 ? "UTF-32" : "UTF-16";
	// From here on the size is a whole number of units, so unitAt can read all bytes of any unit
	// that starts inside the text.
	if (text.size() % unit != 0)
		return std::string("a ") + name + " design whose size is not a whole number of characters (a stray byte at its end)";

	const auto b = [&](size_t i) { return static_cast<u32>(static_cast<unsigned char>(text[i])); };
	const auto unitAt = [&](size_t at) {
		u32 v = 0;
		// Little-endian shifts byte k by 8 * k, big-endian by the mirror of that: the bytes 20 AC
		// in big-endian UTF-16 are shifted by 8 and 0 and give 0x20ac.
		for (size_t k = 0; k < unit; ++k)
			v |= b(at + k) << (8 * (little ? k : unit - 1 - k));
		return v;
	};
	std::vector<char> out;
	out.reserve(text.size() / unit);
	// Starting one unit in skips the byte order mark, which is exactly one unit wide in either
	// encoding.
	for (size_t at = unit; at < text.size(); at += unit)
	{
		u32 c = unitAt(at);
		if (!utf32 && c >= 0xd800 && c <= 0xdbff)
		{
			// A high surrogate takes the low one that must follow it.
			const u32 low = at + unit < text.size() ? unitAt(at + unit) : 0;
			// A high surrogate at the very end leaves `low` at 0, so it is rejected here too.
			if (low < 0xdc00 || low > 0xdfff)
				return std::string("an invalid ") + name + " character in the design";
			// Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3d << 10) + 0x200 =
			// 0x1f600. The extra step of `at` keeps the low half from being read again as a
			// character.
			c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
			at += unit;
		}
		else if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
			return std::string("an invalid ") + name + " character in the design";
		appendUtf8(out, c);
	}
	// The text is replaced only after all of it has decoded; an error return leaves the caller's
	// bytes as they were.
	text.swap(out);
	return std::string();
}

namespace
{

// Lines count from 1 and end at '\n'. This scans from the start of the text, which is cheap enough
// because it runs once, for the hazard that ends the search.
size_t lineOf(const std::vector<char>& text, size_t at)
{
	return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

} // end anonymous namespace

std::string findReaderHazard(const std::vector<char>& text)
{
	for (size_t i = 0; i + 1 < text.size(); ++i)
	{
		if (text[i] != '<' || text[i + 1] != '!')
			continue;
		// Looks at up to four characters after "<!": in "<!-->" the '>' is found at i + 4, while a
		// '>' at i + 6 or later is accepted.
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
	// Counted before anything is appended. A '>' for each '<' lets even a comment with nested
	// brackets balance, and one more is spare: "<a <b" gets a newline and three '>'. The newline
	// ends an attribute name that runs up to the end of the text.
	const size_t opens = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));
	text.push_back('\n');
	text.insert(text.end(), opens + 1, '>');
}

namespace
{

// The engine's reader, and beside it the same text split into tags, so that
// the loader can say on which line it found a problem. Should the split ever
// disagree with the reader's, lines are no longer given rather than wrong.
class CLineCountingReader : public io::IXMLReader, public treegen::IDesignTextInfo
{
public:
	// Takes over the caller's reference to `reader`, which the destructor drops. `textSize` is the
	// length before padding, so the scan can tell the design from its tail.
	CLineCountingReader(io::IXMLReader* reader, const std::vector<char>& padded, size_t textSize)
		: Reader(reader)
	{
		Tags = treegen::scanDesignTags(padded, textSize, TextProblems);
	}

	~CLineCountingReader() override { Reader->drop(); }

	bool read() override
	{
		if (!Reader->read())
			return false;
		const io::EXML_NODE type = Reader->getNodeType();
		if (type == io::EXN_ELEMENT || type == io::EXN_ELEMENT_END)
		{
			// Counts start and end tags only, as the scanned list does; at text or comment nodes
			// the position stays on the last tag. Once Reliable is false nothing sets it back,
			// since later tags could be paired with the wrong entries.
			++Index;
			if (Index > Tags.size() || !matches(Tags[Index - 1], type))
				Reliable = false;
		}
		return true;
	}

	// 0 means that no line is known, which formatDesignProblem leaves out of its output.
	u32 getCurrentLine() const override
	{
		return Reliable && Index > 0 && Index <= Tags.size() ? Tags[Index - 1].Line : 0;
	}

	bool isSplitAsTheReader() const override { return Reliable; }

	bool isCurrentTagCut() const override
	{
		return Reliable && Index > 0 && Index <= Tags.size() && Tags[Index - 1].Cut;
	}

	const std::vector<CTreeGenerator::SDesignProblem>& getTextProblems() const override
	{
		// Lines of a split that went astray may be wrong too.
		static const std::vector<CTreeGenerator::SDesignProblem> none;
		return Reliable ? TextProblems : none;
	}

	// From here on the calls go straight to the engine's reader; the wrapper adds only the tag
	// position.
	io::EXML_NODE getNodeType() const override { return Reader->getNodeType(); }
	unsigned int getAttributeCount() const override { return Reader->getAttributeCount(); }
	const wchar_t* getAttributeName(int idx) const override { return Reader->getAttributeName(idx); }
	const wchar_t* getAttributeValue(int idx) const override { return Reader->getAttributeValue(idx); }
	const wchar_t* getAttributeValue(const wchar_t* name) const override { return Reader->getAttributeValue(name); }
	const wchar_t* getAttributeValueSafe(const wchar_t* name) const override
	{
		return Reader->getAttributeValueSafe(name);
	}
	int getAttributeValueAsInt(const wchar_t* name) const override { return Reader->getAttributeValueAsInt(name); }
	int getAttributeValueAsInt(int idx) const override { return Reader->getAttributeValueAsInt(idx); }
	float getAttributeValueAsFloat(const wchar_t* name) const override
	{
		return Reader->getAttributeValueAsFloat(name);
	}
	float getAttributeValueAsFloat(int idx) const override { return Reader->getAttributeValueAsFloat(idx); }
	const wchar_t* getNodeName() const override { return Reader->getNodeName(); }
	const wchar_t* getNodeData() const override { return Reader->getNodeData(); }
	bool isEmptyElement() const override { return Reader->isEmptyElement(); }
	io::ETEXT_FORMAT getSourceFormat() const override { return Reader->getSourceFormat(); }
	io::ETEXT_FORMAT getParserFormat() const override { return Reader->getParserFormat(); }

private:
	bool matches(const treegen::SDesignTag& tag, io::EXML_NODE type) const
	{
		if (tag.End != (type == io::EXN_ELEMENT_END))
			return false;
		// A cut tag is compared by its kind alone, without its name or whether it is empty.
		if (tag.Cut)
			return true;
		if (type == io::EXN_ELEMENT && tag.Empty != Reader->isEmptyElement())
			return false;
		const wchar_t* name = Reader->getNodeName();
		size_t i = 0;
		for (; name && name[i] && i < tag.Name.size(); ++i)
		{
			const unsigned char c = static_cast<unsigned char>(tag.Name[i]);
			// Bytes past ASCII may be widened either way; only ASCII is compared.
			if (c < 0x80 ? name[i] != static_cast<wchar_t>(c) : (name[i] >= 0 && name[i] < 0x80))
				return false;
		}
		// Both names must end together, so "leaf" does not match "leaves"; a null name matches
		// only an empty one.
		return (!name || !name[i]) && i == tag.Name.size();
	}

	io::IXMLReader* Reader;
	std::vector<treegen::SDesignTag> Tags;
	std::vector<CTreeGenerator::SDesignProblem> TextProblems;
	// Number of tags read so far: 0 before the first, and the current one is Tags[Index - 1].
	size_t Index = 0;
	bool Reliable = true;
};

} // end anonymous namespace

io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, std::vector<char> text,
	const io::path& name, std::string* problem)
{
	if (!fileSystem)
	{
		if (problem)
			*problem = "cannot read design: no file system given";
		return nullptr;
	}
	// The engine's memory file counts its bytes in 32 bits; no design is
	// that large, nor larger than a design file may be.
	if (text.size() > MAX_DESIGN_BYTES)
	{
		if (problem)
			*problem = "cannot read design: larger than " + std::to_string(MAX_DESIGN_BYTES >> 20) + " MB";
		return nullptr;
	}
	// Wide text is read as the same characters in UTF-8, so that the checks
	// below see what the reader would see; the loader only compares ASCII
	// names and reads ASCII numbers, which UTF-8 keeps as they are.
	const std::string undecodable = decodeWideDesign(text);
	if (!undecodable.empty())
	{
		if (problem)
			*problem = undecodable;
		return nullptr;
	}
	// Padding first: a "<!" cut off at the end must meet the padding's '>'.
	const size_t textSize = text.size();
	padForReader(text);
	const std::string hazard = findReaderHazard(text);
	if (!hazard.empty())
	{
		if (problem)
			*problem = hazard;
		return nullptr;
	}
	// The memory file owns its copy, so the reader never outlives its text.
	c8* copy = new c8[text.size()];
	std::copy(text.begin(), text.end(), copy);
	// The size fits s32: at most 16 MB comes in, UTF-16 grows by at most half in UTF-8, and
	// padding can at most about double the text.
	io::IReadFile* file = fileSystem->createMemoryReadFile(copy, s32(text.size()), name, true);
	io::IXMLReader* xml = fileSystem->createXMLReader(file);
	// Gives up this function's own reference; the XML reader holds the file for as long as it
	// needs it. Without a reader, this frees the file and its copy.
	file->drop();
	if (!xml)
	{
		if (problem)
			*problem = "cannot read design";
		return nullptr;
	}
	// The tags are scanned from the same padded bytes the engine's reader got, so both splits
	// start from identical text.
	return new CLineCountingReader(xml, text, textSize);
}

io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, const io::path& file,
	std::string* problem)
{
	if (!fileSystem)
	{
		if (problem)
			*problem = "cannot read design: no file system given";
		return nullptr;
	}
	std::vector<char> text;
	const std::string unreadable = readDesignFile(file.c_str(), text);
	if (!unreadable.empty())
	{
		if (problem)
			*problem = unreadable;
		return nullptr;
	}
	return createTreeDesignReader(fileSystem, std::move(text), file, problem);
}

std::string readDesignFile(const char* path, std::vector<char>& text)
{
	if (!path || !*path)
	{
		// Cleared so that a caller reusing its vector does not take an earlier design for this
		// one.
		text.clear();
		return "cannot open design: no file name given";
	}
	const SFileCheck read = readPlainFile(path, MAX_DESIGN_BYTES, text);
	switch (read.Kind)
	{
	case EFC_REGULAR: return std::string();
	case EFC_UNOPENABLE: return "cannot open design: " + std::string(strerror(read.Error));
	case EFC_FOLDER: return "cannot open design: a directory, not a file";
	case EFC_NOT_REGULAR: return "cannot open design: not a regular file";
	case EFC_EMPTY: return "cannot open design: the file is empty";
	case EFC_TOO_LARGE: return "cannot open design: larger than " + std::to_string(MAX_DESIGN_BYTES >> 20) + " MB";
	case EFC_UNREADABLE: return "cannot read design: " + std::string(strerror(read.Error));
	// Leaves the switch for the message below it, which also serves any kind not listed here.
	case EFC_CHANGED: break;
	}
	return "cannot read design: the file changed while it was read (saved again? try once more)";
}

std::string formatDesignProblem(const std::string& file, const CTreeGenerator::SDesignProblem& problem)
{
	std::string line;
	for (const char c : file)
	{
		const unsigned char u = static_cast<unsigned char>(c);
		// Tested as unsigned: with a signed char, the bytes of a UTF-8 name past 0x7f would be
		// negative and be escaped as well. A newline becomes the four characters \x0a.
		if (u < 0x20 || u == 0x7f)
		{
			char hex[8];
			snprintf(hex, sizeof(hex), "\\x%02x", u);
			line += hex;
		}
		else
			line += c;
	}
	if (problem.Line)
		line += ":" + std::to_string(problem.Line);
	return line + ": warning: " + problem.Message;
}

} // end namespace scene
} // end namespace irr
