#pragma once
// Sound files of the notifications, played by a command-line player of the
// desktop (PulseAudio's, PipeWire's or ALSA's), since the program links no
// sound library. The player is started from an argument vector with the
// file as its one argument, never through a shell, and stopped when it
// still plays after the time-out.

#include <string>

namespace sound_player {

// The first of the usual players found on PATH, or empty.
std::string findPlayer();

// Starts the player on the file without waiting for it; false when the
// file is missing or unreadable, no player is found or it does not start
// (the caller then beeps).
bool play(const std::string& path, int timeoutSeconds);

}  // namespace sound_player
