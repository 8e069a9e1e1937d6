/*
 * Builds the SQL script for one version entry and puts it into the install folder. The step table
 * works as a linked chain: the entry names the first step, each row names its successor, and the
 * lines of the rows passed are joined below the header. The finished text is logged and then
 * replaces the old script in one go, with a failure raised as an exception.
 */
#include "upgrade/upgradeScriptWriter.h"

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "platform/replacementFile.h"
#include "upgrade/istring.h"
#include "xlog/messageLog.h"


#include <cstdlib>
#include <initializer_list>

using upgrade::internal::istring;

namespace upgrade {

namespace {

// One row of the chain: the step, its script lines without line ends, and the step that follows.
// An initializer_list doesn't own its elements; here they last because kSteps is a static table
// initialised in place.
struct StepText {
    ScriptStep step;
    std::initializer_list<const char*> lines;
    // Several rows may lead to the same step: 3.1 and 3.1.1 both continue at 3.2, so neither
    // passes through the other. The links must never form a loop, or building the script would not
    // end.
    ScriptStep next;
};

// Each release's changes; a step is followed by the steps after it on the
// way to 3.4.
const StepText kSteps[] = {
    {ScriptStep::from3_0,
     {"-- upgrading from 3.0 to 3.0.1...", "", "CREATE TABLE user_metadata_node", "(",
      "    metadata_node_id    INTEGER PRIMARY KEY ,", "    metadata_node_name  TEXT", ") ;",
      "SELECT upgrade_user_defined_metadata_nodes() ;", ""},
     ScriptStep::from3_0_1},
    {ScriptStep::from3_0_1,
     {"-- upgrading from 3.0.1 to 3.0.2...", "",
      "CREATE INDEX item_history_index2 ON item_history( parent_id , time_created ) ;", "",
      "ALTER TABLE downloaded ADD COLUMN delete_time DATETIME ;",
      "SELECT upgrade_downloaded_files_for_auto_delete_time() ;", "", "DROP TABLE new_items ;",
      "CREATE TABLE archive2.new_items", "(", "    parent_id  INTEGER ,", "    item_id    INTEGER ,",
      "    UNIQUE ( parent_id , item_id )", ") ;", "CREATE INDEX archive2.new_items_index ON new_items ( parent_id ) ;",
      ""},
     ScriptStep::from3_0_2},
    {ScriptStep::from3_0_2,
     {"-- upgrading from 3.0.2 to 3.0.3...", "", "SELECT convert_metadata_textvals_to_utf8() ;", "",
      "SELECT request_rebuild_item_hashes() ;", ""},
     ScriptStep::from3_0_3},
    {ScriptStep::from3_0_3, {"-- upgrading from 3.0.3 to 3.0.4...", "", "SELECT purge_inactive_content() ;", ""},
     ScriptStep::from3_0_4},
    {ScriptStep::from3_0_4, {"-- upgrading from 3.0.4 to 3.1...", ""}, ScriptStep::from3_1},
    {ScriptStep::from3_1,
     {"-- upgrading from 3.1 to 3.2...", "", "SELECT upgrade_search_index_updates_window_type() ;", ""},
     ScriptStep::from3_2},
    {ScriptStep::from3_1_1,
     {"-- upgrading from 3.1.1 to 3.2...", "", "SELECT upgrade_search_index_updates_window_type() ;", ""},
     ScriptStep::from3_2},
    {ScriptStep::from3_2, {"-- upgrading from 3.2 to 3.3...", ""}, ScriptStep::from3_3},
    {ScriptStep::from3_3, {"-- upgrading from 3.3 to 3.4...", "", "SELECT set_version_strings( '3.4' ) ;"},
     ScriptStep::none},
};

// Null ends the walk, both for a step such as none and for one that has no row. A step named as a
// successor therefore needs its own row, or the script stops early without an error.
const StepText* findStep(ScriptStep step) {
    for (const StepText& text : kSteps)
        if (text.step == step) return &text;
    return nullptr;
}

[[noreturn]] void cannotWrite(const tools::FilePath& path) { throw RuntimeError(istring(15416).format(path.str())); }

// A new file beside the script, filled, flushed to disk and renamed over
// the old one.
void writeWhole(const tools::FilePath& path, const std::string& text) {
    // A nonzero result becomes the exception, so returning normally means that the replacement was
    // reported as done.
    if (platform::replaceFileContents(path.str(), text, ".") != 0) cannotWrite(path);
}

}  // namespace

std::string buildUpgradeScript(const VersionEntry& entry, const std::string& fromValue) {
    std::string script = "-- @FROM_VERSION = " + fromValue + "\n\n";
    for (const StepText* step = findStep(entry.firstStep); step; step = findStep(step->next))
        for (const char* line : step->lines) script.append(line).append("\n");
    return script;
}

void writeUpgradeScript(const VersionEntry& entry, const std::string& fromValue, const tools::DirPath& baseDir) {
    // Equal versions, ignoring case, mean a re-installation. This changes only the log message;
    // the script is built the same way.
    if (misc::compareNoCaseStr(entry.from, entry.to) != 0)
        XLOG_ALWAYS() << "Starting upgrade from " << entry.from << " to " << entry.to << "." << std::endl;
    else
        XLOG_ALWAYS() << "Starting re-installation of " << entry.from << "." << std::endl;

    // Built once, so the logged text is the very text written. Logging it before the write leaves
    // it in the log even when the write fails.
    const std::string script = buildUpgradeScript(entry, fromValue);
    XLOG_ALWAYS() << std::endl
                  << ">>> BEGIN UPGRADE SCRIPT" << std::endl
                  << std::endl
                  << script << "<<< END UPGRADE SCRIPT" << std::endl
                  << std::endl;

    writeWhole(baseDir.fileInSameDir(kUpgradeScriptName), script);
}

}  // namespace upgrade
