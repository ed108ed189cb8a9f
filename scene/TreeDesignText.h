#ifndef LUNADEL_TREEDESIGNTEXT_H
#define LUNADEL_TREEDESIGNTEXT_H

// The engine's XML reader trusts a document to be well formed in two ways
// that a hand-edited design easily breaks:
// - it scans a tag to its '>', an attribute name to the next white space or
//   '=', and a comment to the '>' that balances its '<', without looking for
//   the end of its buffer, so "<a b" at the very end reads past it;
// - a "<!" whose '>' follows within four characters ("<!>", "<!-->") gives a
//   comment of negative length, which it tries to allocate as gigabytes.
// Text in UTF-16 or UTF-32 (with a byte order mark) goes through the same
// checks once decoded. These helpers hand the reader only text it can read
// safely; the program, the tree tool and the fuzzer open every design
// through createTreeDesignReader.

#include <irrlicht.h>

#include "CTreeGenerator.h"

#include <string>
#include <vector>

namespace irr
{
namespace scene
{

//! No design is larger; anything bigger is refused before it is read.
const size_t MAX_DESIGN_BYTES = size_t(16) << 20;

//! Turns a design in UTF-16 or UTF-32 with a byte order mark into the same
//! characters in UTF-8, in place, and leaves any other text alone. Returns
//! what is wrong when the wide text cannot be decoded (a stray byte, a
//! broken surrogate pair, a character past U+10FFFF), otherwise "".
std::string decodeWideDesign(std::vector<char>& text);

//! Reads a whole design file into text. Opens only regular files, without
//! blocking, of at most MAX_DESIGN_BYTES. Returns what is wrong ("cannot
//! open design: " and why, also for a null or empty path) or "".
std::string readDesignFile(const char* path, std::vector<char>& text);

//! Describes the first construct the reader cannot cope with, or returns an
//! empty string when there is none. Check the padded text: a "<!" at the
//! very end is only a hazard once something follows it.
std::string findReaderHazard(const std::vector<char>& text);

//! Appends white space and enough '>' that every scan of the reader stops
//! inside the buffer. The design loader sees the tail only as text. Takes
//! 8-bit text (decode wide text first).
void padForReader(std::vector<char>& text);

//! An XML reader over a design's text, decoded, padded and checked as above.
//! Null when the text holds a construct the reader cannot cope with (then
//! `problem`, if given, says which) or the reader cannot be made, and when
//! `fileSystem` is null or the text is larger than MAX_DESIGN_BYTES. CTreeGenerator::loadFromXML with this reader gives
//! each of its problems the line it was found on, and adds the problems of
//! the text itself (end tags that close the wrong element, a text that ends
//! inside an element or a tag).
io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, std::vector<char> text,
	const io::path& name, std::string* problem = nullptr);

//! The same for a file read with readDesignFile; null (with its `problem`)
//! when the file cannot be read, is not a regular file, is empty or is too
//! large, and when `fileSystem` is null.
io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, const io::path& file,
	std::string* problem = nullptr);

//! One problem as a line for a terminal or a log, the way compilers write
//! them: "FILE:LINE: warning: MESSAGE" ("FILE: warning: MESSAGE" without a
//! line). Control characters in the file name are shown as escapes, so
//! that the line stays one line.
std::string formatDesignProblem(const std::string& file, const CTreeGenerator::SDesignProblem& problem);

} // end namespace scene
} // end namespace irr

#endif
