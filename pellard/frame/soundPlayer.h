#pragma once
// Sound files of the notifications, played by a command-line player of the
// desktop (PulseAudio's, PipeWire's or ALSA's), since the program links no
// sound library. The player is started from an argument vector with the
// file as its one argument, never through a shell, and stopped when it
// still plays after the time-out.

#include <cstdint>
#include <string>

namespace sound_player {

// The program's own sound for a sound resource id among its resources (300
// the error sound, 301 the new-item sound), which play() plays as any
// other file; empty for an id it has no sound of.
std::string builtInSound(int32_t resourceId, const std::string& resourcesDir);

// The first of the usual players found on PATH, or empty.
std::string findPlayer();

// Starts the player on the file without waiting for it; false when the
// file is missing or unreadable, no player is found or it does not start
// (the caller then beeps).
bool play(const std::string& path, int timeoutSeconds);

}  // namespace sound_player
