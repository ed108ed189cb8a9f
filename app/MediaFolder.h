#pragma once

#include <string>
#include <vector>

// Where the walk-through finds its data files. It opens them at paths relative
// to the media folder, which becomes its working directory.

//! Whether dir holds the scene's media: at least one of the data files the
//! scene opens first. A missing or empty folder does not; one with some files
//! missing or damaged does, and the scene then goes without them.
bool holdsMedia(const std::string& dir);

//! The media folder this program was installed with: beside the build tree's
//! binary the source tree's media/, beside an installed binary the folder
//! installed with it (found from the binary's own path, so that the whole
//! installation can be moved).
std::string defaultMediaFolder();

//! The first of the candidates that holds the media, or an empty text.
std::string findMedia(const std::vector<std::string>& candidates);

//! Makes the media folder the working directory: `given` when the user named
//! one (`haveGiven`), else the working directory when it holds the media,
//! else defaultMediaFolder(). False, with one line on stderr after
//! `program` saying where it looked, when none of them holds the media.
bool enterMediaFolder(const char* program, bool haveGiven, const std::string& given);
