// How paths differ between the platforms: the one place that decides.
#pragma once

// The directory separator of this platform ('\' on Windows).
constexpr char16_t kPathSeparator = u'/';
// The directory part of a path that names no directory.
constexpr const char16_t* kCurrentDirectoryPrefix = u"./";
// File names of the run-time loaded modules ("lame_enc.dll" and "urlmon.dll" on Windows).
constexpr const char* kEncoderLibraryName = "lame_enc.so";
constexpr const char* kUrlMonikerLibraryName = "urlmon.so";
