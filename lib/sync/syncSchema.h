#pragma once
// Which sections and keys of the program options file and of the channel
// files a load copies from the other machine. Rows are handled in order;
// both tables end with a row whose name is null.

#include <cstdint>

namespace syncdata {

// Key flags.
inline constexpr uint32_t kSyncKeyCopy = 1;      // copied from the remote file
inline constexpr uint32_t kSyncKeyDelete = 2;    // deleted locally
inline constexpr uint32_t kSyncKeyPreserve = 4;  // local value kept when the section is replaced

// Section flags.
inline constexpr uint32_t kSyncSection = 1;         // synchronised at all
inline constexpr uint32_t kSyncSectionPattern = 2;  // the name is a regular expression

// A name holding "\d+" stands for a numbered run; the first "\d+" takes the
// number. firstNumber is -1 for a plain name.
struct ConfigKeySpec {
    const char* name;
    int32_t firstNumber;
    uint32_t flags;
};

struct ConfigSectionSpec {
    const char* name;
    int32_t firstNumber;
    // Numbered sections: the key whose non-empty value shows the section
    // exists; null when any key (or block data) does.
    const char* probeKey;
    // Null: the section is copied whole.
    const ConfigKeySpec* keys;
    uint32_t flags;
};

extern const ConfigSectionSpec globalOptionsSyncSpec[];
extern const ConfigSectionSpec channelFileSyncSpec[];

}  // namespace syncdata
