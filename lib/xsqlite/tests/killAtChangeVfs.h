#pragma once
// The file system that counts a process's changes to files through SQLite
// (a write, a truncation, a sync or a deletion) and dies just before the
// n-th: the part of killAtChange.h that needs no test framework, so that a
// library preloaded into a built program can use it too.

#include <sqlite3.h>

#include <csignal>
#include <cstdint>

namespace xsqlite_test {

namespace kill_at_change_internal {

// The child's own copy of the default file system, which counts the
// changes and passes everything on to the real one.
struct State {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    int64_t changes = 0;
    int64_t killAt = 0;
};

inline State& state() {
    static State s;
    return s;
}

inline void change() {
    State& s = state();
    if (++s.changes == s.killAt) ::raise(SIGKILL);
}

// The real file lies right behind this header in the memory SQLite gives.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
};

inline sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
inline const sqlite3_io_methods& m(sqlite3_file* file) { return *real(file)->pMethods; }

inline int xClose(sqlite3_file* f) { return m(f).xClose(real(f)); }
inline int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return m(f).xRead(real(f), buffer, amount, offset);
}
inline int xWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    change();
    return m(f).xWrite(real(f), buffer, amount, offset);
}
inline int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    change();
    return m(f).xTruncate(real(f), size);
}
inline int xSync(sqlite3_file* f, int flags) {
    change();
    return m(f).xSync(real(f), flags);
}
inline int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return m(f).xFileSize(real(f), size); }
inline int xLock(sqlite3_file* f, int level) { return m(f).xLock(real(f), level); }
inline int xUnlock(sqlite3_file* f, int level) { return m(f).xUnlock(real(f), level); }
inline int xCheckReservedLock(sqlite3_file* f, int* out) { return m(f).xCheckReservedLock(real(f), out); }
inline int xFileControl(sqlite3_file* f, int op, void* arg) { return m(f).xFileControl(real(f), op, arg); }
inline int xSectorSize(sqlite3_file* f) { return m(f).xSectorSize(real(f)); }
inline int xDeviceCharacteristics(sqlite3_file* f) { return m(f).xDeviceCharacteristics(real(f)); }
inline int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    if (m(f).iVersion < 2) return SQLITE_IOERR;
    return m(f).xShmMap(real(f), region, size, extend, out);
}
inline int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    if (m(f).iVersion < 2) return SQLITE_IOERR;
    return m(f).xShmLock(real(f), offset, n, flags);
}
inline void xShmBarrier(sqlite3_file* f) {
    if (m(f).iVersion >= 2) m(f).xShmBarrier(real(f));
}
inline int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    if (m(f).iVersion < 2) return SQLITE_OK;
    return m(f).xShmUnmap(real(f), deleteFlag);
}
inline int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    if (m(f).iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return m(f).xFetch(real(f), offset, amount, out);
}
inline int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    if (m(f).iVersion < 3) return SQLITE_OK;
    return m(f).xUnfetch(real(f), offset, p);
}

inline const sqlite3_io_methods kMethods = {
    3,         xClose,         xRead,    xWrite,     xTruncate,    xSync,   xFileSize,
    xLock,     xUnlock,        xCheckReservedLock,   xFileControl, xSectorSize,
    xDeviceCharacteristics,    xShmMap,  xShmLock,   xShmBarrier,  xShmUnmap, xFetch, xUnfetch,
};

inline int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->real->pMethods = nullptr;
    const int rc = state().real->xOpen(state().real, name, f->real, flags, outFlags);
    // Without methods SQLite never calls xClose, as for a failed open.
    f->base.pMethods = f->real->pMethods ? &kMethods : nullptr;
    return rc;
}

inline int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    change();
    return state().real->xDelete(state().real, name, syncDir);
}

// Makes the counting file system the default of this process.
inline void install(int64_t killAt) {
    State& s = state();
    s.real = sqlite3_vfs_find(nullptr);
    s.vfs = *s.real;
    s.vfs.zName = "killAtChange";
    s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
    s.vfs.xOpen = xOpen;
    s.vfs.xDelete = xDelete;
    s.changes = 0;
    s.killAt = killAt;
    sqlite3_vfs_register(&s.vfs, 1);
}

}  // namespace kill_at_change_internal

}  // namespace xsqlite_test
