// Finding the companion plug-in "NUV_VOZ2.vst": the six places, in order, and the console lines
// printed on the way.
#pragma once

#include <cstddef>
#include <cstdio>

class CVst2Host;
class CVst2Plugin;

// Size of each candidate path buffer built from the application bundle, terminator included.
constexpr size_t kCandidatePathSize = 2048;

// The plug-in inside the application bundle's resources folder: resourcePath + "/NUV_VOZ2.vst".
// False, with `out` emptied, when there is no path or the candidate does not fit in `size` bytes.
bool BuildResourcesCandidate(const char* resourcePath, char* out, size_t size);

// The plug-in beside the application bundle: the bundle path cut at its last "/" (a path without
// one stays whole), then "/NUV_VOZ2.vst". False, with `out` emptied, when there is no path or
// the path or the candidate does not fit in `size` bytes.
bool BuildBundleFolderCandidate(const char* bundlePath, char* out, size_t size);

// Prints both candidates, then tries the six places in order through the host, printing one
// attempt line after each, and stops at the first that loads. A candidate that could not be
// built is not tried; its attempt line shows 0. After the attempt lines, one line for each place
// that held something which did not load: "<path> did not load: <the library's reason>".
// Returns the plug-in or null.
CVst2Plugin* SearchCompanion(CVst2Host& host, const char* resourcePath, const char* bundlePath,
                             FILE* console);

// The same search with the two places that are absolute paths looked for under `fixedRoot`
// (a folder path without a trailing slash; null or empty: the machine's own places), so that
// a check of the search does not depend on what the machine has installed there.
CVst2Plugin* SearchCompanionUnder(CVst2Host& host, const char* resourcePath, const char* bundlePath,
                                  FILE* console, const char* fixedRoot);
