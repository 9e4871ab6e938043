"""A file system that keeps only what was flushed: a FUSE passthrough over a backing folder that
records fsync/fdatasync of files and fsync of folders, and on a cut replaces the backing folder with
what a power loss at that moment would have left on a disk that is strict about it:
- a file's data as of its last fsync or fdatasync (a file never flushed is empty);
- a file's mode as of its last fsync (fdatasync need not keep a chmod), or as it was created;
- a folder's entries (names created, renamed or removed in it) as of its last fsync.
What the backing folder held when it was mounted counts as flushed.

    flushed_fs.py BACKING MOUNTPOINT [--cut-marker FILE] [--ignore-folder-flushes]
                  [--answer-log FILE [--log-text-of SUFFIX ...]]

Runs in the foreground until it is unmounted (umount MOUNTPOINT). If the marker file exists then,
the backing folder is replaced by its flushed state, otherwise it is left as it is.
--ignore-folder-flushes leaves every folder as it was mounted (to show what a check misses when
only file data is flushed). With --answer-log, a look-up of "/.mark.NAME" (which finds nothing)
appends to the log, as one JSON line, what a cut at that moment would keep: {"mark": NAME, "kept":
[relative paths of the files that would be there, not empty and readable by their owner], "texts": {relative path: flushed
text of each kept file whose name ends in a --log-text-of suffix}}. A peer that marks the moment it
sees an answer can then check what was durable when the answer went out (the operations run one at
a time, so nothing flushed after the mark counts)."""
import argparse
import errno
import json
import os
import shutil
import stat
import sys
import tempfile

from fusepy import FUSE, FuseOSError, Operations

LIVE = "live"  # the flushed state is the backing file's or folder's current one
EMPTY = "empty"  # a file never flushed
MARK = ".mark."  # a look-up of "/.mark.NAME" logs what a cut then would keep, under NAME


class FlushedState(Operations):
    def __init__(self, root, ignore_folder_flushes, answer_log=None, logged_suffixes=()):
        self.root = os.path.realpath(root)
        self.ignore_folder_flushes = ignore_folder_flushes
        self.answer_log, self.logged_suffixes = answer_log, tuple(logged_suffixes)
        self.store = tempfile.mkdtemp(prefix="flushed-", dir=os.path.dirname(self.root))
        self.ids = {}  # backing inode -> id; a name made anew gets a new id, so reused inodes are told apart
        self.inode = {}  # id -> backing inode
        self.folder = {}  # id -> True for folders
        self.files = {}  # file id -> LIVE, EMPTY or the path of its flushed copy in the store
        self.entries = {}  # folder id -> LIVE or {name: id} as last flushed
        self.modes = {}  # file id -> its mode as of its last fsync, when changed since (fdatasync keeps none)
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

    def _flushed_tree(self):
        """What a power loss now would leave, top folder first: (relative path, is a folder, source,
        mode), the source being the live file or folder, the kept flushed copy, or None (an empty
        file, or a folder or file gone from the backing folder), and the mode the disk keeps (None:
        the source's)."""
        live_paths = {}
        for top, names, files in os.walk(self.root):
            for name in names + files:
                full = os.path.join(top, name)
                live_paths[os.lstat(full).st_ino] = full
        live_paths[os.lstat(self.root).st_ino] = self.root

        def walk(key, relative):
            yield relative, True, live_paths.get(self.inode[key]), None
            listing = self.entries[key]
            if listing == LIVE:
                listing = self._listing(live_paths[self.inode[key]])
            for name, child in listing.items():
                path = os.path.join(relative, name)
                if self.folder[child]:
                    yield from walk(child, path)
                    continue
                state = self.files[child]
                live = live_paths.get(self.inode[child])
                mode = self.modes.get(child, stat.S_IMODE(os.lstat(live).st_mode) if live else None)
                yield path, False, None if state == EMPTY else live if state == LIVE else state, mode

        yield from walk(self._id(os.lstat(self.root)), "")

    def cut(self):
        """Writes the flushed state beside the backing folder and puts it in the folder's place."""
        out = self.root + ".flushed"
        shutil.rmtree(out, ignore_errors=True)
        for relative, folder, source, mode in self._flushed_tree():
            target = os.path.join(out, relative)
            if folder:
                os.mkdir(target)
            elif source is None:
                open(target, "wb").close()
            elif os.path.islink(source):
                os.symlink(os.readlink(source), target)
            else:
                shutil.copyfile(source, target)
            if not folder and mode is not None:
                os.chmod(target, mode)
        # A folder's mode once its entries are in (a private folder may not take them otherwise).
        for relative, folder, source, _ in self._flushed_tree():
            if folder and source:
                os.chmod(os.path.join(out, relative), stat.S_IMODE(os.lstat(source).st_mode))
        os.rename(self.root, self.root + ".gone")
        os.rename(out, self.root)
        shutil.rmtree(self.root + ".gone")

    def mark(self, name):
        """Writes to the answer log what a power loss at this moment would keep: the files that would
        be there with content, and the text of those whose names end in one of the logged suffixes."""
        kept, texts = [], {}
        for relative, folder, source, mode in self._flushed_tree():
            # A file its owner may not read is one whose writer had not marked it complete.
            if folder or source is None or os.path.getsize(source) == 0 or (mode is not None and not mode & stat.S_IRUSR):
                continue
            kept.append(relative)
            if relative.endswith(self.logged_suffixes):
                with open(source, "rb") as text:
                    texts[relative] = text.read().decode("utf-8", "replace")
        with open(self.answer_log, "a") as log:
            log.write(json.dumps({"mark": name, "kept": kept, "texts": texts}) + "\n")

    def forget(self):
        shutil.rmtree(self.store, ignore_errors=True)

    # -- the passthrough ---------------------------------------------------------------------
    def access(self, path, mode):
        if not os.access(self._full(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        if fh is None and self.answer_log and path.startswith("/" + MARK):
            self.mark(path[1 + len(MARK):])
            raise FuseOSError(errno.ENOENT)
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
        st = os.lstat(self._full(path))
        key = self._id(st)
        if not self.folder[key]:
            self.modes.setdefault(key, stat.S_IMODE(st.st_mode))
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
            st = os.fstat(fd)
            self.modes[self._new(st, EMPTY)] = stat.S_IMODE(st.st_mode)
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
        if not datasync:
            self.modes.pop(key, None)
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
    parser.add_argument("--answer-log")
    parser.add_argument("--log-text-of", action="append", default=[])
    args = parser.parse_args()
    state = FlushedState(args.backing, args.ignore_folder_flushes, args.answer_log, args.log_text_of)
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
