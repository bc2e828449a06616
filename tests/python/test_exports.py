"""The built module exports its init function and the five free functions, nothing else."""

import subprocess

import vespatil_filelist._rust as rust_module

ALLOWED = {
    "PyInit__rust",
    "vespatil_free_coerce_result",
    "vespatil_free_render_display_result",
    "vespatil_free_mutation_result",
    "vespatil_free_mutation_output",
    "vespatil_free_resolve_markers_result",
}


def defined_dynamic_symbols(path):
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True
    ).stdout
    names = set()
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def test_module_exports_exactly_the_allowed_names():
    assert defined_dynamic_symbols(rust_module.__file__) == ALLOWED


def test_module_file_carries_the_abi3_tag():
    assert ".abi3." in rust_module.__file__
