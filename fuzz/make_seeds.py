#!/usr/bin/env python3
"""Rebuilds fuzz/seeds/ from the test data in tests/data: a selection of the
JSON conformance suite, and coerce and render inputs from the file-list vectors
(up to four of each tag). The hand-written file lists in
fuzz/seeds/filelists/ are kept as they are and copied into all three.
Usage: make_seeds.py [DATA_FOLDER]   (default: tests/data of this checkout)"""
import base64
import json
import pathlib
import shutil
import sys

here = pathlib.Path(__file__).resolve().parent
data = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else here.parent / "tests" / "data")
seeds = here / "seeds"

# JSON: every conformance file of at most 2 KiB (the larger ones are deep
# nesting that the fuzzer reaches quickly on its own).
json_dir = seeds / "json"
shutil.rmtree(json_dir, ignore_errors=True)
json_dir.mkdir(parents=True)
for folder in ("test_parsing", "test_transform"):
    for path in sorted((data / "json-test-suite" / folder).iterdir()):
        if path.stat().st_size <= 2048:
            shutil.copyfile(path, json_dir / f"{folder}-{path.name}")

# Entries: up to four cases per tag, in file order.
per_tag = {}
coerce_dir, render_dir = seeds / "coerce", seeds / "render"
for directory in (coerce_dir, render_dir):
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
with open(data / "vectors" / "filelist-vectors.jsonl", "rb") as lines:
    for line in lines.read().split(b"\n"):
        if not line.strip():
            continue
        case = json.loads(line)
        key = (case["op"], case["tag"])
        if per_tag.get(key, 0) >= 4:
            continue
        per_tag[key] = per_tag.get(key, 0) + 1
        data = base64.b64decode(case["input"])
        name = f"{case['tag'].replace('/', '-')}-{case['id']}"
        if case["op"] == "coerce":
            (coerce_dir / name).write_bytes(data)
        else:
            # The render fuzzer's first byte: 0xFF for a null language,
            # otherwise the length of the language bytes that follow.
            language = case.get("lang")
            if language is None:
                prefix = b"\xff"
            else:
                language = base64.b64decode(language)[:63]
                prefix = bytes([len(language)]) + language
            (render_dir / name).write_bytes(prefix + data)

# The hand-written file lists seed all three (render with language "de").
for path in sorted((seeds / "filelists").iterdir()):
    shutil.copyfile(path, json_dir / f"filelist-{path.name}")
    shutil.copyfile(path, coerce_dir / f"filelist-{path.name}")
    (render_dir / f"filelist-{path.name}").write_bytes(b"\x02de" + path.read_bytes())
print({d.name: len(list(d.iterdir())) for d in (json_dir, coerce_dir, render_dir)})
