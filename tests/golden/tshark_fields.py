# SPDX-License-Identifier: MIT
"""Running tshark with the dissector, and the field values it decoded per frame.

Each decoded frame (one "kzs" tree) becomes a dict from field name to the list of its
values in tree order, numbers as ints; expert infos appear as their names.
"""
import json
import os
import shutil
import subprocess
import sys

SKIP = 77  # ctest's skip code for these tests


def tshark_or_skip():
    path = os.environ.get("KZ_TSHARK") or shutil.which("tshark")
    if not path or not os.access(path, os.X_OK):
        print("tshark is not installed: dissector test skipped "
              "(./run-tests installs it, or: apt-get install tshark)")
        sys.exit(SKIP)
    return path


def run_tshark(tshark, lua, capture, *options):
    out = subprocess.run(
        [tshark, "-n", "-2", "-X", "lua_script:" + lua, "-r", capture, "-T", "json",
         "--no-duplicate-keys", *options],
        check=True, capture_output=True, text=True, timeout=120)
    return json.loads(out.stdout or "[]")


def _number(text):
    try:
        return int(text, 0)
    except ValueError:
        return text


def _walk(node, out):
    if isinstance(node, list):
        for item in node:
            _walk(item, out)
        return
    if not isinstance(node, dict):
        return
    for key, value in node.items():
        if key.startswith("kzs.") and not key.endswith("_tree"):
            values = value if isinstance(value, list) else [value]
            for v in values:
                if isinstance(v, str):
                    out.setdefault(key, []).append(_number(v))
                else:
                    out.setdefault(key, [])
                    _walk(v, out)
        else:
            _walk(value, out)


def frames(packets):
    """The decoded frames of every packet, in capture order: (packet number, fields)."""
    out = []
    for packet in packets:
        layers = packet["_source"]["layers"]
        trees = layers.get("kzs")
        if trees is None:
            continue
        number = int(layers["frame"]["frame.number"])
        for tree in trees if isinstance(trees, list) else [trees]:
            fields = {}
            _walk(tree, fields)
            out.append((number, fields))
    return out
