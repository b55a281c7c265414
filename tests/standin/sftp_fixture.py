#!/usr/bin/env python3
"""An SFTP server for the tests that behaves as some servers do and OpenSSH's does not.

It serves the folder --root on 127.0.0.1 (a free port, printed as "port N" once it
listens) to any login with any key, under the host key --host-key. Beside the
folder's real files it has files of its own in that folder:

  KUERZER.BIN  said to be 10,240 bytes at open, 1,000 later; ends after 1,000 (a file
               truncated while it is read)
  WAECHST.BIN  said to be 1,000 bytes at open, 3,000 later; holds 3,000 (a file that
               grows while it is read)
  RIESIG2.BIN  said to be 2^64-1 bytes at open, 6 later; holds 6
  ENDLOS.BIN   said to be 1,000 bytes; every read is answered in full, at any offset
               (a file that grows and never ends)
  MEHR.BIN     said to be 1,000 bytes; holds 5,000
  NULL.BIN     said to be 0 bytes; holds 2,000 (as procfs files say)
  SYSFS.BIN    said to be 4,096 bytes; holds 23 (as sysfs files say)
  LANGSAM/     a folder of 480 files and the folder ZIEL, each 16 entries of its
               listing answered 0.7 s after the last (21 s in all)
  TRAEGE.BIN   5,000 bytes whose OPEN is answered only after 5 s (a server busy elsewhere)
  ERSETZT.BIN  9 MiB, not listed; each open after the first finds another file of the
               same size and time, as if the name had been given to a new file by a
               rename meanwhile: its bytes are shifted by one for each open before it
  TRAEGE/      a folder of one file whose OPENDIR is answered only after 5 s (a folder of
               a million entries read before the first answer)
  NAMEN/       names a station cannot name back: two that differ only in a byte that
               is no UTF-8 (x\\xe8.txt, x\\xe9.txt), one with a NUL byte listed before
               the plain a.txt its start names (a.txt\\0b, 5 bytes; a.txt, 6), and sizes
               beyond a signed 64-bit number (RIESIG.BIN 2^64-1, GROSS.BIN 2^63+5)

--cap N answers every read with at most N bytes (some servers do so).
--swap answers out of order, as SFTP allows: an answer is held back while the
next request waits to be read, and sent after that request's answer.
--password PW takes that password alone, and no key; each login it lets in is
printed as "login".
--writable takes files and folders as OpenSSH's sftp-server does, but offers
neither posix-rename@openssh.com nor fsync@openssh.com (RENAME refuses an existing
target), and refuses writing in every folder named ZU (permission denied).
--full-after N (with --writable) answers every WRITE that would take a file
beyond N bytes with a failure, as a full disk does.
--logins-before-reads N holds every read of a real file until N logins have been
let in (for at most five minutes), so that a test knows that many connections log in.
"""
import argparse
import os
import socket
import stat
import sys
import threading
import time

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface, ServerInterface
from paramiko.sftp import SFTP_EOF, SFTP_FAILURE, SFTP_NO_SUCH_FILE, SFTP_OK, SFTP_PERMISSION_DENIED

PATTERN = bytes(range(256)) * 64  # 16 KiB, repeated


def pattern(offset, length):
    out = bytearray()
    while len(out) < length:
        start = (offset + len(out)) % len(PATTERN)
        out += PATTERN[start:start + length - len(out)]
    return bytes(out)


# name -> (size announced at open, bytes there are (None: endless), size announced
# after the first look at the open file (None: the same))
VIRTUAL = {
    "KUERZER.BIN": (10240, 1000, 1000),
    "WAECHST.BIN": (1000, 3000, 3000),
    "RIESIG2.BIN": (2**64 - 1, 6, 6),
    "ENDLOS.BIN": (1000, None, None),
    "MEHR.BIN": (1000, 5000, None),
    "NULL.BIN": (0, 2000, None),
    "SYSFS.BIN": (4096, 23, None),
    "TRAEGE.BIN": (5000, 5000, None),
}
# Opened anew, the name leads to another file (ERSETZT.BIN).
REPLACED = {"name": "/ERSETZT.BIN", "size": 9 * 1024 * 1024, "opens": 0}
# How long TRAEGE.BIN's OPEN and TRAEGE's OPENDIR wait for their answer; the SSH
# transport answers meanwhile, as a server's does.
SLOW_ANSWER_SECONDS = 5
ODD_NAMES = [
    (b"x\xe8.txt", 3),
    (b"x\xe9.txt", 4),
    (b"a.txt\x00b", 5),
    (b"a.txt", 6),
    (b"RIESIG.BIN", 2**64 - 1),
    (b"GROSS.BIN", 2**63 + 5),
]


SLOW_FILES = ["L%04d.TXT" % i for i in range(480)]
SLOW_PAGE_SECONDS = 0.7


SWAP = {"on": False}


class SlowListingServer(SFTPServer):
    """Answers each page of the slow folder's listing after a pause, and with
    --swap each answer after the one that follows it, where another request waits."""

    held = None

    def _send_packet(self, t, packet):
        if not SWAP["on"]:
            return super()._send_packet(t, packet)
        if self.held is None and self.sock.recv_ready():
            self.held = (t, packet)
            return
        super()._send_packet(t, packet)
        if self.held is not None:
            held, self.held = self.held, None
            super()._send_packet(*held)

    def _read_folder(self, request_number, folder):
        files = getattr(folder, "_SFTPHandle__files", [])
        if files and getattr(files[0], "filename", "") in SLOW_FILES:
            time.sleep(SLOW_PAGE_SECONDS)
        return super()._read_folder(request_number, folder)


def attributes(size, mode, name=None):
    attr = SFTPAttributes()
    attr.st_size = size
    attr.st_mode = mode
    attr.st_uid = attr.st_gid = 0
    attr.st_atime = attr.st_mtime = 1_600_000_000
    if name is not None:
        attr.filename = name
    return attr


class VirtualHandle(SFTPHandle):
    def __init__(self, announced, holds, cap, later=None):
        super().__init__()
        self.announced, self.holds, self.cap = announced, holds, cap
        self.later = announced if later is None else later
        self.looked = False
        self.shift = 0

    def read(self, offset, length):
        if self.holds is not None:
            if offset >= self.holds:
                return SFTP_EOF
            length = min(length, self.holds - offset)
        if self.cap:
            length = min(length, self.cap)
        return pattern(offset + self.shift, length)

    def stat(self):
        size = self.later if self.looked else self.announced
        self.looked = True
        return attributes(size, stat.S_IFREG | 0o644)


LOGINS = {"count": 0, "needed": 0}
LOGGED_IN = threading.Condition()


def count_login():
    # Said before any read it lets go: a test that sees a file has all these lines.
    with LOGGED_IN:
        print("login", flush=True)
        LOGINS["count"] += 1
        LOGGED_IN.notify_all()


def wait_for_logins():
    with LOGGED_IN:
        LOGGED_IN.wait_for(lambda: LOGINS["count"] >= LOGINS["needed"], timeout=300)


class RealHandle(SFTPHandle):
    def __init__(self, path, cap):
        super().__init__()
        self.file = open(path, "rb")
        self.cap = cap

    def read(self, offset, length):
        wait_for_logins()
        if self.cap:
            length = min(length, self.cap)
        self.file.seek(offset)
        data = self.file.read(length)
        return data if data else SFTP_EOF

    def stat(self):
        return SFTPAttributes.from_stat(os.fstat(self.file.fileno()))

    def close(self):
        self.file.close()


WRITING = {"on": False, "full_after": -1}


def refuses_writing(shown):
    return os.path.basename(os.path.dirname(shown)) == "ZU"


class WriteHandle(SFTPHandle):
    def __init__(self, path, flags, mode):
        super().__init__(flags)
        self.path = path
        self.fd = os.open(path, flags, mode)

    def write(self, offset, data):
        full = WRITING["full_after"]
        if full >= 0 and offset + len(data) > full:
            return SFTP_FAILURE
        os.pwrite(self.fd, data, offset)
        return SFTP_OK

    def read(self, offset, length):
        data = os.pread(self.fd, length, offset)
        return data if data else SFTP_EOF

    def stat(self):
        return SFTPAttributes.from_stat(os.fstat(self.fd))

    def chattr(self, attr):
        SFTPServer.set_file_attr(self.path, attr)
        return SFTP_OK

    def close(self):
        os.close(self.fd)


class Server(ServerInterface):
    def __init__(self, password):
        self.password = password

    def check_auth_publickey(self, username, key):
        return paramiko.AUTH_FAILED if self.password is not None else paramiko.AUTH_SUCCESSFUL

    def check_auth_password(self, username, password):
        if self.password is None or password != self.password:
            return paramiko.AUTH_FAILED
        count_login()
        return paramiko.AUTH_SUCCESSFUL

    def get_allowed_auths(self, username):
        return "password" if self.password is not None else "publickey"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def normal(path):
    """The path from the served folder's root, "/" alone for the root itself."""
    return os.path.normpath("/" + path.lstrip("/")) if path.strip("/") else "/"


def make_sftp(root, cap):
    class Files(SFTPServerInterface):
        def _local(self, path):
            path = normal(path)
            return root + path, path

        def canonicalize(self, path):
            return normal(path)

        def _virtual(self, path):
            folder, name = os.path.split(os.path.normpath(path))
            if folder == "/" and name in VIRTUAL:
                return VIRTUAL[name]
            return None

        def list_folder(self, path):
            local, shown = self._local(path)
            if shown == "/NAMEN":
                return [attributes(size, stat.S_IFREG | 0o644, name) for name, size in ODD_NAMES]
            if shown == "/TRAEGE":
                time.sleep(SLOW_ANSWER_SECONDS)
                return [attributes(6, stat.S_IFREG | 0o644, "EINS.TXT")]
            if shown == "/LANGSAM":
                return [attributes(1, stat.S_IFREG | 0o644, name) for name in SLOW_FILES] + [
                    attributes(4096, stat.S_IFDIR | 0o755, "ZIEL")]
            try:
                entries = []
                for name in os.listdir(local):
                    entries.append(SFTPAttributes.from_stat(os.lstat(os.path.join(local, name)), name))
            except OSError as error:
                return SFTPServer.convert_errno(error.errno)
            if shown == "/":
                entries += [attributes(size, stat.S_IFREG | 0o644, name) for name, (size, _, _) in VIRTUAL.items()]
                entries.append(attributes(4096, stat.S_IFDIR | 0o755, "NAMEN"))
                entries.append(attributes(4096, stat.S_IFDIR | 0o755, "LANGSAM"))
                entries.append(attributes(4096, stat.S_IFDIR | 0o755, "TRAEGE"))
            return entries

        def stat(self, path):
            return self.lstat(path)

        def lstat(self, path):
            local, shown = self._local(path)
            virtual = self._virtual(shown)
            if virtual:
                return attributes(virtual[0], stat.S_IFREG | 0o644)
            if shown == REPLACED["name"]:
                return attributes(REPLACED["size"], stat.S_IFREG | 0o644)
            if shown in ("/NAMEN", "/LANGSAM", "/LANGSAM/ZIEL", "/TRAEGE"):
                return attributes(4096, stat.S_IFDIR | 0o755)
            if os.path.dirname(shown) == "/LANGSAM" and os.path.basename(shown) in SLOW_FILES:
                return attributes(1, stat.S_IFREG | 0o644)
            if os.path.dirname(shown) == "/NAMEN":
                for name, size in ODD_NAMES:
                    if name == os.path.basename(shown).encode("utf-8", "surrogateescape"):
                        return attributes(size, stat.S_IFREG | 0o644)
            try:
                return SFTPAttributes.from_stat(os.lstat(local))
            except OSError as error:
                return SFTPServer.convert_errno(error.errno)

        def open(self, path, flags, attr):
            local, shown = self._local(path)
            if flags & (os.O_WRONLY | os.O_RDWR):
                if not WRITING["on"] or refuses_writing(shown):
                    return SFTP_PERMISSION_DENIED
                mode = attr.st_mode & 0o7777 if attr.st_mode is not None else 0o666
                try:
                    handle = WriteHandle(local, flags, mode)
                except OSError as error:
                    return SFTPServer.convert_errno(error.errno)
                handle.filename = shown
                return handle
            virtual = self._virtual(shown)
            if virtual:
                if shown == "/TRAEGE.BIN":
                    time.sleep(SLOW_ANSWER_SECONDS)
                handle = VirtualHandle(virtual[0], virtual[1], cap, virtual[2])
            elif shown == REPLACED["name"]:
                handle = VirtualHandle(REPLACED["size"], REPLACED["size"], cap)
                handle.shift = REPLACED["opens"]
                REPLACED["opens"] += 1
            elif os.path.dirname(shown) == "/NAMEN":
                handle = VirtualHandle(3, 3, cap)
            else:
                try:
                    handle = RealHandle(local, cap)
                except OSError as error:
                    return SFTPServer.convert_errno(error.errno)
            handle.filename = shown
            return handle

        def remove(self, path):
            local, _ = self._local(path)
            try:
                os.remove(local)
            except OSError as error:
                return SFTPServer.convert_errno(error.errno)
            return SFTP_OK

        def rename(self, oldpath, newpath):
            old, _ = self._local(oldpath)
            new, shown = self._local(newpath)
            if not WRITING["on"] or refuses_writing(shown):
                return SFTP_PERMISSION_DENIED
            if os.path.lexists(new):
                return SFTP_FAILURE
            try:
                os.rename(old, new)
            except OSError as error:
                return SFTPServer.convert_errno(error.errno)
            return SFTP_OK

        def mkdir(self, path, attr):
            local, shown = self._local(path)
            if not WRITING["on"] or refuses_writing(shown):
                return SFTP_PERMISSION_DENIED
            try:
                os.mkdir(local, attr.st_mode & 0o777 if attr.st_mode is not None else 0o777)
            except OSError as error:
                return SFTPServer.convert_errno(error.errno)
            return SFTP_OK

        def chattr(self, path, attr):
            local, _ = self._local(path)
            try:
                SFTPServer.set_file_attr(local, attr)
            except OSError as error:
                return SFTPServer.convert_errno(error.errno)
            return SFTP_OK

    return Files


def serve(connection, host_key, root, cap, password):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", SlowListingServer, make_sftp(root, cap))
    try:
        transport.start_server(server=Server(password))
        while transport.is_active():
            time.sleep(0.2)
    except Exception:
        pass
    finally:
        transport.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cap", type=int, default=0)
    parser.add_argument("--password")
    parser.add_argument("--logins-before-reads", type=int, default=0)
    parser.add_argument("--swap", action="store_true")
    parser.add_argument("--writable", action="store_true")
    parser.add_argument("--full-after", type=int, default=-1)
    options = parser.parse_args()
    WRITING["on"] = options.writable
    WRITING["full_after"] = options.full_after
    SWAP["on"] = options.swap
    LOGINS["needed"] = options.logins_before_reads
    host_key = paramiko.Ed25519Key(filename=options.host_key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("port %d" % listener.getsockname()[1], flush=True)
    root = os.path.realpath(options.root)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, host_key, root, options.cap, options.password), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
