// The forms of the kit's byte loops that use the processor's vector
// registers. The build takes byte_forms_x86.cc on x86-64 and
// byte_forms_portable.cc elsewhere. Each form gives what the plain loop
// beside its caller gives; where a form stops short, the caller's loop goes
// on from there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/stream_util.h"

// How many of the n bytes at p come before the first that is a, b or c
// (n when none is), as far as whole 16-byte steps reach: the caller's byte
// loop goes on from the count returned. The top bits of the bytes passed
// over are ORed into high.
size_t PassOverOthers(const char* p, size_t n, char a, char b, char c, unsigned& high);

// Each byte of whole 16-byte steps turned left by turn bits (1 to 7) and
// XORed with mask; how many bytes were done.
size_t TurnBytes(uint8_t* p, size_t count, int turn, uint8_t mask);

// ClassifyLineBlocks in form, or null where this build has no such form.
using ClassifyBlocks = void (*)(const char* p, size_t blocks, LineBlockBits* out);
ClassifyBlocks VectorClassifier(ByteSearch form);
// Whether this processor runs form (kSse2 and up).
bool VectorFormAvailable(ByteSearch form);

// The scans of the language compiler's entry lines, each over n bytes with
// 16 bytes of room behind them: where the first c is (npos when none is);
// and the name upper-cased into upper (as much room), true when each of its
// characters may stand in a Pascal identifier.
size_t FindByteWithRoom(const char* s, size_t n, char c);
bool UpperNameWithRoom(const char* name, size_t n, char* upper);
