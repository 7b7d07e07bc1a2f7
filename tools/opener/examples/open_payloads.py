#!/usr/bin/env python3
"""Opens sealed payloads with the opener's C interface through ctypes.

    open_payloads.py --library PATH/libquillmar-opener.so.0 --keys DIR PAYLOAD...

DIR holds one folder per key pair, as quillmar-keygen writes them. Each
PAYLOAD file is opened on a thread pool (ctypes lets go of the GIL during
the call, and one opener serves every thread); its document is printed on
one line, or the failure kind on standard error. Exit status: 0 when all
opened, 1 when any did not, 2 for a key ring that cannot be loaded.
"""
import argparse
import concurrent.futures
import ctypes
import os
import sys


class KeyPair(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("private_pem", ctypes.c_char_p),
                ("iv_text", ctypes.c_char_p)]


class Opener:
    """A ring of key pairs loaded once and shared by every thread."""

    OK = 0

    def __init__(self, library_path, pairs):
        lib = ctypes.CDLL(library_path)
        lib.quillmar_opener_create.restype = ctypes.c_void_p
        lib.quillmar_opener_create.argtypes = [ctypes.POINTER(KeyPair), ctypes.c_size_t,
                                               ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.quillmar_opener_destroy.argtypes = [ctypes.c_void_p]
        lib.quillmar_opener_open.restype = ctypes.c_int
        lib.quillmar_opener_open.argtypes = [
            ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
            ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
            ctypes.POINTER(ctypes.c_char_p)]
        lib.quillmar_free.argtypes = [ctypes.c_void_p]
        lib.quillmar_open_failure_name.restype = ctypes.c_char_p
        lib.quillmar_open_failure_name.argtypes = [ctypes.c_int]
        self._lib = lib
        array = (KeyPair * len(pairs))(*[KeyPair(n.encode(), p.encode(), i.encode())
                                         for n, p, i in pairs])
        error = ctypes.create_string_buffer(512)
        self._handle = lib.quillmar_opener_create(array, len(pairs), None, error, len(error))
        if not self._handle:
            raise ValueError(error.value.decode(errors="replace"))

    def open(self, payload):
        """Returns (document bytes, key name) or raises ValueError with the failure kind."""
        document = ctypes.c_void_p()
        size = ctypes.c_size_t()
        key = ctypes.c_char_p()
        failure = self._lib.quillmar_opener_open(self._handle, payload, len(payload), 0,
                                                 ctypes.byref(document), ctypes.byref(size),
                                                 ctypes.byref(key))
        if failure != self.OK:
            raise ValueError(self._lib.quillmar_open_failure_name(failure).decode())
        try:
            return ctypes.string_at(document, size.value), key.value.decode()
        finally:
            self._lib.quillmar_free(document)

    def close(self):
        if self._handle:
            self._lib.quillmar_opener_destroy(self._handle)
            self._handle = None


def key_pairs(keys_dir):
    """One pair per folder, as quillmar-open --keys reads them: a link to a
    folder already in the ring is the same pair, a link to nothing an error."""
    pairs = []
    seen = set()
    for name in sorted(os.listdir(keys_dir)):
        folder = os.path.join(keys_dir, name)
        if os.path.islink(folder) and not os.path.exists(folder):
            raise ValueError("%s: a link to nothing" % folder)
        if name.startswith(".") or not os.path.isdir(folder) or os.path.realpath(folder) in seen:
            continue
        seen.add(os.path.realpath(folder))
        with open(os.path.join(folder, "private.pem")) as pem, \
                open(os.path.join(folder, "iv.txt")) as iv:
            pairs.append((name, pem.read(), iv.read().rstrip("\r\n")))
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("payloads", nargs="+")
    args = parser.parse_args()
    try:
        opener = Opener(args.library, key_pairs(args.keys))
    except (OSError, ValueError) as error:
        print("open_payloads.py: %s" % error, file=sys.stderr)
        return 2

    def open_file(path):
        with open(path, "rb") as payload:
            return opener.open(payload.read())

    status = 0
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        results = [pool.submit(open_file, path) for path in args.payloads]
        for path, result in zip(args.payloads, results):
            try:
                document, key = result.result()
                sys.stdout.write(document.decode("utf-8") + "\n")
                print("open_payloads.py: %s: opened with %s" % (path, key), file=sys.stderr)
            except ValueError as error:
                print("open_payloads.py: %s: cannot open payload (%s)" % (path, error),
                      file=sys.stderr)
                status = 1
    opener.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
