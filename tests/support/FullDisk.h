#pragma once

// The default file system of the database engine, failing as a full disk does while
// FullDisk::full is set. Stores opened while a FullDisk exists use it.

#include <sqlite3.h>

#include <cerrno>

namespace testsupport {

struct FileMethods
{
    const sqlite3_io_methods *original = nullptr;
    sqlite3_io_methods patched{};
};

// The default file system of the database engine, failing as a full disk does while `full` is set:
// the shared-memory index cannot grow and writes find no room (with ENOSPC as the system's error).
class FullDisk
{
public:
    FullDisk()
    {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "full-disk";
        vfs_.xOpen = &FullDisk::open;
        vfs_.xGetLastError = &FullDisk::lastError;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FullDisk()
    {
        full = false;
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    static inline bool full = false;

private:
    // The engine gives the database file and its journals different methods: each set is patched once.
    static FileMethods *methodsOf(const sqlite3_file *file)
    {
        for (FileMethods &m : methods_)
            if (m.original == file->pMethods || &m.patched == file->pMethods)
                return &m;
        return nullptr;
    }
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        const int rc = base_->xOpen(base_, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods)
            return rc;
        FileMethods *m = methodsOf(file);
        for (FileMethods &slot : methods_)
            if (!m && !slot.original) {
                m = &slot;
                m->original = file->pMethods;
                m->patched = *file->pMethods;
                m->patched.xWrite = &FullDisk::write;
                if (m->original->iVersion >= 2 && m->original->xShmMap)
                    m->patched.xShmMap = &FullDisk::shmMap;
            }
        if (m)
            file->pMethods = &m->patched;
        return rc;
    }
    static int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
    {
        return full ? SQLITE_FULL : methodsOf(file)->original->xWrite(file, data, amount, offset);
    }
    static int shmMap(sqlite3_file *file, int region, int size, int extend, void volatile **memory)
    {
        if (full) {
            errno = ENOSPC;
            return SQLITE_IOERR_SHMSIZE;
        }
        return methodsOf(file)->original->xShmMap(file, region, size, extend, memory);
    }
    static int lastError(sqlite3_vfs *, int size, char *text)
    {
        return full ? ENOSPC : base_->xGetLastError(base_, size, text);
    }

    static inline sqlite3_vfs *base_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline FileMethods methods_[4];
};

} // namespace testsupport

using testsupport::FullDisk;
