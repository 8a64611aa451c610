#!/usr/bin/env python3
"""Helpers the velkit tests drive from GoogleTest.

  velkit_helper.py json            reads JSON lines on stdin; prints one line per
                                   object: its type, then its integer fields as
                                   key=value, sorted; fails on anything that is
                                   not an object of plain integers, strings,
                                   booleans and lists
  velkit_helper.py pty COLS CMD... runs CMD with standard error on a pseudo-
                                   terminal COLS wide (standard output to
                                   /dev/null) and writes what the terminal got
                                   to standard output, byte for byte
  velkit_helper.py pty-out COLS CMD... the same with standard output on the
                                   terminal and standard error left as it is
"""
import fcntl
import json
import os
import pty
import struct
import subprocess
import sys
import termios


def plain(value):
    if isinstance(value, bool) or isinstance(value, str) or value is None:
        return True
    if isinstance(value, int):
        return True
    if isinstance(value, list):
        return all(plain(v) for v in value)
    if isinstance(value, dict):
        return all(plain(v) for v in value.values())
    return False  # floats and the like


def summarize_json():
    for line in sys.stdin:
        obj = json.loads(line)
        if not isinstance(obj, dict) or not plain(obj):
            sys.exit("not an object of plain values: " + line)
        ints = sorted((k, v) for k, v in obj.items()
                      if isinstance(v, int) and not isinstance(v, bool))
        words = [obj.get("type", "?"), obj.get("file", ""), obj.get("state", "")]
        print(" ".join(w for w in words if w) + " " +
              " ".join("%s=%d" % kv for kv in ints))


def run_on_pty(columns, command, stream="stderr"):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    with open(os.devnull, "wb") as null:
        if stream == "stdout":
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave)
        else:
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=null, stderr=slave)
    os.close(slave)
    got = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal is closed once the child is gone
            break
        if not chunk:
            break
        got += chunk
    child.wait()
    sys.stdout.buffer.write(got)
    sys.exit(child.returncode)


if __name__ == "__main__":
    if sys.argv[1] == "json":
        summarize_json()
    else:
        run_on_pty(int(sys.argv[2]), sys.argv[3:], "stdout" if sys.argv[1] == "pty-out" else "stderr")
