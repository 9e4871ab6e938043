"""A file system that keeps only what was flushed: a FUSE passthrough over a backing folder that
records fsync/fdatasync of files and fsync of folders, and on a cut replaces the backing folder with
what a power loss at that moment would have left on a disk that is strict about it:
- a file's data as of its last fsync or fdatasync (a file never flushed is empty);
- a folder's entries (names created, renamed or removed in it) as of its last fsync.
What the backing folder held when it was mounted counts as flushed.

    flushed_fs.py BACKING MOUNTPOINT [--cut-marker FILE] [--ignore-folder-flushes]

Runs in the foreground until it is unmounted (umount MOUNTPOINT). If the marker file exists then,
the backing folder is replaced by its flushed state, otherwise it is left as it is.
--ignore-folder-flushes leaves every folder as it was mounted (to show what a check misses when
only file data is flushed)."""
import argparse
import errno
import os
import shutil
import stat
import sys
import tempfile

from fusepy import FUSE, FuseOSError, Operations

LIVE = "live"  # the flushed state is the backing file's or folder's current one
EMPTY = "empty"  # a file never flushed


class FlushedState(Operations):
    def __init__(self, root, ignore_folder_flushes):
        self.root = os.path.realpath(root)
        self.ignore_folder_flushes = ignore_folder_flushes
        self.store = tempfile.mkdtemp(prefix="flushed-", dir=os.path.dirname(self.root))
        self.ids = {}  # backing inode -> id; a name made anew gets a new id, so reused inodes are told apart
        self.inode = {}  # id -> backing inode
        self.folder = {}  # id -> True for folders
        self.files = {}  # file id -> LIVE, EMPTY or the path of its flushed copy in the store
        self.entries = {}  # folder id -> LIVE or {name: id} as last flushed
        self.copies = 0

    # -- the model ---------------------------------------------------------------------------
    def _full(self, path):
        return self.root + path

    def _id(self, st):
        found = self.ids.get(st.st_ino)
        if found is None:  # there since the mount: flushed as it is
            found = self._new(st, LIVE)
        return found

    def _new(self, st, state):
        new = len(self.inode) + 1
        self.ids[st.st_ino] = new
        self.inode[new] = st.st_ino
        self.folder[new] = stat.S_ISDIR(st.st_mode)
        if self.folder[new]:
            self.entries[new] = LIVE if state == LIVE else {}
        else:
            self.files[new] = state
        return new

    def _listing(self, full):
        return {name: self._id(os.lstat(os.path.join(full, name))) for name in os.listdir(full)}

    def _folder_changes(self, path):
        """Before a name in the folder changes: a folder flushed as it is keeps that listing."""
        full = os.path.dirname(self._full(path))
        key = self._id(os.lstat(full))
        if self.entries[key] == LIVE:
            self.entries[key] = self._listing(full)

    def _keep_copy(self, key, fd=None, full=None):
        self.copies += 1
        copy = os.path.join(self.store, "%d.%d" % (key, self.copies))
        if fd is None:
            shutil.copyfile(full, copy)
        else:
            with open(copy, "wb") as out:
                offset = 0
                while True:
                    block = os.pread(fd, 1 << 20, offset)
                    if not block:
                        break
                    out.write(block)
                    offset += len(block)
        self.files[key] = copy

    def _data_changes(self, full=None, fd=None):
        """Before a file's data changes: a file flushed as it is keeps a copy of that content."""
        st = os.fstat(fd) if fd is not None else os.lstat(full)
        key = self._id(st)
        if not self.folder[key] and self.files[key] == LIVE:
            self._keep_copy(key, fd, full)

    def _name_goes(self, full):
        """Before a name goes (removed or renamed over): its last link takes the flushed content along."""
        try:
            st = os.lstat(full)
        except FileNotFoundError:
            return
        key = self._id(st)
        if self.folder[key]:
            if self.entries[key] == LIVE:
                self.entries[key] = self._listing(full)
        elif st.st_nlink == 1 and self.files[key] == LIVE and stat.S_ISREG(st.st_mode):
            self._keep_copy(key, full=full)

    def cut(self):
        """Writes the flushed state beside the backing folder and puts it in the folder's place."""
        live_paths = {}
        for top, names, files in os.walk(self.root):
            for name in names + files:
                full = os.path.join(top, name)
                live_paths[os.lstat(full).st_ino] = full
        live_paths[os.lstat(self.root).st_ino] = self.root
        out = self.root + ".flushed"
        shutil.rmtree(out, ignore_errors=True)

        def build(key, target):
            os.mkdir(target)
            listing = self.entries[key]
            if listing == LIVE:
                listing = self._listing(live_paths[self.inode[key]])
            for name, child in listing.items():
                path = os.path.join(target, name)
                if self.folder[child]:
                    build(child, path)
                    continue
                state = self.files[child]
                source = live_paths.get(self.inode[child]) if state == LIVE else state
                if state == EMPTY or source is None:
                    open(path, "wb").close()
                elif os.path.islink(source):
                    os.symlink(os.readlink(source), path)
                else:
                    shutil.copyfile(source, path)
                    os.chmod(path, stat.S_IMODE(os.lstat(source).st_mode))
            source = live_paths.get(self.inode[key])
            if source:
                os.chmod(target, stat.S_IMODE(os.lstat(source).st_mode))

        build(self._id(os.lstat(self.root)), out)
        os.rename(self.root, self.root + ".gone")
        os.rename(out, self.root)
        shutil.rmtree(self.root + ".gone")

    def forget(self):
        shutil.rmtree(self.store, ignore_errors=True)

    # -- the passthrough ---------------------------------------------------------------------
    def access(self, path, mode):
        if not os.access(self._full(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._full(path))
        return {key: getattr(st, key) for key in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime",
                                                  "st_nlink", "st_size", "st_uid", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._full(path))

    def readlink(self, path):
        return os.readlink(self._full(path))

    def statfs(self, path):
        st = os.statvfs(self._full(path))
        return {key: getattr(st, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                  "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def chmod(self, path, mode):
        os.chmod(self._full(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._full(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._full(path), times)

    def mkdir(self, path, mode):
        self._folder_changes(path)
        os.mkdir(self._full(path), mode)
        self._new(os.lstat(self._full(path)), EMPTY)

    def rmdir(self, path):
        self._folder_changes(path)
        self._name_goes(self._full(path))
        os.rmdir(self._full(path))

    def unlink(self, path):
        self._folder_changes(path)
        self._name_goes(self._full(path))
        os.unlink(self._full(path))

    def symlink(self, target, source):
        self._folder_changes(target)
        os.symlink(source, self._full(target))
        self._new(os.lstat(self._full(target)), EMPTY)

    def link(self, target, source):
        self._folder_changes(target)
        os.link(self._full(source), self._full(target))

    def rename(self, old, new):
        self._folder_changes(old)
        self._folder_changes(new)
        self._name_goes(self._full(new))
        os.rename(self._full(old), self._full(new))

    def mknod(self, path, mode, dev):
        self._folder_changes(path)
        os.mknod(self._full(path), mode, dev)
        self._new(os.lstat(self._full(path)), EMPTY)

    def create(self, path, mode, fi=None):
        full = self._full(path)
        made = not os.path.lexists(full)
        if made:
            self._folder_changes(path)
        fd = os.open(full, os.O_RDWR | os.O_CREAT, mode)
        if made:
            self._new(os.fstat(fd), EMPTY)
        return fd

    def open(self, path, flags):
        full = self._full(path)
        if flags & os.O_TRUNC:
            self._data_changes(full=full)
        # Read and write whatever was asked for: a flushed copy is read through the same descriptor.
        if flags & os.O_ACCMODE == os.O_WRONLY:
            flags = flags & ~os.O_ACCMODE | os.O_RDWR
        return os.open(full, flags & ~(os.O_CREAT | os.O_EXCL | os.O_APPEND))

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._data_changes(fd=fh)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            self._data_changes(fd=fh)
            os.ftruncate(fh, length)
        else:
            self._data_changes(full=self._full(path))
            os.truncate(self._full(path), length)

    def flush(self, path, fh):
        return 0  # a close flushes nothing to the device

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        key = self._id(os.fstat(fh))
        old = self.files.get(key)
        if old not in (LIVE, EMPTY, None):
            os.unlink(old)
        self.files[key] = LIVE

    def fsyncdir(self, path, datasync, fh):
        if not self.ignore_folder_flushes:
            self.entries[self._id(os.lstat(self._full(path)))] = LIVE
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--cut-marker")
    parser.add_argument("--ignore-folder-flushes", action="store_true")
    args = parser.parse_args()
    state = FlushedState(args.backing, args.ignore_folder_flushes)
    try:
        # No caches in the kernel: every operation reaches the model, and reads see the backing files.
        FUSE(state, args.mountpoint, foreground=True, nothreads=True, big_writes=True, max_write=1 << 20,
             entry_timeout=0, attr_timeout=0, negative_timeout=0, default_permissions=True)
        if args.cut_marker and os.path.exists(args.cut_marker):
            state.cut()
    finally:
        state.forget()
    return 0


if __name__ == "__main__":
    sys.exit(main())
