// The kit's version, as the build gives it, and the line "--version" shows
// under a tool's banner line.
#pragma once

#ifndef KIT_VERSION
#define KIT_VERSION "unknown"
#endif

constexpr char kKitVersionLine[] = "KMT build kit " KIT_VERSION;
