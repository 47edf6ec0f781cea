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

Debian's python3-pyfuse3 (libfuse 3) runs it; the kernel checks permissions by the modes and
owners kept here (default_permissions). allow_other lets other users in, root may ask for it.
"""

import errno
import hashlib
import os
import pickle
import stat
import sys
import time

import pyfuse3
import trio

ROOT = pyfuse3.ROOT_INODE
# renameat2's flags, which Python's os module does not name.
RENAME_NOREPLACE = 1
# How long the kernel may keep a name or attributes without asking again, as libfuse's
# path-based interface has it: every change comes through the kernel anyway.
TIMEOUT = 1.0


def fail(error):
    raise pyfuse3.FUSEError(error)


class Node:
    """An inode as a program sees it now; the disk keeps only what was synced of it."""

    def __init__(self, ino, mode, uid, gid):
        self.ino = ino
        self.mode = mode
        self.uid = uid
        self.gid = gid
        self.times = [time.time_ns()] * 3  # atime, mtime, ctime
        self.data = bytearray()  # a file's contents
        self.names = {}  # a folder's names (bytes), each to an inode number
        self.links = 1 if stat.S_ISREG(mode) else 2

    def is_dir(self):
        return stat.S_ISDIR(self.mode)

    def attributes(self):
        return {"mode": self.mode, "uid": self.uid, "gid": self.gid, "times": list(self.times)}


class PowerCutFs(pyfuse3.Operations):
    def __init__(self, disk):
        super().__init__()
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

    def folder(self, ino):
        node = self.nodes[ino]
        if not node.is_dir():
            fail(errno.ENOTDIR)
        return node

    def child(self, parent, name):
        if name not in parent.names:
            fail(errno.ENOENT)
        return self.nodes[parent.names[name]]

    def entry(self, node):
        attr = pyfuse3.EntryAttributes()
        attr.st_ino = node.ino
        attr.generation = 0
        attr.entry_timeout = TIMEOUT
        attr.attr_timeout = TIMEOUT
        attr.st_mode = node.mode
        attr.st_nlink = max(node.links, 1)
        attr.st_uid = node.uid
        attr.st_gid = node.gid
        attr.st_rdev = 0
        attr.st_size = 4096 if node.is_dir() else len(node.data)
        attr.st_blksize = 4096
        attr.st_blocks = (len(node.data) + 511) // 512
        attr.st_atime_ns, attr.st_mtime_ns, attr.st_ctime_ns = node.times
        return attr

    def make(self, parent_ino, name, mode, ctx):
        parent = self.folder(parent_ino)
        if name in parent.names:
            fail(errno.EEXIST)
        node = Node(self.next_ino, mode, ctx.uid, ctx.gid)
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
        # An unlinked file stays while it is open; the disk may still name it. Inodes are
        # never forgotten, so the kernel's references to it stay good.

    @staticmethod
    def touch(node):
        node.times[1] = node.times[2] = time.time_ns()

    # ------------------------------------------------------------ operations
    # Every handler finishes without awaiting, so each runs whole before the next begins.

    async def lookup(self, parent_inode, name, ctx=None):
        return self.entry(self.child(self.folder(parent_inode), name))

    async def getattr(self, inode, ctx=None):
        return self.entry(self.nodes[inode])

    async def setattr(self, inode, attr, fields, fh, ctx):
        node = self.nodes[inode]
        if fields.update_size:
            if attr.st_size < len(node.data):
                del node.data[attr.st_size :]
            else:
                node.data.extend(bytes(attr.st_size - len(node.data)))
            self.touch(node)
        if fields.update_mode:
            node.mode = stat.S_IFMT(node.mode) | (attr.st_mode & 0o7777)
        if fields.update_uid:
            node.uid = attr.st_uid
        if fields.update_gid:
            node.gid = attr.st_gid
        if fields.update_atime:
            node.times[0] = attr.st_atime_ns
        if fields.update_mtime:
            node.times[1] = attr.st_mtime_ns
        node.times[2] = time.time_ns()
        return self.entry(node)

    async def opendir(self, inode, ctx):
        return self.folder(inode).ino

    async def readdir(self, fh, start_id, token):
        names = list(self.nodes[fh].names.items())
        # An entry's id is its place in the list plus one: where the next call starts.
        for place, (name, ino) in enumerate(names[start_id:], start_id + 1):
            if not pyfuse3.readdir_reply(token, name, self.entry(self.nodes[ino]), place):
                break

    async def fsyncdir(self, fh, datasync):
        self.keep_folder(self.nodes[fh])

    async def releasedir(self, fh):
        pass

    async def mkdir(self, parent_inode, name, mode, ctx):
        return self.entry(self.make(parent_inode, name, stat.S_IFDIR | (mode & 0o7777), ctx))

    async def rmdir(self, parent_inode, name, ctx):
        parent = self.folder(parent_inode)
        node = self.child(parent, name)
        if not node.is_dir():
            fail(errno.ENOTDIR)
        if node.names:
            fail(errno.ENOTEMPTY)
        self.drop_name(parent, name)
        self.touch(parent)

    async def create(self, parent_inode, name, mode, flags, ctx):
        node = self.make(parent_inode, name, stat.S_IFREG | (mode & 0o7777), ctx)
        return self.file_info(node), self.entry(node)

    @staticmethod
    def file_info(node):
        # Every change comes through the kernel, so its cache stays right; without it every
        # page of a program run from here is read anew through Python, too slow for a game.
        return pyfuse3.FileInfo(fh=node.ino, keep_cache=True)

    async def open(self, inode, flags, ctx):
        node = self.nodes[inode]
        if flags & os.O_TRUNC:
            del node.data[:]
            self.touch(node)
        return self.file_info(node)

    async def read(self, fh, off, size):
        return bytes(self.nodes[fh].data[off : off + size])

    async def write(self, fh, off, buf):
        node = self.nodes[fh]
        if off > len(node.data):
            node.data.extend(bytes(off - len(node.data)))
        node.data[off : off + len(buf)] = buf
        self.touch(node)
        return len(buf)

    async def fsync(self, fh, datasync):
        self.keep_file(self.nodes[fh])

    async def flush(self, fh):
        pass

    async def release(self, fh):
        pass

    async def unlink(self, parent_inode, name, ctx):
        parent = self.folder(parent_inode)
        if self.child(parent, name).is_dir():
            fail(errno.EISDIR)
        self.drop_name(parent, name)
        self.touch(parent)

    async def rename(self, parent_inode_old, name_old, parent_inode_new, name_new, flags, ctx):
        if flags & ~RENAME_NOREPLACE:
            fail(errno.EINVAL)
        old_parent = self.folder(parent_inode_old)
        new_parent = self.folder(parent_inode_new)
        node = self.child(old_parent, name_old)
        if name_new in new_parent.names:
            if flags & RENAME_NOREPLACE:
                fail(errno.EEXIST)
            replaced = self.nodes[new_parent.names[name_new]]
            if replaced is node:
                return
            if replaced.is_dir() != node.is_dir():
                fail(errno.EISDIR if replaced.is_dir() else errno.ENOTDIR)
            if replaced.names:
                fail(errno.ENOTEMPTY)
            self.drop_name(new_parent, name_new)
        del old_parent.names[name_old]
        new_parent.names[name_new] = node.ino
        if node.is_dir() and old_parent is not new_parent:
            old_parent.links -= 1
            new_parent.links += 1
        self.touch(old_parent)
        self.touch(new_parent)

    async def link(self, inode, new_parent_inode, new_name, ctx):
        node = self.nodes[inode]
        parent = self.folder(new_parent_inode)
        if new_name in parent.names:
            fail(errno.EEXIST)
        parent.names[new_name] = node.ino
        node.links += 1
        self.touch(parent)
        return self.entry(node)

    async def statfs(self, ctx):
        stats = pyfuse3.StatvfsData()
        stats.f_bsize = 4096
        stats.f_frsize = 4096
        stats.f_blocks = 1 << 20
        stats.f_bfree = 1 << 19
        stats.f_bavail = 1 << 19
        stats.f_files = 1 << 16
        stats.f_ffree = 1 << 15
        stats.f_favail = 1 << 15
        stats.f_namemax = 255
        return stats


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["allow_other"]):
        sys.exit(__doc__)
    disk, mountpoint = sys.argv[1], sys.argv[2]
    options = {"fsname=power_cut_fs", "default_permissions"}
    if sys.argv[3:]:
        options.add("allow_other")
    pyfuse3.init(PowerCutFs(os.path.abspath(disk)), mountpoint, options)
    try:
        # Returns once the file system is unmounted.
        trio.run(pyfuse3.main)
    except BaseException:
        pyfuse3.close(unmount=True)
        raise
    pyfuse3.close(unmount=False)


if __name__ == "__main__":
    main()
