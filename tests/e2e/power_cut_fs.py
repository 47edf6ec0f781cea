#!/usr/bin/python3
"""A file system for tests that keeps, like a disk after a power cut, only what was synced.

Usage: power_cut_fs.py <disk folder> <mount point> [allow_other]

Serves <mount point> in the foreground until it is unmounted or killed. What a program
writes is seen at once, as in a page cache, but reaches its disk only when synced:
a file's contents and attributes when the file is synced (fsync or fdatasync), a folder's
names (files and folders made, renamed, linked or removed in it) when the folder itself is
synced. A new file whose name reached the disk before its contents comes back empty; a new
folder whose own names were never synced comes back empty too. Killing the server with
SIGKILL is the power cut: it writes nothing more, and served again from the same disk the
file system shows only what was synced. The disk is a folder: an index of what was synced,
written whole at each sync, and the synced contents by their hash. A missing or empty disk
folder starts an empty file system.

Debian's python3-fusepy (libfuse 2) runs it; the kernel checks permissions by the modes and
owners kept here (default_permissions). allow_other lets other users in, root may ask for it.
"""

import errno
import hashlib
import os
import pickle
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations, fuse_get_context

ROOT = 1


class Node:
    """An inode as a program sees it now; the disk keeps only what was synced of it."""

    def __init__(self, ino, mode, uid, gid):
        self.ino = ino
        self.mode = mode
        self.uid = uid
        self.gid = gid
        self.times = [time.time_ns()] * 3  # atime, mtime, ctime
        self.data = bytearray()  # a file's contents
        self.names = {}  # a folder's names, each to an inode number
        self.links = 1 if stat.S_ISREG(mode) else 2

    def is_dir(self):
        return stat.S_ISDIR(self.mode)

    def attributes(self):
        return {"mode": self.mode, "uid": self.uid, "gid": self.gid, "times": list(self.times)}


class PowerCutFs(Operations):
    use_ns = True

    def __init__(self, disk):
        self.index = os.path.join(disk, "index")
        self.contents = os.path.join(disk, "contents")
        os.makedirs(self.contents, exist_ok=True)
        # The disk: inode number to its synced attributes and names or contents' hash.
        self.disk = {}
        self.nodes = {}
        if os.path.exists(self.index):
            with open(self.index, "rb") as f:
                self.disk = pickle.load(f)
            self.boot()
        else:
            root = Node(ROOT, stat.S_IFDIR | 0o755, os.getuid(), os.getgid())
            self.nodes[ROOT] = root
            self.keep_folder(root)
        self.next_ino = max(self.nodes) + 1

    # ------------------------------------------------------------ the disk

    def boot(self):
        """Builds what a program sees from the disk alone, from the root down."""
        pending = [ROOT]
        while pending:
            ino = pending.pop()
            if ino in self.nodes:
                self.nodes[ino].links += 1
                continue
            kept = self.disk[ino]
            node = Node(ino, kept["mode"], kept["uid"], kept["gid"])
            node.times = list(kept["times"])
            if node.is_dir():
                node.names = dict(kept["names"])
                pending.extend(node.names.values())
            elif kept["hash"]:
                with open(os.path.join(self.contents, kept["hash"]), "rb") as f:
                    node.data = bytearray(f.read())
            self.nodes[ino] = node

    def write_index(self):
        # Only a complete index may stand: the server can be killed at any moment.
        with open(self.index + ".new", "wb") as f:
            pickle.dump(self.disk, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(self.index + ".new", self.index)

    def keep_file(self, node):
        digest = ""
        if node.data:
            digest = hashlib.sha256(node.data).hexdigest()
            path = os.path.join(self.contents, digest)
            if not os.path.exists(path):
                with open(path + ".new", "wb") as f:
                    f.write(node.data)
                os.replace(path + ".new", path)
        self.disk[node.ino] = dict(node.attributes(), hash=digest)
        self.write_index()

    def keep_folder(self, node):
        self.disk[node.ino] = dict(node.attributes(), names=dict(node.names))
        # A name on the disk brings back its inode: with nothing synced, empty.
        for ino in node.names.values():
            if ino not in self.disk:
                child = self.nodes[ino]
                empty = {"names": {}} if child.is_dir() else {"hash": ""}
                self.disk[ino] = dict(child.attributes(), **empty)
        self.write_index()

    # ------------------------------------------------------------ finding things

    def lookup(self, path):
        node = self.nodes[ROOT]
        for part in path.split("/"):
            if not part:
                continue
            if not node.is_dir():
                raise FuseOSError(errno.ENOTDIR)
            if part not in node.names:
                raise FuseOSError(errno.ENOENT)
            node = self.nodes[node.names[part]]
        return node

    def node(self, path, fh):
        return self.nodes[fh] if fh else self.lookup(path)

    def parent_and_name(self, path):
        folder, name = os.path.split(path.rstrip("/"))
        parent = self.lookup(folder)
        if not parent.is_dir():
            raise FuseOSError(errno.ENOTDIR)
        return parent, name

    def make(self, path, mode):
        parent, name = self.parent_and_name(path)
        if name in parent.names:
            raise FuseOSError(errno.EEXIST)
        uid, gid, _ = fuse_get_context()
        node = Node(self.next_ino, mode, uid, gid)
        self.next_ino += 1
        self.nodes[node.ino] = node
        parent.names[name] = node.ino
        if node.is_dir():
            parent.links += 1
        self.touch(parent)
        return node

    def drop_name(self, parent, name):
        node = self.nodes[parent.names.pop(name)]
        node.links -= 2 if node.is_dir() else 1
        if node.is_dir():
            parent.links -= 1
        # An unlinked file stays while it is open; the disk may still name it.

    @staticmethod
    def touch(node):
        node.times[1] = node.times[2] = time.time_ns()

    # ------------------------------------------------------------ operations

    def getattr(self, path, fh=None):
        node = self.node(path, fh)
        return {
            "st_ino": node.ino,
            "st_mode": node.mode,
            "st_nlink": max(node.links, 1),
            "st_uid": node.uid,
            "st_gid": node.gid,
            "st_size": len(node.data) if not node.is_dir() else 4096,
            "st_blocks": (len(node.data) + 511) // 512,
            "st_atime": node.times[0],
            "st_mtime": node.times[1],
            "st_ctime": node.times[2],
        }

    def readdir(self, path, fh):
        return [".", ".."] + list(self.node(path, fh).names)

    def opendir(self, path):
        node = self.lookup(path)
        if not node.is_dir():
            raise FuseOSError(errno.ENOTDIR)
        return node.ino

    def fsyncdir(self, path, datasync, fh):
        self.keep_folder(self.node(path, fh))
        return 0

    def mkdir(self, path, mode):
        self.make(path, stat.S_IFDIR | (mode & 0o7777))
        return 0

    def rmdir(self, path):
        parent, name = self.parent_and_name(path)
        node = self.lookup(path)
        if not node.is_dir():
            raise FuseOSError(errno.ENOTDIR)
        if node.names:
            raise FuseOSError(errno.ENOTEMPTY)
        self.drop_name(parent, name)
        self.touch(parent)
        return 0

    def create(self, path, mode, fi=None):
        return self.make(path, stat.S_IFREG | (mode & 0o7777)).ino

    def open(self, path, flags):
        node = self.lookup(path)
        if flags & os.O_TRUNC:
            del node.data[:]
            self.touch(node)
        return node.ino

    def read(self, path, size, offset, fh):
        return bytes(self.node(path, fh).data[offset : offset + size])

    def write(self, path, data, offset, fh):
        node = self.node(path, fh)
        if offset > len(node.data):
            node.data.extend(bytes(offset - len(node.data)))
        node.data[offset : offset + len(data)] = data
        self.touch(node)
        return len(data)

    def truncate(self, path, length, fh=None):
        node = self.node(path, fh)
        if length < len(node.data):
            del node.data[length:]
        else:
            node.data.extend(bytes(length - len(node.data)))
        self.touch(node)
        return 0

    def fsync(self, path, datasync, fh):
        self.keep_file(self.node(path, fh))
        return 0

    def unlink(self, path):
        parent, name = self.parent_and_name(path)
        if self.lookup(path).is_dir():
            raise FuseOSError(errno.EISDIR)
        self.drop_name(parent, name)
        self.touch(parent)
        return 0

    def rename(self, old, new):
        old_parent, old_name = self.parent_and_name(old)
        new_parent, new_name = self.parent_and_name(new)
        node = self.lookup(old)
        if new_name in new_parent.names:
            replaced = self.nodes[new_parent.names[new_name]]
            if replaced is node:
                return 0
            if replaced.is_dir() != node.is_dir():
                raise FuseOSError(errno.EISDIR if replaced.is_dir() else errno.ENOTDIR)
            if replaced.names:
                raise FuseOSError(errno.ENOTEMPTY)
            self.drop_name(new_parent, new_name)
        del old_parent.names[old_name]
        new_parent.names[new_name] = node.ino
        if node.is_dir() and old_parent is not new_parent:
            old_parent.links -= 1
            new_parent.links += 1
        self.touch(old_parent)
        self.touch(new_parent)
        return 0

    def link(self, target, source):
        node = self.lookup(source)
        parent, name = self.parent_and_name(target)
        if name in parent.names:
            raise FuseOSError(errno.EEXIST)
        parent.names[name] = node.ino
        node.links += 1
        self.touch(parent)
        return 0

    def chmod(self, path, mode):
        node = self.lookup(path)
        node.mode = stat.S_IFMT(node.mode) | (mode & 0o7777)
        node.times[2] = time.time_ns()
        return 0

    def chown(self, path, uid, gid):
        node = self.lookup(path)
        if uid != -1:
            node.uid = uid
        if gid != -1:
            node.gid = gid
        node.times[2] = time.time_ns()
        return 0

    def utimens(self, path, times=None):
        node = self.lookup(path)
        now = time.time_ns()
        node.times[0], node.times[1] = times if times else (now, now)
        return 0

    def statfs(self, path):
        return {
            "f_bsize": 4096,
            "f_frsize": 4096,
            "f_blocks": 1 << 20,
            "f_bfree": 1 << 19,
            "f_bavail": 1 << 19,
            "f_files": 1 << 16,
            "f_ffree": 1 << 15,
            "f_namemax": 255,
        }

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return 0

    def releasedir(self, path, fh):
        return 0


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["allow_other"]):
        sys.exit(__doc__)
    disk, mountpoint = sys.argv[1], sys.argv[2]
    options = dict(
        foreground=True,
        nothreads=True,
        default_permissions=True,
        hard_remove=True,
        use_ino=True,
        # Every change comes through the kernel, so its cache stays right; without it every
        # page of a program run from here is read anew through Python, too slow for a game.
        kernel_cache=True,
        fsname="power_cut_fs",
    )
    if sys.argv[3:]:
        options["allow_other"] = True
    FUSE(PowerCutFs(os.path.abspath(disk)), mountpoint, **options)


if __name__ == "__main__":
    main()
