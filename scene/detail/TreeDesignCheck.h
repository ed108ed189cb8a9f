#ifndef LUNADEL_TREEDESIGNCHECK_H
#define LUNADEL_TREEDESIGNCHECK_H

// What the design loader sees wrong besides what it reads: the checks behind
// CTreeGenerator::getLoadProblems. Not part of the generator's interface.

#include "CTreeGenerator.h"

#include <string>
#include <vector>

namespace irr
{
namespace scene
{
namespace treegen
{

//! What a reader made by createTreeDesignReader knows beyond the engine's
//! reader: where in the text it is, and what is wrong with the text itself.
class IDesignTextInfo
{
public:
	//! Line of the element start or end tag the reader is on; 0 when not
	//! known.
	virtual u32 getCurrentLine() const = 0;
	//! Whether the text ends inside the tag the reader is on.
	virtual bool isCurrentTagCut() const = 0;
	//! Whether every tag so far was where the text's own split has it
	//! (lines are given only while it is).
	virtual bool isSplitAsTheReader() const = 0;
	//! End tags that close the wrong element, a file that ends inside an
	//! element or a tag.
	virtual const std::vector<CTreeGenerator::SDesignProblem>& getTextProblems() const = 0;

protected:
	~IDesignTextInfo() {}
};

//! The loader lists this many problems, and then one that says there are more.
const size_t MAX_LISTED_PROBLEMS = 1000;

//! One element start or end tag as the engine's reader splits the text.
struct SDesignTag
{
	bool End;
	//! The text ends inside this tag; the reader's name for it is not known.
	bool Cut;
	bool Empty;
	std::string Name;
	u32 Line;
};

//! Splits padded design text into tags exactly as the engine's reader does
//! (only the first `textSize` bytes are the design; the rest is padding),
//! and adds what is wrong with the nesting to `problems`.
std::vector<SDesignTag> scanDesignTags(const std::vector<char>& padded, size_t textSize,
	std::vector<CTreeGenerator::SDesignProblem>& problems);

//! A near miss among `candidates` for a misspelt name, or "".
std::string nearestName(const std::string& name, const std::vector<std::string>& candidates);

//! Watches one loadFromXML: told the loader's cursors before each element
//! start, it checks names, attributes, numbers and ranges; told what the
//! loader handed over, it checks references once the document is read.
class CDesignChecker
{
public:
	explicit CDesignChecker(io::IXMLReader* xml);

	//! Before the loader acts on an element start.
	void elementStart(bool branchOpen, bool childOpen, bool leafOpen);
	//! After the loader acted on an element end.
	void elementEnd();
	//! The loader handed over the branch type whose start it read last.
	void handedOver(const CTreeGenerator::SBranch* branch);
	//! The loader handed over the child rule whose start it read last.
	void childHandedOver();

	//! After the last node: what was left open, references, reach.
	void finish(const core::list<CTreeGenerator::SBranch*>& branches, s32 rootIdRef, bool branchOpen,
		bool childOpen, bool leafOpen);

	//! Everything found, sorted by line (problems of the whole design last).
	std::vector<CTreeGenerator::SDesignProblem> takeProblems();

private:
	struct SLoadedBranch
	{
		const CTreeGenerator::SBranch* Branch;
		u32 Line;
		std::vector<u32> ChildLines;
	};

	u32 line() const;
	void add(u32 line, const std::string& message, bool malformed = false);
	void checkAttributes(const std::string& element, const wchar_t* parent);
	void checkNumber(const std::string& element, const wchar_t* attribute, bool whole, const wchar_t* parent);
	void checkRangeForm(const std::string& element);

	io::IXMLReader* Xml;
	const IDesignTextInfo* Text;
	std::vector<CTreeGenerator::SDesignProblem> Problems;
	u32 Depth = 0;
	bool SeenOutermost = false;
	bool SeenRoot = false;
	u32 RootLine = 0;
	u32 BranchLine = 0, ChildLine = 0, LeafLine = 0;
	std::vector<u32> OpenChildLines;
	std::vector<SLoadedBranch> Loaded;
};

} // end namespace treegen
} // end namespace scene
} // end namespace irr

#endif
