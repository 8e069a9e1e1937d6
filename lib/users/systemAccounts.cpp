// The machine's accounts from the password database, and the calling
// thread's capabilities standing in for the privileges of an account.

#include "users/allUsers.h"

#include "config/accountSid.h"
#include "misc/runtimeError.h"
#include "tools/fileSystem.h"
#include "tools/userInfo.h"
#include "users/istring.h"

#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace users {

namespace {

// getpwent keeps one cursor per process.
std::mutex passwdCursorMutex;

class PasswdAccounts : public IAccountSource {
public:
    void enumHostUsers(const std::string& machineName, std::vector<std::string>& names) override {
        users::enumHostUsers(machineName, names);
    }
    bool getSessionUserName(std::string& name) override { return tools::getSessionUserName(name); }
    std::string getUserSidString(const std::string& name) override { return config::getUserSidString(name); }
    bool getProfileFolder(const std::string& name, tools::DirPath& folder) override {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        int rc;
        while ((rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return false;
        folder = tools::DirPath(std::string(found->pw_dir));
        return true;
    }
    void setPrivilege(const std::string& privilege, bool enable) override { users::setPrivilege(privilege, enable); }
};

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};

    bool read() { return ::syscall(SYS_capget, &header, data) == 0; }
    bool write() { return ::syscall(SYS_capset, &header, data) == 0; }
    bool permitted(int cap) const { return data[cap / 32].permitted & (1u << (cap % 32)); }
    bool effective(int cap) const { return data[cap / 32].effective & (1u << (cap % 32)); }
    void setEffective(int cap, bool on) {
        if (on)
            data[cap / 32].effective |= 1u << (cap % 32);
        else
            data[cap / 32].effective &= ~(1u << (cap % 32));
    }
};

// The capabilities setPrivilege raised, per thread as capabilities are.
thread_local uint64_t raisedCapabilities = 0;

int capabilityOf(const std::string& privilege) {
    if (privilege == "SeBackupPrivilege") return CAP_DAC_READ_SEARCH;
    if (privilege == "SeRestorePrivilege") return CAP_DAC_OVERRIDE;
    return -1;
}

}  // namespace

IAccountSource& systemAccounts() {
    static PasswdAccounts accounts;
    return accounts;
}

void enumHostUsers(const std::string& machineName, std::vector<std::string>& names) {
    if (!machineName.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || machineName != host)
            throw RuntimeError(internal::istring(11216).format(static_cast<int>(EHOSTUNREACH)));
    }
    std::lock_guard<std::mutex> lock(passwdCursorMutex);
    std::vector<std::string> found;
    std::vector<char> buffer(16384);
    ::setpwent();
    int rc = 0;
    for (;;) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !result) break;
        if (result->pw_name && result->pw_name[0]) found.emplace_back(result->pw_name);
    }
    ::endpwent();
    if (rc != 0 && rc != ENOENT) throw RuntimeError(internal::istring(11216).format(rc));
    names.insert(names.end(), found.begin(), found.end());
}

void setPrivilege(const std::string& privilege, bool enable) {
    const int cap = capabilityOf(privilege);
    if (cap < 0) throw RuntimeError(internal::istring(11220).format(std::string("No such privilege: ") + privilege));
    Capabilities caps;
    if (!caps.read()) throw RuntimeError(internal::istring(11219).format(tools::detail::errnoText(errno)));
    const uint64_t bit = uint64_t(1) << cap;
    if (enable) {
        if (caps.effective(cap) || !caps.permitted(cap)) return;
        caps.setEffective(cap, true);
        if (!caps.write()) throw RuntimeError(internal::istring(11221).format(tools::detail::errnoText(errno)));
        raisedCapabilities |= bit;
    } else {
        if (!(raisedCapabilities & bit)) return;
        caps.setEffective(cap, false);
        if (!caps.write()) throw RuntimeError(internal::istring(11221).format(tools::detail::errnoText(errno)));
        raisedCapabilities &= ~bit;
    }
}

bool isUserAdmin() {
    if (::geteuid() == 0) return true;
    Capabilities caps;
    return caps.read() && caps.effective(CAP_DAC_READ_SEARCH);
}

}  // namespace users
