#ifndef LUNADEL_DESIGNTEXT_H
#define LUNADEL_DESIGNTEXT_H

// The engine's XML reader trusts a document to be well formed in two ways
// that a hand-edited design easily breaks:
// - it scans a tag to its '>', an attribute name to the next white space or
//   '=', and a comment to the '>' that balances its '<', without looking for
//   the end of its buffer, so "<a b" at the very end reads past it;
// - a "<!" whose '>' follows within four characters ("<!>", "<!-->") gives a
//   comment of negative length, which it tries to allocate as gigabytes.
// These helpers let the tree tool (and the fuzzer) hand it only text it can
// read safely.

#include <string>
#include <vector>

namespace lunadel
{
namespace tree
{

//! Describes the first construct the reader cannot cope with, or returns an
//! empty string when there is none. Check the padded text: a "<!" at the
//! very end is only a hazard once something follows it.
std::string findReaderHazard(const std::vector<char>& text);

//! Appends white space and enough '>' that every scan of the reader stops
//! inside the buffer. The design loader sees the tail only as text. Text in
//! UTF-16 or UTF-32 (with a byte order mark) is left alone.
void padForReader(std::vector<char>& text);

} // end namespace tree
} // end namespace lunadel

#endif
