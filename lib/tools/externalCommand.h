#pragma once
// A program run on the user's behalf as a child process: a command line, a
// working folder, a time-out, a rule that judges the exit code and a name
// for messages. The command line is cut into arguments by the Windows rules
// (tools/commandLine.h) and the program is started from that argument
// vector, never through a shell. Standard output and standard error can be
// captured into a caller's buffer while the child runs.

#include "tools/path.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace platform {
class ChildProcess;
class Event;
}  // namespace platform

namespace tools {

// Process priority classes, as stored and passed by callers; each maps to a
// nice value of the child.
inline constexpr uint32_t IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr uint32_t HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x00000100;

class ExternalCommand {
public:
    enum ReturnCodeCheckType : int32_t { noCheck = 0, equalTo = 1, notEqualTo = 2 };

    // A capture buffer: reserve grows it by count bytes and returns the
    // first new byte; commit changes its size by delta (zero or negative),
    // dropping what the last reservation did not fill.
    class CaptureOutput {
    public:
        virtual ~CaptureOutput();
        virtual char* reserve(size_t count) = 0;
        virtual void commit(ptrdiff_t delta) = 0;
    };

    ExternalCommand();
    ExternalCommand(const ExternalCommand& other);
    ExternalCommand& operator=(const ExternalCommand& other);
    virtual ~ExternalCommand();

    const std::string& getCommand() const { return command_; }
    void setCommand(const std::string& command) { command_ = command; }
    // No console window is opened for a child here; the flag is kept and
    // stored for the configuration's sake.
    bool getShowWindow() const { return showWindow_; }
    void setShowWindow(bool show) { showWindow_ = show; }
    const DirPath& getWorkingDir() const { return workingDir_; }
    void setWorkingDir(const DirPath& dir) { workingDir_ = dir; }
    ReturnCodeCheckType getReturnCodeCheckType() const { return returnCodeCheckType_; }
    void setReturnCodeCheckType(ReturnCodeCheckType type) { returnCodeCheckType_ = type; }
    const std::vector<int32_t>& getReturnCodes() const { return returnCodes_; }
    void setReturnCodes(const std::vector<int32_t>& codes) { returnCodes_ = codes; }
    // Integers separated by commas or blanks; the list keeps the ones read
    // before the first malformed entry. False when the text is malformed.
    bool setReturnCodesText(const std::string& text);
    // Seconds; 0 or less: no limit.
    int32_t getTimeout() const { return timeout_; }
    void setTimeout(int32_t seconds) { timeout_ = seconds; }
    // As set (may be empty).
    const std::string& getDisplayName() const { return displayName_; }
    void setDisplayName(const std::string& name) { displayName_ = name; }
    // The name messages use: the display name, or "external command".
    std::string displayName() const;
    // On: when the program ends, whatever it started and left running is
    // killed too, also what left its process group or session (off by
    // default).
    bool getKillGroupAtEnd() const { return killGroupAtEnd_; }
    void setKillGroupAtEnd(bool on) { killGroupAtEnd_ = on; }

    bool isReturnCodeOk(int32_t exitCode) const;

    // The six keys "<prefix>Command", "ShowWindow", "WorkingDir",
    // "ReturnCodeCheckType", "ReturnCodes", "Timeout" of a section the
    // caller has locked; a null section reads as all defaults.
    void load(const config::StoreSection* section, const std::string& prefix);
    void save(config::StoreSection* section, const std::string& prefix) const;
    // The same in section "Sync", taking the store's lock.
    static void loadFromSyncSection(config::Store& store, ExternalCommand& command, const std::string& prefix);
    static void saveToSyncSection(config::Store& store, const ExternalCommand& command, const std::string& prefix);

    // Runs the command and returns its exit code (0-255; -1 when a signal
    // ended it). Standard error goes to errors, standard output to output;
    // either may be null, and that stream is then discarded. No return-code
    // rule is applied. Throws RuntimeError when the program cannot be
    // started, times out, is cancelled or writes more than the capture
    // limit; output captured up to then stays in the sinks.
    static int32_t run(CaptureOutput* errors, const ExternalCommand& command, CaptureOutput* output,
                       uint32_t priorityClass);
    // run into strings (appended to), a leading UTF-8 signature removed,
    // then the return-code rule; throws when it rejects the exit code.
    static int32_t runCapture(std::string* errorText, std::string* outputText, const ExternalCommand& command,
                              uint32_t priorityClass);
    // run into byte vectors at normal priority, then the return-code rule.
    static int32_t runCaptureBytes(std::vector<uint8_t>* errorBytes, const ExternalCommand& command,
                                   std::vector<uint8_t>* outputBytes);

    // Once at engine start: the event whose signal cancels every running
    // command (null: none), and whether cancelling also kills the child and
    // everything it started.
    static void setCancelEvent(platform::Event* event, bool terminate);

    // Most bytes one run takes from each stream (default 64 MiB).
    static void setCaptureLimit(size_t bytes);
    static size_t captureLimit();

private:
    std::string command_;
    bool showWindow_ = false;
    DirPath workingDir_;
    ReturnCodeCheckType returnCodeCheckType_ = noCheck;
    std::vector<int32_t> returnCodes_;
    int32_t timeout_ = -1;
    std::string displayName_;
    bool killGroupAtEnd_ = false;
};

// Writes the command line.
std::ostream& operator<<(std::ostream& out, const ExternalCommand& command);

class CaptureStringOutput : public ExternalCommand::CaptureOutput {
public:
    explicit CaptureStringOutput(std::string* buffer) : buffer_(buffer) {}
    char* reserve(size_t count) override;
    void commit(ptrdiff_t delta) override;

private:
    std::string* buffer_;
};

class CaptureByteVectorOutput : public ExternalCommand::CaptureOutput {
public:
    explicit CaptureByteVectorOutput(std::vector<uint8_t>* buffer) : buffer_(buffer) {}
    char* reserve(size_t count) override;
    void commit(ptrdiff_t delta) override;

private:
    std::vector<uint8_t>* buffer_;
};

// The name of a rule ("noCheck", "equalTo", "notEqualTo"), "???" for
// another value.
std::string lookupIdName(ExternalCommand::ReturnCodeCheckType type);
// Finds a rule by name, ignoring case; false when no rule has that name.
bool parseIdName(const std::string& name, ExternalCommand::ReturnCodeCheckType& type);

// The integers in decimal joined by "," ("" for an empty list).
std::string formatIntList(const std::vector<int32_t>& list);

// Starts the program of a command line (cut by the Windows rules; the
// program is looked up on the PATH) or, when applicationName is given, that
// file with the command line's arguments, in workingDir (empty: the current
// folder), and returns its process id without waiting. With process the
// caller takes the child over; without, the child is left to run and is
// reaped when it ends. Throws RuntimeError "Can't launch process: ...".
int32_t launchProcess(const std::string& commandLine, const std::string& applicationName, const Path& workingDir,
                      std::unique_ptr<platform::ChildProcess>* process = nullptr);

}  // namespace tools
