#pragma once
// Configures a message log and the message groups from the "MessageLog"
// section of a configuration store.

#include <iosfwd>

class CMessageLog;

namespace config {
class Store;
}

namespace xlog {

// Switches every group off, then on or off as the section's keys name
// them; a missing section leaves every group off.
void loadMessageGroupSettings(config::Store& store);

// Attaches the log to target and applies "_HighPrecisionTimestamps",
// "_EnableThreadIds" and the group keys.
void loadMessageLogFlags(config::Store& store, CMessageLog& log, std::ostream& target);

}  // namespace xlog
