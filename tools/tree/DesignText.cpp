/*
 * Guards the XML reader's input: one helper names a construct the reader cannot take, the other
 * lengthens the buffer so its scans stop inside. Both leave text with a UTF-16 or UTF-32 mark
 * alone.
 */
#include "DesignText.h"

#include <algorithm>

namespace lunadel
{
namespace tree
{

namespace
{

// FF FE also begins the little-endian UTF-32 mark; two leading zero bytes stand for the big-endian
// one.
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
		// Looks at four characters after "<!", so "<!-->" is caught at its third.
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
	// Counted before padding: one '>' per '<', plus a spare.
	const size_t opens = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));
	text.push_back('\n');
	text.insert(text.end(), opens + 1, '>');
}

} // end namespace tree
} // end namespace lunadel
