/*
 * Finds mistakes in a tree design and words each as a one-line problem with its line.
 * scanDesignTags works on the raw text and reports tags that do not pair up or are cut off.
 * CDesignChecker follows the loader instead: elementStart checks names, places and values against
 * DESIGN_NAMES and BOUNDS, childHandedOver and handedOver record where finished rules came from,
 * and finish checks the references between branch types once everything is loaded. finish also
 * adds the reader's own text problems, so takeProblems, which sorts the list and moves it out,
 * comes last.
 */
#include "TreeDesignCheck.h"
#include "TreeGeneratorDetail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <unordered_map>

namespace irr
{
namespace scene
{
namespace treegen
{

namespace
{

using SProblem = CTreeGenerator::SDesignProblem;

// Names and texts from a design go into one-line messages: anything that is
// not printable ASCII is shown as an escape, and long texts are cut.
const size_t MAX_QUOTED = 40;

// The limit is tested on the output before each character, so an escape is kept whole: at 39
// characters it still adds its 4, and with the dots the result has at most 46.
std::string printable(const std::string& text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); ++i)
	{
		if (out.size() >= MAX_QUOTED)
		{
			out += "...";
			break;
		}
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c >= 0x20 && c < 0x7f)
			out += static_cast<char>(c);
		else
		{
			char hex[8];
			snprintf(hex, sizeof(hex), "\\x%02x", c);
			out += hex;
		}
	}
	return out;
}

// A null pointer gives an empty string. Control characters pass unchanged, so text from a design
// still goes through printable() before it enters a message.
std::string narrow(const wchar_t* text)
{
	std::string out;
	for (; text && *text; ++text)
	{
		const wchar_t c = *text;
		out += c >= 0 && c < 0x80 ? static_cast<char>(c) : '?';
	}
	return out;
}

std::string number(f64 v)
{
	char text[32];
	snprintf(text, sizeof(text), "%g", v);
	return text;
}

bool isWhiteSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Edits between two names, a swap of two neighbours counting as one.
u32 editDistance(const std::string& a, const std::string& b)
{
	// d[i][j] is the cost of turning the first i characters of a into the first j of b; row and
	// column 0 are pure deletions and insertions.
	std::vector<std::vector<u32>> d(a.size() + 1, std::vector<u32>(b.size() + 1));
	for (size_t i = 0; i <= a.size(); ++i)
		d[i][0] = static_cast<u32>(i);
	for (size_t j = 0; j <= b.size(); ++j)
		d[0][j] = static_cast<u32>(j);
	for (size_t i = 1; i <= a.size(); ++i)
		for (size_t j = 1; j <= b.size(); ++j)
		{
			d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
			// The swap: for "widht" and "width" the last two letters cross over, so the cost is
			// d[3][3] + 1 = 1 instead of two replacements.
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
		}
	return d[a.size()][b.size()];
}

std::string lower(std::string s)
{
	for (char& c : s)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	return s;
}

// Where the loader acts on a name, as the design format's reference says it.
const wchar_t* const BRANCH = L"branch";
const wchar_t* const CHILD = L"child";
const wchar_t* const LEAF = L"leaf";

// Null equals nothing here, not even another null. Where a missing parent has to match a missing
// parent, callers compare the pointers as well.
bool same(const wchar_t* a, const wchar_t* b)
{
	return a && b && wcscmp(a, b) == 0;
}

//! A name of the table against one read from the design, without copies:
//! the loader checks every element against the table.
bool sameName(const wchar_t* table, const std::string& name)
{
	// The bytes go through unsigned char, so that one above 0x7f does not turn negative where char
	// is signed.
	size_t i = 0;
	for (; table[i] && i < name.size(); ++i)
		if (table[i] != static_cast<wchar_t>(static_cast<unsigned char>(name[i])))
			return false;
	// Both must end together, or "child" would match the start of "children".
	return !table[i] && i == name.size();
}

bool isKnownElement(const std::string& name)
{
	for (const SDesignName* n = DESIGN_NAMES; n->Element; ++n)
		if (sameName(n->Element, name))
			return true;
	return false;
}

std::vector<std::string> knownElements()
{
	// The table can list an element several times, for its parents or attributes; a name is kept
	// once, so that guesses are not compared twice.
	std::vector<std::string> names;
	for (const SDesignName* n = DESIGN_NAMES; n->Element; ++n)
		if (std::find(names.begin(), names.end(), narrow(n->Element)) == names.end())
			names.push_back(narrow(n->Element));
	return names;
}

//! Where an element is read, in words: "directly in a <branch>".
std::string whereRead(const std::string& name)
{
	// These two are placed by what must not be open around them, which the table's parent column
	// cannot put into words.
	if (name == "branch")
		return "outside every <branch> and <leaf>";
	if (name == "root")
		return "outside every <branch>";
	std::vector<std::string> parents;
	for (const SDesignName* n = DESIGN_NAMES; n->Element; ++n)
		if (n->Parent && sameName(n->Element, name)
			&& std::find(parents.begin(), parents.end(), narrow(n->Parent)) == parents.end())
			parents.push_back(narrow(n->Parent));
	// Parents child and leaf give "in a <child> or a <leaf>"; a first parent of branch begins with
	// "directly in a" instead.
	std::string words;
	for (size_t i = 0; i < parents.size(); ++i)
		words += (i ? " or a <" : (parents[i] == "branch" ? "directly in a <" : "in a <")) + parents[i] + ">";
	return words;
}

//! The documented range of a value, where it has one.
struct SBound
{
	// Null for an element that is read outside any parent. It is part of the key because one name
	// can have different bounds: position ends at 1 in a child but is open upwards in a leaf.
	const wchar_t* Parent;
	const wchar_t* Element;
	// Null when the bound is for the element's own value, min and max rather than for a named
	// attribute.
	const wchar_t* Attribute;
	// Both ends are allowed values; an infinite end leaves that side open.
	f64 Lo, Hi;
	const char* Why;
};

const f64 NONE = std::numeric_limits<f64>::infinity();

const SBound BOUNDS[] = {
	{nullptr, L"root", L"levels", 1, NONE, "a tree of fewer levels has no trunk"},
	{BRANCH, L"length", nullptr, 0, NONE, "a length is not negative"},
	{BRANCH, L"radius", nullptr, 0, NONE, "a radius is not negative"},
	{BRANCH, L"radiusEnd", nullptr, 0, NONE, "a tip radius is not negative"},
	{BRANCH, L"child", L"level", -NONE, -1, "a child grows only below its parent's level"},
	{CHILD, L"relativeLevel", nullptr, -NONE, -1, "a child grows only below its parent's level"},
	{CHILD, L"position", nullptr, 0, 1, "0 is the parent's base, 1 its tip"},
	{CHILD, L"lengthScale", nullptr, 0, NONE, "a factor on a length is not negative"},
	{CHILD, L"radiusScale", nullptr, 0, NONE, "a factor on a radius is not negative"},
	{CHILD, L"gravity", nullptr, -1, 1, "1 bends a child straight down, -1 straight up"},
	{CHILD, L"count", nullptr, 0, NONE, "a count below 0 makes nothing"},
	{LEAF, L"count", nullptr, 0, NONE, "a count below 0 makes nothing"},
	{LEAF, L"width", nullptr, 0, NONE, "a leaf's size is not negative"},
	{LEAF, L"height", nullptr, 0, NONE, "a leaf's size is not negative"},
	{LEAF, L"scale", nullptr, 0, NONE, "a leaf's size is not negative"},
	{LEAF, L"position", nullptr, 0, NONE, "0 is the branch's base, 1 its tip"},
	{LEAF, L"red", nullptr, 0, 255, "a colour channel keeps only its low 8 bits"},
	{LEAF, L"green", nullptr, 0, 255, "a colour channel keeps only its low 8 bits"},
	{LEAF, L"blue", nullptr, 0, 255, "a colour channel keeps only its low 8 bits"},
	{LEAF, L"alpha", nullptr, 0, 255, "a colour channel keeps only its low 8 bits"},
};

// The pointer comparison lets a null parent match a null entry, which same() refuses. An entry
// without an attribute matches only a null attribute, and the other way round. Returns null when
// no range is documented.
const SBound* boundOf(const wchar_t* parent, const std::string& element, const char* attribute)
{
	for (const SBound& b : BOUNDS)
		if ((b.Parent == parent || same(b.Parent, parent)) && sameName(b.Element, element)
			&& (b.Attribute ? attribute && sameName(b.Attribute, attribute) : !attribute))
			return &b;
	return nullptr;
}

enum ENumber
{
	EN_GOOD,
	EN_BAD,
	EN_UNIT //!< a number followed by letters
};

// Judges only the spelling, over the whole text. "1.5" is EN_GOOD, but EN_BAD when a whole number
// is wanted; "1.5m" is EN_UNIT; "12 cm" is EN_BAD, since a space and not a letter follows the
// digits; an empty text is EN_BAD.
ENumber classify(const std::string& text, bool whole)
{
	size_t i = 0;
	if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		++i;
	size_t digits = 0;
	while (i < text.size() && text[i] >= '0' && text[i] <= '9')
		++i, ++digits;
	if (!whole && i < text.size() && text[i] == '.')
	{
		++i;
		while (i < text.size() && text[i] >= '0' && text[i] <= '9')
			++i, ++digits;
	}
	if (digits && !whole && i < text.size() && (text[i] == 'e' || text[i] == 'E'))
	{
		size_t k = i + 1;
		if (k < text.size() && (text[k] == '-' || text[k] == '+'))
			++k;
		size_t exponent = 0;
		while (k < text.size() && text[k] >= '0' && text[k] <= '9')
			++k, ++exponent;
		// Without digits after it the 'e' is no exponent: i stays on it, and "5e" ends up as a
		// number followed by a letter.
		if (exponent)
			i = k;
	}
	if (digits && i == text.size())
		return EN_GOOD;
	if (digits && i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
		return EN_UNIT;
	return EN_BAD;
}

} // end anonymous namespace

// Returns an empty string when nothing is close enough. A candidate that differs only in case wins
// at once, whatever came before it; among equally distant ones the first stays.
std::string nearestName(const std::string& name, const std::vector<std::string>& candidates)
{
	std::string best;
	// Starting at 3 admits at most two edits. The size test below asks for three letters per edit:
	// "mn" may suggest "min" (1 edit, 3 letters), but two edits need a candidate of at least six.
	u32 bestDistance = 3;
	for (const std::string& c : candidates)
	{
		if (c == name)
			continue;
		if (lower(c) == lower(name))
			return c;
		const u32 d = editDistance(name, c);
		// Short names are near everything; a near miss must keep most of it.
		if (d < bestDistance && d * 3 <= c.size())
		{
			bestDistance = d;
			best = c;
		}
	}
	return best;
}

// `padded` is the text followed by padding, and textSize says where the text proper ends. Start
// and end tags come out in document order; definitions, comments and CDATA yield no tag.
std::vector<SDesignTag> scanDesignTags(const std::vector<char>& padded, size_t textSize,
	std::vector<SProblem>& problems)
{
	// The engine's reader, step by step: it looks for '<', then reads an end
	// tag to its '>', a definition ("<?") to its '>', CDATA to "]]>", a
	// comment to the '>' that balances its '<', and an element's name to
	// white space or '>' and each attribute name to white space or '=' and
	// its value between quotes. A document ends at a NUL between nodes.
	std::vector<SDesignTag> tags;
	const size_t n = padded.size();
	// The reader's names are C strings: a NUL inside a name ends it.
	const auto nameOf = [&](size_t begin, size_t end) {
		std::string name(&padded[begin], end - begin);
		return name.substr(0, name.find('\0'));
	};
	// Past the buffer this reads as NUL, so the loops below that test only c(p) also stop at its
	// end.
	const auto c = [&](size_t p) { return p < n ? padded[p] : '\0'; };
	size_t p = 0, counted = 0;
	u32 line = 1;
	// Counting goes on from where the last call stopped, so asking for the line of each tag goes
	// over the text once in all, not once per tag.
	const auto lineAt = [&](size_t at) {
		for (; counted < at && counted < n; ++counted)
			line += padded[counted] == '\n';
		return line;
	};
	struct SOpen
	{
		std::string Name;
		u32 Line;
	};
	// The elements still open, innermost last. The line is kept so that a message can point back
	// to the start tag.
	std::vector<SOpen> open;
	bool cut = false;
	u32 cutLine = 0;
	bool stoppedAtNul = false;
	while (p < n && padded[p] != '\0')
	{
		while (c(p) != '<' && c(p))
			++p;
		if (!c(p))
		{
			// A NUL before textSize belongs to the text itself; from there on it is padding, the
			// ordinary end.
			stoppedAtNul = p < textSize;
			break;
		}
		// Taken at the '<', so that a tag or comment over several lines is reported where it
		// starts.
		const u32 tagLine = lineAt(p);
		++p;
		const char kind = c(p);
		if (kind == '/')
		{
			const size_t begin = ++p;
			while (p < n && c(p) != '>')
				++p;
			if (p >= n)
			{
				cut = true, cutLine = tagLine;
				tags.push_back({true, true, false, std::string(), tagLine});
				break;
			}
			SDesignTag tag = {true, false, false, nameOf(begin, p), tagLine};
			++p;
			tags.push_back(tag);
			if (p > textSize + 1)
			{
				// The end tag reached into the padding: the text ended inside it.
				cut = true, cutLine = tagLine;
				tags.back().Cut = true;
				break;
			}
			// Searched from the innermost element outwards, so that of two open elements with the
			// same name the nearer one is closed.
			auto match = std::find_if(open.rbegin(), open.rend(), [&](const SOpen& o) { return o.Name == tag.Name; });
			if (match == open.rend())
				problems.push_back({tagLine, "</" + printable(tag.Name) + "> closes no open element", true});
			else
			{
				if (match != open.rbegin())
					problems.push_back({tagLine, "</" + printable(tag.Name) + "> closes <" + printable(open.back().Name) + "> of line " + std::to_string(open.back().Line) + ", which is still open", true});
				// base() - 1 is the match as a forward iterator. Everything opened inside it goes
				// too: with a, b and c open, </b> leaves only a, and c is not reported a second
				// time at the end.
				open.erase(match.base() - 1, open.end());
			}
		}
		else if (kind == '?')
		{
			while (p < n && c(p) != '>')
				++p;
			++p;
		}
		else if (kind == '!' && c(p + 1) == '[')
		{
			// Steps over the eight characters of "![CDATA[", or fewer if the text ends within
			// them.
			for (int k = 0; k < 8 && c(p); ++k)
				++p;
			bool closed = false;
			while (c(p) && !closed)
			{
				closed = c(p) == '>' && c(p - 1) == ']' && c(p - 2) == ']';
				++p;
			}
			if (!closed)
			{
				cut = true, cutLine = tagLine;
				break;
			}
		}
		else if (kind == '!')
		{
			++p;
			// In "<!-- a <b> -->" the depth goes 1, 2, 1, 0, so the comment ends at the last '>'
			// and not at the one after b.
			int depth = 1;
			while (depth && p < n)
			{
				if (c(p) == '>')
					--depth;
				else if (c(p) == '<')
					++depth;
				++p;
			}
			if (depth || p > textSize + 1)
			{
				cut = true, cutLine = tagLine;
				break;
			}
		}
		else
		{
			const size_t begin = p;
			while (p < n && c(p) != '>' && !isWhiteSpace(c(p)))
				++p;
			size_t endName = p;
			bool empty = false, broken = false;
			while (p < n && c(p) != '>')
			{
				if (isWhiteSpace(c(p)))
					++p;
				else if (c(p) != '/')
				{
					while (p < n && !isWhiteSpace(c(p)) && c(p) != '=')
						++p;
					++p;
					while (c(p) != '"' && c(p) != '\'' && c(p))
						++p;
					if (!c(p))
					{
						broken = true;
						break;
					}
					// Only the quote that opened the value ends it, so a '>' or the other kind of
					// quote inside does not end the tag.
					const char quote = c(p);
					++p;
					while (c(p) != quote && c(p))
						++p;
					if (!c(p))
					{
						broken = true;
						break;
					}
					++p;
				}
				else
				{
					// A '/' where an attribute could begin marks the element as empty and ends the
					// walk; the step after the tag is built then passes the '>'.
					++p;
					empty = true;
					break;
				}
			}
			if (broken || p >= n || p >= textSize)
			{
				// The reader stops here with a tag it could not finish.
				cut = true, cutLine = tagLine;
				tags.push_back({false, true, false, std::string(), tagLine});
				break;
			}
			// In "<leaf/>" the name runs up to the '>' and takes the slash with it, which is
			// undone here; in "<leaf />" the loop above has found the slash already.
			if (endName > begin && padded[endName - 1] == '/')
			{
				empty = true;
				--endName;
			}
			SDesignTag tag = {false, false, empty, nameOf(begin, endName), tagLine};
			++p;
			tags.push_back(tag);
			if (!empty)
				open.push_back({tag.Name, tagLine});
		}
	}

	// A final line break opens a line with nothing on it, which is taken off: "a\nb\n" counts to 3
	// and gives 2.
	const u32 lastLine = lineAt(textSize) - (textSize > 0 && padded[textSize - 1] == '\n' ? 1 : 0);
	if (stoppedAtNul)
		problems.push_back({lineAt(p), "a NUL byte ends the design here; the rest of the file is not read", true});
	// A cut is reported without the list of open elements, since a text that breaks off leaves
	// elements open as a consequence.
	if (cut)
		problems.push_back({cutLine, "the file ends inside the tag or comment that starts here: it looks cut short", true});
	else if (!open.empty())
	{
		std::string list;
		for (size_t i = 0; i < open.size(); ++i)
			list += (i ? ", <" : "<") + printable(open[i].Name) + "> of line " + std::to_string(open[i].Line);
		problems.push_back({lastLine, "the file ends with " + list + " still open: it looks cut short", true});
	}
	return tags;
}

// Text is null when the reader offers no text information. Lines are then 0, and the cut tags and
// text problems are left out; the other checks work the same.
CDesignChecker::CDesignChecker(io::IXMLReader* xml)
	: Xml(xml), Text(dynamic_cast<const IDesignTextInfo*>(xml))
{
}

// 0 stands for an unknown line, and takeProblems sorts it to the end.
u32 CDesignChecker::line() const
{
	return Text ? Text->getCurrentLine() : 0;
}

// The list grows to one entry more than the limit, the last being the notice. Later problems only
// fold their Malformed flag into that notice, so a broken file is still known as such when its
// breakage comes late.
void CDesignChecker::add(u32 at, const std::string& message, bool malformed)
{
	// A hostile file can hold millions of mistakes; a list of them helps no
	// one and costs memory without end.
	if (Problems.size() < MAX_LISTED_PROBLEMS)
		Problems.push_back({at, message, malformed});
	else if (Problems.size() == MAX_LISTED_PROBLEMS)
		Problems.push_back({0, "more problems than the " + std::to_string(MAX_LISTED_PROBLEMS) + " listed", malformed});
	else
		Problems.back().Malformed = Problems.back().Malformed || malformed;
}

// The flags say what was open before this element: a <branch> that will be read arrives with
// branchOpen false.
void CDesignChecker::elementStart(bool branchOpen, bool childOpen, bool leafOpen)
{
	const std::string name = narrow(Xml->getNodeName());
	// The very first element may have a name the table does not know, as a wrapper around the
	// design; a later one at depth 0 may not.
	const bool outermost = Depth == 0 && !SeenOutermost;
	SeenOutermost = true;
	// The reader gives no end node for an empty element, so counting it would leave Depth one too
	// high.
	if (!Xml->isEmptyElement())
		++Depth;
	// A tag the text ends in is reported as such; what the reader made of
	// its remains says nothing more.
	if (Text && Text->isCurrentTagCut())
		return;

	// At most one of the three holds. With a child and a leaf open together parent stays null, and
	// then no element read inside a parent counts as acted on.
	const bool branchOnly = branchOpen && !childOpen && !leafOpen;
	const bool inChild = branchOpen && childOpen && !leafOpen;
	const bool inLeaf = branchOpen && leafOpen && !childOpen;
	const wchar_t* parent = branchOnly ? BRANCH : inChild ? CHILD
		: inLeaf				      ? LEAF
							      : nullptr;

	if (!isKnownElement(name))
	{
		if (outermost)
			return;
		const std::string guess = nearestName(name, knownElements());
		add(line(), "unknown element <" + printable(name) + ">, ignored" + (guess.empty() ? std::string() : " (did you mean <" + guess + ">?)"));
		return;
	}

	// The same name can be read in one place and ignored in another, so a known element is still
	// tested against what is open.
	bool acted;
	if (name == "branch")
		acted = !branchOpen && !leafOpen;
	else if (name == "root")
		acted = !branchOpen && !childOpen && !leafOpen;
	else
	{
		acted = false;
		for (const SDesignName* n = DESIGN_NAMES; n->Element && parent; ++n)
			acted = acted || (same(n->Parent, parent) && sameName(n->Element, name));
	}
	if (!acted)
	{
		// BranchLine and LeafLine still belong to the open elements here, because they are set
		// further down and only for elements that are read.
		if (name == "branch" && branchOpen)
			add(line(), "a <branch> inside the open <branch> of line " + std::to_string(BranchLine) + " is ignored, and its </branch> closes that one early");
		else if (name == "branch")
			add(line(), "<branch> is ignored while the <leaf> of line " + std::to_string(LeafLine) + " is open");
		else
			add(line(), "<" + name + "> is read only " + whereRead(name) + "; here it is ignored");
		return;
	}

	if (name == "root")
	{
		SeenRoot = true;
		RootLine = line();
		checkAttributes(name, nullptr);
		if (!Xml->getAttributeValue(L"ref"))
			add(line(), "<root> has no ref: the trunk is the branch type with id 0");
	}
	else if (name == "branch")
	{
		BranchLine = line();
		// Lines left over from a branch that was not handed over would shift the pairing of lines
		// with this branch's children.
		OpenChildLines.clear();
		checkAttributes(name, nullptr);
	}
	else
	{
		if (name == "child")
			ChildLine = line();
		else if (name == "leaf")
			LeafLine = line();
		checkAttributes(name, parent);
	}
	if ((name == "branch" || name == "child" || name == "leaf") && Xml->isEmptyElement())
		add(line(), "<" + name + "/> is written as an empty element: it stays open until the next </" + name + "> and takes in what follows; write <" + name + ">...</" + name + ">");
}

void CDesignChecker::checkAttributes(const std::string& element, const wchar_t* parent)
{
	// The attributes the loader reads on this element, and what kind each
	// is; every element passes here, so nothing is copied unless it is wrong.
	struct SAttribute
	{
		const wchar_t* Name;
		E_DESIGN_VALUE Kind;
	};
	SAttribute attributes[8];
	size_t count = 0;
	// One entry can add three attributes, so the loop goes on only while three of the eight slots
	// are free, that is up to a count of 5.
	for (const SDesignName* n = DESIGN_NAMES; n->Element && count + 3 <= 8; ++n)
	{
		if (!sameName(n->Element, element) || !(n->Parent == parent || same(n->Parent, parent)))
			continue;
		// An entry with an attribute name stands for that attribute alone. One without it
		// describes the element's own value: a single value for a vector, otherwise value, min and
		// max.
		if (n->Attribute)
			attributes[count++] = {n->Attribute, n->Kind};
		else if (n->Kind == EDV_VECTOR)
			attributes[count++] = {L"value", EDV_VECTOR};
		else
			for (const wchar_t* a : {L"value", L"min", L"max"})
				attributes[count++] = {a, n->Kind};
	}
	for (u32 i = 0; i < Xml->getAttributeCount(); ++i)
	{
		const wchar_t* given = Xml->getAttributeName(static_cast<int>(i));
		bool known = false;
		for (size_t k = 0; k < count && !known; ++k)
			known = same(attributes[k].Name, given);
		if (known)
			continue;
		std::vector<std::string> names;
		for (size_t k = 0; k < count; ++k)
			names.push_back(narrow(attributes[k].Name));
		const std::string attribute = narrow(given);
		const std::string guess = nearestName(attribute, names);
		add(line(), "unknown attribute " + printable(attribute) + " on <" + element + ">, ignored" + (guess.empty() ? std::string() : " (did you mean " + guess + "?)"));
	}
	for (size_t k = 0; k < count; ++k)
	{
		const wchar_t* value = Xml->getAttributeValue(attributes[k].Name);
		if (!value)
			continue;
		if (attributes[k].Kind == EDV_VECTOR)
		{
			const std::string text = narrow(value);
			std::vector<std::string> parts;
			std::string part;
			// The added space closes the last part. Runs of separators yield no empty parts, so
			// "0, 1;0" splits into 0, 1 and 0.
			for (char ch : text + ' ')
			{
				if (ch == ',' || ch == ';' || ch == ' ' || ch == '\t')
				{
					if (!part.empty())
						parts.push_back(part);
					part.clear();
				}
				else
					part += ch;
			}
			bool numbers = true;
			for (const std::string& x : parts)
				numbers = numbers && classify(x, false) == EN_GOOD;
			if (!numbers || parts.size() != 3)
				add(line(), "<" + element + " value=\"" + printable(text) + "\"> is not three numbers: missing or unreadable ones read as 0");
			else if (treegen::getVector3DFromString(value).getLengthSQ() == 0)
				add(line(), "<" + element + "> of length 0: leaves with it do not turn at all");
		}
		else
			checkNumber(element, attributes[k].Name,
				attributes[k].Kind == EDV_INT || attributes[k].Kind == EDV_INT_RANGE, parent);
	}
	// The kind of the first attribute decides for the whole element.
	if (count && attributes[0].Kind != EDV_INT && attributes[0].Kind != EDV_VECTOR)
		checkRangeForm(element);
	// A value takes precedence over min and max, so their order matters only without one.
	if (element == "levelRange" && !Xml->getAttributeValue(L"value") && Xml->getAttributeValue(L"min")
		&& Xml->getAttributeValue(L"max") && Xml->getAttributeValueAsInt(L"min") > Xml->getAttributeValueAsInt(L"max"))
		add(line(), "<levelRange> with min above max matches no level");
	if (element == "axis" && !Xml->getAttributeValue(L"value"))
		add(line(), "<axis> has no value: the axis is zero and leaves with it do not turn at all");
}

// The attribute has to be present. The value is read with the same helpers that fill in a missing
// one as "not given", and the spelling is judged separately, so a message can show both what was
// written and what it became.
void CDesignChecker::checkNumber(const std::string& element, const wchar_t* attribute, bool whole,
	const wchar_t* parent)
{
	const std::string text = narrow(Xml->getAttributeValue(attribute));
	const auto quoted = [&]() { return "<" + element + " " + narrow(attribute) + "=\"" + printable(text) + "\">"; };
	f64 read = 0;
	bool given = true;
	if (whole)
	{
		s32 v = 0;
		given = readIntAttribute(Xml, attribute, v);
		read = v;
	}
	else
	{
		f32 v = 0;
		given = readFloatAttribute(Xml, attribute, v);
		read = v;
	}
	// For a whole number "2.5" is EN_BAD here but EN_GOOD as a decimal, which selects the "not a
	// whole number" message over "not a number".
	const ENumber kind = classify(text, whole);
	if (!given)
		add(line(), quoted() + " is too large to be read: it counts as not given");
	else if (kind == EN_UNIT)
		add(line(), quoted() + " carries a unit or other letters: read as " + number(read) + (whole ? " (whole numbers only)" : "; write the plain number"));
	else if (kind == EN_BAD && whole && classify(text, false) == EN_GOOD)
		add(line(), quoted() + " is not a whole number: read as " + number(read));
	else if (kind == EN_BAD)
		add(line(), quoted() + " is not a number: read as " + number(read));
	// Without a value that was read, `read` is still 0 and must not be held against the bounds.
	if (!given)
		return;
	// value, min and max are forms of the element's own value, so their bound is looked up with a
	// null attribute.
	const bool isRangePart = same(attribute, L"value") || same(attribute, L"min") || same(attribute, L"max");
	const std::string name = isRangePart ? std::string() : narrow(attribute);
	const SBound* bound = boundOf(parent, element, isRangePart ? nullptr : name.c_str());
	// A child's position of 1.5 has the bounds 0 and 1 and is reported as outside "0 to 1"; a
	// leaf's position of 1.5 passes, its upper end being open.
	if (bound && (read < bound->Lo || read > bound->Hi))
	{
		const std::string range = bound->Lo == -NONE ? "at most " + number(bound->Hi)
			: bound->Hi == NONE		     ? "at least " + number(bound->Lo)
							     : number(bound->Lo) + " to " + number(bound->Hi);
		add(line(), quoted() + " is outside " + range + " (" + bound->Why + ")");
	}
}

// Of the eight combinations a value alone and a min with a max, without a value, are complete and
// bring no message.
void CDesignChecker::checkRangeForm(const std::string& element)
{
	const bool value = Xml->getAttributeValue(L"value");
	const bool min = Xml->getAttributeValue(L"min");
	const bool max = Xml->getAttributeValue(L"max");
	if (value && (min || max))
		add(line(), "<" + element + "> has a value: its min and max are ignored");
	else if (!value && min && !max)
		add(line(), "<" + element + "> has min but no max: the range ends at 0");
	else if (!value && !min && max)
		add(line(), "<" + element + "> has max but no min: the range starts at 0");
	else if (!value && !min && !max)
		add(line(), "<" + element + "> has no value, min or max: it reads as 0");
}

void CDesignChecker::elementEnd()
{
	// A surplus end tag leaves Depth at 0.
	if (Depth)
		--Depth;
}

// Called when a branch type is complete. The pointer is kept, not owned, and finish() follows it,
// so the branch must live until then. The child lines are matched by position, so
// childHandedOver() has to run once per child, in the order of Children, before this call.
void CDesignChecker::handedOver(const CTreeGenerator::SBranch* branch)
{
	Loaded.push_back({branch, BranchLine, OpenChildLines});
	OpenChildLines.clear();
}

void CDesignChecker::childHandedOver()
{
	OpenChildLines.push_back(ChildLine);
}

// Runs after the last element, when a reference to a branch type further down can be resolved. The
// flags tell what is open at the end of the design.
void CDesignChecker::finish(const core::list<CTreeGenerator::SBranch*>& branches, s32 rootIdRef,
	bool branchOpen, bool childOpen, bool leafOpen)
{
	if (leafOpen)
		add(LeafLine, "<leaf> is never closed: the leaf rule is dropped", true);
	if (childOpen)
		add(ChildLine, "<child> is never closed: the child rule is dropped", true);
	if (branchOpen)
		add(BranchLine, "<branch> is never closed: the branch type is dropped", true);

	// Lookups take the first branch type with an id, as growing does.
	std::unordered_map<s32, const CTreeGenerator::SBranch*> byId;
	// emplace leaves an existing entry alone, which keeps the first of several branch types with
	// one id.
	for (core::list<CTreeGenerator::SBranch*>::ConstIterator it = branches.begin(); it != branches.end(); ++it)
		byId.emplace((*it)->Id, *it);
	std::unordered_map<const CTreeGenerator::SBranch*, u32> lineOf;
	for (const SLoadedBranch& b : Loaded)
		lineOf[b.Branch] = b.Line;

	for (const SLoadedBranch& b : Loaded)
	{
		size_t k = 0;
		// k runs along with the children to find each one's line; the branch's own line stands in
		// when there is none for it.
		for (core::list<CTreeGenerator::SBranchChild>::ConstIterator it = b.Branch->Children.begin();
			it != b.Branch->Children.end(); ++it, ++k)
			if (!byId.count(it->IdRef))
				add(k < b.ChildLines.size() ? b.ChildLines[k] : b.Line,
					"<child ref=\"" + std::to_string(it->IdRef) + "\"> names an id no branch type has: it grows nothing");
	}

	const auto root = byId.find(rootIdRef);
	if (root == byId.end())
	{
		if (SeenRoot)
			add(RootLine, "<root> names id " + std::to_string(rootIdRef) + ", which no branch type has: the tree is empty");
		else
			add(0, "no <root ref=\"...\"> names the trunk, and no branch type is without an id: the tree is empty");
	}
	else
	{
		// Walks from the trunk along the child references. A type is marked before it is queued,
		// so types that name each other, such as 0 to 1 and back to 0, are visited once and the
		// walk ends.
		std::unordered_map<const CTreeGenerator::SBranch*, bool> reached;
		std::vector<const CTreeGenerator::SBranch*> todo = {root->second};
		reached[root->second] = true;
		while (!todo.empty())
		{
			const CTreeGenerator::SBranch* b = todo.back();
			todo.pop_back();
			for (core::list<CTreeGenerator::SBranchChild>::ConstIterator it = b->Children.begin();
				it != b->Children.end(); ++it)
			{
				const auto child = byId.find(it->IdRef);
				if (child != byId.end() && !reached[child->second])
				{
					reached[child->second] = true;
					todo.push_back(child->second);
				}
			}
		}
		for (const SLoadedBranch& b : Loaded)
		{
			if (reached[b.Branch])
				continue;
			const CTreeGenerator::SBranch* first = byId[b.Branch->Id];
			const std::string id = "<branch id=\"" + std::to_string(b.Branch->Id) + "\">";
			// There are two reasons for a type not being reached: an earlier one with its id hides
			// it, or no rule leads to its id. The other type's line is named only if it is known
			// and not 0.
			if (first != b.Branch)
				add(b.Line, id + " is never grown: the branch type " + (lineOf.count(first) && lineOf[first] ? "of line " + std::to_string(lineOf[first]) + " " : "") + "has the same id and is found first");
			else
				add(b.Line, id + " is never grown: no rule reached from the trunk names it");
		}
	}

	// These pass through add() as well, so they share the limit on the list.
	if (Text)
		for (const SProblem& p : Text->getTextProblems())
			add(p.Line, p.Message, p.Malformed);
}

std::vector<CTreeGenerator::SDesignProblem> CDesignChecker::takeProblems()
{
	std::stable_sort(Problems.begin(), Problems.end(), [](const SProblem& a, const SProblem& b) {
		return (a.Line ? a.Line : ~0u) < (b.Line ? b.Line : ~0u);
	});
	return std::move(Problems);
}

} // end namespace treegen
} // end namespace scene
} // end namespace irr
