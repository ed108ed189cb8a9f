#ifndef LUNADEL_TREEDESIGNTEXT_H
#define LUNADEL_TREEDESIGNTEXT_H

// The engine's XML reader trusts a document to be well formed in two ways
// that a hand-edited design easily breaks:
// - it scans a tag to its '>', an attribute name to the next white space or
//   '=', and a comment to the '>' that balances its '<', without looking for
//   the end of its buffer, so "<a b" at the very end reads past it;
// - a "<!" whose '>' follows within four characters ("<!>", "<!-->") gives a
//   comment of negative length, which it tries to allocate as gigabytes.
// These helpers hand it only text it can read safely; the program, the tree
// tool and the fuzzer open every design through createTreeDesignReader.

#include <irrlicht.h>

#include <string>
#include <vector>

namespace irr
{
namespace scene
{

//! Describes the first construct the reader cannot cope with, or returns an
//! empty string when there is none. Check the padded text: a "<!" at the
//! very end is only a hazard once something follows it.
std::string findReaderHazard(const std::vector<char>& text);

//! Appends white space and enough '>' that every scan of the reader stops
//! inside the buffer. The design loader sees the tail only as text. Text in
//! UTF-16 or UTF-32 (with a byte order mark) is left alone.
void padForReader(std::vector<char>& text);

//! An XML reader over a design's text, padded and checked as above. Null when
//! the text holds a construct the reader cannot cope with (then `problem`, if
//! given, says which) or the reader cannot be made.
io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, std::vector<char> text,
	const io::path& name, std::string* problem = 0);

//! The same for a file; null (with `problem` "cannot open design") when it
//! cannot be read or is empty.
io::IXMLReader* createTreeDesignReader(io::IFileSystem* fileSystem, const io::path& file,
	std::string* problem = 0);

} // end namespace scene
} // end namespace irr

#endif
